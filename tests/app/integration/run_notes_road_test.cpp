// The run notes about the user's own setup and about schedules, as the agent
// program started by the window's dispatcher finds them in its prompt: a
// table of agent modes, programs and runs, each with the notes it must and
// must not carry.
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

constexpr const char* kClaudeStream = R"(out {"type":"system","subtype":"init","session_id":"4b1f0c52-0d8e-4a43-9a43-6d1a3a2f9e10"}
out {"type":"result","subtype":"success","result":"Done.","usage":{"input_tokens":1,"output_tokens":1}}
)";

constexpr const char* kSchedules = "\nRegular checks: when the user wants something done or watched regularly";
constexpr const char* kPluginsSkipped = "\nThe user's own Claude Code plugins are not loaded in this run, to save tokens: alpha.";
constexpr const char* kCodexPending = "\nThe user's own Codex setup (plugins and connectors: kit, notes) is not loaded";
constexpr const char* kOnceApproved = "Velmar runs the task again with only that one once the user approves";
constexpr const char* kCodexBlocked = "\nYour mode does not allow loading the user's own Codex setup (plugins, apps, connectors)";
constexpr const char* kClaudeBlocked = "\nYour mode does not allow loading the user's Claude Code plugins (alpha)";
constexpr const char* kImages = "\nA picture you make with your image generation tool";
constexpr const char* kMarkdown = "\nThe chat renders Markdown";

class RunNotesRoadTest : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    // The user's own setups: one switched-on, installed Claude Code plugin,
    // and a Codex plugin with a tool server.
    add_user_claude_plugin("alpha@market");
    velmar::testing::write_file(dir_ / "home" / ".codex" / "config.toml",
                                "[marketplaces.tools]\nsource = \"https://example.invalid/tools\"\n"
                                "[plugins.\"kit@tools\"]\nenabled = true\n"
                                "[mcp_servers.notes]\ncommand = \"notes-server\"\n");
  }
  fs::path record_dir(const std::string& name) const { return exchange_dir() / "record" / name; }
  // The prompt the program got: Codex's whole standard input, Claude Code's
  // first stream-json line.
  std::string prompt_of(const std::string& name) const {
    const std::string text = velmar::testing::read_file(record_dir(name) / "stdin");
    const Json line = Json::parse(text, nullptr, false);
    if (!line.is_object()) return text;
    std::string prompt;
    for (const Json& part : line.value("message", Json::object()).value("content", Json::array())) {
      prompt += part.value("text", "");
    }
    return prompt;
  }
  void record_next_run(const std::string& name, const std::string& method) {
    const bool claude = method == "claude-code";
    velmar::testing::write_file(dir_ / "scenario.txt", std::string(claude ? "record-first-line " : "record ") +
                                                           record_dir(name).string() + "\n" +
                                                           (claude ? kClaudeStream : kCodexDoneScenario));
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  }
  static Json account_for(const std::string& method) {
    Json account = codex_account(method == "codex" ? "codex-1" : "claude-1");
    if (method == "claude-code") {
      account["method"] = "claude-code";
      account["provider"] = "anthropic";
    }
    return account;
  }

  velmar::testing::TempDir linked_{"notes-project"};
};

