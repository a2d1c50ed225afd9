#pragma once
// Small workbooks that once made the readers produce gigabytes of text or
// die: the regression cases of the tests and seeds of the fuzz targets.
#include <filesystem>
#include <string>

#include "office_samples.h"
#include "zip_writer.h"

namespace velmar::files::testing {

// An XLSX with cells A1 and XFD1048576 only: a used range of 17 billion cells.
inline void write_far_corners_xlsx(const std::filesystem::path& path) {
  write_zip(path, {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
                   {"xl/_rels/workbook.xml.rels",
                    "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/relationships/worksheet\" "
                    "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
                   {"xl/worksheets/sheet1.xml",
                    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c></row>"
                    "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c></row></sheetData></worksheet>"}});
}

// An XLS whose one long shared string fills hundreds of cells, whose far
// cell makes a wide, tall grid, and whose many sheet entries all name the
// same sheet: a few kilobytes that once gave gigabytes of text.
inline std::string repeated_sheet_xls() {
  std::string globals = biff(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  globals += biff(0x00FC, le32(1) + le32(1) + le16(4000) + std::string(1, '\0') + std::string(4000, 'x'));
  std::string sheet_entries;
  const int kEntries = 200;
  auto entry = [](uint32_t offset) {
    return biff(0x0085, le32(offset) + std::string(1, '\0') + std::string(1, '\0') + std::string(1, '\1') +
                            std::string(1, '\0') + "S");
  };
  std::string eof = biff(0x000A, "");
  uint32_t sheet_at = static_cast<uint32_t>(globals.size() + kEntries * entry(0).size() + eof.size());
  for (int i = 0; i < kEntries; ++i) sheet_entries += entry(sheet_at);
  std::string cells;
  for (uint16_t i = 0; i < 100; ++i) cells += biff(0x00FD, le16(i) + le16(0) + le16(0) + le32(0));
  cells += biff(0x00FD, le16(0xFFFF) + le16(0xFF) + le16(0) + le32(0));
  std::string sheet = biff(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0')) + cells + eof;
  return compound_file(globals + sheet_entries + eof + sheet);
}

}  // namespace velmar::files::testing
