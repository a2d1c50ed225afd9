// An ACP agent in the real window: the account made in the Accounts dialog
// and checked, then a work run whose permission request shows in the run
// row with the agent's own options; the option clicked is the one the agent
// hears, and the mode the agent was set to is shown.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "platform/process.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Adds to the shared window fixture a screenshot helper, a reload that waits for the new page, and
// a project folder that lasts as long as one test. The test body sets up part of its state by
// filling in the dialog and the rest through direct calls to the application. It therefore reloads
// the page once before it works with the chat list. GoogleTest builds a new fixture object for
// each test, so the project folder exists before the body starts and is removed when the object is
// destroyed.
class AcpWindow : public velmar::testing::StandInWindowTest {
 protected:
  AcpWindow() : StandInWindowTest("acp", {}) {}

  // An empty picture is skipped without a failure, so the test's result doesn't depend on
  // screenshots being available.
  void shot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    if (png.empty()) return;
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    velmar::testing::write_file(shots / (name + ".png"), png);
  }
  void reload() {
    // The flag sits on the old page's window object and disappears with it. Without it, the wait
    // below could match the home screen of the page that is about to go away.
    ASSERT_TRUE(driver_.execute("window.__beforeReload = true; location.reload(); return true;").get<bool>());
    ASSERT_TRUE(wait_for("!window.__beforeReload && document.querySelector('.shell[data-screen=home]')", 60s));
  }

  // A project folder apart from the build folder, where the application lives.
  struct ProjectFolder {
    fs::path path;
    ProjectFolder() {
      // mkdtemp writes the unique name over the six X characters, so it needs a writable string.
      // The path is set only when the folder was made and otherwise stays empty.
      std::string pattern = "/tmp/velmar-acp-e2e-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~ProjectFolder() {
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } project_;
};

TEST_F(AcpWindow, AnAcpAgentAsksAndTheWindowAnswersWithItsOption) {
  // The agent is a script that Node.js runs. The skip below also leaves the test body, so node can
  // be dereferenced further down.
  auto node = velmar::platform::find_program("node", "/usr/local/bin:/usr/bin:/bin");
  if (!node) GTEST_SKIP() << "Node.js is not installed";
  const fs::path agent = velmar::testing::fixtures_dir() / "agents" / "acp_agent.mjs";
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));

  // The account, as the user makes it in the Accounts dialog.
  ASSERT_TRUE(click(".rail-item[data-view=accounts]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=add-account]')"));
  ASSERT_TRUE(click("[data-action=add-account]"));
  ASSERT_TRUE(wait_for("document.querySelector('#account-service')"));
  // Each choice brings up the next field: the service shows the agent list, and the custom agent
  // shows the command. The waits between them keep fill from looking for a field that isn't there
  // yet.
  ASSERT_TRUE(fill("#account-service", "acp"));
  ASSERT_TRUE(wait_for("document.querySelector('#acp-agent')"));
  ASSERT_TRUE(fill("#acp-agent", "custom"));
  ASSERT_TRUE(wait_for("document.querySelector('#acp-command')"));
  ASSERT_TRUE(fill("#acp-command", node->string()));
  // Arguments go in one per line, so this text stands for three: the script's path, --scenario and
  // permission.
  ASSERT_TRUE(fill("#acp-args", agent.string() + "\n--scenario\npermission"));
  ASSERT_TRUE(fill("#account-alias", "Test agent"));
  ASSERT_TRUE(wait_for("/Found at/.test(document.querySelector('#acp-command-hint')?.textContent ?? '')")) << text("form");
  shot("acp-account-dialog");
  ASSERT_TRUE(click("[data-action=save-account]"));
  std::string account;
  // The dialog's own field going away is the sign that the save has finished. Only then is the
  // store read.
  ASSERT_TRUE(wait_for("!document.querySelector('#acp-agent')", 60s)) << text("form");
  const json snapshot = workspace("bootstrap", json::object());
  // The test doesn't choose the new account's id, so the account is found by its method. If none
  // was stored, the string stays empty and the assertion below prints the snapshot.
  for (const auto& a : snapshot["ok"]["accounts"])
    if (a.value("method", std::string()) == "acp") account = a["id"];
  ASSERT_FALSE(account.empty()) << snapshot.dump();
  for (const auto& a : snapshot["ok"]["accounts"])
    if (a["id"] == account) {
      // No check was started by a click in this test, so the connected status has to come from
      // saving the dialog.
      EXPECT_EQ(a["status"], "connected") << a.dump();
    }

  // An agent that asks before it acts, in a project with a folder.
  ASSERT_TRUE(workspace("save", {{"kind", "projects"},
                                 {"value", {{"id", "linked"}, {"name", "Linked"}, {"folder", project_.path.string()}}}})
                  .contains("ok"));
  // autoApprove is on together with the ask permission, and the test still expects the request to
  // reach the user.
  ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                 {"value",
                                  {{"id", "asker"}, {"name", "Asker"}, {"accountId", account}, {"model", "m"},
                                   {"permission", "ask"}, {"autoApprove", true}}}})
                  .contains("ok"));
  const json chat = workspace("newConversation", {{"agentId", "asker"}, {"accountId", account}, {"projectId", "linked"}});
  ASSERT_TRUE(chat.contains("ok")) << chat.dump();
  // The project, agent and chat were made by direct calls, not by clicks, so the page is loaded
  // afresh before its chat list is used.
  reload();
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(wait_for("document.querySelector('.chat-row-main')"));
  ASSERT_TRUE(click(".chat-row-main"));
  const json run = driver_.call({{"name", "create_run"},
                                 {"args",
                                  {{"conversationId", chat["ok"]["id"]}, {"accountId", account}, {"agentId", "asker"},
                                   {"model", "m"}, {"prompt", "Run the tests"}, {"includeContext", false}}}});
  ASSERT_TRUE(run.contains("ok")) << run.dump();

  // The request stays open until it is answered, so its text, the mode and the screenshot can all
  // be taken before the click below.
  ASSERT_TRUE(wait_for("document.querySelector('.run-permission [data-option=always]')", 60s)) << text("main");
  EXPECT_NE(text(".run-permission").find("Run the tests"), std::string::npos);
  EXPECT_NE(text(".run-permission").find("Reject"), std::string::npos);
  EXPECT_NE(text("[data-testid=answer-mode]").find("Mode: Default"), std::string::npos) << text(".answer-meta");
  shot("acp-permission-request");
  ASSERT_TRUE(click(".run-permission [data-option=always]"));
  // The option's id makes a full round: it is clicked as data-option=always and has to come back
  // in the answer as "Permission: always.", which shows which choice was delivered.
  EXPECT_TRUE(wait_for("/Permission: always\\./.test(document.querySelector('main')?.textContent ?? '')", 60s))
      << text("main");
  EXPECT_TRUE(wait_for("!document.querySelector('.run-permission')", 30s));
  shot("acp-permission-answered");
}

}  // namespace