struct NotesCase {
  const char* name;
  const char* method;
  Json agent;  // the agent's fields
  Json run;    // extra create_run arguments
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

TEST_F(RunNotesRoadTest, EachRunCarriesTheSetupAndScheduleNotesOfItsMode) {
  start();
  write("accounts", account_for("codex"));
  write("accounts", account_for("claude-code"));
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  const std::vector<NotesCase> cases = {
      {"codex-ask", "codex", {{"permission", "ask"}, {"personalSetup", false}}, {},
       {kSchedules, kImages, kCodexPending, kOnceApproved, kMarkdown}, {kCodexBlocked}},
      {"codex-full", "codex", {{"permission", "full"}, {"personalSetup", false}}, {},
       {kCodexPending}, {kOnceApproved, kCodexBlocked}},
      // With the user's own setup loaded there is nothing to ask for.
      {"codex-full-own", "codex", {{"permission", "full"}}, {}, {kSchedules}, {kCodexPending, kCodexBlocked}},
      {"codex-folder", "codex", {{"permission", "work"}}, {}, {kCodexBlocked}, {kCodexPending, kImages}},
      {"codex-chat", "codex", {{"permission", "read-only"}}, {}, {kSchedules, kCodexBlocked}, {kCodexPending}},
      // A quick answer gets no tool servers and none of these notes.
      {"codex-quick", "codex", {{"permission", "read-only"}}, {{"quick", true}}, {}, {kSchedules, kCodexBlocked}},
      {"claude-ask", "claude-code", {{"permission", "ask"}, {"personalSetup", false}}, {},
       {kSchedules, kPluginsSkipped}, {kClaudeBlocked}},
      {"claude-full-own", "claude-code", {{"permission", "full"}}, {}, {}, {kPluginsSkipped, kClaudeBlocked}},
      {"claude-folder", "claude-code", {{"permission", "work"}}, {}, {kClaudeBlocked}, {kPluginsSkipped}},
      {"claude-chat", "claude-code", {{"permission", "read-only"}}, {}, {kClaudeBlocked}, {kPluginsSkipped, kCodexBlocked}},
  };
  for (const NotesCase& c : cases) {
    SCOPED_TRACE(c.name);
    Json agent = c.agent;
    agent["autoApprove"] = true;
    add_agent(c.name, agent);
    record_next_run(c.name, c.method);
    const std::string account = c.method == std::string("codex") ? "codex-1" : "claude-1";
    Json args = run_args(new_chat(account, c.name, "linked"), account, c.name, "Look at the plan");
    if (c.run.is_object()) args.update(c.run);
    Answer created = call("create_run", args);
    ASSERT_TRUE(created.ok()) << created.error();
    const std::string id = created.value()["id"];
    ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
    const std::string prompt = prompt_of(c.name);
    ASSERT_NE(prompt.find("Look at the plan"), std::string::npos) << prompt;
    for (const char* note : c.present) EXPECT_NE(prompt.find(note), std::string::npos) << note << "\n" << prompt;
    for (const char* note : c.absent) EXPECT_EQ(prompt.find(note), std::string::npos) << note << "\n" << prompt;
    if (std::string(c.name) == "codex-ask") {
      // The notes keep their order.
      const size_t schedules = prompt.find(kSchedules), images = prompt.find(kImages);
      const size_t pending = prompt.find(kCodexPending), markdown = prompt.find(kMarkdown);
      EXPECT_TRUE(schedules < images && images < pending && pending < markdown) << prompt;
    }
  }
}

// A run a schedule started proposes no further schedule.
TEST_F(RunNotesRoadTest, AScheduledRunGetsNoScheduleParagraph) {
  start();
  write("accounts", account_for("codex"));
  add_agent("planner", {{"permission", "read-only"}, {"autoApprove", true}, {"accountId", "codex-1"}});
  record_next_run("scheduled", "codex");
  Answer saved = call("schedule_action", {{"action", "save"},
                                          {"payload",
                                           {{"confirmed", true},
                                            {"value",
                                             {{"id", "schedule:morning"}, {"name", "Morning"}, {"prompt", "Check the inbox"},
                                              {"time", "07:00"}, {"days", {1, 2, 3, 4, 5, 6, 7}}, {"agentId", "planner"},
                                              {"autoApprove", true}}}}}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  Answer started = call("schedule_action", {{"action", "runNow"}, {"payload", {{"id", "schedule:morning"}}}});
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string id = started.value()["id"];
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  ASSERT_TRUE(task(id)["scheduleId"].is_string()) << task(id).dump(2);
  const std::string prompt = prompt_of("scheduled");
  EXPECT_NE(prompt.find("Check the inbox"), std::string::npos) << prompt;
  EXPECT_EQ(prompt.find(kSchedules), std::string::npos) << prompt;
  EXPECT_NE(prompt.find(kMarkdown), std::string::npos) << prompt;
}

}  // namespace
}  // namespace velmar::app::testing
