#pragma once
// What the dashboard feeds share: one in-memory cache of the last good value
// of every feed key (fresh and stale lookups), one HTTP client for small
// JSON answers, the bounded reader of those answers and the number reader of
// quote texts.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::dashboard {

using Json = nlohmann::json;

inline constexpr size_t kFeedCacheCapacity = 32;
inline constexpr size_t kMaxFeedAnswerBytes = 262'144;

// Values of the feeds by key, with the monotonic time they were stored. The
// lock is held for one map operation only, never across a network wait.
class FeedCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  FeedCache();
  explicit FeedCache(Clock clock);

  // The value when it is younger than `lifetime` (a time in the future
  // counts as age zero).
  std::optional<Json> lookup(const std::string& key, std::chrono::seconds lifetime);
  // A full map is emptied as a whole before the value goes in.
  void store(const std::string& key, Json value);
  // A copy of the value of any age, marked `stale` when it is an object.
  std::optional<Json> stale_lookup(const std::string& key);
  // Forgets the bot summaries (a changed link must not show an old one).
  void drop_bot_quote_entries();
  size_t size();

 private:
  struct Entry {
    std::chrono::steady_clock::time_point at;
    Json value;
  };
  Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// The cache of the process.
FeedCache& feed_cache();

// Where the feeds' services live and how long a request may take. The hosts
// are settings so that tests can point them at their own stand-ins.
struct FeedSettings {
  std::string crypto_host = "https://api.coingecko.com";
  std::string chart_hosts[2] = {"https://query1.finance.yahoo.com", "https://query2.finance.yahoo.com"};
  std::string nasdaq_host = "https://api.nasdaq.com";
  std::string name_day_host = "https://nameday.abalin.net";
  std::chrono::milliseconds timeout{8'000};
  std::string ca_file;  // tests only: the authority of a loopback HTTPS stand-in
};

// One answer as read: status and body, and how reading ended.
struct FeedAnswer {
  long status = 0;
  std::string body;
  bool too_large = false;  // reading stopped past kMaxFeedAnswerBytes
  bool cut_off = false;    // the body broke off
};

// The shared client: user agent "Velmar" unless a request names its own, a
// time limit per request, no redirects followed, http and https only.
class FeedClient {
 public:
  explicit FeedClient(FeedSettings settings) : settings_(std::move(settings)) {}
  const FeedSettings& settings() const { return settings_; }
  // GET with the extra header lines ("Name: value"). Fails when nothing
  // could be sent or no answer arrived.
  Result<FeedAnswer> get(const std::string& url, const std::vector<std::string>& headers = {}) const;

 private:
  FeedSettings settings_;
};

// The client of the process, built on first use; "Cannot initialize network
// client" when it cannot be built (the next call tries again).
Result<std::shared_ptr<const FeedClient>> feed_http_client();
// Tests only: a client with its own settings.
Result<std::shared_ptr<const FeedClient>> make_feed_client(FeedSettings settings);

// The body as one JSON value (any type), or "The service answer is too
// large", "The service answer was cut off", "Invalid service answer".
Result<Json> read_bounded_json_answer(const FeedAnswer& answer);

// A quote text such as "$1,234.50" or "+0.85%" as a number; nothing for
// other JSON types and texts that are no number.
std::optional<double> parse_quote_number(const Json& value);

// The number when it is a finite JSON number, else null.
Json finite_or_null(const Json* value);

// The fetch pattern of every feed: a fresh value when there is one, else the
// fetched value (stored), else the stored value marked stale, else the error.
Json cached_feed(FeedCache& cache, const std::string& key, std::chrono::seconds lifetime,
                 const std::function<Result<Json>()>& fetch);

// What a feed runs with: the cache and the way to the shared client.
struct FeedEnvironment {
  FeedCache* cache = nullptr;
  std::function<Result<std::shared_ptr<const FeedClient>>()> client;
};
// The process's cache and client.
FeedEnvironment process_feed_environment();

// Percent-encodes everything but unreserved characters (for path segments and queries).
std::string percent_encode(std::string_view text);

}  // namespace velmar::dashboard
