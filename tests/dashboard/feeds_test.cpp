#include <gtest/gtest.h>

#include <chrono>

#include "support/https_stand_in.h"
#include "dashboard/feed_client.h"
#include "dashboard/feeds.h"
#include "feed_stand_in.h"
#include "support/test_support.h"

namespace velmar::dashboard {
namespace {
using namespace std::chrono_literals;
using testing::FeedStandIn;
using testing::StandInAnswer;
using testing::StandInRequest;

// A cache on a clock the test moves, and a client pointed at the stand-in.
struct Feeds {
  // Declared before the cache because the cache's clock reads it through this. That captured
  // pointer also means a Feeds must stay where it was built: a copy's cache would still read the
  // first object's clock.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1000h;
  FeedCache cache{[this] { return now; }};
  FeedSettings settings;
  FeedEnvironment env;
  // The hosts and the timeout are set before make_feed_client is called. A test that changes a
  // setting afterwards has to build a client again and replace env.client, as the Kivomail summary
  // test does for its certificate file.
  explicit Feeds(const std::string& host, std::chrono::milliseconds timeout = 5s) {
    settings.crypto_host = settings.chart_hosts[0] = settings.chart_hosts[1] = settings.nasdaq_host =
        settings.name_day_host = host;
    // Both chart hosts are the same server, so the prefix is what lets a handler tell them apart:
    // the first is asked for /v8/..., the second for /second/v8/...
    settings.chart_hosts[1] = host + "/second";
    settings.timeout = timeout;
    env.cache = &cache;
    auto client = make_feed_client(settings);
    // The lambda holds its own copy of the result, so it stays valid after the constructor ends
    // and each call hands out the same client.
    env.client = [client] { return client; };
  }
};

// Sends no Content-Type header and does not check the body, so tests can also use it for text that
// is not JSON, such as "oops" with status 500.
StandInAnswer json_answer(std::string body, int status = 200) { return StandInAnswer{status, std::move(body), {}}; }

// The lifetime is given at lookup, not at store. One entry can therefore be expired for a 300 s
// reader and still be found by a 10000 s reader, which is how the stored value is inspected after
// it has gone stale.
TEST(FeedCacheTest, LifetimesCapacityStaleCopiesAndPurge) {
  auto now = std::chrono::steady_clock::time_point{} + 1000h;
  FeedCache cache([&] { return now; });
  cache.store("nameday:Europe/Prague", Json{{"cz", "Jan"}});
  now += 299s;
  EXPECT_TRUE(cache.lookup("nameday:Europe/Prague", 300s));
  // The limit is exclusive: at an age of 299 s the entry is served, at exactly 300 s it is not.
  now += 1s;
  EXPECT_FALSE(cache.lookup("nameday:Europe/Prague", 300s));
  // A stale copy carries the mark; the stored value does not gain it.
  auto stale = cache.stale_lookup("nameday:Europe/Prague");
  ASSERT_TRUE(stale);
  EXPECT_EQ((*stale)["stale"], true);
  EXPECT_FALSE(cache.lookup("nameday:Europe/Prague", 10000s)->contains("stale"));
  EXPECT_FALSE(cache.stale_lookup("missing"));
  // A value stored "later" than the clock reads counts as fresh.
  now -= 500s;
  EXPECT_TRUE(cache.lookup("nameday:Europe/Prague", 1s));

  // The name day entry is still in the map, so 31 new keys bring it to exactly 32, the size at
  // which the next store empties it.
  for (int i = 1; i < 32; ++i) cache.store("k" + std::to_string(i), i);
  ASSERT_EQ(cache.size(), 32u);
  cache.store("k1", 99);  // replacing in a full map empties it too
  EXPECT_EQ(cache.size(), 1u);
  // k1 survived as the single entry, so k2 to k32 fill the map to 32 again. The store of a new key
  // then clears it and leaves just kivobot:aa.
  for (int i = 2; i <= 32; ++i) cache.store("k" + std::to_string(i), i);
  cache.store("kivobot:aa", 1);
  EXPECT_EQ(cache.size(), 1u);
  cache.store("kivobot:bb", 2);
  cache.store("ticker", 3);
  // Three entries are held here. The two with the kivobot: prefix go and ticker stays, so the
  // purge is by prefix and does not clear the whole map.
  cache.drop_bot_quote_entries();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.lookup("ticker", 1s));
}

TEST(FeedClientTest, QuoteNumbersAndBoundedAnswers) {
  // Signs, a dollar sign, thousands commas, a percent sign and outer spaces are accepted around a
  // finite decimal number. Hex, infinities, NaN and an overflow such as 1e999 give no value. A
  // JSON number gives none either: the parser takes strings.
  const std::vector<std::pair<Json, std::optional<double>>> numbers = {
      {"$1,234.50", 1234.5}, {"+0.85%", 0.85}, {"-1.23%", -1.23}, {" 187.44 ", 187.44}, {"1e3", 1000.0},
      {"N/A", std::nullopt}, {"", std::nullopt}, {"NaN", std::nullopt}, {"inf", std::nullopt},
      {"0x10", std::nullopt}, {"1e999", std::nullopt}, {12.5, std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& [in, out] : numbers) EXPECT_EQ(parse_quote_number(in), out) << in.dump();

  // JSON allows trailing spaces, so this is the number 1 padded to exactly the size limit. It must
  // still parse, while the same text with one more space must be refused for its size.
  std::string exact(kMaxFeedAnswerBytes, ' ');
  exact.front() = '1';
  FeedStandIn server([&](const StandInRequest& r) {
    if (r.path == "/exact") return json_answer(exact);
    if (r.path == "/over") return json_answer(exact + " ");
    // Announces 50 MiB and keeps sending until the client hangs up, so the client has to stop
    // reading by itself.
    if (r.path == "/huge") return StandInAnswer{200, "[1,", {}, false, 50ull << 20};
    // Five bytes are sent but 1005 are announced before the connection closes, which must be
    // reported as a cut answer and not as bad JSON.
    if (r.path == "/cut") return StandInAnswer{200, "{\"a\":", {}, false, 0, true};
    if (r.path == "/array") return json_answer("[1,2]");
    return json_answer("not json");
  });
  Feeds feeds(server.url());
  auto client = feeds.env.client();
  ASSERT_TRUE(client);
  // Reduces both stages to one string. A failure of get would show as "<no answer>", so the size
  // and cut-off messages expected below come from read_bounded_json_answer: get still returns an
  // answer for a transfer that ended early.
  auto read = [&](const std::string& path) {
    auto answer = (*client)->get(server.url() + path);
    if (!answer) return std::string("<no answer>");
    auto value = read_bounded_json_answer(*answer);
    return value ? value->dump() : value.error().message;
  };
  EXPECT_EQ(read("/exact"), "1");
  EXPECT_EQ(read("/over"), "The service answer is too large");
  EXPECT_EQ(read("/huge"), "The service answer is too large");
  EXPECT_EQ(read("/cut"), "The service answer was cut off");
  EXPECT_EQ(read("/array"), "[1,2]");
  EXPECT_EQ(read("/other"), "Invalid service answer");
  // The recorded head lacks its final line break. Adding it lets the search match a whole header
  // line even when that header is the last one.
  EXPECT_NE((server.seen().front().head + "\r\n").find("\r\nUser-Agent: Velmar\r\n"), std::string::npos);
}

// Each item asked for gets an entry, in the order asked, even when the service left it out. A
// price sent as a string counts as missing, and its change is then dropped too: "odd" has a
// numeric change of 3 but still yields null for both.
TEST(PriceFeedTest, CryptoInOneRequestWithMissingAndOddValues) {
  FeedStandIn server([](const StandInRequest&) {
    return json_answer(R"({"bitcoin":{"usd":97000.5,"usd_24h_change":-1.5},"dogecoin":{"usd":1e308},
                           "odd":{"usd":"12","usd_24h_change":3}})");
  });
  Feeds feeds(server.url());
  std::vector<TickerItem> items = {{"bitcoin", "BTC"}, {"dogecoin", "DOGE"}, {"odd", "ODD"}, {"absent", "AB"}};
  Json got = fetch_price_quotes(feeds.env, "crypto", items, "crypto-key");
  EXPECT_EQ(got, Json::parse(R"({"coins":[{"symbol":"BTC","price":97000.5,"changePercent":-1.5},
      {"symbol":"DOGE","price":1e308,"changePercent":null},{"symbol":"ODD","price":null,"changePercent":null},
      {"symbol":"AB","price":null,"changePercent":null}]})"));
  // Four coins cost one request, with the ids joined by commas in item order.
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].path,
            "/api/v3/simple/price?ids=bitcoin,dogecoin,odd,absent&vs_currencies=usd&include_24hr_change=true");
  // Fresh for 60 seconds, then fetched again; no items or another kind fetch nothing.
  feeds.now += 59s;
  fetch_price_quotes(feeds.env, "crypto", items, "crypto-key");
  EXPECT_EQ(server.seen().size(), 1u);
  feeds.now += 1s;
  fetch_price_quotes(feeds.env, "crypto", items, "crypto-key");
  EXPECT_EQ(server.seen().size(), 2u);
  EXPECT_EQ(fetch_price_quotes(feeds.env, "crypto", {}, "k"), Json::parse(R"({"coins":[]})"));
  EXPECT_EQ(fetch_price_quotes(feeds.env, "none", items, "k"), Json::parse(R"({"coins":[]})"));
  EXPECT_EQ(server.seen().size(), 2u);
}

