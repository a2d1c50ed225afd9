// The Dashboard in the real window: the greeting, the price row with its
// change and the name day from loopback stand-ins of the feed services, the
// bot summary's own note while no mail service is linked (kept as a
// screenshot), and the Dashboard settings in Settings, whose name-day country
// is kept by the preferences store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "../../dashboard/feed_stand_in.h"
#include "app/window/application_config.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using velmar::dashboard::testing::FeedStandIn;
using velmar::dashboard::testing::StandInAnswer;
using velmar::dashboard::testing::StandInRequest;

class DashboardWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    const fs::path root = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(velmar::store::write_entity(
        *store, velmar::store::EntityKind::settings,
        json{{"id", "ticker"}, {"kind", "crypto"},
             {"items", json::parse(R"([{"id":"bitcoin","symbol":"BTC"},{"id":"dogecoin","symbol":"DOGE"}])")}}));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ dashboard e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                 json::array({css}))
        .get<bool>();
  }
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                           json::array({css}))
        .get<std::string>();
  }
  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    ASSERT_FALSE(png.empty());
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    velmar::testing::write_file(shots / (name + ".png"), png);
  }

  velmar::testing::TempDir home_{"velmar-dashboard-e2e"};
  velmar::testing::WebDriverSession driver_;
};

TEST_F(DashboardWindow, ShowsTheFeedsFromTheirServices) {
  FeedStandIn services([](const StandInRequest& r) {
    if (r.path.rfind("/api/v3/simple/price", 0) == 0)
      return StandInAnswer{200, R"({"bitcoin":{"usd":97000.5,"usd_24h_change":-1.5},"dogecoin":{"usd":0.31,"usd_24h_change":2.25}})"};
    if (r.path.rfind("/api/V2/today", 0) == 0) return StandInAnswer{200, R"({"data":{"us":"Basil","cz":"Radmila"}})"};
    return StandInAnswer{404, "{}"};
  });
  velmar::testing::WebDriverOptions options;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"VELMAR_TEST_FEED_HOST", services.url()}, {"USERNAME", "jana"}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=dashboard]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=dashboard]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=dash-nameday]')", 60s)) << text("main");
  EXPECT_NE(text("#dashboard-title").find("Hello, Jana"), std::string::npos) << text("#dashboard-title");
  EXPECT_NE(text("[data-testid=dash-prices]").find("BTC"), std::string::npos) << text("[data-testid=dash-prices]");
  EXPECT_NE(text("[data-testid=dash-prices]").find("-1.5"), std::string::npos) << text("[data-testid=dash-prices]");
  EXPECT_NE(text("[data-testid=dash-nameday]").find("Basil"), std::string::npos) << text("[data-testid=dash-nameday]");
  EXPECT_NE(text("[data-testid=dash-bot]").find("Link Kivomail"), std::string::npos) << text("[data-testid=dash-bot]");
  shot("dashboard");

  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=dashboard-settings]')", 30s)) << text("main");
  driver_.execute("document.querySelector('[data-testid=dashboard-settings]').scrollIntoView(); return true;");
  shot("dashboard-settings");

  // The name-day country is a preference of the backend's store, not web
  // storage: chosen here, it is in load_state and the dashboard asks for it.
  driver_.execute(
      "const s = document.querySelector('#nameday-country'); s.value = 'cz';"
      "s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  nlohmann::json stored;
  for (int i = 0; i < 100; ++i) {
    stored = driver_.call({{"name", "load_state"}, {"args", nlohmann::json::object()}});
    if (stored.contains("ok") && stored["ok"].value("nameDayCountry", "") == "cz") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(stored["ok"].value("nameDayCountry", ""), "cz") << stored.dump();
  EXPECT_EQ(driver_.execute("return localStorage.length;"), 0);
  ASSERT_TRUE(click(".rail-item[data-view=dashboard]"));
  ASSERT_TRUE(driver_.wait_for(
      "(document.querySelector('[data-testid=dash-nameday]')?.textContent ?? '').includes('Radmila')", 60s))
      << text("[data-testid=dash-nameday]");
}

}  // namespace
