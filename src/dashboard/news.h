#pragma once
// The news digest of news schedules: each source read through the public
// page fetch (public addresses only, every redirect checked), its items read
// by a substring reader that bears broken feeds, and the stories of the
// window picked fairly across sources.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "web/public_web.h"
#include "schedules/request_text.h"

namespace velmar::dashboard {

using schedules::NewsStory;

inline constexpr size_t kMaxFeedBytes = 3'145'728;
inline constexpr size_t kStoriesPerFeed = 15;
inline constexpr size_t kMaxStories = 60;
inline constexpr size_t kFeedsAtOnce = 5;

// The feed's text, or a short reason in lower case ("cannot connect", "the
// server answered 404", or the address check's refusal).
Result<std::string> fetch_news_feed(const std::string& url, const web::FetchPolicy& policy);
// The page fetch rules of news feeds on top of the schedules' own (the
// resolver and the tests' loopback permission are kept).
web::FetchPolicy news_fetch_policy(const web::FetchPolicy& base);
// Feed bytes to text: a charset in the header, else the XML declaration's
// encoding (a byte-order mark first), else the page decoder's own rules.
std::string decode_feed_text(std::string_view body, const std::optional<std::string>& content_type);

// The plain text of the first `name` element (lower case) of the block.
std::optional<std::string> feed_element_text(std::string_view block, std::string_view name);
// A feed date in one of the forms feeds use (RFC 2822, RFC 3339 and the two
// near forms of them) as seconds since 1970 UTC.
std::optional<int64_t> parse_feed_date(std::string_view text);

struct ParsedFeed {
  std::string source;
  std::vector<NewsStory> stories;  // document order: items, then entries
};
ParsedFeed parse_news_feed(std::string_view feed_text, std::string_view feed_url);

struct NewsDigest {
  std::vector<NewsStory> stories;         // at most 60, newest first
  std::vector<std::string> source_notes;  // "<url> (<reason>)"
};

struct NewsRuntime {
  std::function<Result<std::string>(const std::string& url)> fetch;
  std::function<int64_t()> now;  // seconds since 1970
};
NewsDigest gather_news_digest(const std::vector<std::string>& feed_urls, unsigned hours, const NewsRuntime& runtime);
// The news reader the schedule runner calls: reads with the schedules' own
// page rules (their resolver, their tests' loopback permission).
using ScheduleNewsReader = std::function<void(const std::vector<std::string>& feeds, int hours,
                                              std::vector<NewsStory>& stories, std::vector<std::string>& notes)>;
ScheduleNewsReader schedule_news_reader(const web::FetchPolicy& policy);

// The digest's text for the scheduled request.
std::string news_digest_text(unsigned hours, const NewsDigest& digest);

}  // namespace velmar::dashboard
