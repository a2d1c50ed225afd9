// A run with the agent's own browser: Velmar starts the agent's Chromium,
// installs the pinned browser tool and hands it to the agent program as
// `velmar_browser`; the agent (through the official MCP client) drives the
// real browser; the browser is closed when the program ends, and a run that
// uses too many browser steps is stopped with its notice.
#include <gtest/gtest.h>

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
  void TearDown() override {
    browser::stop_agent_browser("surfer");
    ::unsetenv("VELMAR_AGENT_BROWSER_HEADLESS");
    EngineTest::TearDown();
  }
};

TEST_F(AgentBrowserRun, TheAgentDrivesItsOwnBrowserThroughTheToolAndItClosesAfterTheRun) {
  const fs::path calls = agent_file("calls.json");
  const fs::path out = agent_file("browser-calls.out");
  velmar::testing::write_file(
      calls, Json{{"serverName", "velmar_browser"}, {"out", out.string()}, {"calls", {{{"name", "list_pages"}}}}}.dump());
  scenario("agents-call " + calls.string() + "\ndefault-stream\n");
  std::string id = create_run(new_chat("claude-b", "surfer"), "claude-b", "surfer", "Look at the page");
  ASSERT_EQ(wait_final(id, std::chrono::seconds(90)), "completed") << task(id).dump(2);
  EXPECT_TRUE(task(id).value("agentBrowser", false)) << task(id).dump(2);
  const std::string answers = velmar::testing::read_file(out);
  EXPECT_NE(answers.find("\"navigate_page\""), std::string::npos) << answers;
  EXPECT_NE(answers.find("about:blank"), std::string::npos) << answers;
  // The run's end closed the browser; its profile stays for the next run.
  EXPECT_FALSE(browser::read_devtools_active_port(dir_ / "browser/surfer").alive);
  EXPECT_TRUE(fs::is_directory(dir_ / "browser/surfer"));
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
  EXPECT_FALSE(browser::read_devtools_active_port(dir_ / "browser/surfer").alive);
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
  EXPECT_FALSE(browser::read_devtools_active_port(dir_ / "browser/surfer").alive);
  EXPECT_FALSE(fs::exists(dir_ / "browser/surfer/DevToolsActivePort"));
}

}  // namespace
}  // namespace velmar::engine::testing
