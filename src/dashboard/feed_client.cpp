/*
 * Fetches small JSON answers over HTTP and keeps the last good value of each key in memory. A feed
 * goes through cached_feed, which asks the cache first, runs the feed's own fetch on a miss, and
 * falls back to an expired value when that fetch fails. Within a fetch, FeedClient::get reads the
 * bounded body and records how reading ended, and read_bounded_json_answer turns that into a value
 * or an error. The cache and the client are shared by the whole process; a mutex guards the cache
 * map, and every request has its own curl handle.
 */
#include "dashboard/feed_client.h"

#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <curl/curl.h>

#include "base/json_limits.h"
#include "base/loopback_setting.h"
#include "base/utf8.h"
#include "web/public_web.h"

namespace velmar::dashboard {
namespace {

constexpr std::string_view kBotPrefix = "kivobot:";
// A test's HTTPS stand-in names its authority here; honoured for loopback hosts only.
constexpr const char* kTestAuthorityVariable = "VELMAR_TEST_FEED_AUTHORITY";
// A test's stand-in for all feed services; honoured only when it is on this computer.
constexpr const char* kTestHostVariable = "VELMAR_TEST_FEED_HOST";

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

struct Sink {
  std::string body;
  bool too_large = false;
};

// Called by curl for each piece of the body. The size is checked after appending, so the body can
// pass the limit by at most one piece before reading stops.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  sink->body.append(data, n);
  if (sink->body.size() > kMaxFeedAnswerBytes) {
    sink->too_large = true;
    // A count other than n makes curl_easy_perform end with an error; too_large lets get tell this
    // from a broken connection.
    return 0;  // stop reading: the answer is refused anyway
  }
  return n;
}

// curl_global_init has to run before any handle is made, and the feeds may reach this from several
// threads at once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string host_of(const std::string& url) {
  auto parsed = web::parse_web_address(url);
  return parsed ? parsed->host : std::string();
}

FeedSettings process_feed_settings() {
  FeedSettings settings;
  const char* stand_in = std::getenv(kTestHostVariable);
  // The host check comes before any assignment, so an address that does not parse, or is not
  // loopback, leaves all the default hosts in place.
  if (stand_in && *stand_in && is_loopback_host_name(host_of(stand_in))) {
    settings.crypto_host = settings.chart_hosts[0] = settings.chart_hosts[1] = settings.nasdaq_host =
        settings.name_day_host = stand_in;
  }
  return settings;
}

}  // namespace

FeedCache::FeedCache() : clock_(steady_now) {}
FeedCache::FeedCache(Clock clock) : clock_(std::move(clock)) {}

std::optional<Json> FeedCache::lookup(const std::string& key, std::chrono::seconds lifetime) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // The clock is read before the lock is taken, so another thread may store an entry with a later
  // time in between. Such an entry counts as age zero instead of giving a negative age.
  const auto age = now > it->second.at ? now - it->second.at : std::chrono::steady_clock::duration::zero();
  // An entry exactly as old as the lifetime has expired: with 60 seconds, age 59 is still fresh
  // and age 60 is not.
  if (age >= lifetime) return std::nullopt;
  return it->second.value;
}

void FeedCache::store(const std::string& key, Json value) {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  // Keeps the map at 32 entries or fewer. Clearing also drops the old values that cached_feed
  // could have served after a failed fetch.
  if (entries_.size() >= kFeedCacheCapacity) entries_.clear();
  entries_[key] = Entry{now, std::move(value)};
}

std::optional<Json> FeedCache::stale_lookup(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  // The mark goes on the copy only; the stored value stays unmarked, and values that are not
  // objects are returned as they are.
  Json copy = it->second.value;
  if (copy.is_object()) copy["stale"] = true;
  return copy;
}

void FeedCache::drop_bot_quote_entries() {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [](const auto& entry) { return entry.first.starts_with(kBotPrefix); });
}

size_t FeedCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

FeedCache& feed_cache() {
  static FeedCache* cache = new FeedCache();  // lives until the process ends
  return *cache;
}

