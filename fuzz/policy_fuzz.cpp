// The policy file of the work-programs server.
#include "fuzz_input.h"
#include "workfolders/work_programs.h"

void velmar::fuzz::fuzz_one(std::string_view data) { (void)velmar::workfolders::parse_program_policy(data); }
