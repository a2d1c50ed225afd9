/*
 * Checks one post text against a network's limits, and ranks weekday-and-hour slots by the
 * reactions to posts made in them. check_post_text finds the network's row in kRules, counts
 * characters, hashtags and links, then sorts its findings into problems, which make ok false, and
 * advice, which does not. best_posting_times shifts each time to local, adds a weighted score to
 * one of 168 slots and returns up to five with the highest averages. Neither keeps state between
 * calls.
 */
#include "media/post_rules.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/utf8.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// Going over limit or hashtags is a problem; visible and hashtag_advice only feed advice. Where
// visible equals limit, as for x and threads, no 'more' hint is given.
struct NetworkRule {
  std::string_view id;
  size_t limit;
  size_t visible;
  size_t hashtags;
  std::string_view hashtag_advice;
};

constexpr std::array<NetworkRule, 8> kRules = {{
    {"x", 280, 280, 10, "0-2 hashtags"},
    {"tiktok", 2200, 100, 100, "3-5 hashtags"},
    {"threads", 500, 500, 10, "0-1 hashtag"},
    {"youtube", 5000, 100, 15, "3 hashtags in the description"},
    {"facebook", 63206, 125, 30, "0-3 hashtags"},
    {"linkedin", 3000, 140, 30, "3-5 hashtags"},
    {"instagram", 2200, 125, 30, "3-8 relevant hashtags"},
    {"pinterest", 500, 50, 20, "up to 5 keywords"},
}};

constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};

// The words of the text between runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  // next_utf8_char moves pos on, so at keeps where the character began; start is npos while
  // between words.
  while (pos < text.size()) {
    const size_t at = pos;
    const bool space = is_unicode_space(next_utf8_char(text, pos));
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

// Below the long long maximum of about 9.2e18, so the cast and the day rounding in
// best_posting_times cannot overflow.
constexpr long double kFarSeconds = 4e18L;

double figure(const Json& post, std::string_view key) {
  const Json& value = json_member_or_null(post, key);
  return value.is_number() ? value.get<double>() : 0.0;
}

}  // namespace

// Throws std::out_of_range outside 0 to 6; a negative index becomes a huge one in the cast.
std::string_view weekday_name(int index) { return kWeekdays.at(static_cast<size_t>(index)); }

Result<Json> check_post_text(std::string_view network, std::string_view text) {
  auto rule = std::find_if(kRules.begin(), kRules.end(), [&](const NetworkRule& r) { return r.id == network; });
  if (rule == kRules.end()) return fail(std::string(kUnknownNetwork));
  const size_t length = char_count(text);
  size_t hashtags = 0;
  size_t links = 0;
  for (std::string_view word : words_of(text)) {
    // A lone # is not a hashtag, and #a#b counts once because the count goes by words.
    if (word.size() >= 2 && word[0] == '#') ++hashtags;
    if (word.starts_with("http://") || word.starts_with("https://")) ++links;
  }
  Json problems = Json::array();
  if (length > rule->limit) problems.push_back(fmt::format("{} characters; {} allows {}", length, network, rule->limit));
  if (hashtags > rule->hashtags)
    problems.push_back(fmt::format("{} hashtags; {} allows {}", hashtags, network, rule->hashtags));
  Json advice = Json::array();
  if (length > rule->visible && rule->visible < rule->limit)
    advice.push_back(fmt::format("Only the first {} characters show before 'more': put the hook there", rule->visible));
  // The division drops the remainder: youtube allows 15, so this advice starts at 8 hashtags,
  // while the problem starts at 16.
  if (hashtags >= 1 && hashtags > rule->hashtags / 2)
    advice.push_back(fmt::format("Too many hashtags look spammy; aim for {}", rule->hashtag_advice));
  if (network == "x" && links > 1) advice.push_back("Keep to one link on X");
  if (network == "instagram" && links >= 1)
    advice.push_back("Links in an Instagram caption are not clickable: use the bio link or say 'link in bio'");
  return Json{{"ok", problems.empty()},
              {"length", length},
              {"limit", rule->limit},
              {"visibleBeforeMore", rule->visible},
              {"hashtags", hashtags},
              {"links", links},
              {"problems", std::move(problems)},
              {"advice", std::move(advice)}};
}

// A post whose time is not a positive whole number is skipped and not counted in the result; a
// missing or non-number reaction counts as 0.
Json best_posting_times(const std::vector<Json>& posts, long long utc_offset_minutes) {
  struct Slot {
    double score = 0;
    size_t count = 0;
  };
  std::array<Slot, 7 * 24> slots{};
  for (const Json& post : posts) {
    const Json& at = json_member_or_null(post, "at");
    if (!at.is_number_integer() || at.get<int64_t>() <= 0) continue;
    if (at.is_number_unsigned() && at.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) continue;
    // Wide enough for any stored time and offset; moments no calendar holds are skipped.
    const long double local = static_cast<long double>(at.get<int64_t>()) + utc_offset_minutes * 60.0L;
    if (!(local > -kFarSeconds && local < kFarSeconds)) continue;
    const long long seconds = static_cast<long long>(std::floor(local));
    // Rounds down before 1970 too. Day 0 was a Thursday, hence the + 3 with Monday as 0. With at
    // 3600 and an offset of -120, seconds is -3600: day -1, weekday 2 (Wednesday), hour 23, slot
    // 71.
    const long long day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const int weekday = static_cast<int>(((day + 3) % 7 + 7) % 7);
    const int hour = static_cast<int>((seconds - day * 86400) / 3600);
    Slot& slot = slots[static_cast<size_t>(weekday * 24 + hour)];
    // For example, 10 likes, 4 comments, 2 shares and 1 save score 10 + 8 + 6 + 3 = 27.
    slot.score += figure(post, "likes") + 2 * figure(post, "comments") + 3 * figure(post, "shares") +
                  3 * figure(post, "saved");
    ++slot.count;
  }
  struct Ranked {
    int index;
    double average;
    size_t count;
  };
  std::vector<Ranked> ranked;
  size_t counted = 0;
  for (int i = 0; i < 7 * 24; ++i) {
    const Slot& slot = slots[static_cast<size_t>(i)];
    if (slot.count == 0) continue;
    ranked.push_back({i, slot.score / static_cast<double>(slot.count), slot.count});
    counted += slot.count;
  }
  // strong_order places even NaN, which a plain > would not order consistently as the sort needs.
  // Stability leaves equal averages in week order, from Monday 00:00.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    return std::strong_order(a.average, b.average) == std::strong_ordering::greater;
  });
  Json top = Json::array();
  for (size_t i = 0; i < ranked.size() && i < 5; ++i) {
    // A sum can overflow to infinity, which JSON cannot hold, so such an average is given as null.
    const double rounded = std::round(ranked[i].average * 10) / 10;
    top.push_back({{"day", weekday_name(ranked[i].index / 24)},
                   {"hour", ranked[i].index % 24},
                   {"averageScore", std::isfinite(rounded) ? Json(rounded) : Json(nullptr)},
                   {"posts", ranked[i].count}});
  }
  // Confidence rests on all counted posts, not just those in top: 19 give low, 20 give fair.
  return Json{{"posts", counted}, {"top", std::move(top)}, {"confidence", counted < 20 ? Json(kLowConfidence) : Json("fair")}};
}

}  // namespace velmar::media