Result<FeedAnswer> FeedClient::get(const std::string& url, const std::vector<std::string>& headers) const {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Cannot initialize network client");
  Sink sink;
  curl_slist* list = nullptr;
  bool own_agent = false;
  for (const auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
    if (ascii_lower(h).starts_with("user-agent:")) own_agent = true;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // curl does not copy the header list, so it must stay allocated until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (!own_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, "Velmar");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect therefore comes back as an ordinary answer with its 3xx status, for the caller to
  // judge.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Feeds run on several threads, where curl must not use signals for its timeouts.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  std::string ca_file = settings_.ca_file;
  if (ca_file.empty()) ca_file = loopback_test_setting(kTestAuthorityVariable, host_of(url)).value_or("");
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // Without a status nothing usable arrived. If reading fails after the status line, the answer is
  // still returned, with too_large or cut_off set.
  if (code != CURLE_OK && status == 0) return fail("no answer");
  FeedAnswer answer;
  answer.status = status;
  answer.too_large = sink.too_large;
  answer.cut_off = code != CURLE_OK && !sink.too_large;
  answer.body = std::move(sink.body);
  return answer;
}

Result<std::shared_ptr<const FeedClient>> make_feed_client(FeedSettings settings) {
  init_curl_once();
  // A handle that cannot be made now will not be made for a request either.
  CURL* probe = curl_easy_init();
  if (!probe) return fail("Cannot initialize network client");
  curl_easy_cleanup(probe);
  return std::make_shared<const FeedClient>(std::move(settings));
}

Result<std::shared_ptr<const FeedClient>> feed_http_client() {
  static std::mutex mutex;
  static std::shared_ptr<const FeedClient> client;
  std::lock_guard lock(mutex);
  // Only a successful build is kept; after a failure the pointer stays empty and the next call
  // builds again.
  if (!client) {
    VELMAR_TRY(made, make_feed_client(process_feed_settings()));
    client = *made;
  }
  return client;
}

FeedEnvironment process_feed_environment() { return FeedEnvironment{&feed_cache(), [] { return feed_http_client(); }}; }

Result<Json> read_bounded_json_answer(const FeedAnswer& answer) {
  if (answer.too_large) return fail("The service answer is too large");
  if (answer.cut_off) return fail("The service answer was cut off");
  Json value = parse_outside_json(answer.body);
  if (value.is_discarded()) return fail("Invalid service answer");
  return value;
}

std::optional<double> parse_quote_number(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string cleaned;
  // "$1,234.50" becomes "1234.50" and "+0.85%" becomes "0.85"; a percentage is not divided by 100.
  for (char c : value.get_ref<const std::string&>())
    if (c != '$' && c != ',' && c != '%' && c != '+') cleaned += c;
  const std::string text(trim_unicode(cleaned));
  if (text.empty()) return std::nullopt;
  // Only a plain decimal form: no hexadecimal, no "inf" or "nan" words.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
  std::istringstream in(text);
  // The classic locale fixes "." as the decimal point, whatever the global locale says.
  in.imbue(std::locale::classic());
  double number = 0;
  in >> number;
  // The whole text has to be used up: "1.5.2" is refused for its rest, and "1e999" because it
  // overflows a double.
  if (in.fail() || !in.eof() || !std::isfinite(number)) return std::nullopt;
  return number;
}

Json finite_or_null(const Json* value) {
  if (!value || !value->is_number()) return nullptr;
  const double number = value->get<double>();
  return std::isfinite(number) ? Json(number) : Json(nullptr);
}

Json cached_feed(FeedCache& cache, const std::string& key, std::chrono::seconds lifetime,
                 const std::function<Result<Json>()>& fetch) {
  if (auto fresh = cache.lookup(key, lifetime)) return *fresh;
  // No lock is held during the fetch, so two callers that miss the same key may both fetch it; the
  // later store wins.
  auto fetched = fetch();
  if (fetched) {
    cache.store(key, *fetched);
    return *fetched;
  }
  if (auto stale = cache.stale_lookup(key)) return *stale;
  // The error object is not stored, so the next call tries the service again.
  return Json{{"error", fetched.error().message}};
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Works on bytes, so a character of several bytes gives several escapes: "ß" becomes "%C3%9F".
  // The unsigned type keeps the shift below within 0 to 15.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace velmar::dashboard
