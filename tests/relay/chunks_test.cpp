// Chunk lines and the reassembly of one phone's messages within its limits.
#include <gtest/gtest.h>

#include "relay/chunks.h"

namespace velmar::relay {
namespace {

TEST(RelayChunkLine, LinesOutsideTheRulesAreDropped) {
  struct Case {
    std::string line;
    bool valid;
  };
  const std::string big(700'000, 'a');
  // The cases bracket each limit: an id of 40 characters passes and 41 fails, a count of 61 passes
  // and 62 fails, 700'000 characters of text pass and one more fails. The index must be below the
  // count. A leading plus is accepted, but a minus, a space or a plus without digits is not, and a
  // number too large to hold rejects the line. Empty text is valid.
  const Case cases[] = {
      {"m1:0:1:abc", true},
      {"m1:+0:+2:", true},
      {"m1:0:61:" + big, true},
      {"m1:0:62:x", false},
      {"m1:2:2:x", false},
      {":0:1:x", false},
      {std::string(41, 'i') + ":0:1:x", false},
      {std::string(40, 'i') + ":0:1:x", true},
      {"m1:0:1:" + big + "a", false},
      {"m1:0:1", false},
      {"m1:0", false},
      {"m1:-0:1:x", false},
      {"m1: 0:1:x", false},
      {"m1:+:1:x", false},
      {"m1:0:99999999999999999999999:x", false},
      {"m1:0:1:a:b:c", true},
  };
  // The failure message shows 60 characters at most, because some of the lines are over 700'000
  // long.
  for (const Case& c : cases) EXPECT_EQ(parse_chunk_line(c.line).has_value(), c.valid) << c.line.substr(0, 60);
  auto line = parse_chunk_line("m1:0:1:a:b:c");
  // Only the first three colons separate fields; later ones belong to the text.
  EXPECT_EQ(line->chunk, "a:b:c");
}

ChunkLine chunk(const std::string& id, size_t i, size_t n, std::string_view text) { return ChunkLine{id, i, n, text}; }

TEST(RelayReassembly, ChunksJoinInSlotOrderAndRepeatsRefillTheirSlot) {
  PartialMessages phone;
  EXPECT_FALSE(phone.add(chunk("a", 2, 3, "C")));
  EXPECT_FALSE(phone.add(chunk("a", 0, 3, "x")));
  EXPECT_FALSE(phone.add(chunk("a", 0, 3, "A")));         // the same slot again
  EXPECT_FALSE(phone.add(chunk("a", 1, 4, "wrong n")));   // dropped, the message stays
  // "C" and "A" are one byte each: the refill replaced "x" in the count instead of adding to it,
  // and the dropped chunk added nothing.
  EXPECT_EQ(phone.held_bytes(), 2u);
  EXPECT_EQ(phone.add(chunk("a", 1, 3, "B")).value_or(""), "ABC");
  EXPECT_EQ(phone.open_messages(), 0u);
  EXPECT_EQ(phone.held_bytes(), 0u);
}

TEST(RelayReassembly, SeventeenOpenMessagesAtMost) {
  PartialMessages phone;
  for (int m = 0; m < 17; ++m) EXPECT_FALSE(phone.add(chunk("m" + std::to_string(m), 0, 2, "x")));
  // Refused although its single chunk would complete it at once. Finishing "m3" below frees a
  // place, and then the same chunk is accepted.
  EXPECT_FALSE(phone.add(chunk("new", 0, 1, "y")));  // an 18th is not started
  EXPECT_EQ(phone.open_messages(), 17u);
  EXPECT_EQ(phone.add(chunk("m3", 1, 2, "z")).value_or(""), "xz");
  EXPECT_EQ(phone.add(chunk("new", 0, 1, "y")).value_or(""), "y");
}

TEST(RelayReassembly, TextAboveFortyMebibytesEmptiesThePhone) {
  const std::string piece(700'000, 'p');
  PartialMessages phone;
  // 59 full chunks and one of the rest reach the limit exactly.
  size_t held = 0;
  int message = 0;
  while (held + piece.size() <= kMaxHeldBytes) {
    // The count is 61 but the index stays below 60, so no message completes and gives its bytes
    // back.
    ASSERT_FALSE(phone.add(chunk("m" + std::to_string(message / 60), message % 60, 61, piece)));
    held += piece.size();
    ++message;
  }
  const std::string rest(kMaxHeldBytes - held, 'r');
  ASSERT_FALSE(phone.add(chunk("last", 0, 2, rest)));
  EXPECT_EQ(phone.held_bytes(), kMaxHeldBytes);
  // Going over the limit discards all open messages, "m0" as well as "last", and not just the
  // chunk that did not fit.
  EXPECT_FALSE(phone.add(chunk("last", 1, 2, "1")));  // one byte more
  EXPECT_EQ(phone.open_messages(), 0u);
  EXPECT_EQ(phone.held_bytes(), 0u);
}

TEST(RelayChunkCut, AnswersAreCutAtSevenHundredThousandCharacters) {
  EXPECT_EQ(chunk_count(700'000), 1u);
  EXPECT_EQ(chunk_count(700'001), 2u);
  const std::string sealed(700'001, 's');
  // The second piece starts at character 700'000 and holds the single one left over.
  EXPECT_EQ(chunk_line("id", sealed, 1, 2), "id:1:2:s");
  // The limit applies to the text alone; the id, index and count come on top.
  EXPECT_EQ(chunk_line("id", sealed, 0, 2).size(), std::string("id:0:2:").size() + 700'000);
  EXPECT_EQ(chunk_line("id", std::string(700'000, 's'), 0, 1).substr(0, 7), "id:0:1:");
}

TEST(RelayRecentRequests, TheOldestOfTwoThousandIsForgottenFirst) {
  RecentRequests recent;
  // Numbers 0 to 2000 are 2'001 entries, one too many, so "0" has to go.
  for (int i = 0; i < 2'001; ++i) recent.remember(std::to_string(i));
  EXPECT_EQ(recent.size(), 2'000u);
  EXPECT_FALSE(recent.contains("0"));
  EXPECT_TRUE(recent.contains("1"));
  EXPECT_TRUE(recent.contains("2000"));
}

}  // namespace
}  // namespace velmar::relay
