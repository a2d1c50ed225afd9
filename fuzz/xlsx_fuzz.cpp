// A workbook of the xlsx format, by the reader its extension chooses.
#include "files/spreadsheet.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  InputFile input(data, "xlsx");
  (void)files::read_spreadsheet_text(input.path());
}
