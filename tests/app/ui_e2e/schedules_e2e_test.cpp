// A schedule made in the Automation screen of the real window fires: the
// schedules' clock is fixed to a Monday morning and ticks every 200 ms, the
// agent answers through a loopback stand-in service, and the run shows in the
// schedule's history and as its last run (kept as a screenshot).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ScheduleWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or xvfb-run is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    ASSERT_GT(service_.port(), 0);
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {"VELMAR_TEST_SCHEDULE_CLOCK", "2026-01-05 09:00 1"},
                           {"VELMAR_TEST_SCHEDULE_TICK_MS", "200"}};
    options.driver_timeout = 600s;
    options.keep_output = true;
    driver_.start(home_.path(), options);
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ schedules e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }

  json workspace(const std::string& action, const json& payload) {
    return driver_.call({{"name", "workspace_call"}, {"args", {{"action", action}, {"payload", payload}}}});
  }
  bool click(const std::string& css) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return true;",
                 json::array({css}))
        .get<bool>();
  }
  // A value set the way the user's input arrives (input and change events).
  bool fill(const std::string& css, const std::string& value) {
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.value = arguments[1];"
                 "e.dispatchEvent(new Event('input', {bubbles: true}));"
                 "e.dispatchEvent(new Event('change', {bubbles: true})); return true;",
                 json::array({css, value}))
        .get<bool>();
  }
  std::string text(const std::string& css) {
    return driver_.execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : '';",
                           json::array({css}))
        .get<std::string>();
  }
  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return driver_.wait_for(condition, limit);
  }

  velmar::testing::StandInService service_;
  velmar::testing::TempDir home_{"velmar-schedules-e2e"};
  velmar::testing::WebDriverSession driver_;
};

TEST_F(ScheduleWindow, ASavedScheduleFiresAndShowsItsRun) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  // The account and agent as the Accounts and Agents screens save them.
  const std::string account = "local-e2e00001";
  ASSERT_TRUE(workspace("save", {{"kind", "accounts"},
                                 {"value",
                                  {{"id", account},
                                   {"alias", "Loopback service"},
                                   {"method", "api"},
                                   {"provider", "local"},
                                   {"profile", "isolated"},
                                   {"endpoint", "http://127.0.0.1:" + std::to_string(service_.port()) + "/v1"}}}})
                  .contains("ok"));
  const json key = driver_.call({{"name", "save_api_key"}, {"args", {{"id", account}, {"key", "test-key-123"}}}});
  ASSERT_TRUE(key.contains("ok")) << key.dump();
  const json check = driver_.call({{"name", "check_account"}, {"args", {{"id", account}}}});
  ASSERT_TRUE(check.contains("ok")) << check.dump();
  ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                 {"value",
                                  {{"id", "agent-morning"},
                                   {"name", "Morning reader"},
                                   {"accountId", account},
                                   {"model", "stand-in-model"},
                                   {"permission", "read-only"}}}})
                  .contains("ok"));
  // The reloaded page, not the old one on its way out: the old one carries a mark.
  ASSERT_TRUE(driver_.execute("window.__beforeReload = true; location.reload(); return true;").get<bool>());
  ASSERT_TRUE(wait_for("!window.__beforeReload && document.querySelector('.shell[data-screen=home]') && "
                       "document.querySelector('.rail-item[data-view=automation]')",
                       60s));

  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=schedules] .icon-button')"));
  ASSERT_TRUE(click("[data-list=schedules] .icon-button"));
  ASSERT_TRUE(wait_for("document.querySelector('.schedule-editor select[name=agent] option[value=agent-morning]')"))
      << text("main");
  // The default plan is 07:00 on weekdays, already due on the fixed Monday 09:00.
  ASSERT_TRUE(fill(".schedule-editor input[name=name]", "Morning summary"));
  ASSERT_TRUE(fill(".schedule-editor select[name=agent]", "agent-morning"));
  ASSERT_TRUE(fill(".schedule-editor textarea[name=prompt]", "Summarise the news"));
  ASSERT_TRUE(click(".schedule-editor input[name=autoApprove]"));
  ASSERT_TRUE(click(".schedule-editor input[name=confirmed]"));
  ASSERT_TRUE(click(".schedule-editor [data-action=save]"));

  ASSERT_TRUE(wait_for("document.querySelectorAll('[data-list=schedule-history] li').length > 0", 60s))
      << text(".schedule-editor");
  EXPECT_TRUE(wait_for("/completed|done/.test(document.querySelector('[data-list=schedule-history] li').textContent)",
                       60s))
      << text("[data-list=schedule-history]");
  EXPECT_GE(service_.completions(), 1);

  const json snapshot = workspace("bootstrap", json::object());
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  json schedule;
  for (const auto& s : snapshot["ok"]["settings"])
    if (s.value("name", std::string()) == "Morning summary") schedule = s;
  ASSERT_TRUE(schedule.is_object()) << snapshot["ok"]["settings"].dump();
  EXPECT_EQ(schedule["lastDate"], "2026-01-05");
  EXPECT_TRUE(schedule["lastRunAt"].is_number());

  // Opened again, the schedule shows its last run.
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-list=schedules] [data-schedule]')"));
  ASSERT_TRUE(click("[data-list=schedules] [data-schedule]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-field=lastRun]')?.textContent.trim() !== 'Not yet'"))
      << text("[data-field=lastRun]");
  std::string png;
  driver_.screenshot(300ms, png);
  ASSERT_FALSE(png.empty());
  const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
  fs::create_directories(shots);
  velmar::testing::write_file(shots / "schedule-fired.png", png);
}

}  // namespace
