/*
 * Gets crypto and stock prices and shapes them into one list of coins in the order of the items
 * asked for. Crypto uses a single request for all items, while stocks are asked one by one with
 * fallbacks between services. An item without a price keeps its place with null values, so one bad
 * id does not spoil the list. Both kinds run through the cache, and the answer readers are
 * separate from the requests so they can be used on their own.
 */
#include <cmath>

#include "base/json_members.h"
#include "dashboard/feeds.h"

namespace velmar::dashboard {
namespace {

constexpr std::string_view kUnavailable = "Price service unavailable";
constexpr std::chrono::seconds kCryptoLifetime{60};
constexpr std::chrono::seconds kStockLifetime{120};

Json quote(const std::string& symbol, Json price, Json change) {
  return Json{{"symbol", symbol}, {"price", std::move(price)}, {"changePercent", std::move(change)}};
}

Json optional_number(const std::optional<double>& value) {
  // JSON has no form for NaN or infinity, so such values are sent as null, like missing ones.
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// Only ids of letters and dots are asked of the exchange.
bool exchange_id(const std::string& id) {
  // BRK.B passes; an id with a digit, a hyphen or a caret does not and is left to the chart hosts
  // alone.
  for (unsigned char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.')) return false;
  return true;
}

Result<Json> fetch_crypto(FeedEnvironment& env, const std::vector<TickerItem>& items) {
  std::string ids;
  // Each id is encoded by itself so that the commas between them remain separators: two ids a and
  // b give "a,b".
  for (const auto& item : items) ids += (ids.empty() ? "" : ",") + percent_encode(item.id);
  VELMAR_TRY(client, env.client());
  const auto& settings = (*client)->settings();
  auto answer = (*client)->get(settings.crypto_host + "/api/v3/simple/price?ids=" + ids +
                               "&vs_currencies=usd&include_24hr_change=true");
  if (!answer) return fail(std::string(kUnavailable));
  VELMAR_TRY(body, read_bounded_json_answer(*answer));
  return crypto_quotes_from_answer(*body, items);
}

std::optional<ChartQuote> fetch_exchange_quote(const FeedClient& client, const std::string& id) {
  auto answer = client.get(client.settings().nasdaq_host + "/api/quote/" + percent_encode(id) +
                               "/info?assetclass=stocks",
                           {"User-Agent: Mozilla/5.0"});
  if (!answer) return std::nullopt;
  auto body = read_bounded_json_answer(*answer);
  if (!body) return std::nullopt;
  return exchange_quote_from_answer(*body);
}

Result<Json> fetch_stocks(FeedEnvironment& env, const std::vector<TickerItem>& items) {
  // A failed client is not returned at once: every item then gets nulls and the check after the
  // loop reports the failure.
  auto client = env.client();
  Json coins = Json::array();
  bool any = false;
  for (const auto& item : items) {
    std::optional<ChartQuote> found;
    if (client) {
      const auto& settings = (**client).settings();
      // The sources are tried in turn and the first usable quote ends the search, so an unknown id
      // can cost three requests, made one after another.
      found = fetch_chart_quote(**client, settings.chart_hosts[0], item.id);
      if (!found) found = fetch_chart_quote(**client, settings.chart_hosts[1], item.id);
      if (!found && exchange_id(item.id)) found = fetch_exchange_quote(**client, item.id);
    }
    if (found) {
      any = true;
      coins.push_back(quote(item.symbol, optional_number(found->price), optional_number(found->change_percent)));
    } else {
      coins.push_back(quote(item.symbol, nullptr, nullptr));
    }
  }
  // One found price is enough for success, and the list is then cached with nulls for the others.
  // With none found this fails, so a list of nothing but nulls is never handed to the cache as a
  // good answer.
  if (!any) return fail(std::string(kUnavailable));
  return Json{{"coins", std::move(coins)}};
}

}  // namespace

Json crypto_quotes_from_answer(const Json& answer, const std::vector<TickerItem>& items) {
  Json coins = Json::array();
  for (const auto& item : items) {
    // The answer is looked up by id, while the result carries the symbol. Each level is checked to
    // be an object first, so an answer of the wrong shape gives nulls for its items.
    const Json* coin = answer.is_object() ? json_member(answer, item.id) : nullptr;
    const Json* usd = coin && coin->is_object() ? json_member(*coin, "usd") : nullptr;
    if (usd && usd->is_number())
      coins.push_back(quote(item.symbol, finite_or_null(usd), finite_or_null(json_member(*coin, "usd_24h_change"))));
    else
      coins.push_back(quote(item.symbol, nullptr, nullptr));
  }
  return Json{{"coins", std::move(coins)}};
}

std::optional<ChartQuote> chart_quote_from_answer(const Json& answer) {
  const Json* chart = answer.is_object() ? json_member(answer, "chart") : nullptr;
  const Json* result = chart && chart->is_object() ? json_member(*chart, "result") : nullptr;
  // Only the first result is read; an empty list or a first entry that is no object means no
  // quote.
  if (!result || !result->is_array() || result->empty() || !(*result)[0].is_object()) return std::nullopt;
  const Json* meta = json_member((*result)[0], "meta");
  if (!meta || !meta->is_object()) return std::nullopt;
  const Json* price = json_member(*meta, "regularMarketPrice");
  if (!price || !price->is_number()) return std::nullopt;
  ChartQuote out;
  out.price = price->get<double>();
  const Json* close = json_member(*meta, "chartPreviousClose");
  // The close is the divisor, so zero, negative or missing values leave the change unset while the
  // price is still returned. A price of 110 after a close of 100 gives (110 - 100) / 100 * 100 =
  // 10 percent.
  if (close && close->is_number() && close->get<double>() > 0) {
    const double previous = close->get<double>();
    out.change_percent = (out.price - previous) / previous * 100;
  }
  return out;
}

std::optional<ChartQuote> exchange_quote_from_answer(const Json& answer) {
  const Json* data = answer.is_object() ? json_member(answer, "data") : nullptr;
  const Json* primary = data && data->is_object() ? json_member(*data, "primaryData") : nullptr;
  if (!primary || !primary->is_object()) return std::nullopt;
  // The price is required, but an unreadable percentage merely leaves the change empty.
  auto price = parse_quote_number(json_member_or_null(*primary, "lastSalePrice"));
  if (!price) return std::nullopt;
  return ChartQuote{*price, parse_quote_number(json_member_or_null(*primary, "percentageChange"))};
}

std::optional<ChartQuote> fetch_chart_quote(const FeedClient& client, const std::string& host, const std::string& id) {
  auto answer = client.get(host + "/v8/finance/chart/" + percent_encode(id) + "?interval=1d&range=2d",
                           {"User-Agent: Mozilla/5.0"});
  if (!answer) return std::nullopt;
  auto body = read_bounded_json_answer(*answer);
  if (!body) return std::nullopt;
  return chart_quote_from_answer(*body);
}

Json fetch_price_quotes(FeedEnvironment& env, const std::string& kind, const std::vector<TickerItem>& items,
                        const std::string& cache_key) {
  // Answered before the cache is touched, so an unknown kind or an empty list stores nothing and
  // sends no request.
  if (items.empty() || (kind != "crypto" && kind != "stock")) return Json{{"coins", Json::array()}};
  if (kind == "crypto")
    return cached_feed(*env.cache, cache_key, kCryptoLifetime, [&] { return fetch_crypto(env, items); });
  // The key is the only thing that tells cached answers apart here, so callers must use a
  // different one for each kind and set of items.
  return cached_feed(*env.cache, cache_key, kStockLifetime, [&] { return fetch_stocks(env, items); });
}

}  // namespace velmar::dashboard
