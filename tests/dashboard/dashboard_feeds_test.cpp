#include <gtest/gtest.h>

#include <cstdlib>

#include "dashboard/dashboard_feeds.h"
#include "feed_stand_in.h"
#include "platform/keystore.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
#include "support/test_support.h"

namespace velmar::dashboard {
namespace {
using namespace std::chrono_literals;
using testing::FeedStandIn;
using testing::StandInAnswer;
using testing::StandInRequest;

TEST(TickerTest, ItemRulesDefaultAndKey) {
  const Json items = Json::parse(R"([
      {"id":" aapl "}, {"id":"a/b","symbol":"X"}, {"id":")" + std::string(41, 'a') + R"("}, 5, {"symbol":"no id"},
      {"id":"..","symbol":"DOTS"}, {"id":"BRK-B","symbol":"  Berkshire Hathaway Class B  "},
      {"id":"^GSPC","symbol":"   "}, {"id":"čez"}, {"id":"EUR=X","symbol":"€"}, {"id":"msft"}, {"id":"ibm"}])");
  const auto got = ticker_items(items);
  // Refused are ids with a slash, over-long, missing, ".." or with a letter such as "č", and the
  // entry that is no object. Six good ones remain, but the list stops at four, so "msft" and "ibm"
  // are dropped.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].id, "aapl");
  // With no symbol given, the trimmed id is shown instead.
  EXPECT_EQ(got[0].symbol, "aapl");
  EXPECT_EQ(got[1].symbol, "Berkshire Ha") << "cut to 12 characters";
  EXPECT_EQ(got[2].id, "^GSPC");
  EXPECT_EQ(got[2].symbol, "") << "a blank symbol stays empty";
  // Symbols may hold characters that ids may not: "€" is kept here while the id "čez" was refused.
  EXPECT_EQ(got[3].symbol, "€");
  EXPECT_TRUE(ticker_items(Json::object()).empty());

  EXPECT_EQ(default_ticker(std::nullopt)["kind"], "none");
  // An empty token counts as no link, the same as having no record at all.
  EXPECT_EQ(default_ticker(Json{{"token", ""}})["kind"], "none");
  const Json linked = default_ticker(Json{{"token", "t"}});
  EXPECT_EQ(linked["kind"], "crypto");
  EXPECT_EQ(ticker_items(linked["items"]).size(), 3u);
  EXPECT_EQ(ticker_items(linked["items"])[2].symbol, "TRUMP");

  // Written without separators, a and b both read "abcd", so the key must mark where each field
  // ends. List c holds the same items as a in another order and needs its own key too.
  const std::vector<TickerItem> a = {{"a", "b"}, {"c", "d"}}, b = {{"a", "bc"}, {"", "d"}}, c = {{"c", "d"}, {"a", "b"}};
  EXPECT_NE(price_cache_key("crypto", a), price_cache_key("stock", a));
  EXPECT_NE(price_cache_key("crypto", a), price_cache_key("crypto", b));
  EXPECT_NE(price_cache_key("crypto", a), price_cache_key("crypto", c));
  EXPECT_EQ(price_cache_key("crypto", a), price_cache_key("crypto", std::vector<TickerItem>(a)));
}

// Only a name made of letters alone is used for a greeting, and its first letter is capitalised
// even when that lengthens it, as "ß" becomes "SS". A null pointer and bytes that are not valid
// UTF-8 give no name.
TEST(TickerTest, GreetingName) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"jana", "Jana"}, {"étienne", "Étienne"}, {"ßara", "SSara"}, {"Ola", "Ola"}, {"jan2", std::nullopt},
      {"jan novak", std::nullopt}, {"", std::nullopt}, {nullptr, std::nullopt}, {"a.b", std::nullopt},
      {"\xff", std::nullopt}};
  for (const auto& [in, out] : cases) EXPECT_EQ(greeting_name(in), out) << (in ? in : "<null>");
  // The longest accepted name has 63 characters; one more is refused, not cut.
  EXPECT_EQ(greeting_name(std::string(63, 'a').c_str()).value_or("").size(), 63u);
  EXPECT_FALSE(greeting_name(std::string(64, 'a').c_str()));
  EXPECT_EQ(capitalize_first_char(""), "");
}

