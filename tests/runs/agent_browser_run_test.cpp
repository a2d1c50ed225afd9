// A run with the agent's own browser: Velmar starts the agent's Chromium,
// installs the pinned browser tool and hands it to the agent program as
// `velmar_browser`; the agent (through the official MCP client) drives the
// real browser; the browser stays open when the program ends and the next
// run uses it, and a run that uses too many browser steps is stopped with
// its notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include "browser/agent_chrome.h"
#include "browser/browser_tool.h"
#include "engine_fixture.h"

namespace velmar::engine::testing {
namespace {

namespace fs = std::filesystem;

class AgentBrowserRun : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!browser::find_chrome_executable()) GTEST_SKIP() << "no Chromium-family browser on PATH (Debian: chromium)";
    if (!fs::is_regular_file("/usr/bin/node")) GTEST_SKIP() << "Node.js is not installed";
    // The real Node.js runs the browser tool; the fake agents stay on PATH.
    fs::create_directories(home_.path() / "node-bin");
    fs::create_symlink("/usr/bin/node", home_.path() / "node-bin/node");
    ::setenv("PATH", ((home_.path() / "node-bin").string() + ":" + agents_dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("VELMAR_AGENT_BROWSER_HEADLESS", "1", 1);
    if (auto installed = browser::install_browser_tool(dir_ / "tools"); !installed) {
      GTEST_SKIP() << "npm could not install the browser tool here: " << installed.error().message;
    }
    options_.own_executable = velmar::testing::velmar_binary();
    allow_real_program_silence(std::chrono::seconds(60));
    install_engine();
    services_->neighbours.find_chrome_executable = browser::find_chrome_executable;
    add_account("claude-b", "claude-code", {{"provider", "anthropic"}});
    add_agent("surfer");
  }
  std::vector<int> main_browser_processes() { return velmar::testing::browser_processes(dir_ / "browser/surfer"); }
  void TearDown() override {
    browser::stop_agent_browser("surfer");
    ::unsetenv("VELMAR_AGENT_BROWSER_HEADLESS");
    EngineTest::TearDown();
  }
};

TEST_F(AgentBrowserRun, TheAgentDrivesItsOwnBrowserThroughTheToolAndTheNextRunFindsItOpen) {
  const fs::path calls = agent_file("calls.json");
  const fs::path out = agent_file("browser-calls.out");
  velmar::testing::write_file(
      calls, Json{{"serverName", "velmar_browser"}, {"out", out.string()}, {"calls", {{{"name", "list_pages"}}}}}.dump());
  scenario("agents-call " + calls.string() + "\ndefault-stream\n");
  const std::string chat = new_chat("claude-b", "surfer");
  std::string id = create_run(chat, "claude-b", "surfer", "Look at the page");
  ASSERT_EQ(wait_final(id, std::chrono::seconds(90)), "completed") << task(id).dump(2);
  EXPECT_TRUE(task(id).value("agentBrowser", false)) << task(id).dump(2);
  const std::string answers = velmar::testing::read_file(out);
  EXPECT_NE(answers.find("\"navigate_page\""), std::string::npos) << answers;
  EXPECT_NE(answers.find("about:blank"), std::string::npos) << answers;
  // The run's end leaves the browser open for the user.
  ASSERT_TRUE(browser::agent_browser_running("surfer"));
  const std::vector<int> browsers = main_browser_processes();
  ASSERT_EQ(browsers.size(), 1u);

  // The next run of the agent drives the same browser.
  fs::remove(out);
  std::string next = create_run(chat, "claude-b", "surfer", "Look again");
  ASSERT_EQ(wait_final(next, std::chrono::seconds(90)), "completed") << task(next).dump(2);
  EXPECT_NE(velmar::testing::read_file(out).find("about:blank"), std::string::npos) << velmar::testing::read_file(out);
  EXPECT_EQ(main_browser_processes(), browsers);
  EXPECT_TRUE(browser::agent_browser_running("surfer"));
}

TEST_F(AgentBrowserRun, TooManyBrowserStepsStopTheRunWithItsNotice) {
  std::string lines = "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}\n"
                      "out {\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"text\",\"text\":\"Looking.\"}]}}\n";
  for (int i = 0; i < 40; ++i) {
    lines += "out {\"type\":\"assistant\",\"message\":{\"content\":[{\"type\":\"tool_use\",\"id\":\"t" + std::to_string(i) +
             "\",\"name\":\"mcp__velmar_browser__click\",\"input\":{}}]}}\n";
  }
  lines += "hang\n";
  scenario(lines);
  std::string id = create_run(new_chat("claude-b", "surfer"), "claude-b", "surfer", "Click around");
  const std::string status = wait_final(id, std::chrono::seconds(90));
  const Json done = task(id);
  EXPECT_EQ(status, "completed") << done.dump(2);
  EXPECT_EQ(done.value("browserStopped", 0), 35) << done.dump(2);
  const std::string answer = done.value("output", "");
  EXPECT_NE(answer.find("Stopped by Velmar after 35 browser steps"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Last steps:"), std::string::npos) << answer;
  EXPECT_TRUE(browser::agent_browser_running("surfer"));
  // The first browser step opened the pane beside the chat, once.
  size_t panes = 0;
  for (const Json& event : events()) {
    if (event.value("name", "") != "halyx:browser-pane") continue;
    ++panes;
    EXPECT_EQ(event["payload"]["agentId"], "surfer");
  }
  EXPECT_EQ(panes, 1u);
}

TEST_F(AgentBrowserRun, WithoutItsToolTheRunGoesOnWithoutABrowserAndSaysWhy) {
  // A Node.js without npm beside it: the tool cannot be installed.
  fs::remove_all(dir_ / "tools");
  ::setenv("PATH", (agents_dir_.string() + ":/usr/bin:/bin").c_str(), 1);
  scenario("default-stream\n");
  std::string id = create_run(new_chat("claude-b", "surfer"), "claude-b", "surfer", "Look at the page");
  ASSERT_EQ(wait_final(id, std::chrono::seconds(60)), "completed") << task(id).dump(2);
  EXPECT_FALSE(task(id).value("agentBrowser", true)) << task(id).dump(2);
  EXPECT_FALSE(browser::agent_browser_running("surfer"));
}

// A stand-in Node.js whose npm hangs, as npm does while it retries a
// registry it cannot reach, until the test lets it fail.
constexpr const char* kHangingNpm = R"(#!/bin/sh
echo install >> "$HANGING_NPM_LOG"
while [ ! -e "$HANGING_NPM_RELEASE" ]; do sleep 0.05; done
exit 1
)";

class BrowserToolNotInstalled : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    const fs::path bin = home_.path() / "npm-bin";
    fs::create_directories(bin / "node_modules/npm/bin");
    velmar::testing::write_file(bin / "node", kHangingNpm);
    ::chmod((bin / "node").c_str(), 0755);
    velmar::testing::write_file(bin / "node_modules/npm/bin/npm-cli.js", "");
    ::setenv("PATH", (bin.string() + ":" + agents_dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HANGING_NPM_LOG", (home_.path() / "npm.log").c_str(), 1);
    ::setenv("HANGING_NPM_RELEASE", release_.c_str(), 1);
    // A browser is there; only its tool is missing.
    services_->neighbours.find_chrome_executable = [] { return std::optional<fs::path>("/usr/bin/chromium"); };
    add_account("claude-b", "claude-code", {{"provider", "anthropic"}});
    add_agent("surfer");
  }
  void TearDown() override {
    velmar::testing::write_file(release_, "");
    EngineTest::TearDown();  // joins the background installation too
    for (const char* name : {"HANGING_NPM_LOG", "HANGING_NPM_RELEASE"}) ::unsetenv(name);
  }
  int installs() {
    const fs::path log = home_.path() / "npm.log";
    return fs::exists(log) ? static_cast<int>(std::ranges::count(velmar::testing::read_file(log), '\n')) : 0;
  }
  // The run's final status without joining the spawned work, which holds
  // the hanging installation.
  std::string final_status(const std::string& id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const std::string status = task(id).value("status", "");
      if (status == "completed" || status == "failed" || status == "cancelled") return status;
      if (std::chrono::steady_clock::now() > until) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  template <class Done>
  bool wait_for(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  std::string tool_state() { return browser::browser_tool_status(dir_ / "tools").value("state", ""); }
  std::string logs_of(const std::string& id) { return task(id).value("logs", Json::array()).dump(); }
  fs::path release_ = home_.path() / "npm-release";
};

TEST_F(BrowserToolNotInstalled, RunsStartAtOnceWithoutTheBrowserWhileOneInstallationRunsInTheBackground) {
  const fs::path seen = agent_file("seen");
  fs::create_directories(seen);
  scenario("record-first-line " + seen.string() + "\ndefault-stream\n");
  const std::string chat = new_chat("claude-b", "surfer");
  const std::string first = create_run(chat, "claude-b", "surfer", "Look at the page");
  // npm still hangs: the run did not wait for it.
  ASSERT_EQ(final_status(first), "completed") << task(first).dump(2);
  ASSERT_TRUE(wait_for([&] { return installs() == 1; }));
  EXPECT_FALSE(task(first).value("agentBrowser", true));
  EXPECT_NE(logs_of(first).find("Browser tools unavailable: " + std::string(browser::kToolInstalling)), std::string::npos)
      << logs_of(first);
  const std::string told = velmar::testing::read_file(seen / "stdin");
  EXPECT_NE(told.find("your own browser cannot start in this run, because its tools are still being installed"),
            std::string::npos)
      << told;
  // Where the user manages the agent's browser, the installation shows.
  auto shown = browser::run_browser_action(dir_.path(), "status", {{"agentId", "surfer"}});
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ((*shown)["tool"]["state"], "installing") << shown->dump();

  // A second run while it installs starts no second installation.
  const std::string second = create_run(chat, "claude-b", "surfer", "Look again");
  ASSERT_EQ(final_status(second), "completed") << task(second).dump(2);
  EXPECT_EQ(installs(), 1);

  // npm gives up: the failure shows, and the back-off keeps the next run
  // from installing again.
  velmar::testing::write_file(release_, "");
  ASSERT_TRUE(wait_for([&] { return tool_state() == "failed"; })) << tool_state();
  const Json failed = browser::browser_tool_status(dir_ / "tools");
  EXPECT_EQ(failed["message"], "Browser tool installation failed; check Node.js and the network, then retry");
  EXPECT_GT(failed.value("retryInSeconds", 0), 0);
  const std::string third = create_run(chat, "claude-b", "surfer", "And once more");
  ASSERT_EQ(final_status(third), "completed") << task(third).dump(2);
  EXPECT_NE(logs_of(third).find("Browser tools unavailable: Browser tool installation failed"), std::string::npos)
      << logs_of(third);
  EXPECT_EQ(installs(), 1);
}

}  // namespace
}  // namespace velmar::engine::testing
