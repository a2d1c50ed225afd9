/*
 * Checks the cleanup of recognised text by comparing whole outputs: bracketed and starred remarks
 * go, white space collapses, subtitle credits are cut and a misheard name is corrected. The passes
 * all sit behind one function, so each input goes through every one of them.
 */
#include <gtest/gtest.h>

#include "speech/transcript_cleanup.h"

namespace velmar::speech {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

// Unclosed square brackets and stars swallow the rest of the text, an unclosed round one does not,
// and round remarks go only at the start.
TEST(TranscriptCleanup, TableOfPasses) {
  const Case cases[] = {
      {"", ""},
      {"Hello [music] there *laughs* friend", "Hello there friend"},
      {"a ] b", "a ] b"},
      {"one [unclosed rest", "one"},
      {"one *unclosed rest", "one"},
      {"[a]b]c", "b]c"},
      {"  (applause) (laughter)  Good morning", "Good morning"},
      {"(never closed and more", "(never closed and more"},
      {"(remark) text (inner) stays", "text (inner) stays"},
      {"  line one\n\n line\ttwo   ", "line one line two"},
      {"titulky vytvořil Jan Novák", ""},
      {"Dobrý den. Titulky vytvořil Jan", "Dobrý den."},
      {"We met today. SUBTITLES BY someone", "We met today."},
      {"Ahoj amara.org", "Ahoj"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_subtitle_credits(c.input), c.expected) << c.input;
}

TEST(TranscriptCleanup, LongTailAfterAMarkerStaysWhole) {
  std::string tail(80, 'x');
  std::string text = "Note: subtitles by " + tail;
  EXPECT_EQ(filter_subtitle_credits(text), text);
  // The length counts from the marker and in bytes: the ř takes two, so the marker and its space
  // make 10. With 80 bytes the text stays, with 79 it is dropped as a credit.
  std::string starts = "překlad: " + std::string(70, 'y');  // 10 + 70 = 80 bytes
  EXPECT_EQ(filter_subtitle_credits(starts), starts);
  std::string shorter = "překlad: " + std::string(69, 'y');
  EXPECT_EQ(filter_subtitle_credits(shorter), "");
}

TEST(TranscriptCleanup, MisheardProductName) {
  // The first letter keeps its case and the rest becomes lower case, as VELLMAR shows.
  EXPECT_EQ(filter_subtitle_credits("Welmar is open. Ask welmar now."), "Velmar is open. Ask velmar now.");
  EXPECT_EQ(filter_subtitle_credits("VELLMAR, hi"), "Velmar, hi");
  EXPECT_EQ(filter_subtitle_credits("Velmar stays velmar"), "Velmar stays velmar");
  // Glued to other letters or digits it is another word.
  EXPECT_EQ(filter_subtitle_credits("welmar2 xwelmar welmar."), "welmar2 xwelmar velmar.");
}

TEST(TranscriptCleanup, InvalidUtf8NeverBreaksIt) {
  // The bytes ff and fe cannot occur in UTF-8.
  std::string text = "ab\xff\xfe[x] c";
  EXPECT_FALSE(filter_subtitle_credits(text).empty());
}

}  // namespace
}  // namespace velmar::speech
