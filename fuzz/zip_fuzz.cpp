// ZIP members into memory, every member wanted.
#include "files/zip_members.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)files::read_zip_members(input_file(data, "zip"), [](const std::string&) { return true; });
}
