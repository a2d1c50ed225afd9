// ZIP members into memory, every member wanted.
#include "files/zip_members.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile input(data, "zip");
  (void)files::read_zip_members(input.path(), [](const std::string&) { return true; });
}
