// Files that once made the readers run out of memory or time: each now
// stops at a limit with its message.
#include <gtest/gtest.h>

#include "files/attachment_text.h"
#include "files/document_text.h"
#include "files/read_limits.h"
#include "files/spreadsheet.h"
#include "files/xml_reader.h"
#include "office_bombs.h"
#include "support/test_support.h"

namespace velmar::files {
namespace {
using namespace velmar::files::testing;
using velmar::testing::TempDir;
using velmar::testing::write_file;

std::string ods(const std::string& table_body) {
  return "<office:document-content><office:body><office:spreadsheet><table:table table:name=\"S\">" + table_body +
         "</table:table></office:spreadsheet></office:body></office:document-content>";
}

TEST(ReaderLimits, WorkbooksStopAtTheirLimits) {
  TempDir dir("limits");
  write_far_corners_xlsx(dir / "corners.xlsx");
  write_file(dir / "repeated.xls", repeated_sheet_xls());
  // One cell element claims 10^8 columns in 10^8 rows, or 10^16 cells, so the reader has to refuse
  // by counting before it produces them.
  write_zip(dir / "repeats.ods",
            {{"content.xml", ods("<table:table-row table:number-rows-repeated=\"100000000\"><table:table-cell "
                                 "table:number-columns-repeated=\"100000000\" office:value-type=\"string\">"
                                 "<text:p>x</text:p></table:table-cell></table:table-row>")}});
  // A long run of spaces is cut to `kMaxRepeat` instead of being refused, so this file still
  // reads.
  write_zip(dir / "spaces.ods",
            {{"content.xml", ods("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>a<text:s "
                                 "text:c=\"2000000000\"/>b</text:p></table:table-cell></table:table-row>")}});
  struct Case {
    const char* file;
    std::string error;  // empty: reads
  } cases[] = {
      {"corners.xlsx", kTextTooLong},
      {"repeated.xls", kTextTooLong},
      {"repeats.ods", kTooManyCells},
      {"spaces.ods", ""},
  };
  for (const auto& c : cases) {
    // Goes through the general attachment entry point, so the choice of reader by file name is
    // tested along with the limits.
    auto text = read_attachment_text(dir / c.file);
    if (c.error.empty()) {
      // ASSERT and not EXPECT, because the next line uses the value, which a failed read does not
      // have.
      ASSERT_TRUE(text) << c.file << ": " << text.error().message;
      EXPECT_LT(text->size(), 20'000u) << c.file;
    } else {
      ASSERT_FALSE(text) << c.file << " gave " << text->size() << " bytes";
      EXPECT_EQ(text.error().message, c.error) << c.file;
    }
  }
  // A grid within the limit still reads whole.
  auto spaces = read_attachment_text(dir / "spaces.ods");
  // The exact length shows where two billion spaces were cut: the sheet heading, then "a",
  // `kMaxRepeat` spaces and "b".
  EXPECT_EQ(*spaces, "# Sheet: S\na" + std::string(static_cast<size_t>(kMaxRepeat), ' ') + "b\n");
}

TEST(ReaderLimits, HtmlWithManyScriptsAndAmpersandsIsLinear) {
  std::string html;
  // Opening and closing tags differ in case and must still match. The "</p>" inside the script
  // must not count as a paragraph end, or extra line breaks would appear.
  for (int i = 0; i < 100'000; ++i) html += "<SCRIPT>var a = \"</p>\";</script><style>p{}</STYLE><p>t</p>";
  // None of these starts an entity, so they must come out unchanged. A reader that searched the
  // rest of the text for a semicolon at each one would take quadratic time; nothing here measures
  // time, so that would show only as a very slow run.
  html += std::string(500'000, '&');
  std::string expected;
  for (int i = 0; i < 100'000; ++i) expected += "t\n";
  EXPECT_EQ(html_to_text(html), expected + std::string(500'000, '&'));
}

// All text an XML document gives, and the number of elements started.
std::pair<std::string, size_t> xml_text(std::string_view xml) {
  XmlReader reader(xml);
  std::string text;
  size_t starts = 0;
  // Ends only at eof, so the reader must give that event after an error too. The depth test, whose
  // document never closes, relies on it.
  for (XmlEvent e = reader.next(); e.type != XmlEvent::eof; e = reader.next()) {
    if (e.type == XmlEvent::text) text += e.content;
    if (e.type == XmlEvent::start) ++starts;
  }
  return {text, starts};
}

TEST(ReaderLimits, XmlExpandsNothingAndStopsAtDepth) {
  // Ten levels of ten references each: 10^10 bytes if expanded.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">";
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string("<!ENTITY ") + c + " \"";
    // Each entity names the one before it ten times: `a` has 10 characters, `b` would have 100 and
    // `c` 1,000.
    for (int i = 0; i < 10; ++i) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><r>&k;</r>";
  EXPECT_LT(xml_text(laughs).first.size(), 1000u);

  const std::string secret = "never-in-the-text";
  velmar::testing::TempDir dir("limits");
  write_file(dir / "secret.txt", secret);
  // The temporary path is absolute, so this forms a proper file URL to a file that exists. The
  // secret stays out because the entity is not loaded, not because the address is wrong.
  std::string outside = "<!DOCTYPE r [<!ENTITY s SYSTEM \"file://" + (dir / "secret.txt").string() + "\">]><r>x&s;</r>";
  EXPECT_EQ(xml_text(outside).first.find(secret), std::string::npos);

  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<a>";
  auto [text, starts] = xml_text(deep + "t");
  EXPECT_LE(starts, 300u);  // the parser's nesting limit ends the document

  // Predefined entities, CDATA and numeric references must still be decoded, so the limits above
  // may not be met by dropping every reference.
  EXPECT_EQ(xml_text("<r a='1'>one &amp; <![CDATA[<two>]]>&#x263A;</r>").first, "one & <two>\u263A");
}

}  // namespace
}  // namespace velmar::files
