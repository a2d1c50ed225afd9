// Post rules of the eight networks and the best posting times from
// measured posts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "media/post_rules.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// The std::string fill constructor repeats a single char, while an emoji takes four bytes in
// UTF-8, so whole pieces are appended instead.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Each tag begins with a space, so it stays a word of its own after any text: tags(2) gives " #t0
// #t1".
std::string tags(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += " #t" + std::to_string(i);
  return out;
}

TEST(PostRules, NetworksLengthsHashtagsAndLinks) {
  // Names must match exactly: another case, a leading space and an empty name are refused just
  // like an unknown network.
  for (std::string_view bad : {"X", " x", "mastodon", ""}) {
    auto refused = check_post_text(bad, "hello");
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, kUnknownNetwork);
  }
  struct Case {
    std::string network;
    std::string text;
    Json problems;
    Json advice;
  };
  const std::string more = "Only the first 125 characters show before 'more': put the hook there";
  // Problems break a hard limit, while advice is only a hint. The 280 emoji take 1120 bytes yet
  // pass, so length counts characters. "#oak,#table" is one word and one hashtag, so five more
  // make 6: above the advised 2, below the allowed 10. Eleven give both a problem and advice. Only
  // lower-case link prefixes count, so the HTTPS pair is one link. The Pinterest case fixes the
  // order of two pieces of advice.
  const std::vector<Case> cases = {
      {"x", std::string(281, 'a'), {"281 characters; x allows 280"}, Json::array()},
      {"x", repeat("😀", 280), Json::array(), Json::array()},
      {"instagram", std::string(130, 'a'), Json::array(), {more}},
      {"x", "# alone", Json::array(), Json::array()},
      {"x", "#oak,#table" + tags(5), Json::array(), {"Too many hashtags look spammy; aim for 0-2 hashtags"}},
      {"x", "a" + tags(11), {"11 hashtags; x allows 10"}, {"Too many hashtags look spammy; aim for 0-2 hashtags"}},
      {"x", "https://a.example http://b.example", Json::array(), {"Keep to one link on X"}},
      {"x", "HTTPS://a.example https://b.example", Json::array(), Json::array()},
      {"instagram", "See https://shop.example",
       Json::array(),
       {"Links in an Instagram caption are not clickable: use the bio link or say 'link in bio'"}},
      {"threads", std::string(501, 'a'), {"501 characters; threads allows 500"}, Json::array()},
      {"pinterest", std::string(60, 'a') + tags(11), Json::array(),
       {"Only the first 50 characters show before 'more': put the hook there",
        "Too many hashtags look spammy; aim for up to 5 keywords"}},
  };
  for (const Case& c : cases) {
    auto checked = check_post_text(c.network, c.text);
    ASSERT_TRUE(checked) << c.network;
    EXPECT_EQ((*checked)["problems"], c.problems) << c.network << " " << c.text;
    EXPECT_EQ((*checked)["advice"], c.advice) << c.network << " " << c.text;
    // Advice never changes `ok`; only an empty problem list makes it true.
    EXPECT_EQ((*checked)["ok"], c.problems.empty());
  }
  // Characters add up to 11 + 1 + 5 + 1 + 4 = 22, although the two special spaces take two and
  // three bytes. The hashtags are "#oak,#table" and "#wood".
  auto counted = check_post_text("x", "#oak,#table\u00a0#wood\u3000word");
  ASSERT_TRUE(counted);
  EXPECT_EQ((*counted)["hashtags"], 2) << "no-break and ideographic spaces separate words";
  EXPECT_EQ((*counted)["length"], 22);
  EXPECT_EQ((*counted)["limit"], 280);
  EXPECT_EQ((*counted)["visibleBeforeMore"], 280);
}

// `at` is in seconds since 1970 UTC. The counts are doubles so that a test can set fractional
// scores and reach the rounding edges.
Json post(long long at, double likes, double comments = 0, double shares = 0, double saved = 0) {
  return {{"at", at}, {"likes", likes}, {"comments", comments}, {"shares", shares}, {"saved", saved}};
}

TEST(PostRules, BestTimesFromMeasuredPosts) {
  // The second argument is the offset from UTC in minutes, so 60 means one hour ahead. No posts is
  // a normal result with an empty `top`, not an error.
  Json none = best_posting_times({}, 60);
  EXPECT_EQ(none, (Json{{"posts", 0}, {"top", Json::array()}, {"confidence", kLowConfidence}}));
  // A time must be a non-negative whole number that fits a signed 64-bit value. A fraction, a
  // negative, a string, a missing key and 2^64 - 1 are each skipped and not counted in `posts`.
  Json invalid = best_posting_times({Json{{"at", 1.5}}, Json{{"at", -4}}, Json{{"at", "1700000000"}}, Json{{"likes", 3}},
                                     Json{{"at", 18446744073709551615ull}}},
                                    60);
  EXPECT_EQ(invalid["posts"], 0);

  // 1970-01-05 was a Monday; 23:30 UTC with one hour more is Tuesday, hour 0.
  const long long monday = 4 * 86400;
  Json shifted = best_posting_times({post(monday + 23 * 3600 + 1800, 1)}, 60);
  EXPECT_EQ(shifted["top"][0]["day"], "Tuesday");
  EXPECT_EQ(shifted["top"][0]["hour"], 0);

  // Score: likes + 2 comments + 3 shares + 3 saves; averages rounded to one decimal.
  std::vector<Json> posts = {post(monday + 9 * 3600, 1, 1, 1, 1), post(monday + 9 * 3600 + 60, 0, 0, 0, 0.05),
                             post(monday + 86400 + 9 * 3600, 4.6), post(monday + 10 * 3600, 4.6)};
  // Monday 9:00 holds two posts: 1 + 2 + 3 + 3 = 9 and 3 * 0.05 = 0.15, on average 4.575, which is
  // shown as 4.6. Monday 10:00 and Tuesday 9:00 each have one post with exactly 4.6.
  Json best = best_posting_times(posts, 0);
  ASSERT_EQ(best["top"].size(), 3u);
  EXPECT_EQ(best["top"][0], (Json{{"day", "Monday"}, {"hour", 10}, {"averageScore", 4.6}, {"posts", 1}}));
  EXPECT_EQ(best["top"][1]["day"], "Tuesday") << "equal averages keep weekday order";
  // It comes last although it shows the same 4.6, because slots are ranked by the unrounded
  // average. Ranking after rounding would put this earlier hour of Monday first.
  EXPECT_EQ(best["top"][2], (Json{{"day", "Monday"}, {"hour", 9}, {"averageScore", 4.6}, {"posts", 2}}));

  std::vector<Json> many;
  // Steps of seven hours meet the same weekday and hour again only after 24 posts, so these 19
  // fill 19 different slots.
  for (int i = 0; i < 19; ++i) many.push_back(post(monday + i * 3600LL * 7, i));
  EXPECT_EQ(best_posting_times(many, 0)["confidence"], kLowConfidence);
  // The twentieth post turns the confidence from low to fair. It shares the slot of the first,
  // which leaves 19 slots, of which `top` keeps five.
  many.push_back(post(monday, 1));
  Json fair = best_posting_times(many, 0);
  EXPECT_EQ(fair["confidence"], "fair");
  EXPECT_EQ(fair["posts"], 20);
  EXPECT_EQ(fair["top"].size(), 5u);
  // Offsets far outside any zone do not break the arithmetic.
  EXPECT_EQ(best_posting_times(many, 100'000'000'000'000'000LL)["posts"], 0);
}

}  // namespace
}  // namespace velmar::media
