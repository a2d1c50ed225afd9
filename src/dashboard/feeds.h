#pragma once
// The three feeds of the start screen: price quotes, the name day and the
// bot summary of the linked mail service. None of them fails: every problem
// becomes the feed's own object ({"error": ...}, or a stored value marked
// stale).
#include <optional>
#include <string>
#include <vector>

#include "dashboard/feed_client.h"

namespace velmar::dashboard {

struct TickerItem {
  std::string id;      // what the price services are asked for
  std::string symbol;  // what the window shows
};

// {"coins": [{"symbol", "price", "changePercent"}...]} for kind "crypto" or
// "stock"; an empty list for every other kind or no items.
Json fetch_price_quotes(FeedEnvironment& env, const std::string& kind, const std::vector<TickerItem>& items,
                        const std::string& cache_key);

struct ChartQuote {
  double price = 0;
  std::optional<double> change_percent;
};
// One stock chart host's price and the change from the previous close.
std::optional<ChartQuote> fetch_chart_quote(const FeedClient& client, const std::string& host, const std::string& id);

// Price readers of the services' answers (also the fuzz targets' entry).
Json crypto_quotes_from_answer(const Json& answer, const std::vector<TickerItem>& items);
std::optional<ChartQuote> chart_quote_from_answer(const Json& answer);
std::optional<ChartQuote> exchange_quote_from_answer(const Json& answer);

// {"names", "holiday", "country"[, "stale"]}, {"error": "off"} for a country
// or time zone that is not supported, {"error": "none"} when no names came.
Json fetch_name_day(FeedEnvironment& env, const std::string& country, const std::string& timezone);
// The holiday rule on a name-day text of `country`.
bool is_name_day_holiday(const std::string& country, const std::string& names);

// The mail-service link's check before it is saved; on success the stored
// bot summaries are forgotten.
Result<void> validate_kivomail_link_settings(const Json& record);
// The bot summary of the linked service, {"error": "not-configured"} without a link.
Json fetch_bot_summary(FeedEnvironment& env, const std::optional<Json>& link);
// "kivobot:" and the SHA-256 of address and token: the token itself is never a key.
std::string bot_summary_cache_key(const std::string& address, const std::string& token);

}  // namespace velmar::dashboard
