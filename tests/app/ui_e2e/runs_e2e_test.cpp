// What follows a run's answer in the real window: a chat whose account hits
// its usage limit goes on on the agent's fallback account, and the window
// says so; a work-mode run in a separate copy is applied to the folder only
// after its diff was shown and the user confirmed.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Plays both sides of the window: commands sent straight to the application prepare accounts,
// agents, chats and runs, while clicks and page conditions check what a user would see. SetUp
// writes the fake agent's scenario and starts the driver session; the test then saves records
// through workspace, reloads so that the page is drawn afresh with them, and opens the chat by its
// id. The two loopback services and both folders outlive the session, because driver_ is declared
// last and so destroyed first; keep it there.
class RunWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    ASSERT_GT(limited_.port(), 0);
    ASSERT_GT(spare_.port(), 0);
    // The agent program of the work-mode run: the fake Codex, which writes
    // one file into the copy it runs in.
    velmar::testing::write_file(home_.path() / "scenario.txt",
                                "write notes.txt written by the agent\n"
                                "out {\"type\":\"thread.started\",\"thread_id\":\"th-w\"}\n"
                                "out {\"type\":\"item.completed\",\"item\":{\"id\":\"i2\",\"type\":\"agent_message\",\"text\":\"Wrote notes.txt\"}}\n"
                                "out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"cached_input_tokens\":0,\"output_tokens\":5}}\n");
    velmar::testing::WebDriverOptions options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                           {"FAKE_AGENT_SCENARIO", (home_.path() / "scenario.txt").string()}};
    options.driver_timeout = 600s;
    driver_.start(home_.path(), options);
  }
  // GoogleTest calls this after a skipped or failed SetUp too, so stop also runs for a session
  // that was never started. The output tail is read before the stop, and printed for a failed test
  // alone.
  void TearDown() override {
    if (HasFailure()) std::cout << "[ runs e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  json command(const std::string& name, const json& args) { return driver_.call({{"name", name}, {"args", args}}); }
  // Workspace actions travel inside one command, workspace_call: workspace("task", {{"id", "x"}})
  // sends the arguments {"action":"task","payload":{"id":"x"}}. Callers take an "ok" member in the
  // answer as success.
  json workspace(const std::string& action, const json& payload) {
    return command("workspace_call", {{"action", action}, {"payload", payload}});
  }
  // Clicks from script at once, without waiting, so callers wait first for elements that appear
  // late. False means that nothing matched; true does not prove an effect, as click() on a
  // disabled button does nothing.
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
  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return driver_.wait_for(condition, limit);
  }
  // The id ties the two steps together: the account is saved first, then its key under the same
  // id. A failed ASSERT leaves this helper but not the calling test.
  void api_account(const std::string& id, const std::string& alias, int port) {
    ASSERT_TRUE(workspace("save", {{"kind", "accounts"},
                                   {"value",
                                    {{"id", id},
                                     {"alias", alias},
                                     {"method", "api"},
                                     {"provider", "local"},
                                     {"profile", "isolated"},
                                     {"endpoint", "http://127.0.0.1:" + std::to_string(port) + "/v1"}}}})
                    .contains("ok"));
    ASSERT_TRUE(command("save_api_key", {{"id", id}, {"key", "test-key-" + id}}).contains("ok"));
  }
  void reload() {
    // The marker lives on the old document's window and disappears with it. Without it the wait
    // below could succeed on the page being left, which may already show the home screen.
    ASSERT_TRUE(driver_.execute("window.__beforeReload = true; location.reload(); return true;").get<bool>());
    ASSERT_TRUE(wait_for("!window.__beforeReload && document.querySelector('.shell[data-screen=home]') && "
                         "document.querySelector('.rail-item[data-view=chats]')",
                         60s));
  }
  void open_chat(const std::string& id) {
    ASSERT_TRUE(click(".rail-item[data-view=chats]"));
    ASSERT_TRUE(wait_for("document.querySelector('.chat-list .chat-row-main[data-chat=\"" + id + "\"]')")) << text("main");
    ASSERT_TRUE(click(".chat-list .chat-row-main[data-chat=\"" + id + "\"]"));
  }
  void screenshot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    if (!png.empty()) velmar::testing::write_file(shots / (name + ".png"), png);
  }

  velmar::testing::StandInService limited_{true};
  velmar::testing::StandInService spare_;
  velmar::testing::TempDir home_{"velmar-runs-e2e"};
  velmar::testing::OutsideWorkFolder work_{"velmar-runs-e2e"};
  velmar::testing::WebDriverSession driver_;
};

