/*
 * Assembles binary and text formats in memory, so tests need no sample files on disk. The
 * little-endian helpers are the base: `biff` puts type and size before a record body, and
 * `compound_file` uses them for the header, sector table and directory that it places before the
 * caller's stream. `record` and `wide` serve the XLSB format in the same way. `make_pdf` returns a
 * finished file, while `report_xlsx` returns only the parts, which the caller still has to zip.
 */
#pragma once
// Builders of small workbook files for the tests and the fuzzing seeds:
// XLSB records, BIFF records, a compound file around a stream, a PDF.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zip_writer.h"

namespace velmar::files::testing {

// One XLSB record: variable-length type and size, then the body.
inline std::string record(unsigned type, const std::string& body) {
  std::string out;
  // Seven bits go into each byte, lowest first, and the high bit says that another byte follows.
  // Type 156 becomes 0x9C 0x01. The loop tests at its end so that type 0 still writes one byte.
  do {
    unsigned char b = type & 0x7F;
    type >>= 7;
    if (type) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (type);
  size_t size = body.size();
  // Same coding for the size: 300 becomes 0xAC 0x02, and an empty body writes a single zero byte.
  do {
    unsigned char b = size & 0x7F;
    size >>= 7;
    if (size) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (size);
  return out + body;
}

inline std::string le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

inline std::string wide(const std::string& ascii) {
  // The prefix counts characters, not bytes: "ab" gives 2 as four bytes, then 61 00 62 00. Only
  // ASCII works, since each char is widened with a zero byte.
  std::string out = le32(static_cast<uint32_t>(ascii.size()));
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

inline std::string le64(double v) {
  std::string out(8, '\0');
  // Copies the host's byte order, so the result is little-endian only on a little-endian host.
  std::memcpy(out.data(), &v, 8);
  return out;
}

inline std::string le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The size field has 16 bits, so a body may hold at most 65,535 bytes.
inline std::string biff(uint16_t type, const std::string& body) { return le16(type) + le16(static_cast<uint16_t>(body.size())) + body; }

// A version 3 compound file whose only stream is "Workbook".
inline std::string compound_file(std::string stream) {
  // Streams below the 4096 bytes written at 0x38 would belong in the format's mini stream, which
  // this builder does not make. Padding keeps the stream in ordinary sectors.
  if (stream.size() < 4096) stream.resize(4096, '\0');
  // Rounds up to whole sectors: 4,097 bytes need (4097 + 511) / 512 = 9.
  size_t sectors = (stream.size() + 511) / 512;
  stream.resize(sectors * 512, '\0');
  std::string header(512, '\0');
  header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
  header.replace(0x18, 2, le16(0x3E));
  header.replace(0x1A, 2, le16(3));
  header.replace(0x1C, 2, le16(0xFFFE));
  header.replace(0x1E, 2, le16(9));
  header.replace(0x20, 2, le16(6));
  // Sectors are numbered from the end of the header, in the order of the final concatenation: 0 is
  // the table, 1 the directory, and the stream starts at 2.
  header.replace(0x2C, 4, le32(1));
  header.replace(0x30, 4, le32(1));
  header.replace(0x38, 4, le32(4096));
  header.replace(0x3C, 4, le32(0xFFFFFFFE));
  header.replace(0x44, 4, le32(0xFFFFFFFE));
  for (int i = 0; i < 109; ++i) header.replace(0x4C + 4 * i, 4, le32(i == 0 ? 0 : 0xFFFFFFFF));
  std::string fat = le32(0xFFFFFFFD) + le32(0xFFFFFFFE);
  // Stream sector i is file sector i + 2, so its entry points to i + 3 and the last one ends the
  // chain. With 8 sectors, entries 2 to 8 hold 3 to 9 and entry 9 is the end mark.
  for (size_t i = 0; i < sectors; ++i) fat += le32(i + 1 == sectors ? 0xFFFFFFFE : static_cast<uint32_t>(i + 3));
  // One table sector has room for 128 entries, two of them taken, so a stream may have at most 126
  // sectors, or 64,512 bytes.
  fat.resize(512, '\xFF');
  auto entry = [](const std::string& name, uint8_t type, uint32_t start, uint32_t size) {
    std::string e(128, '\0');
    for (size_t i = 0; i < name.size(); ++i) e[2 * i] = name[i];
    // The length is in bytes and includes the closing zero character: "Workbook" gives 18.
    e.replace(64, 2, le16(static_cast<uint16_t>(2 * (name.size() + 1))));
    e[66] = static_cast<char>(type);
    // All ones means no neighbours and no child; the root's child field at 76 is overwritten
    // below.
    e.replace(68, 12, std::string(12, '\xFF'));
    e.replace(116, 4, le32(start));
    e.replace(120, 4, le32(size));
    return e;
  };
  std::string root = entry("Root Entry", 5, 0xFFFFFFFE, 0);
  root.replace(76, 4, le32(1));  // its child: the one stream
  std::string directory = root + entry("Workbook", 2, 2, static_cast<uint32_t>(stream.size()));
  directory.resize(512, '\0');
  return header + fat + directory + stream;
}

// A one-page PDF; `text` empty gives a page with no text at all.
inline std::string make_pdf(const std::string& text) {
  // The text goes between the parentheses unescaped, so it must not hold a backslash or an
  // unpaired parenthesis.
  std::string content = text.empty() ? "" : "BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is written, because the cross-reference table needs the byte
    // position where each object starts.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, since readers find an entry by multiplying its number:
    // 10 digits, 5 digits, the letter, three spaces and the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A workbook with shared strings, date styles, a chart sheet and every kind
// of cell.
inline std::vector<ZipItem> report_xlsx() {
  // The `s` of a cell is an index into `cellXfs`, so B4 and C4 are dates: 45292 is 2024-01-01 and
  // 45292.5 is noon that day. Shared string 1 comes in two runs that join to "Tax". The used cells
  // begin at B2, and row 5 has only column C, so offsets and gaps are covered as well.
  return {{"xl/workbook.xml",
           "<workbook><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
           "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
           "Type=\"http://x/officeDocument/2006/relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
           "</Relationships>"},
          {"xl/sharedStrings.xml", "<sst><si><t>Name</t></si><si><r><t>Ta</t></r><r><t>x</t></r></si></sst>"},
          {"xl/styles.xml",
           "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm\"/></numFmts>"
           "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
          {"xl/worksheets/sheet1.xml",
           "<worksheet><sheetData><row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"C2\" t=\"s\"><v>1</v></c></row>"
           "<row r=\"3\"><c r=\"B3\"><v>42</v></c><c r=\"C3\"><v>0.1</v></c><c r=\"D3\" t=\"b\"><v>1</v></c></row>"
           "<row r=\"4\"><c r=\"B4\" s=\"1\"><v>45292</v></c><c r=\"C4\" s=\"2\"><v>45292.5</v></c>"
           "<c r=\"D4\" t=\"e\"><v>#DIV/0!</v></c></row>"
           "<row r=\"5\"><c r=\"C5\" t=\"inlineStr\"><is><t>inline</t></is></c></row></sheetData></worksheet>"}};
}

}  // namespace velmar::files::testing
