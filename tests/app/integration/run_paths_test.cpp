// What a run really gets, seen from the fake agent program that the window's
// dispatcher starts: its working folder, its arguments, the prompt on its
// standard input, and the answer of a tool approval when the run is stopped.
#include "integration_fixture.h"
#include "accounts/cli_sessions.h"
#include "tools/tool_approval.h"

namespace velmar::app::testing {
namespace {

constexpr const char* kCodexAnswer = kCodexDoneScenario;

class RunPathsTest : public IntegrationTest {
 protected:
  void TearDown() override {
    IntegrationTest::TearDown();
    ::setenv("FAKE_AGENT_LOG", "", 1);
    ::setenv("FAKE_APPROVAL_SERVER", "", 1);
  }
  fs::path record_dir() const { return exchange_dir() / "record"; }
  // The fake writes what it got, then answers.
  void record_then_answer() {
    velmar::testing::write_file(dir_ / "scenario.txt", "record " + record_dir().string() + "\n" + kCodexAnswer);
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  }
  std::string recorded(const char* name) const { return velmar::testing::read_file(record_dir() / name); }
  fs::path recorded_cwd() const {
    std::string text = recorded("cwd");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string run_to_completion(const std::string& chat, const std::string& agent, const std::string& prompt) {
    Answer created = call("create_run", run_args(chat, "codex-1", agent, prompt));
    EXPECT_TRUE(created.ok()) << created.error();
    if (!created.ok()) return "";
    const std::string id = created.value()["id"];
    EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
    return id;
  }
  static bool inside(const fs::path& path, const fs::path& folder) {
    auto p = fs::weakly_canonical(path).string(), f = fs::weakly_canonical(folder).string();
    return p == f || p.starts_with(f + "/");
  }

  velmar::testing::TempDir linked_{"linked-project"};
};

// A work-mode run works in the project's linked folder, or in the project's
// own folder of the common working folder; never inside Velmar's data.
TEST_F(RunPathsTest, WorkModeRunsInTheLinkedFolderOrTheProjectsCommonSubfolder) {
  start();
  record_then_answer();
  write("accounts", codex_account("codex-1"));
  add_agent("worker", {{"permission", "full"}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  write("projects", {{"id", "plain"}, {"name", "Plain Project"}});

  const std::string in_linked = run_to_completion(new_chat("codex-1", "worker", "linked"), "worker", "Edit it");
  EXPECT_EQ(recorded_cwd(), fs::canonical(linked_.path()));
  EXPECT_EQ(task(in_linked)["workingFolderCanonical"], fs::canonical(linked_.path()).string());

  fs::remove_all(record_dir());
  const std::string in_plain = run_to_completion(new_chat("codex-1", "worker", "plain"), "worker", "Edit it");
  // No folder was chosen: the automatic common folder in the home folder.
  auto common = read("settings", "workspace-folder");
  ASSERT_TRUE(common) << "the automatic common folder is recorded";
  EXPECT_EQ((*common)["path"], fs::canonical(dir_ / "home").string() + "/Velmar");
  const std::string slug = read("projects", "plain").value()["workSlug"];
  EXPECT_TRUE(slug.starts_with("plain-project-")) << slug;
  EXPECT_EQ(recorded_cwd(), fs::path((*common)["path"].get<std::string>()) / slug);
  EXPECT_EQ(task(in_plain)["workingFolderCanonical"], recorded_cwd().string());

  for (const std::string& id : {in_linked, in_plain}) {
    EXPECT_FALSE(inside(task(id)["workingFolderCanonical"].get<std::string>(), root())) << id;
  }
  EXPECT_FALSE(inside(recorded_cwd(), root()));
}

// A full-access agent's run is promised the user's own setup, and gets it: Codex reads the user's configuration, with the user's
// tool servers, instead of the clean setup.
TEST_F(RunPathsTest, PersonalSetupRunGetsTheUsersOwnCodexSetup) {
  start();
  record_then_answer();
  velmar::testing::write_file(dir_ / "home" / ".codex" / "config.toml",
                              "[marketplaces.tools]\nsource = \"https://example.invalid/tools\"\n"
                              "[plugins.\"kit@tools\"]\nenabled = true\n"
                              "[mcp_servers.notes]\ncommand = \"notes-server\"\n");
  ::setenv("FAKE_AGENT_LOG", (dir_ / "agent.log").c_str(), 1);
  write("accounts", codex_account("codex-1"));
  add_agent("worker", {{"permission", "full"}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  const std::string id = run_to_completion(new_chat("codex-1", "worker", "linked"), "worker", "Edit it");
  EXPECT_EQ(task(id)["personalSetup"], true);  // what the approval text promised
  const std::string args = recorded("args");
  EXPECT_EQ(args.find("--ignore-user-config"), std::string::npos) << args;
  EXPECT_NE(args.find("\nmcp_servers.notes.command=\"notes-server\"\n"), std::string::npos) << args;
  // The user's plugin, missing from the account's profile, was installed
  // there first, with the user's marketplace.
  ::setenv("FAKE_AGENT_LOG", "", 1);
  const std::string log = velmar::testing::read_file(dir_ / "agent.log");
  EXPECT_NE(log.find("codex plugin add kit@tools -c marketplaces.tools.source="), std::string::npos) << log;
}

// Claude Code with the user's own setup: the user's settings (narrowed to
// switched-on, installed plugins), those plugins' folders, and the user's own
// commands through the workspace's my-setup plugin; not the isolating settings.
TEST_F(RunPathsTest, PersonalSetupRunGetsTheUsersOwnClaudeSettingsAndPlugins) {
  start();
  const fs::path home = dir_ / "home";
  const fs::path install = add_user_claude_plugin("alpha@market");
  velmar::testing::write_file(home / ".claude" / "commands" / "review.md", "Review the change.");
  ::setenv("FAKE_AGENT_LOG", (exchange_dir() / "agent.log").c_str(), 1);
  Json account = codex_account("claude-1");
  account["method"] = "claude-code";
  account["provider"] = "anthropic";
  write("accounts", account);
  add_agent("worker", {{"permission", "full"}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  Answer created = call("create_run", run_args(new_chat("claude-1", "worker", "linked"), "claude-1", "worker", "Go"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  ::setenv("FAKE_AGENT_LOG", "", 1);

  const std::string log = velmar::testing::read_file(exchange_dir() / "agent.log");
  // The fake program logs its arguments as the shell quotes them.
  auto logged = [](const fs::path& path) {
    std::string out;
    for (char c : path.string()) {
      if (c == ' ') out += '\\';
      out += c;
    }
    return out;
  };
  EXPECT_EQ(log.find("disableClaudeAiConnectors"), std::string::npos) << "no isolating settings: " << log;
  EXPECT_NE(log.find("--settings " + logged(root() / "run-settings") + "/personal-settings-"), std::string::npos)
      << log;
  EXPECT_NE(log.find("--plugin-dir " + logged(install)), std::string::npos) << log;
  EXPECT_NE(log.find("--plugin-dir " + logged(root() / "run-settings" / "my-setup")), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(root() / "run-settings" / "my-setup" / "commands" / "review.md"));
}

// A project linked to a folder inside Velmar's data is refused before anything runs.
TEST_F(RunPathsTest, ALinkedFolderInsideTheDataFolderIsRefused) {
  start();
  ::setenv("FAKE_AGENT_LOG", (dir_ / "agent.log").c_str(), 1);
  write("accounts", codex_account("codex-1"));
  add_agent("worker", {{"permission", "full"}});
  fs::create_directories(root() / "inside");
  write("projects", {{"id", "sneaky"}, {"name", "Sneaky"}, {"folder", (root() / "inside").string()}});
  Answer created = call("create_run", run_args(new_chat("codex-1", "worker", "sneaky"), "codex-1", "worker", "Edit it"));
  ::setenv("FAKE_AGENT_LOG", "", 1);
  EXPECT_EQ(created.error(), "Keep working files separate from the application and its private data");
  // The background account refresh may read the account's metadata; no run started.
  const std::string log = fs::exists(dir_ / "agent.log") ? velmar::testing::read_file(dir_ / "agent.log") : "";
  EXPECT_EQ(log.find(" exec"), std::string::npos) << "no agent program ran: " << log;
}

// A chat run: the prompt names no folder nobody configured and no tool the
// run is not given; the finished run leaves its resumable session record.
TEST_F(RunPathsTest, ChatPromptPromisesOnlyWhatTheRunGetsAndTheSessionIsRecorded) {
  start();
  record_then_answer();
  write("accounts", codex_account("codex-1"));
  add_agent("reader", {{"historyAccess", "all"}, {"autoApprove", true}});
  write("projects", {{"id", "p1"}, {"name", "P1"}});
  write("settings", {{"id", "agent-folders"}, {"base", linked_.path().string()}, {"allowed", {"a"}}});
  const std::string chat = new_chat("codex-1", "reader", "p1");
  const std::string id = run_to_completion(chat, "reader", "What did we decide?");

  const std::string prompt = recorded("stdin");
  EXPECT_NE(prompt.find("What did we decide?"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find("search_history"), std::string::npos);
  EXPECT_EQ(prompt.find("read_conversation"), std::string::npos);
  EXPECT_EQ(prompt.find("velmar_projects"), std::string::npos);
  EXPECT_EQ(prompt.find("Configured working-files folder"), std::string::npos);
  EXPECT_EQ(task(id)["workingFolder"], Json(nullptr));

  // The record is written after the finished run is saved.
  std::optional<Json> session;
  wait_until([&] { return (session = read("settings", accounts::cli_session_record_id(chat))).has_value(); });
  ASSERT_TRUE(session) << "the run's session is kept for its conversation";
  EXPECT_EQ((*session)["sessionId"], "0199a213-81c0-7800-8aa1-bbab2a035a53");
  EXPECT_EQ((*session)["lastTaskId"], id);
  // The Codex session totals a resumed run will take off its counts.
  EXPECT_EQ((*session)["codexTotals"], Json({{"input_tokens", 10}, {"cached_input_tokens", 0}, {"output_tokens", 2}}));
}

// Cancelling while the agent waits for the user's approval of an action: the
// agent hears the stop answer through the approvals server, then the run ends.
TEST_F(RunPathsTest, CancelDuringAPendingToolApprovalGivesTheAgentTheStopAnswer) {
  start();
  ::setenv("FAKE_APPROVAL_SERVER", VELMAR_BINARY, 1);
  const fs::path answer = exchange_dir() / "approval-answer.json";
  velmar::testing::write_file(dir_ / "scenario.txt",
                              "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}\n"
                              "ask-approval " + answer.string() + "\nhang\n");
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  Json account = codex_account("claude-1");
  account["method"] = "claude-code";
  account["provider"] = "anthropic";
  write("accounts", account);
  add_agent("asker", {{"permission", "ask"}, {"autoApprove", true}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  Json args = run_args(new_chat("claude-1", "asker", "linked"), "claude-1", "asker", "Write the notes");
  Answer created = call("create_run", args);
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];

  ASSERT_TRUE(wait_until([&] {
    auto pending = tools::list_pending_tool_requests(root(), id);
    return pending && !pending->empty();
  })) << task(id).dump(2);
  Answer cancelled = call("cancel_run", {{"id", id}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();

  ASSERT_TRUE(wait_until([&] { return fs::exists(answer); }, 10s)) << "the agent got no answer";
  Json reply = Json::parse(velmar::testing::read_file(answer));
  Json decision = Json::parse(reply["result"]["content"][0]["text"].get<std::string>());
  EXPECT_EQ(decision["behavior"], "deny");
  EXPECT_EQ(decision["message"], "The run was stopped in Velmar; the action was not performed");
  EXPECT_EQ(wait_final(id, 15s), "cancelled") << task(id).dump(2);
  EXPECT_EQ(task(id)["stoppedBy"], "user");
  ::setenv("FAKE_APPROVAL_SERVER", "", 1);
}

}  // namespace
}  // namespace velmar::app::testing
