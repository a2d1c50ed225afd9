/*
 * Turns two stored settings records and the caller's inputs into one JSON answer. The records are
 * read under the workspace lock, which is released before the network work starts. The ticker
 * record, or a default derived from the link record, is reduced to a short list of checked items,
 * and that list and its kind form the cache key for the price feed. Two feeds then run on threads
 * of their own while the third runs on the calling thread, and the results are joined at the end.
 */
#include "dashboard/dashboard_feeds.h"

#include <chrono>
#include <cstdlib>
#include <future>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::dashboard {
namespace {

// Characters such as "/", "?" and "%" are left out, so an id cannot end its path segment or start
// a query.
bool id_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '=' || c == '^';
}

// The id goes into a request path: a name made of dots only would walk it.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  bool only_dots = true;
  for (unsigned char c : id) {
    if (!id_char(c)) return false;
    if (c != '.') only_dots = false;
  }
  return !only_dots;
}

bool alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  // U+00AA is the lowest alphabetic character beyond ASCII, so the ICU lookup is skipped below it.
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

int64_t wall_clock_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

}  // namespace

std::vector<TickerItem> ticker_items(const Json& items) {
  std::vector<TickerItem> out;
  if (!items.is_array()) return out;
  for (const Json& element : items) {
    // The limit counts accepted items, not elements read: with five elements of which the second
    // is invalid, the other four are all kept.
    if (out.size() == kMaxTickerItems) break;
    if (!element.is_object()) continue;
    const std::string* id = json_string(element, "id");
    if (!id) continue;
    const std::string trimmed(trim_unicode(*id));
    if (!valid_id(trimmed)) continue;
    const std::string* symbol = json_string(element, "symbol");
    // Without a symbol the id stands in, cut the same way: "official-trump" is shown as
    // "official-tru".
    out.push_back({trimmed, first_chars(symbol ? trim_unicode(*symbol) : std::string_view(trimmed), 12)});
  }
  return out;
}

Json default_ticker(const std::optional<Json>& link) {
  const std::string* token = link && link->is_object() ? json_string(*link, "token") : nullptr;
  if (token && !token->empty())
    return Json{{"kind", "crypto"},
                {"items", Json::array({Json{{"id", "bitcoin"}, {"symbol", "BTC"}},
                                       Json{{"id", "dogecoin"}, {"symbol", "DOGE"}},
                                       Json{{"id", "official-trump"}, {"symbol", "TRUMP"}}})}};
  return Json{{"kind", "none"}, {"items", Json::array()}};
}

std::string price_cache_key(const std::string& kind, const std::vector<TickerItem>& items) {
  Json list = Json::array();
  // Dumping as JSON quotes and escapes each text, so a quote or comma inside a symbol cannot make
  // two different lists look equal.
  for (const auto& item : items) list.push_back(Json::array({item.id, item.symbol}));
  return kind + std::string(1, '\0') + list.dump();
}

std::string capitalize_first_char(std::string_view text) {
  if (text.empty()) return {};
  size_t pos = 0;
  const char32_t first = next_utf8_char(text, pos);
  icu::UnicodeString head(static_cast<UChar32>(first));
  // The root locale keeps the result independent of the system language; Turkish rules would turn
  // "i" into a dotted capital.
  head.toUpper(icu::Locale::getRoot());
  std::string out;
  head.toUTF8String(out);
  out.append(text.substr(pos));
  return out;
}

std::optional<std::string> greeting_name(const char* value) {
  if (!value) return std::nullopt;
  const std::string_view text(value);
  // The UTF-8 check must come before the loop below, which decodes characters. "anna" becomes
  // "Anna", while "anna2" gives no name.
  if (text.empty() || text.size() > 63 || !is_valid_utf8(text)) return std::nullopt;
  for (size_t pos = 0; pos < text.size();)
    if (!alphabetic(next_utf8_char(text, pos))) return std::nullopt;
  return capitalize_first_char(text);
}

Result<Json> dashboard_feeds_body(health::WorkspaceServices& services, const DashboardInputs& inputs,
                                  DashboardRuntime runtime) {
  std::optional<Json> link, ticker;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(stored_link, store::read_entity(guard->store(), store::EntityKind::settings, "kivomail-link"));
    VELMAR_TRY(stored_ticker, store::read_entity(guard->store(), store::EntityKind::settings, "ticker"));
    link = std::move(*stored_link);
    ticker = std::move(*stored_ticker);
  }
  const Json chosen = ticker ? *ticker : default_ticker(link);
  const std::vector<TickerItem> items = ticker_items(json_member_or_null(chosen, "items"));
  const std::string* kind_text = chosen.is_object() ? json_string(chosen, "kind") : nullptr;
  const std::string kind = kind_text ? *kind_text : "none";
  const std::string key = price_cache_key(kind, items);
  const std::string country = inputs.country.value_or("off");
  const std::string timezone = inputs.timezone.value_or("");

  // Each feed waits on its own service; the slowest one sets the time of
  // the call, not the sum of them.
  FeedEnvironment& env = runtime.feeds;
  // The lambdas hold references to locals declared above the futures. A future from std::async
  // waits in its destructor, so those locals outlive both tasks even if the code in between
  // throws. Keep that declaration order.
  auto name_day = std::async(std::launch::async, [&] { return fetch_name_day(env, country, timezone); });
  auto prices = std::async(std::launch::async, [&] { return fetch_price_quotes(env, kind, items, key); });
  Json bot = fetch_bot_summary(env, link);

  const char* user = runtime.user_name ? runtime.user_name() : std::getenv("USERNAME");
  auto name = greeting_name(user);
  // Braced initialisers are evaluated left to right, so "at" is taken after both waits have ended.
  return Json{{"nameDay", name_day.get()},
              {"prices", prices.get()},
              {"kivobot", std::move(bot)},
              {"userName", name ? Json(*name) : Json(nullptr)},
              {"at", runtime.now_secs ? runtime.now_secs() : wall_clock_secs()}};
}

}  // namespace velmar::dashboard
