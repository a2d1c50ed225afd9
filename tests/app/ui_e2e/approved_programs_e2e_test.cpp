// A program approved in the agent editor of the real window reaches a run:
// the editor stores it under the name runs read, and the agent's confined
// run (a fake Claude Code calling the work-programs server over MCP) starts
// it in the work folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ApprovedProgramsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    if (!fs::exists("/usr/bin/touch")) GTEST_SKIP() << "touch is not installed";
    ASSERT_FALSE(work_.path.empty());
    fs::create_directories(exchange());
    const fs::path calls = home_.path() / "calls.json";
    velmar::testing::write_file(
        calls, json{{"serverName", "velmar_work_programs"},
                    {"out", (work_.path / ".answers.jsonl").string()},
                    {"calls", {{{"name", "execute"}, {"arguments", {{"program", "touch"}, {"args", {"made-by-touch.txt"}}}}}}}}
                   .dump());
    velmar::testing::write_file(home_.path() / "scenario.txt", "agents-call " + calls.string() + "\ndefault-stream\n");
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {"FAKE_AGENT_SCENARIO", (home_.path() / "scenario.txt").string()},
                           {"FAKE_NODE", "/usr/bin/node"},
                           {"FAKE_AGENT_LOG", (exchange() / "agent.log").string()},
                           {"HOME", agent_home().string()}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::cout << "[ approved programs e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
      std::cout << "agent log:\n" << velmar::testing::read_file(exchange() / "agent.log") << "\n";
    }
    driver_.stop();
  }

  fs::path agent_home() const { return home_.path() / "home"; }
  // Where the confined fake agent may write: its program's own state.
  fs::path exchange() const { return agent_home() / ".codex" / "exchange"; }
  std::string text(const std::string& css) { return page_.text(css); }
  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return driver_.wait_for(condition, limit);
  }

  velmar::testing::TempDir home_{"velmar-programs-e2e"};
  velmar::testing::OutsideWorkFolder work_{"velmar-programs-e2e"};
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
};

TEST_F(ApprovedProgramsWindow, AProgramApprovedInTheEditorStartsInTheAgentsRun) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "claude-e2e0002";
  const std::string refused = page_.add_fake_claude_account(account);
  ASSERT_TRUE(refused.empty()) << refused;
  ASSERT_TRUE(page_.add_project_agent("Maker", account, "work", "Made", work_.path));
  ASSERT_TRUE(page_.reload_home());

  // The editor approves touch and saves.
  ASSERT_TRUE(page_.click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.simple-list .list-row')].some(b => b.textContent.includes('Maker'))"));
  ASSERT_TRUE(driver_.execute("[...document.querySelectorAll('.simple-list .list-row')].find(b => "
                              "b.textContent.includes('Maker')).click(); return true;")
                  .get<bool>());
  ASSERT_TRUE(wait_for("document.querySelector('#approved-program-entry')")) << text("main");
  ASSERT_TRUE(page_.fill("#approved-program-entry", "touch"));
  ASSERT_TRUE(page_.click("[data-action=add-program]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.program-row')].some(r => r.textContent.includes('touch'))"))
      << text("[data-part=approved-programs]");
  ASSERT_TRUE(page_.click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Saved'))"))
      << text("main");
  const json agents = page_.workspace("bootstrap", json::object());
  json saved;
  for (const auto& a : agents["ok"]["agents"])
    if (a.value("id", std::string()) == "Maker") saved = a;
  EXPECT_EQ(saved.value("allowedCommands", json()), json::array({"touch"})) << saved.dump();
  EXPECT_FALSE(saved.contains("approvedPrograms")) << saved.dump();

  // The agent's run in the project starts it, confined to the work folder.
  std::string refusal;
  const auto [chat_id, task_id] = page_.start_project_run("Maker", account, "Made", "Make the file", refusal);
  ASSERT_FALSE(task_id.empty()) << refusal;
  ASSERT_TRUE(page_.reload_home());
  ASSERT_TRUE(page_.open_chat(chat_id));
  EXPECT_TRUE(wait_for("['completed', 'failed'].includes(document.querySelector('.answer[data-task=\"" + task_id +
                       "\"]')?.dataset.status)",
                       120s))
      << text("main");
  const json task = page_.workspace("task", {{"id", task_id}});
  ASSERT_EQ(task["ok"].value("status", std::string()), "completed") << task.dump().substr(0, 3000);
  EXPECT_EQ(task["ok"].value("allowedCommands", json()), json::array({"touch"}));
  // The agent's program found the execute tool and its call reached the server.
  std::istringstream answers(velmar::testing::read_file(work_.path / ".answers.jsonl"));
  std::string listed, result;
  std::getline(answers, listed);
  std::getline(answers, result);
  ASSERT_EQ(listed, R"({"tools":["execute"]})") << task.dump().substr(0, 2000);
  const json called = json::parse(result, nullptr, false);
  ASSERT_TRUE(called.is_object()) << result;
  if (called.value("isError", false) &&
      called.dump().find("refuses the sandbox's namespaces") != std::string::npos) {
    GTEST_SKIP() << "this system refuses the program sandbox inside the run's confinement: " << result;
  }
  EXPECT_FALSE(called.value("isError", false)) << result;
  EXPECT_TRUE(fs::exists(work_.path / "made-by-touch.txt")) << result;
}

}  // namespace
