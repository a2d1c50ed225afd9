/*
 * Checks the Base64 coder and the SHA-256 digest against fixed texts and against each other. The
 * Base64 cases go from plain coding to strict refusal, then to the lenient option that reads
 * wrapped lines back. The digest cases compare the incremental class with the one-shot function,
 * first on one thread and then on four at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/digest.h"

namespace velmar {
namespace {

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"},
  };
  // Both directions run on each pair. "foob" is one full group and one byte over, so it ends in
  // two pad characters.
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RejectsWhatIsNotStrictBase64) {
  // Covers missing padding, too much of it, padding before the end, white space, and the URL
  // alphabet's "-" and "_".
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9v", "-_8A", "Zm=v"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Base64, SkipsWhiteSpaceOnlyWhenAsked) {
  EXPECT_EQ(base64_decode("Zm9v\nYmFy\r\n", {.skip_white_space = true}), "foobar");
  // White space is dropped before the groups are formed, even between two pad characters.
  EXPECT_EQ(base64_decode(" Zm9v\tYg= =", {.skip_white_space = true}), "foob");
  // Skipping the space leaves five characters, which is still not a multiple of four.
  EXPECT_FALSE(base64_decode("Zm9v Y", {.skip_white_space = true}));
}

TEST(Base64, WrapsMimeLinesWithCrlf) {
  EXPECT_EQ(base64_encode_lines(""), "");
  EXPECT_EQ(base64_encode_lines("foo"), "Zm9v\r\n");
  const std::string bytes(100, 'x');  // 136 characters: one full line and 60 more
  const std::string wrapped = base64_encode_lines(bytes);
  // The 4 extra bytes are two line ends, since the short last line gets one too.
  ASSERT_EQ(wrapped.size(), 136u + 4u);
  EXPECT_EQ(wrapped.find("\r\n"), 76u);
  EXPECT_TRUE(wrapped.ends_with("\r\n"));
  EXPECT_EQ(base64_decode(wrapped, {.skip_white_space = true}), bytes);
  EXPECT_EQ(base64_encode_lines("foobar", 4), "Zm9v\r\nYmFy\r\n");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  const std::string text(200'000, 'q');
  Sha256 pieces;
  // The last piece is shorter: three of 65,536 bytes leave 3,392.
  for (size_t at = 0; at < text.size(); at += 65'536) pieces.add(std::string_view(text).substr(at, 65'536));
  EXPECT_EQ(pieces.hex(), sha256_hex(text));
  Sha256 none;
  EXPECT_EQ(none.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The one-shot digest reuses its thread's context: nothing of a call may
// reach the next one, on the same thread or beside others.
TEST(Sha256, OneShotDigestsCarryNothingOver) {
  constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string long_text(100'000, 'q');
  Sha256 whole;
  whole.add(long_text);
  // The reference comes from the incremental class, so a fault in the one-shot path cannot hide in
  // it.
  const std::string long_digest = whole.hex();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Long, short and empty inputs alternate, so state left by one call would change the next
      // digest.
      for (int round = 0; round < 50; ++round) {
        if (sha256_hex(long_text) != long_digest) ++wrong;
        if (sha256_hex("abc") != kAbc) ++wrong;
        if (sha256_hex("") != kEmpty) ++wrong;
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace velmar