// An item is tried at the first chart host, then the second, then the exchange, until one gives a
// price. The handler lets AAPL succeed at the first step, MSFT at the second and IBM at the third,
// while BRK-B gets no price.
TEST(PriceFeedTest, StocksFallBackHostByHostAndGoStaleWhenAllFail) {
  std::atomic<bool> down{false};
  FeedStandIn server([&](const StandInRequest& r) {
    if (down) return json_answer("oops", 500);
    // A previous close of 0 cannot be divided by, so the price is kept and the change becomes
    // null.
    if (r.path.rfind("/v8/finance/chart/AAPL?", 0) == 0)
      return json_answer(R"({"chart":{"result":[{"meta":{"regularMarketPrice":200,"chartPreviousClose":0}}]}})");
    // The first host answers {} for MSFT, which has no price, so the second is asked. The change
    // is worked out from the two prices: (110 - 100) / 100 is 10 percent.
    if (r.path.rfind("/second/v8/finance/chart/MSFT?", 0) == 0)
      return json_answer(R"({"chart":{"result":[{"meta":{"regularMarketPrice":110,"chartPreviousClose":100}}]}})");
    // The exchange sends its numbers as text, so "$187.44" and "-1.23%" have to become 187.44 and
    // -1.23, and the change is taken as given.
    if (r.path == "/api/quote/IBM/info?assetclass=stocks")
      return json_answer(R"({"data":{"primaryData":{"lastSalePrice":"$187.44","percentageChange":"-1.23%"}}})");
    return json_answer("{}");
  });
  Feeds feeds(server.url());
  std::vector<TickerItem> items = {{"AAPL", "AAPL"}, {"MSFT", "MSFT"}, {"IBM", "IBM"}, {"BRK-B", "BRK"}};
  Json got = fetch_price_quotes(feeds.env, "stock", items, "stock-key");
  EXPECT_EQ(got, Json::parse(R"({"coins":[{"symbol":"AAPL","price":200.0,"changePercent":null},
      {"symbol":"MSFT","price":110.0,"changePercent":10.0},{"symbol":"IBM","price":187.44,"changePercent":-1.23},
      {"symbol":"BRK","price":null,"changePercent":null}]})"));
  EXPECT_EQ(server.count("/v8/finance/chart/AAPL"), 1u) << "a price from the first host ends the item";
  EXPECT_EQ(server.count("/api/quote/BRK-B"), 0u) << "ids with a dash are not asked of the exchange";
  for (const auto& r : server.seen()) EXPECT_NE((r.head + "\r\n").find("\r\nUser-Agent: Mozilla/5.0\r\n"), std::string::npos) << r.head;

  down = true;
  // Past the lifetime of a stock answer, so the fetcher must ask again. Every host now fails and
  // the old answer comes back with the stale mark.
  feeds.now += 121s;
  Json stale = fetch_price_quotes(feeds.env, "stock", items, "stock-key");
  EXPECT_EQ(stale["stale"], true);
  EXPECT_EQ(stale["coins"][1]["price"], 110.0);
  // Stale copies belong to their cache key. This key never had an answer, so the same failure
  // gives an error here.
  EXPECT_EQ(fetch_price_quotes(feeds.env, "stock", items, "other-key"), Json::parse(R"({"error":"Price service unavailable"})"));
}