// Both halves run in one window session but use separate accounts, agents and chats. Within each
// half, records are saved before the ones that name them: accounts, then the agent, then the
// conversation.
TEST_F(RunWindow, ALimitedAccountFallsBackAndAWorkCopyIsAppliedAfterItsDiff) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  api_account("local-limited1", "Busy key", limited_.port());
  api_account("local-spare001", "Spare key", spare_.port());
  // The limited account has to pass as well: its service lists models as usual and refuses only
  // completions, so the limit is met when the prompt is sent.
  for (const char* id : {"local-limited1", "local-spare001"}) {
    const json checked = command("check_account", {{"id", id}});
    ASSERT_TRUE(checked.contains("ok")) << checked.dump();
  }
  ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                 {"value",
                                  {{"id", "agent-chatter"},
                                   {"name", "Chatter"},
                                   {"accountId", "local-limited1"},
                                   {"model", "stand-in-model"},
                                   {"permission", "read-only"},
                                   {"autoApprove", true},
                                   {"fallbackAccounts", {"local-spare001"}}}}})
                  .contains("ok"));
  const json chat = workspace("newConversation", {{"agentId", "agent-chatter"}, {"accountId", "local-limited1"}});
  ASSERT_TRUE(chat.contains("ok")) << chat.dump();
  const std::string chat_id = chat["ok"]["id"];
  reload();
  open_chat(chat_id);
  ASSERT_TRUE(wait_for("document.querySelector('.composer textarea')")) << text("main");
  // Assigning value from script raises no input event, so one is sent by hand for the page to
  // notice the text. It bubbles to reach listeners on parent elements.
  driver_.execute("const t = document.querySelector('.composer textarea'); t.value = 'Hello there';"
                  "t.dispatchEvent(new Event('input', {bubbles: true})); return true;");
  ASSERT_TRUE(wait_for("!document.querySelector('.composer [type=submit]').disabled"));
  ASSERT_TRUE(click(".composer [type=submit]"));
  // The comparison is exact, so the sentence must carry both aliases given above: the account that
  // was refused, then the one taking over.
  EXPECT_TRUE(wait_for("[...document.querySelectorAll('.retry-notes li')].some(l => "
                       "l.textContent === 'Busy key hit its usage limit; continuing on Spare key')",
                       60s))
      << text("main");
  // The lower-case word comes from the spare service's streamed text. includes() is
  // case-sensitive, so the prompt 'Hello there' would not satisfy it.
  EXPECT_TRUE(wait_for("document.querySelector('.answer[data-status=completed]')?.textContent.includes('hello')", 60s))
      << text("main");
  // Refused requests are counted too, so a single 429 already makes this 1. Lower bounds leave
  // room for repeated attempts.
  EXPECT_GE(limited_.completions(), 1);
  EXPECT_GE(spare_.completions(), 1);
  screenshot("run-fallback");

  // A work-mode run in a separate copy of the work folder.
  const std::string codex = (velmar::testing::fixtures_dir() / "agents" / "codex").string();
  ASSERT_TRUE(workspace("save", {{"kind", "accounts"},
                                 {"value",
                                  {{"id", "codex-e2e00001"},
                                   {"alias", "Codex"},
                                   {"method", "codex"},
                                   {"provider", "openai"},
                                   {"profile", "isolated"},
                                   {"status", "connected"},
                                   {"executable", codex},
                                   {"models", {"model-a"}}}}})
                  .contains("ok"));
  const json connected = command("check_account", {{"id", "codex-e2e00001"}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  // The agent's isolated flag is what asks for the separate copy; the accounts' profile value of
  // the same name is another setting.
  ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                 {"value",
                                  {{"id", "agent-careful"},
                                   {"name", "Careful"},
                                   {"accountId", "codex-e2e00001"},
                                   {"model", "model-a"},
                                   {"permission", "full"},
                                   {"isolated", true},
                                   {"autoApprove", true}}}})
                  .contains("ok"));
  // The work folder is the test's own, never a folder of the real home.
  const fs::path work_folder = work_.path;
  ASSERT_FALSE(work_folder.empty());
  ASSERT_TRUE(workspace("save", {{"kind", "projects"}, {"value", {{"id", "project-notes"}, {"name", "Notes"}, {"folder", work_folder.string()}}}})
                  .contains("ok"));
  const json work_chat = workspace("newConversation", {{"agentId", "agent-careful"}, {"accountId", "codex-e2e00001"},
                                                       {"projectId", "project-notes"}});
  ASSERT_TRUE(work_chat.contains("ok")) << work_chat.dump();
  const std::string work_id = work_chat["ok"]["id"];
  // This run is started by command instead of through the composer. The answer brings the task's
  // id at once; the outcome is awaited on the page below.
  const json created = command("create_run", {{"conversationId", work_id}, {"accountId", "codex-e2e00001"},
                                              {"agentId", "agent-careful"}, {"model", "model-a"},
                                              {"prompt", "Write the notes"}, {"includeContext", true}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  const std::string task_id = created["ok"]["id"];
  reload();
  open_chat(work_id);
  ASSERT_TRUE(wait_for("document.querySelector('.run-outcome [data-action=merge]')", 60s))
      << text("main") << workspace("task", {{"id", task_id}}).dump().substr(0, 3000);
  ASSERT_TRUE(click(".run-outcome [data-action=merge]"));
  ASSERT_TRUE(wait_for("document.querySelector('[role=dialog] [data-testid=diff]')?.textContent.includes('written by the agent')"))
      << text("[role=dialog]");
  json task = workspace("task", {{"id", task_id}});
  ASSERT_TRUE(task.contains("ok")) << task.dump();
  const fs::path folder = task["ok"]["workingFolderCanonical"].get<std::string>();
  // Canonical forms are compared because one folder can be spelled differently through symbolic
  // links. The file checks below mean something only if the task belongs to the test's own folder.
  ASSERT_EQ(fs::canonical(folder), fs::canonical(work_folder));
  // The agent's diff is already on screen here, so a missing file shows that its write went
  // somewhere other than the work folder.
  EXPECT_FALSE(fs::exists(folder / "notes.txt")) << "nothing is applied before the confirmation";
  screenshot("run-merge-preview");
  ASSERT_TRUE(click("[role=dialog] [data-action=confirm-merge]"));
  // The click does not wait for the merge, so the closed dialog is the sign to read the file.
  // Reading earlier could come before the apply.
  ASSERT_TRUE(wait_for("!document.querySelector('[role=dialog]')", 30s)) << text("[role=dialog]");
  // The scenario's line "write notes.txt written by the agent" yields exactly this text, closing
  // newline included.
  EXPECT_EQ(velmar::testing::read_file(folder / "notes.txt"), "written by the agent\n");
  EXPECT_TRUE(wait_for("document.querySelector('.run-outcome')?.textContent.includes('Applied to the folder')"))
      << text(".run-outcome");
}

}  // namespace