// A real workspace file with the two settings records, and the three
// services on one stand-in.
class DashboardFeeds : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // Drops a key cached by an earlier test, so that the store opened next uses the key file named
    // just above.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_unique<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), dir_.path()));
  }
  void TearDown() override { store::reset_data_key_cache_for_tests(); }
  // Writes one settings record under the workspace lock. A failed ASSERT returns from this helper
  // only; the test itself goes on.
  void put(const Json& record) {
    auto locked = store::lock_workspace(services_->store);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(store::write_entity(locked->store(), store::EntityKind::settings, record));
  }
  // Builds the feeds' surroundings for one call. The result points into the fixture, at cache_ and
  // user_, so it must not outlive the test.
  DashboardRuntime runtime(const std::string& host, std::chrono::milliseconds timeout = 5s) {
    FeedSettings settings;
    settings.crypto_host = settings.chart_hosts[0] = settings.chart_hosts[1] = settings.nasdaq_host =
        settings.name_day_host = host;
    settings.timeout = timeout;
    // Made once and captured by value, so each request for a client gets this same one, with this
    // timeout.
    auto client = make_feed_client(settings);
    DashboardRuntime r;
    r.feeds = FeedEnvironment{&cache_, [client] { return client; }};
    // A fixed time, which comes back unchanged as "at" in the body.
    r.now_secs = [] { return int64_t{1'798'675'200}; };
    // Reads user_ when called, so a test may change the name until the body is built.
    r.user_name = [this] { return user_.c_str(); };
    return r;
  }

  velmar::testing::TempDir dir_;
  std::unique_ptr<health::WorkspaceServices> services_;
  // Shared by all runtimes of one test, so a second body in that test starts with what the first
  // one cached.
  FeedCache cache_;
  std::string user_ = "jana";
};

TEST_F(DashboardFeeds, NothingStoredGivesQuietFeeds) {
  FeedStandIn server([](const StandInRequest&) { return StandInAnswer{200, "{}"}; });
  auto got = dashboard_feeds_body(*services_, {}, runtime(server.url()));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, Json::parse(R"({"nameDay":{"error":"off"},"prices":{"coins":[]},
                                  "kivobot":{"error":"not-configured"},"userName":"Jana","at":1798675200})"));
  EXPECT_TRUE((*got)["at"].is_number_integer());
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(DashboardFeeds, LinkedDefaultTickerAndStoredTicker) {
  FeedStandIn server([](const StandInRequest& r) {
    if (r.path.rfind("/api/V2/today", 0) == 0) return StandInAnswer{200, R"({"data":{"cz":"Radmila"}})"};
    if (r.path.rfind("/api/v3/simple/price", 0) == 0) return StandInAnswer{200, R"({"bitcoin":{"usd":1}})"};
    return StandInAnswer{200, R"({"chart":{"result":[{"meta":{"regularMarketPrice":5}}]}})"};
  });
  // Linked to a stand-in that does not speak https: that feed fails alone.
  put(Json{{"id", "kivomail-link"}, {"url", "https://127.0.0.1:1"}, {"token", "a-token-123"}});
  // The digit makes this unfit for a greeting, so userName comes out null.
  user_ = "jan2";
  auto got = dashboard_feeds_body(*services_, {"cz", "Europe/Prague"}, runtime(server.url()));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["nameDay"], Json::parse(R"({"names":"Radmila","holiday":false,"country":"cz"})"));
  EXPECT_EQ((*got)["prices"]["coins"].size(), 3u);
  EXPECT_EQ((*got)["prices"]["coins"][2]["symbol"], "TRUMP");
  EXPECT_EQ((*got)["kivobot"], Json::parse(R"({"error":"Kivomail is unreachable"})"));
  EXPECT_TRUE((*got)["userName"].is_null());
  // The three default coins go out together in one request, not one request each.
  EXPECT_EQ(server.count("/api/v3/simple/price?ids=bitcoin,dogecoin,official-trump&"), 1u);

  // A stored ticker replaces the default that the link brought. The item has no symbol, so its id
  // is shown.
  put(Json{{"id", "ticker"}, {"kind", "stock"}, {"items", Json::parse(R"([{"id":"AAPL"}])")}});
  got = dashboard_feeds_body(*services_, {"cz", "Europe/Prague"}, runtime(server.url()));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["prices"], Json::parse(R"({"coins":[{"symbol":"AAPL","price":5.0,"changePercent":null}]})"));
}

// One service that never answers costs its own feed only, at the client's limit.
TEST_F(DashboardFeeds, HangingServiceFailsOnlyItsFeed) {
  FeedStandIn server([](const StandInRequest& r) {
    if (r.path.rfind("/api/V2/today", 0) == 0) return StandInAnswer{.hang = true};
    return StandInAnswer{200, R"({"bitcoin":{"usd":2,"usd_24h_change":0.5}})"};
  });
  put(Json{{"id", "ticker"}, {"kind", "crypto"}, {"items", Json::parse(R"([{"id":"bitcoin","symbol":"BTC"}])")}});
  // A limit of 1.5 seconds instead of the fixture's 5 keeps the wait for the hanging service
  // short.
  auto got = dashboard_feeds_body(*services_, {"cz", "Europe/Prague"}, runtime(server.url(), 1500ms));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["nameDay"], Json::parse(R"({"error":"none"})"));
  // The price was answered normally and is still in the body, although the name day request ran
  // into its limit.
  EXPECT_EQ((*got)["prices"]["coins"][0]["price"], 2);
}

}  // namespace
}  // namespace velmar::dashboard