// Covers failures with no earlier answer to fall back on. The three calls on crypto differ in
// cause, and the reader of the result sees a different text for an oversized answer, an
// unreachable service and a client that could not be made.
TEST(PriceFeedTest, UnreachableServiceAndOversizedAnswer) {
  // The body is 300,000 digits, so size is the reason for the refusal, not a broken transfer.
  FeedStandIn server([](const StandInRequest&) { return StandInAnswer{200, "1", {}, false, 300'000}; });
  Feeds feeds(server.url());
  EXPECT_EQ(fetch_price_quotes(feeds.env, "crypto", {{"bitcoin", "BTC"}}, "a"),
            Json::parse(R"({"error":"The service answer is too large"})"));
  Feeds nowhere("http://127.0.0.1:" + std::to_string(velmar::testing::free_loopback_port()));
  EXPECT_EQ(fetch_price_quotes(nowhere.env, "crypto", {{"bitcoin", "BTC"}}, "a"),
            Json::parse(R"({"error":"Price service unavailable"})"));
  // Shares the cache of nowhere but uses the key "b", so nothing stored can hide the failure. The
  // message of the client factory is passed on unchanged.
  FeedEnvironment broken{&nowhere.cache, [] { return Result<std::shared_ptr<const FeedClient>>(fail("Cannot initialize network client")); }};
  EXPECT_EQ(fetch_price_quotes(broken, "crypto", {{"bitcoin", "BTC"}}, "b"),
            Json::parse(R"({"error":"Cannot initialize network client"})"));
}

TEST(NameDayFeedTest, InputRulesCacheAndHoliday) {
  std::atomic<bool> down{false};
  FeedStandIn server([&](const StandInRequest&) {
    if (down) return json_answer("", 503);
    return json_answer(R"({"data":{"cz":"Jan","sk":"Ján Peter Pavol Juraj Karol Milan","de":"n/a","at":"   ",
                                   "pl":")" + std::string(200, 'x') + R"("}})");
  });
  Feeds feeds(server.url());
  // Country codes are matched in lower case and against a known set, and the zone must be
  // non-empty, at most 40 characters and free of spaces and dots. A bad value gives "off" before
  // any request, so it never reaches the query string.
  for (const auto& [country, zone] : std::vector<std::pair<std::string, std::string>>{
           {"off", "Europe/Prague"}, {"CZ", "Europe/Prague"}, {"gb", "Europe/Prague"}, {"cz", "Europe/Pra gue"},
           {"cz", "Europe.Prague"}, {"cz", ""}, {"cz", std::string(41, 'a')}})
    EXPECT_EQ(fetch_name_day(feeds.env, country, zone), Json::parse(R"({"error":"off"})")) << country << zone;
  EXPECT_TRUE(server.seen().empty());

  EXPECT_EQ(fetch_name_day(feeds.env, "cz", "America/Argentina/Buenos_Aires"),
            Json::parse(R"({"names":"Jan","holiday":false,"country":"cz"})"));
  EXPECT_EQ(fetch_name_day(feeds.env, "sk", "America/Argentina/Buenos_Aires")["holiday"], false);
  // The stored answer belongs to the time zone, not the country: the cz call fetched it and the sk
  // call read its own field from it.
  ASSERT_EQ(server.seen().size(), 1u) << "one stored answer serves every country";
  // The slashes of the zone are percent-encoded so that they stay inside the query value.
  EXPECT_EQ(server.seen()[0].path, "/api/V2/today?country=cz&timezone=America%2FArgentina%2FBuenos_Aires");
  // A placeholder, blanks, a text of 200 characters and a country absent from the answer are all
  // treated as no name.
  for (const char* country : {"de", "at", "pl", "fr"})
    EXPECT_EQ(fetch_name_day(feeds.env, country, "America/Argentina/Buenos_Aires"), Json::parse(R"({"error":"none"})"));

  down = true;
  // Long enough for the stored answer to expire, so the 503 is met and the old names return marked
  // as stale.
  feeds.now += 20min;
  EXPECT_EQ(fetch_name_day(feeds.env, "cz", "America/Argentina/Buenos_Aires"),
            Json::parse(R"({"names":"Jan","holiday":false,"country":"cz","stale":true})"));
  // Earlier calls with this zone were refused at the input check, so nothing was stored for it and
  // there is no stale copy to use.
  EXPECT_EQ(fetch_name_day(feeds.env, "cz", "Europe/Prague"), Json::parse(R"({"error":"none"})"));

  EXPECT_TRUE(is_name_day_holiday("cz", "Den vzniku samostatného státu"));
  EXPECT_TRUE(is_name_day_holiday("cz", "Státní svátek"));
  // The first word alone does not make a holiday; the two accepted texts above have more words
  // after it.
  EXPECT_FALSE(is_name_day_holiday("cz", "Den"));
  EXPECT_FALSE(is_name_day_holiday("cz", "Jan"));
  EXPECT_FALSE(is_name_day_holiday("sk", "Den vzniku samostatného štátu dnes"));
}

// The oversized answer is reported as "none", like a missing name, whereas the price fetcher
// passes the size message on.
TEST(NameDayFeedTest, LargeAnswerGivesNone) {
  FeedStandIn server([](const StandInRequest&) {
    return json_answer(R"({"data":{"cz":")" + std::string(10'000, 'a') + R"("}})");
  });
  Feeds feeds(server.url());
  EXPECT_EQ(fetch_name_day(feeds.env, "cz", "Europe/Prague"), Json::parse(R"({"error":"none"})"));
}

TEST(KivomailLinkTest, ChecksBeforeSaveAndForgetsStoredSummaries) {
  // The longest token accepted. One character more is refused, as is one of seven characters.
  const std::string t500(500, 't');
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json{{"token", "12345678"}}, "Enter the Kivomail address, e.g. https://mail.example.com"},
      {Json{{"url", 7}, {"token", "12345678"}}, "Enter the Kivomail address, e.g. https://mail.example.com"},
      {Json{{"url", "no address"}, {"token", "12345678"}}, "Enter the Kivomail address, e.g. https://mail.example.com"},
      {Json{{"url", "http://mail.example.com"}, {"token", "12345678"}}, "The Kivomail address must start with https://"},
      {Json{{"url", "https://mail.example.com/?a=1"}, {"token", "12345678"}}, "The Kivomail address must start with https://"},
      {Json{{"url", "https://mail.example.com/#x"}, {"token", "12345678"}}, "The Kivomail address must start with https://"},
      {Json{{"url", "https://u:p@mail.example.com"}, {"token", "12345678"}}, "The Kivomail address must start with https://"},
      {Json{{"url", "https://mail.example.com"}, {"token", "1234567"}}, "Enter the KivoBot read token"},
      {Json{{"url", "https://mail.example.com"}, {"token", t500 + "x"}}, "Enter the KivoBot read token"},
      {Json{{"url", "https://mail.example.com"}, {"token", 12345678}}, "Enter the KivoBot read token"},
  };
  // The address must be https and carry no query, fragment or user name. A wrong JSON type is
  // treated like a missing value, so the number 12345678 is no token.
  for (const auto& [record, message] : cases) {
    auto r = validate_kivomail_link_settings(record);
    EXPECT_EQ(r ? "<ok>" : r.error().message, message) << record.dump();
  }
  // The check takes no cache argument, so its effect is visible in the cache that feed_cache()
  // returns and not in one owned by the test. Accepting new settings drops the kivobot: entries,
  // which may stem from the old link, and keeps the rest.
  feed_cache().store("kivobot:old", Json{{"date", "2026-12-31"}});
  feed_cache().store("nameday:Keep/This", Json::object());
  EXPECT_TRUE(validate_kivomail_link_settings(Json{{"url", "https://mail.example.com"}, {"token", t500}}));
  EXPECT_FALSE(feed_cache().stale_lookup("kivobot:old"));
  EXPECT_TRUE(feed_cache().stale_lookup("nameday:Keep/This"));
}

