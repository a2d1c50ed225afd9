#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmar {
namespace {

// Counting must agree with the lossy conversion, so that "at most N
// characters" is the same number wherever the text is cut or shown.
TEST(Utf8Toolkit, CountsAsTheLossyConversionShowsTheText) {
  const std::string samples[] = {"plain", "\xFF\xFE", "a\xC3", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F\x98\x80!",
                                 "\xC3\xA9t\xC3\xA9", "\xE2\x82\xE2\x82\xAC"};
  for (const auto& s : samples) {
    const std::string shown = utf8_lossy(s);
    size_t shown_chars = 0;
    for (unsigned char c : shown) shown_chars += (c & 0xC0) != 0x80;
    EXPECT_EQ(char_count(s), shown_chars) << s;
    EXPECT_EQ(first_chars(s, char_count(s)), s);
  }
}

TEST(Utf8Toolkit, CutsTrimsAndLowersByCharacters) {
  const std::string text = "\xC5\xBDlu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88";  // Žluťoučký kůň
  EXPECT_EQ(char_count(text), 13u);
  EXPECT_EQ(first_chars(text, 2), "\xC5\xBDl");
  EXPECT_EQ(last_chars(text, 2), "\xC5\xAF\xC5\x88");
  EXPECT_EQ(last_chars(text, 50), text);
  EXPECT_EQ(unicode_lower("\xC5\xBD" "A"), "\xC5\xBE" "a");
  EXPECT_EQ(ascii_lower("\xC5\xBD" "A"), "\xC5\xBD" "a");
  EXPECT_EQ(trim_unicode("\xE2\x80\x83 x y\xC2\xA0\n"), "x y");  // em space, no-break space
  EXPECT_TRUE(is_blank("\xE3\x80\x80\t"));
  EXPECT_FALSE(is_blank("\xE2\x82"));  // an invalid byte is a character, not space
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);
  EXPECT_EQ(char_byte_offset("ab", 5), 2u);
}

TEST(Digest, Sha256UuidAndLettersHaveTheirForms) {
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_lower(std::string_view("\x00\xFF", 2)), "00ff");
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid();
    EXPECT_TRUE(std::regex_match(id, v4)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  const std::string letters = random_letters(500);
  EXPECT_EQ(letters.size(), 500u);
  EXPECT_TRUE(std::regex_match(letters, std::regex("[A-Za-z0-9]+")));
}

}  // namespace
}  // namespace velmar
