// Statistics, the support report and a problem report in the real window:
// the Statistics screen over a seeded workspace (screenshots in both
// appearances at both sizes), the support report previewed and saved through
// the window's save dialog (answered by the test dialog setting), and a
// problem report whose bytes reach a loopback HTTPS feedback service.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "insights/feedback.h"
#include "support/https_stand_in.h"
#include "platform/gtk/plugins.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class InsightsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    ASSERT_TRUE(feedback_.ok());
    root_ = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root_);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    // Has to follow the setting of the key file and precede the opening of the store, or a key
    // cached earlier in this process could be used.
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    using velmar::store::EntityKind;
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::accounts,
                                            json{{"id", "acc-1"}, {"provider", "openai"}, {"method", "codex"}, {"alias", "Work"},
                                                 {"status", "connected"}, {"apiKey", kSecret}}));
    ASSERT_TRUE(velmar::store::write_entity(*store, EntityKind::agents, json{{"id", "agent-1"}, {"name", "Ada"}, {"accountId", "acc-1"}}));
    const uint64_t now = velmar::store::unix_now_secs();
    for (int i = 0; i < 40; ++i) {
      // Tasks end 20,000 s apart going back from now. The last, i = 39, ended 780,000 s ago, a
      // little over nine days, so some runs lie outside a seven-day period and all of them inside
      // thirty days.
      const uint64_t finished = now - static_cast<uint64_t>(i) * 20'000;
      // The fields vary with i: i % 7 == 3 makes six failures (3, 10, 17, 24, 31, 38), parity
      // picks the model together with its matching source, and i % 5 spreads the tasks over five
      // conversations. A run lasts 60 + 30 * i seconds, from 60 up to 1,230. Failed tasks carry
      // the marker key in their error text, a second place from which it could reach a report.
      ASSERT_TRUE(velmar::store::write_entity(
          *store, EntityKind::tasks,
          json{{"id", "t" + std::to_string(i)}, {"status", i % 7 == 3 ? "failed" : "completed"}, {"agentId", "agent-1"},
               {"accountId", "acc-1"}, {"model", i % 2 ? "gpt-6.1-sol" : "claude-sonnet"}, {"conversationId", "c" + std::to_string(i % 5)},
               {"createdAt", finished - 60 - static_cast<uint64_t>(i) * 30}, {"finishedAt", finished},
               {"chatPrompt", "Task number " + std::to_string(i)},
               {"error", i % 7 == 3 ? "failed with key " + std::string(kSecret) : ""},
               {"accountSnapshot", {{"method", "codex"}}},
               {"usage", {{"totalTokens", 1000 + i}, {"source", i % 2 ? "codex official CLI" : "claude-code official CLI"}}}}));
    }
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    saved_ = home_.path() / "saved" / "velmar-podpora.txt";
    // Only the directory is made. The file itself must come from the window's save.
    fs::create_directories(saved_.parent_path());
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ insights e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  std::string text(const std::string& css) { return page_.text(css); }
  void resize(int width, int height) {
    driver_.request("POST", "/window/rect", {{"width", width}, {"height", height}});
    // The limit is an upper one with 40 pixels to spare: a shrink to 800 waits until the inner
    // width is at most 840, while a growth meets it at once.
    driver_.wait_for("window.innerWidth <= " + std::to_string(width + 40), 5s);
  }
  // The screen as it stands, light and dark.
  void shots(const std::string& name) {
    // Sets the theme attribute on the root element directly, without going through the settings.
    for (const bool dark : {false, true}) {
      driver_.execute(dark ? "document.documentElement.dataset.theme = 'dark'; return true;"
                           : "document.documentElement.dataset.theme = 'light'; return true;");
      std::string png;
      driver_.screenshot(300ms, png);
      ASSERT_FALSE(png.empty());
      // The real inner size becomes part of the name, as in statistics-dark-800x600.png if that is
      // what the page reports. This is why the test can use one name at two window sizes without
      // overwriting the first pictures.
      const auto size = driver_.execute("return [window.innerWidth, window.innerHeight];");
      const fs::path dir = velmar::testing::build_dir() / "screenshots" / "ui";
      fs::create_directories(dir);
      velmar::testing::write_file(dir / (name + (dark ? "-dark-" : "-") + std::to_string(size[0].get<int>()) + "x" +
                                         std::to_string(size[1].get<int>()) + ".png"),
                                  png);
    }
    // Removes the forced theme so that later steps run with the page's own. A failed assertion in
    // the loop returns earlier and leaves it set.
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }

  static constexpr const char* kSecret = "sk-live-window9Secret8Key7";
  velmar::testing::TempDir home_{"velmar-insights-e2e"};
  velmar::testing::TempDir certs_{"velmar-insights-e2e-certs"};
  // Built from the path of certs_, so it must stay declared after it; page_ depends on driver_ in
  // the same way. Members are initialised in the order of declaration.
  velmar::organiser::testing::HttpsStandIn feedback_{certs_.path()};
  fs::path root_;
  fs::path saved_;
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
};