TEST(KivomailLinkTest, SummaryWithBearerTokenStatusAndStaleCopy) {
  // Declared before the server, which is given this path, so that the directory is removed after
  // the server has ended.
  velmar::testing::TempDir dir;
  organiser::testing::HttpsStandIn server(dir.path());
  ASSERT_TRUE(server.ok());
  std::atomic<int> status{200};
  // Selects the body: 0 is a full summary, 1 has a date without dashes and 2 has no date. Both odd
  // forms must be refused as a whole.
  std::atomic<int> shape{0};
  server.on([&](const organiser::testing::SeenRequest&) -> organiser::testing::CannedAnswer {
    if (shape == 1) return {status, R"({"date":"20261231"})"};
    if (shape == 2) return {status, R"({"netPnlUsd":1})"};
    return {status.load(), R"({"date":"2026-12-31","netPnlUsd":12,"feesUsd":-0.5,"fundingUsd":"x","trades":"3",
                               "equityUsd":1000.25,"generatedAt":1798675200})"};
  });
  Feeds feeds(server.url());
  // The Feeds constructor has already made a client without this certificate file, so a second one
  // is built and put in its place.
  feeds.settings.ca_file = server.ca_file();
  auto client = make_feed_client(feeds.settings);
  feeds.env.client = [client] { return client; };

  EXPECT_EQ(fetch_bot_summary(feeds.env, std::nullopt), Json::parse(R"({"error":"not-configured"})"));
  EXPECT_EQ(fetch_bot_summary(feeds.env, Json{{"url", server.url()}, {"token", ""}}),
            Json::parse(R"({"error":"not-configured"})"));
  const Json link{{"url", server.url() + "///"}, {"token", "secret-token-1"}};
  Json summary = fetch_bot_summary(feeds.env, link);
  // Whole numbers come back as floating point. Text in a number field becomes null, even "3",
  // which could be read as a number.
  EXPECT_EQ(summary, Json::parse(R"({"date":"2026-12-31","netPnlUsd":12.0,"feesUsd":-0.5,"fundingUsd":null,
                                     "trades":null,"equityUsd":1000.25,"generatedAt":1798675200.0})"));
  ASSERT_EQ(server.seen().size(), 1u);
  EXPECT_EQ(server.seen()[0].path, "/api/kivobot");
  EXPECT_EQ(server.seen()[0].authorization, "Bearer secret-token-1");
  // The address with and without its slashes is one entry; the token is in it only as a digest.
  const std::string key = bot_summary_cache_key(server.url(), "secret-token-1");
  // Eight characters for the prefix "kivobot:" and 64 for the digest.
  EXPECT_EQ(key.size(), 8u + 64u);
  EXPECT_EQ(key.find("secret"), std::string::npos);
  EXPECT_TRUE(feeds.cache.lookup(key, 60s));
  fetch_bot_summary(feeds.env, Json{{"url", server.url()}, {"token", "secret-token-1"}});
  EXPECT_EQ(server.seen().size(), 1u);

  status = 401;
  feeds.now += 1h;
  // This link has a stored summary, so even a 401 yields the old copy. The other token has its own
  // key and no copy, so its caller sees the status.
  Json stale = fetch_bot_summary(feeds.env, link);
  EXPECT_EQ(stale["stale"], true);
  EXPECT_EQ(stale["equityUsd"], 1000.25);
  const Json other{{"url", server.url()}, {"token", "another-token"}};
  EXPECT_EQ(fetch_bot_summary(feeds.env, other), Json::parse(R"({"error":"Kivomail answered 401"})"));
  status = 200;
  for (int s : {1, 2}) {
    shape = s;
    // Moves past the 60 s lifetime so that each shape is really fetched.
    feeds.now += 61s;
    EXPECT_EQ(fetch_bot_summary(feeds.env, other), Json::parse(R"({"error":"Invalid KivoBot summary"})"));
  }
  // A stored link that is not https never gets the token.
  const size_t before = server.seen().size();
  EXPECT_EQ(fetch_bot_summary(feeds.env, Json{{"url", "http://127.0.0.1:" + std::to_string(server.port())},
                                              {"token", "secret-token-1"}}),
            Json::parse(R"({"error":"The Kivomail address must start with https://"})"));
  EXPECT_EQ(server.seen().size(), before);
}

}  // namespace
}  // namespace velmar::dashboard
