// A workbook of the xlsb format, by the reader its extension chooses.
#include "files/spreadsheet.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile input(data, "xlsb");
  (void)files::read_spreadsheet_text(input.path());
}