TEST_F(InsightsWindow, StatisticsSupportReportAndAProblemReport) {
  // The answer is in place before the window starts. The id in it is what the final dialog has to
  // show, which proves that the reply was read.
  feedback_.on([](const velmar::organiser::testing::SeenRequest&) {
    return velmar::organiser::testing::CannedAnswer{200, R"({"id":"F-77"})"};
  });
  velmar::testing::WebDriverOptions options;
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"HOME", home_.path().string()},
                         {std::string(velmar::gtk::kTestFileDialogVariable), saved_.string()},
                         {std::string(velmar::insights::kFeedbackServiceVariable), feedback_.url()},
                         {velmar::insights::kTestFeedbackAuthorityVariable, feedback_.ca_file()}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.rail-item[data-view=stats]')", 30s)) << text("nav");
  ASSERT_TRUE(click(".rail-item[data-view=stats]"));
  // The chart must be drawn before its rows are counted. The 30 rows expected next are more than
  // the days with runs, so days without a run have a row too.
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-chart=by-day] svg')", 30s)) << text("main");
  // Runs 20,000 s apart over the last nine days: the 30-day chart has a row per day.
  EXPECT_EQ(driver_.execute("return document.querySelectorAll('[data-chart=by-day] tbody tr').length;"), 30);
  EXPECT_NE(text("[data-rows=agents]").find("Ada"), std::string::npos) << text("[data-rows=agents]");
  // No list column: the screen takes the window's width beside the rail.
  EXPECT_EQ(driver_.execute("return document.querySelector('[data-testid=statistics]').getBoundingClientRect().width"
                            " > window.innerWidth - 200;"),
            true);
  EXPECT_NE(text("[data-testid=stats-savings]").find("Claude Sonnet"), std::string::npos);
  shots("statistics");
  driver_.execute("const s = document.querySelector('[data-testid=stats-period]'); s.value = '7';"
                  "s.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  // Waiting for exactly seven rows shows that the new period has been applied, so the pictures
  // that follow are of the redrawn chart.
  ASSERT_TRUE(driver_.wait_for("document.querySelectorAll('[data-chart=by-day] tbody tr').length === 7", 30s));
  resize(800, 600);
  shots("statistics");
  resize(1440, 960);

  // Settings → Help → Support report: preview, then save where the dialog says.
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=open-support-report]')", 30s)) << text("main");
  ASSERT_TRUE(click("[data-testid=open-support-report]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=report-text]')", 30s)) << text("body");
  // Kept for comparison: the saved file must equal this text byte for byte, so that what the user
  // looked at is what was written.
  const std::string shown = text("[data-testid=report-text]");
  EXPECT_TRUE(shown.starts_with("Velmar support report\n")) << shown;
  EXPECT_EQ(shown.find(kSecret), std::string::npos);
  shots("support-report");
  ASSERT_TRUE(click("[data-testid=report-save]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.dialog [role=status]')?.textContent.includes('Saved to')", 30s))
      << text(".dialog");
  EXPECT_EQ(velmar::testing::read_file(saved_), shown);
  ASSERT_TRUE(click(".dialog-foot .button"));

  // Report a problem with the support report: what is sent is shown first.
  ASSERT_TRUE(click("[data-testid=open-problem-report]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('#problem-message')", 30s));
  ASSERT_TRUE(page_.fill("#problem-message", "The statistics look right to me"));
  ASSERT_TRUE(click("[data-testid=problem-check]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=problem-summary] pre')", 30s)) << text(".dialog");
  shots("problem-report-check");
  // Checking the summary must not send anything. This holds only if it is tested before the send
  // button is clicked.
  EXPECT_TRUE(feedback_.seen().empty());
  ASSERT_TRUE(click("[data-testid=problem-send]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=problem-done]')", 60s)) << text(".dialog");
  EXPECT_NE(text("[data-testid=problem-done]").find("F-77"), std::string::npos) << text("[data-testid=problem-done]");
  // A fatal assertion, because the next line reads the first element, which would not exist if
  // nothing had arrived. It also rules out a report sent twice.
  ASSERT_EQ(feedback_.seen().size(), 1u);
  const std::string bytes = feedback_.seen()[0].body;
  EXPECT_NE(bytes.find("The statistics look right to me"), std::string::npos);
  EXPECT_NE(bytes.find("Velmar support report"), std::string::npos);
  EXPECT_EQ(bytes.find(kSecret), std::string::npos);
  // Passes if the reports directory was never made or is empty: after a successful send no copy is
  // left there.
  EXPECT_FALSE(fs::exists(root_ / "reports") && !fs::is_empty(root_ / "reports"));
}

}  // namespace
