/*
 * Checks the helpers that prepare files for display and copying: portable folder names, sorting by
 * time, telling programs from documents, reducing SVG pictures to the plain drawing, and base64 in
 * both directions. Most tests run a table of inputs against exact results, so a changed rule shows
 * up as the row that breaks. The SVG and base64 tests also check the functions against themselves:
 * cleaning twice must equal cleaning once, and decoding must undo encoding. The tests share no
 * state, and only the one about programs writes to disk, in its own temporary folder.
 */
#include <gtest/gtest.h>

#include "files/files_view.h"
#include "files/previews.h"
#include "support/test_support.h"

namespace velmar::files {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

TEST(FilesView, FolderNamesAreSafeOnEverySystem) {
  // A forbidden character becomes one space and runs are kept, so the colon and the space after
  // "Docs" give two spaces, while the space made from the final "?" is trimmed. Device names are
  // matched before the first dot and with a single digit: "LPT3" gets an underscore, "COM10" does
  // not. A name with nothing left falls back to "Ostatní".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Docs: 2024/25?", "Docs  2024 25"},
      {"aux.notes", "_aux.notes"},
      {"COM10", "COM10"},
      {"LPT3", "_LPT3"},
      {"con.txt", "_con.txt"},
      {"...", "Ostatní"},
      {"", "Ostatní"},
      {"line\nbreak", "line break"},
      {"  trailing dots...", "trailing dots"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {"Résumé", "Résumé"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_folder_name(name), expected) << name;
}

TEST(FilesView, NewestFirstAndStable) {
  std::vector<json> entries = {{{"name", "a"}, {"modified", 5}},  {{"name", "b"}},
                               {{"name", "c"}, {"modified", -3}}, {{"name", "d"}, {"modified", 5}},
                               {{"name", "e"}, {"modified", 1.5}}, {{"name", "f"}, {"modified", 9}}};
  sort_files_newest_first(entries);
  std::string order;
  for (const json& e : entries) order += e["name"].get<std::string>();
  // "f" has 9, then "a" and "d" share 5 and keep their input order. An absent, negative or
  // fractional time counts as equal to the others of its kind, so "b", "c" and "e" also stay in
  // input order and 1.5 does not move ahead.
  EXPECT_EQ(order, "fadbce");
  EXPECT_EQ(copy_failure_message("report.pdf"), "report.pdf could not be copied");
}

TEST(FilesView, ProgramsAreShownInsteadOfOpened) {
  velmar::testing::TempDir dir;
  for (const char* name : {"setup.sh", "Tool.APP", "Makefile", ".env", "run.AppImage", "x.desktop", "notes.txt", "a.pdf"})
    velmar::testing::write_file(dir / name, "x");
  // The execute bit for the group alone is enough to block a file whose ending is that of a
  // document.
  fs::permissions(dir / "a.pdf", fs::perms::group_exec, fs::perm_options::add);
  for (const char* blocked : {"setup.sh", "Tool.APP", "Makefile", ".env", "run.AppImage", "x.desktop", "a.pdf"})
    EXPECT_TRUE(is_blocked_program_extension(dir / blocked)) << blocked;
  EXPECT_FALSE(is_blocked_program_extension(dir / "notes.txt"));
}

TEST(SvgCleaner, KeepsOnlyTheDrawingAndIsStable) {
  // A refused element takes its children with it, so the circle inside the link is gone too. A
  // refused attribute goes alone: the group loses `fill` but keeps `stroke`, and the second image
  // stays without its `href`. A root other than `svg` gives no result at all.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<svg><rect x=\"1\"/></svg>", "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"1\"></rect></svg>"},
      {"<svg><a href=\"https://x.example\"><circle r=\"1\"/></a></svg>", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
      {"<svg><set attributeName=\"href\" to=\"javascript:x\"/></svg>", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>"},
      {"<svg><g fill=\"url( 'https://x.example/p')\" stroke=\"red\"/></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><g stroke=\"red\"></g></svg>"},
      {"<svg><image href=\"data:image/png;base64,AAAA\"/><image href=\"file:///etc/hosts\"/></svg>",
       "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"data:image/png;base64,AAAA\"></image><image></image></svg>"},
      {"<html><svg/></html>", std::nullopt},
      {"not xml at all", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(sanitize_svg(input), expected) << input;
    if (expected) {
      EXPECT_EQ(sanitize_svg(*expected), expected) << "cleaning twice changes nothing: " << input;
    }
  }
  const std::string hostile =
      "<!DOCTYPE svg [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><svg onload=\"x()\"><script>alert(1)</script>"
      "<foreignObject><p>&e;</p></foreignObject><text xml:space=\"preserve\">a &amp; &e; b</text>"
      "<g style=\"fill:url(https://t.example/f)\"/><style>@import url(x.css);</style></svg>";
  const auto cleaned = sanitize_svg(hostile);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(sanitize_svg(*cleaned), cleaned);
  for (const char* gone : {"onload", "script", "passwd", "foreignObject", "t.example", "@import"})
    EXPECT_EQ(cleaned->find(gone), std::string::npos) << gone << " in " << *cleaned;

  std::string many = "<svg>";
  // The loop includes the limit, so it adds one group more than allowed, whether or not the root
  // is counted.
  for (size_t i = 0; i <= kMaxSvgElements; ++i) many += "<g/>";
  EXPECT_EQ(sanitize_svg(many + "</svg>"), std::nullopt);
}

TEST(Base64, StandardAlphabetWithPadding) {
  // Lengths 0 to 4 cover each padding case. The last text needs its explicit length because it
  // starts with a zero byte.
  for (const std::string& text : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64_decode(base64_encode(text)), text);
  EXPECT_EQ(base64_encode("foob"), "Zm9vYg==");
  // The decoder is strict: absent padding, a space, padding in the middle, data after padding and
  // a data URL prefix are each refused.
  for (const char* bad : {"Zm9vYg", "Zm9v Yg==", "Zm=vYg==", "Zm9vYg=a", "data:image/png;base64,Zm9v"})
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace velmar::files
