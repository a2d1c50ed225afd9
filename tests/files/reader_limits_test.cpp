// Files that once made the readers run out of memory or time: each now
// stops at a limit with its message.
#include <gtest/gtest.h>

#include "files/attachment_text.h"
#include "files/document_text.h"
#include "files/read_limits.h"
#include "files/spreadsheet.h"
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
  write_zip(dir / "repeats.ods",
            {{"content.xml", ods("<table:table-row table:number-rows-repeated=\"100000000\"><table:table-cell "
                                 "table:number-columns-repeated=\"100000000\" office:value-type=\"string\">"
                                 "<text:p>x</text:p></table:table-cell></table:table-row>")}});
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
    auto text = read_attachment_text(dir / c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(text) << c.file << ": " << text.error().message;
      EXPECT_LT(text->size(), 20'000u) << c.file;
    } else {
      ASSERT_FALSE(text) << c.file << " gave " << text->size() << " bytes";
      EXPECT_EQ(text.error().message, c.error) << c.file;
    }
  }
  // A grid within the limit still reads whole.
  auto spaces = read_attachment_text(dir / "spaces.ods");
  EXPECT_EQ(*spaces, "# Sheet: S\na" + std::string(static_cast<size_t>(kMaxRepeat), ' ') + "b\n");
}

TEST(ReaderLimits, HtmlWithManyScriptsAndAmpersandsIsLinear) {
  std::string html;
  for (int i = 0; i < 100'000; ++i) html += "<SCRIPT>var a = \"</p>\";</script><style>p{}</STYLE><p>t</p>";
  html += std::string(500'000, '&');
  std::string expected;
  for (int i = 0; i < 100'000; ++i) expected += "t\n";
  EXPECT_EQ(html_to_text(html), expected + std::string(500'000, '&'));
}

}  // namespace
}  // namespace velmar::files
