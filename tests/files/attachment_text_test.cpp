/*
 * Checks how attached files become plain text and how pictures become JPEG bytes of limited size.
 * Raw bytes go through decode_text_bytes; files on disk mostly go through read_attachment_text,
 * which picks a reader by extension and returns either the text or an error whose message is
 * compared word for word. Samples are made at run time in a temporary folder, and the binary
 * workbooks are assembled record by record. Spreadsheets share one output shape: a heading per
 * sheet, then rows of tab-separated cells padded to equal width. The picture test has to start
 * libvips before it makes or loads an image.
 */
#include "files/attachment_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vips/vips8>

#include "files/document_text.h"
#include "files/spreadsheet.h"
#include "support/test_support.h"
#include "office_samples.h"
#include "zip_writer.h"

namespace velmar::files {
namespace {
namespace fs = std::filesystem;
using namespace velmar::files::testing;  // office samples, write_zip
using velmar::testing::TempDir;
using velmar::testing::write_file;

// A byte order mark decides the encoding and is dropped from the result. Without one, valid UTF-8
// is kept and other bytes are read as Windows-1250. Literals with embedded zero bytes pass their
// length, since std::string would otherwise stop at the first zero.
TEST(DecodeText, EncodingsAndBinary) {
  EXPECT_EQ(decode_text_bytes("\xEF\xBB\xBFhello").value(), "hello");
  EXPECT_EQ(decode_text_bytes(std::string("\xFF\xFEh\0i\0", 6)).value(), "hi");
  EXPECT_EQ(decode_text_bytes(std::string("\xFE\xFF\0h\0i", 6)).value(), "hi");
  // A surrogate pair must join into one character. The little-endian units are D83D and DE00, so
  // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  EXPECT_EQ(decode_text_bytes(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)).value(), "\U0001F600");
  // These bytes decoded to "hi" above when a mark preceded them. Without the mark their zero bytes
  // make the file count as binary.
  auto no_bom = decode_text_bytes(std::string("h\0i\0", 4));
  ASSERT_FALSE(no_bom);
  EXPECT_EQ(no_bom.error().message, "This is a binary file; only its name and size are available");
  // F8 can't occur in valid UTF-8, so the whole string is read as Windows-1250, where F8 is r with
  // caron and 9A is s with caron.
  EXPECT_EQ(decode_text_bytes("P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD").value(),
            "P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd");
  // Windows-1250 would turn C3 A9 into two characters, so a single e with acute proves that UTF-8
  // is preferred when it is valid.
  EXPECT_EQ(decode_text_bytes("ok \xC3\xA9").value(), "ok \u00e9");
  // Malformed UTF-16 and the unassigned Windows-1250 bytes become U+FFFD.
  EXPECT_EQ(decode_text_bytes(std::string("\xFF\xFE\x00\xDEh\0\x3D\xD8", 8)).value(), "\uFFFDh\uFFFD");
  // The last zero is half of a UTF-16 unit. It yields one replacement character instead of being
  // dropped or failing the whole text.
  EXPECT_EQ(decode_text_bytes(std::string("\xFE\xFF\0h\0", 5)).value(), "h\uFFFD");
  EXPECT_EQ(decode_text_bytes("\x81\x83\x88\x90\x98\xE8").value(), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\u010d");
  // Pins the range searched for zero bytes: one at index 4096 is accepted, one at index 4095 makes
  // the data binary. Only the first 4096 bytes decide.
  std::string late(4096, 'a');
  late += '\0';
  EXPECT_TRUE(decode_text_bytes(late));
  late[4095] = '\0';
  EXPECT_FALSE(decode_text_bytes(late));
}

// Covers one good and one bad sample for several readers, so that a failure gives the message
// meant for that kind of file. A name without an extension is read as plain text.
TEST(AttachmentText, ChosenByExtension) {
  TempDir dir("text");
  write_file(dir / "report.pdf", make_pdf("Quarterly numbers"));
  // A well-formed PDF with no text gets the OCR hint, while the damaged one below gets the general
  // message. The two cases must stay distinct.
  write_file(dir / "scan.pdf", make_pdf(""));
  write_file(dir / "broken.pdf", "%PDF-1.4 nothing else");
  // The upper-case extension must still select the HTML reader. Style and script bodies must
  // vanish from the text, not just their tags.
  write_file(dir / "page.HTML", "<html><head><style>p{}</style><script>alert(1)</script></head>"
                                "<body><p>One &amp; two</p><div>three&nbsp;four</div></body></html>");
  write_file(dir / "notes", "plain notes");
  // Runs inside a paragraph join without a separator, so "Dear" and " reader" depend on the
  // preserved leading space. The end of each paragraph becomes a line break.
  write_zip(dir / "letter.docx", {{"word/document.xml",
                                   "<w:document><w:body><w:p><w:r><w:t>Dear</w:t></w:r><w:r><w:t xml:space=\"preserve\"> reader</w:t>"
                                   "</w:r></w:p><w:p><w:r><w:t>Bye &amp; thanks</w:t></w:r></w:p></w:body></w:document>"}});
  // A readable ZIP with no word/document.xml, which shows that the extension alone doesn't make a
  // Word document.
  write_zip(dir / "fake.docx", {{"other.xml", "x"}});

  auto pdf = read_attachment_text(dir / "report.pdf");
  ASSERT_TRUE(pdf) << pdf.error().message;
  EXPECT_NE(pdf->find("Quarterly numbers"), std::string::npos);
  EXPECT_EQ(read_attachment_text(dir / "scan.pdf").error().message,
            "This PDF has no readable text (a scan needs OCR first)");
  EXPECT_EQ(read_attachment_text(dir / "broken.pdf").error().message, "Cannot read the document");
  auto html = read_attachment_text(dir / "page.HTML");
  ASSERT_TRUE(html) << html.error().message;
  // The p and div elements each end a line, &amp; is decoded, and &nbsp; stays a no-break space
  // (U+00A0) rather than an ordinary one.
  EXPECT_EQ(*html, "One & two\nthree\u00a0four\n");
  EXPECT_EQ(read_attachment_text(dir / "letter.docx").value(), "Dear reader\nBye & thanks\n");
  EXPECT_EQ(read_attachment_text(dir / "fake.docx").error().message, "Not a valid Word document");
  EXPECT_EQ(read_attachment_text(dir / "notes").value(), "plain notes");
  EXPECT_EQ(read_attachment_text(dir / "missing.txt").error().message, "File not found");
  write_file(dir / "big.txt", "");
  // Growing an empty file sets its size without writing the content, which is enough to land one
  // byte over the limit.
  fs::resize_file(dir / "big.txt", kMaxDocumentBytes + 1);
  EXPECT_EQ(extract_document_text(dir / "big.txt").error().message, "Documents can have at most 25 MB");
}

TEST(Spreadsheets, XlsxAndOdsAsText) {
  TempDir dir("sheet");
  write_zip(dir / "REPORT.XLSX", report_xlsx());
  auto xlsx = read_attachment_text(dir / "REPORT.XLSX");
  ASSERT_TRUE(xlsx) << xlsx.error().message;
  // Each row is padded to the three columns of the widest one, which is why "Name" and "Tax" are
  // followed by a tab. Date cells print as full timestamps and error cells as their error text.
  EXPECT_EQ(*xlsx,
            "# Sheet: Data\nName\tTax\t\n42\t0.1\ttrue\n2024-01-01 00:00:00\t2024-01-01 12:00:00\t#DIV/0!\n\tinline\t\n");

  // The first row packs in several rules: text:s with a count of 2 gives two spaces, the repeated
  // empty cell fills two columns, and the number comes from office:value (3.5), not from the
  // displayed "3,5". The blank row repeated over 1024 columns must not widen the table.
  write_zip(dir / "table.ods",
            {{"content.xml",
              "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"S1\">"
              "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p>"
              "</table:table-cell><table:table-cell table:number-columns-repeated=\"2\"/>"
              "<table:table-cell office:value-type=\"float\" office:value=\"3.5\"><text:p>3,5</text:p></table:table-cell>"
              "</table:table-row><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
              "table:number-columns-repeated=\"1024\"/></table:table-row><table:table-row><table:table-cell "
              "office:value-type=\"date\" office:date-value=\"2024-02-29T10:30:00\"/></table:table-row>"
              "</table:table></office:spreadsheet></office:body></office:document-content>"}});
  auto ods = read_attachment_text(dir / "table.ods");
  ASSERT_TRUE(ods) << ods.error().message;
  // The prefix is 12 characters of heading, 11 of first row and 4 of blank row, 27 in all. Three
  // tabs per row mean four columns.
  EXPECT_EQ(ods->substr(0, 27), "# Sheet: S1\na  b\t\t\t3.5\n\t\t\t\n");
  // 19 characters of date, three tabs and a line break make 23. Comparing only both ends leaves
  // the number of blank rows between them unchecked.
  EXPECT_EQ(ods->substr(ods->size() - 23), "2024-02-29 10:30:00\t\t\t\n");

  write_file(dir / "bad.xlsx", "not a workbook");
  EXPECT_EQ(read_attachment_text(dir / "bad.xlsx").error().message, "This spreadsheet cannot be opened");
}

// Builds a binary workbook by hand. A cell starts with its column and a style index, and its row
// comes from the row record before it.
TEST(Spreadsheets, XlsbAsText) {
  TempDir dir("sheet");
  // The second sheet refers to rId9, which the relationships part below doesn't define. Such a
  // sheet is left out of the text and the rest is still read.
  std::string workbook = record(0x0099, le32(0)) + record(0x009C, le32(0) + le32(1) + wide("rId1") + wide("Figures")) +
                         record(0x009C, le32(0) + le32(2) + wide("rId9") + wide("Gone"));
  std::string strings = record(0x0013, std::string(1, '\0') + wide("Label"));
  // Two cell styles in index order: style 0 has number format 0 and style 1 has format 14 (0x0E),
  // a built-in date format. Style 1 is what turns 45292 into 2024-01-01 in the second row.
  std::string styles = record(0x0269, le32(2)) + record(0x002F, std::string("\xFF\xFF\x00\x00", 4) + std::string(12, '\0')) +
                       record(0x002F, std::string("\xFF\xFF\x0E\x00", 4) + std::string(12, '\0')) + record(0x026A, "");
  auto cell = [](uint32_t col, uint32_t style) { return le32(col) + le32(style); };
  // The low two bits of a packed number are flags: 2 marks an integer and 1 a division by 100. So
  // (42 << 2) | 2 reads as 42, and (1234 << 2) | 3 as 12.34.
  std::string sheet = record(0x0000, le32(0) + std::string(8, '\0')) + record(0x0007, cell(0, 0) + le32(0)) +
                      record(0x0002, cell(1, 0) + le32((42u << 2) | 2)) + record(0x0000, le32(1) + std::string(8, '\0')) +
                      record(0x0005, cell(0, 1) + le64(45292)) + record(0x0006, cell(1, 0) + wide("direct")) +
                      record(0x0004, cell(2, 0) + std::string(1, '\1')) + record(0x0003, cell(3, 0) + std::string(1, '\x07')) +
                      record(0x0002, cell(4, 0) + le32((1234u << 2) | 3));
  write_zip(dir / "book.xlsb",
            {{"xl/workbook.bin", workbook},
             {"xl/_rels/workbook.bin.rels",
              "<Relationships><Relationship Id=\"rId1\" Type=\"http://x/relationships/worksheet\" "
              "Target=\"worksheets/sheet1.bin\"/></Relationships>"},
             {"xl/sharedStrings.bin", strings},
             {"xl/styles.bin", styles},
             {"xl/worksheets/sheet1.bin", sheet}});
  auto text = read_attachment_text(dir / "book.xlsb");
  ASSERT_TRUE(text) << text.error().message;
  // The first row has two cells but the second has five, so three tabs follow 42.
  EXPECT_EQ(*text, "# Sheet: Figures\nLabel\t42\t\t\t\n2024-01-01 00:00:00\tdirect\ttrue\t#DIV/0!\t12.34\n");
}

// Builds a workbook stream in the older binary format: globals with formats, styles, shared
// strings and the sheet list, then the cells of one sheet. The reader finds the sheet by its byte
// offset, so the order of the pieces and that offset must agree.
TEST(Spreadsheets, XlsAsText) {
  TempDir dir("sheet");
  std::string bof_globals = biff(0x0809, le16(0x0600) + le16(0x0005) + std::string(12, '\0'));
  std::string format = biff(0x041E, le16(164) + le16(8) + std::string(1, '\0') + "dd/mm/yy");
  std::string xfs;
  // Only style 2 uses the custom format 164 defined above, so only a cell with style index 2 reads
  // as a date.
  for (uint16_t fmt : {0, 0, 164}) xfs += biff(0x00E0, le16(0) + le16(fmt) + std::string(16, '\0'));
  // "Price€" is cut after "Pri"; its rest continues as UTF-16 after a flags byte.
  std::string sst = biff(0x00FC, le32(2) + le32(2) + le16(4) + std::string(1, '\0') + "Name" + le16(6) +
                                     std::string(1, '\0') + "Pri");
  std::string cont = biff(0x003C, std::string(1, '\1') + std::string("c\0e\0\xAC\x20", 6));
  // The name length is stored in one byte, so names here must stay under 256 characters. Type 2
  // marks a chart, which must not appear in the text.
  auto boundsheet = [](uint32_t offset, const std::string& name, char type) {
    return biff(0x0085, le32(offset) + std::string(1, '\0') + std::string(1, type) +
                            std::string(1, static_cast<char>(name.size())) + std::string(1, '\0') + name);
  };
  std::string globals_without_sheets = bof_globals + format + xfs + sst + cont;
  std::string eof = biff(0x000A, "");
  // The offset sits inside a record that is itself counted in the offset. This works because the
  // field has a fixed width: a placeholder of 0 gives the record its final size.
  size_t sheet_offset = globals_without_sheets.size() + boundsheet(0, "Sheet A", 0).size() +
                        boundsheet(0, "Chart", 2).size() + eof.size();
  // Row, column and style index lead the single-cell records. The 0x00BD record instead holds a
  // run of cells: row 2, first column 0, two style and number pairs (7 and 8), then last column 1.
  std::string cells = biff(0x00FD, le16(0) + le16(0) + le16(0) + le32(0)) +
                      biff(0x00FD, le16(0) + le16(1) + le16(0) + le32(1)) +
                      biff(0x0203, le16(1) + le16(0) + le16(0) + le64(2.5)) +
                      biff(0x027E, le16(1) + le16(1) + le16(2) + le32((45292u << 2) | 2)) +
                      biff(0x00BD, le16(2) + le16(0) + le16(0) + le32((7u << 2) | 2) + le16(0) + le32((8u << 2) | 2) + le16(1)) +
                      biff(0x0205, le16(2) + le16(2) + le16(0) + std::string("\x07\x01", 2));
  std::string stream = globals_without_sheets + boundsheet(static_cast<uint32_t>(sheet_offset), "Sheet A", 0) +
                       boundsheet(0, "Chart", 2) + eof +
                       biff(0x0809, le16(0x0600) + le16(0x0010) + std::string(12, '\0')) + cells + eof;
  write_file(dir / "old.xls", compound_file(stream));
  auto text = read_attachment_text(dir / "old.xls");
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, "# Sheet: Sheet A\nName\tPrice\u20ac\t\n2.5\t2024-01-01 00:00:00\t\n7\t8\t#DIV/0!\n");
  write_file(dir / "fake.xls", std::string(600, 'x'));
  EXPECT_EQ(read_attachment_text(dir / "fake.xls").error().message, "This spreadsheet cannot be opened");
}

// Day 60 is missing on purpose: spreadsheets count a 29 February 1900 that never existed, so 59 is
// 28 February and 61 is 1 March. Fractions are parts of a day: 0.25 is 06:00, and 0.0000123 *
// 86400 = 1.063 seconds, rounded to milliseconds.
TEST(Spreadsheets, DayNumbersAndNumbers) {
  struct Case {
    double day;
    bool date1904;
    const char* text;
  } cases[] = {{0, false, "1899-12-31 00:00:00"},   {1, false, "1900-01-01 00:00:00"},
               {59, false, "1900-02-28 00:00:00"},  {61, false, "1900-03-01 00:00:00"},
               {45292.25, false, "2024-01-01 06:00:00"}, {0, true, "1904-01-01 00:00:00"},
               {1.0000123, false, "1900-01-01 00:00:01.063"}};
  for (const auto& c : cases) EXPECT_EQ(spreadsheet_date_text(c.day, c.date1904).value(), c.text) << c.day;
  EXPECT_FALSE(spreadsheet_date_text(-5, false));
  EXPECT_EQ(spreadsheet_number_text(3), "3");
  EXPECT_EQ(spreadsheet_number_text(0.1), "0.1");
  EXPECT_EQ(spreadsheet_number_text(-2.5), "-2.5");
  // Large numbers are written out in full, without an exponent.
  EXPECT_EQ(spreadsheet_number_text(1e21), "1000000000000000000000");
}

// libvips doesn't copy the buffer, so the string must outlive the returned image. The test loop
// keeps both in one scope.
vips::VImage decode(const std::string& jpeg) {
  return vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "");
}

TEST(Pictures, UprightBoundedJpeg) {
  TempDir dir("picture");
  ASSERT_EQ(VIPS_INIT("velmar-test"), 0);
  // The longer side shrinks to 2000: 3000 x 1000 scales by 2/3, and 666.67 rounds to 667. The next
  // picture already fits and must keep its size.
  vips::VImage::black(3000, 1000, vips::VImage::option()->set("bands", 3)).write_to_file((dir / "wide.png").c_str());
  vips::VImage::black(1200, 800).write_to_file((dir / "small.gif.png").c_str());
  // Saved with orientation 6: the upright picture is 100 wide, 200 high.
  vips::VImage rotated = vips::VImage::black(200, 100, vips::VImage::option()->set("bands", 3)).copy();
  rotated.set("orientation", 6);
  rotated.write_to_file((dir / "rotated.jpg").c_str());
  // A PNG named like a JPEG is still read by its content.
  fs::copy_file(dir / "wide.png", dir / "named-wrong.jpg");
  write_file(dir / "not-a-picture.png", "hello");

  struct Case {
    const char* name;
    int width, height;
  } cases[] = {{"wide.png", 2000, 667}, {"small.gif.png", 1200, 800}, {"rotated.jpg", 100, 200},
               {"named-wrong.jpg", 2000, 667}};
  for (const auto& c : cases) {
    auto jpeg = load_image_as_jpeg(dir / c.name);
    ASSERT_TRUE(jpeg) << c.name;
    // JPEG data starts with these three bytes, so this proves that PNG input was really
    // re-encoded.
    EXPECT_EQ(jpeg->substr(0, 3), "\xFF\xD8\xFF") << c.name;
    auto image = decode(*jpeg);
    EXPECT_EQ(image.width(), c.width) << c.name;
    EXPECT_EQ(image.height(), c.height) << c.name;
    // The small picture is made with a single band, so three bands here show that grey input is
    // converted too.
    EXPECT_EQ(image.bands(), 3) << c.name;
  }
  EXPECT_FALSE(load_image_as_jpeg(dir / "not-a-picture.png"));
  write_file(dir / "numbers.csv", "1,2\n3,4\n");  // libvips reads CSV as an image; it is no picture
  EXPECT_FALSE(load_image_as_jpeg(dir / "numbers.csv"));
  EXPECT_FALSE(load_image_as_jpeg(dir / "missing.png"));
  // This goes by the name alone, since no such file exists, and it ignores case. Loading, in
  // contrast, judges the content.
  EXPECT_TRUE(is_picture_file("a/B.JPEG"));
  EXPECT_FALSE(is_picture_file("a/b.svg"));
}

}  // namespace
}  // namespace velmar::files
