/*
 * Checks UTF-8 repair, UTF-8 encoding and text splitting with small tables of exact bytes.
 */
#include <gtest/gtest.h>

#include "base/text.h"

namespace velmar {
namespace {

TEST(Utf8Lossy, ReplacesEachInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},                    // truncated two-byte sequence
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},             // euro sign stays
      {"\xE2\x82", "\xEF\xBF\xBD"},                 // one maximal subpart
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
  };
  // A cut-off sequence such as E2 82 becomes one U+FFFD, while the surrogate ED A0 80 becomes
  // three, because A0 cannot follow ED.
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
  // C0 80 is an overlong form of NUL, which strict UTF-8 forbids.
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
}

TEST(AppendUtf8, EncodesEachLengthAtItsBounds) {
  struct Case {
    char32_t in;
    std::string out;
  } cases[] = {
      {U'\0', std::string(1, '\0')}, {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},         {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the function appends and keeps what was there.
    std::string out = "x";
    append_utf8(out, c.in);
    EXPECT_EQ(out, "x" + c.out) << static_cast<unsigned>(c.in);
  }
}

TEST(SplitText, KeepsEveryPieceBetweenSeparators) {
  using Pieces = std::vector<std::string_view>;
  // The pieces number one more than the separators, so an empty text gives one empty piece.
  EXPECT_EQ(split_text("", '.'), (Pieces{""}));
  EXPECT_EQ(split_text("1.2.3", '.'), (Pieces{"1", "2", "3"}));
  EXPECT_EQ(split_text(".a..", '.'), (Pieces{"", "a", "", ""}));
  EXPECT_EQ(split_text("/usr/bin:", ':'), (Pieces{"/usr/bin", ""}));
}

}  // namespace
}  // namespace velmar
