#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "accounts/cli_sessions.h"
#include "tools/skill_packages.h"

namespace velmar::engine::testing {
namespace {

std::string codex_stream(const std::string& thread, const std::string& answer) {
  return "out {\"type\":\"thread.started\",\"thread_id\":\"" + thread + "\"}\n" +
         "out {\"type\":\"item.completed\",\"item\":{\"id\":\"i1\",\"type\":\"agent_message\",\"text\":\"" + answer + "\"}}\n" +
         "out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"cached_input_tokens\":0,\"output_tokens\":5,\"reasoning_output_tokens\":0}}\n";
}

class ResumeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("codex-1", "codex");
    add_agent("full");
    chat_ = new_chat("codex-1", "full");
    ::setenv("FAKE_AGENT_STDIN_FILE", agent_file("stdin.txt").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("FAKE_AGENT_STDIN_FILE");
    EngineTest::TearDown();
  }
  // The program's own session file, as Codex keeps it in the account's profile.
  void keep_codex_session(const std::string& id) {
    const auto folder = dir_ / "profiles" / "codex-1" / "sessions" / "2026" / "12" / "31";
    std::filesystem::create_directories(folder);
    velmar::testing::write_file(folder / ("rollout-2026-12-31T10-00-00-" + id + ".jsonl"), "{}\n");
  }
  std::string first_exchange() {
    scenario(codex_stream("0199a213-aaaa-7800-8aa1-bbab2a035a53", "First answer"));
    std::string id = create_run(chat_, "codex-1", "full", "First question");
    EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
    return id;
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(velmar::testing::read_file(agent_file("agent.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string chat_;
};

constexpr const char* kSession = "0199a213-aaaa-7800-8aa1-bbab2a035a53";

// The second message of a chat resumes the program's own session: the id on
// the command line, only the new request on standard input, one more turn.
TEST_F(ResumeTest, ASecondMessageResumesTheCodexSession) {
  first_exchange();
  keep_codex_session(kSession);
  EXPECT_NE(velmar::testing::read_file(agent_file("stdin.txt")).find("The user's request now:\nFirst question"), std::string::npos);
  scenario(codex_stream(kSession, "Second answer"));
  std::string second = create_run(chat_, "codex-1", "full", "Second question", {{"includeContext", true}});
  ASSERT_EQ(wait_final(second), "completed") << task(second).dump(2);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(std::string("codex exec resume --json --skip-git-repo-check ") + kSession + " -"), std::string::npos)
      << lines[1];
  const std::string prompt = velmar::testing::read_file(agent_file("stdin.txt"));
  EXPECT_EQ(prompt.find("First answer"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Second question"), std::string::npos);
  EXPECT_EQ(task(second)["resumedSession"], true);
  Json record = *read("settings", "cli-session:" + chat_);
  EXPECT_EQ(record["turns"], 2);
  EXPECT_EQ(record["lastTaskId"], second);
}

// The resumed session is told the instruction lines it has not been given
// yet, once, under the preface heading, and the record then counts them as
// sent: the next resume sends none of them again.
TEST_F(ResumeTest, AResumedSessionGetsTheInstructionLinesItHasNotSeen) {
  const std::string first = first_exchange();
  keep_codex_session(kSession);
  const std::string instructions = task(first)["requestMessages"][0]["content"].get<std::string>();
  Json record = *read("settings", "cli-session:" + chat_);
  ASSERT_GE(record["sentLines"].size(), 2u) << record.dump(2);
  // The session "forgets" its first and its last instruction line.
  std::vector<std::string> lines;
  std::istringstream in(instructions.substr(0, instructions.find(accounts::kEarlierConversationMarker)));
  for (std::string line; std::getline(in, line);) {
    if (!accounts::line_digests(line).empty()) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 2u);
  const std::vector<std::string> forgotten = {lines.front(), lines.back()};
  Json kept = Json::array();
  for (const Json& digest : record["sentLines"]) {
    if (digest != accounts::line_digests(forgotten[0])[0] && digest != accounts::line_digests(forgotten[1])[0]) {
      kept.push_back(digest);
    }
  }
  record["sentLines"] = kept;
  write("settings", record);

  scenario(codex_stream(kSession, "Second answer"));
  std::string second = create_run(chat_, "codex-1", "full", "Second question");
  ASSERT_EQ(wait_final(second), "completed") << task(second).dump(2);
  EXPECT_EQ(task(second)["resumedSession"], true);
  EXPECT_EQ(velmar::testing::read_file(agent_file("stdin.txt")),
            std::string(accounts::kEarlierContextHeading) + forgotten[0] + "\n" + forgotten[1] +
                "\n\nThe user's request now:\nSecond question");
  const Json after = *read("settings", "cli-session:" + chat_);
  EXPECT_EQ(after["sentLines"].size(), kept.size() + 2) << after.dump(2);

  scenario(codex_stream(kSession, "Third answer"));
  std::string third = create_run(chat_, "codex-1", "full", "Third question");
  ASSERT_EQ(wait_final(third), "completed") << task(third).dump(2);
  EXPECT_EQ(velmar::testing::read_file(agent_file("stdin.txt")), "The user's request now:\nThird question");
  EXPECT_EQ((*read("settings", "cli-session:" + chat_))["turns"], 3);
}

// A stored session that cannot be resumed gives a fresh session with the
// whole earlier chat: its files are gone, it belongs to another program, or
// its id holds path characters.
TEST_F(ResumeTest, ASessionThatCannotGoOnFallsBackToAFreshOne) {
  const std::vector<std::pair<std::string, std::function<void(Json&)>>> cases = {
      {"files gone", [](Json&) {}},
      {"another program's", [](Json& r) { r["method"] = "claude-code"; }},
      {"path characters", [](Json& r) { r["sessionId"] = "../../outside"; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    ::unlink(agent_file("agent.log").c_str());
    chat_ = new_chat("codex-1", "full");
    first_exchange();
    if (name != "files gone") keep_codex_session(kSession);
    Json record = *read("settings", "cli-session:" + chat_);
    change(record);
    write("settings", record);
    scenario(codex_stream("0199a213-bbbb-7800-8aa1-bbab2a035a53", "Fresh answer"));
    std::string second = create_run(chat_, "codex-1", "full", "Second question", {{"includeContext", true}});
    ASSERT_EQ(wait_final(second), "completed") << task(second).dump(2);
    auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].find("resume"), std::string::npos) << lines[1];
    const std::string prompt = velmar::testing::read_file(agent_file("stdin.txt"));
    EXPECT_NE(prompt.find("Earlier in this chat"), std::string::npos) << prompt;
    // A fresh session has been told nothing: no preface of unseen lines.
    EXPECT_EQ(prompt.find(accounts::kEarlierContextHeading), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("First question"), std::string::npos) << prompt.substr(prompt.find("Earlier"));
    EXPECT_FALSE(task(second).contains("resumedSession"));
  }
}

// A resumed session that fails before doing anything is forgotten, and the
// task runs again at once in a fresh session.
TEST_F(ResumeTest, AResumedSessionThatFailsIsRetriedFresh) {
  first_exchange();
  keep_codex_session(kSession);
  scenario("start " + agent_file("starts").string() + "\non 1 err stream disconnected before completion\non 1 exit 1\n" +
           codex_stream("0199a213-cccc-7800-8aa1-bbab2a035a53", "Fresh after all"));
  std::string second = create_run(chat_, "codex-1", "full", "Second question", {{"includeContext", true}});
  ASSERT_EQ(wait_final(second), "completed") << task(second).dump(2);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("exec resume"), std::string::npos);
  EXPECT_EQ(lines[2].find("resume"), std::string::npos);
  EXPECT_NE(lines[2].find("--ephemeral"), std::string::npos);
  EXPECT_EQ(task(second)["noResume"], true);
  EXPECT_EQ(messages(chat_).size(), 4u);  // one user message for the task, not two
}

// A run with staged native skills works in the skills' own folder, so its
// program session is never kept for a later message to resume; the same
// read-only agent without skills keeps it.
TEST_F(ResumeTest, ARunWithStagedNativeSkillsKeepsNoSession) {
  TempDir skills{"resume-skills"};
  velmar::testing::write_file(skills.path() / "writer" / "SKILL.md", "---\nname: writer\ndescription: Write.\n---\n");
  add_agent("plain", {{"permission", "read-only"}, {"autoApprove", true}});
  add_agent("skilled", {{"permission", "read-only"}, {"autoApprove", true}});
  {
    auto guard = lock();
    auto preview = tools::inspect_skill_package("codex", skills.path(), skills.path() / "writer" / "SKILL.md", true);
    ASSERT_TRUE(preview) << preview.error().message;
    ASSERT_TRUE(tools::activate_native_skill(guard.store(), "codex-1", skills.path(), skills.path() / "writer" / "SKILL.md",
                                             (*preview)["digest"].get<std::string>(), "skilled", "", true));
  }
  for (const std::string agent : {"plain", "skilled"}) {
    const std::string chat = new_chat("codex-1", agent);
    scenario(codex_stream(kSession, "An answer"));
    const std::string id = create_run(chat, "codex-1", agent, "A question");
    ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
    const bool staged = agent == "skilled";
    EXPECT_EQ(task(id).value("nativeSkills", Json::array()).size(), staged ? 1u : 0u);
    EXPECT_EQ(read("settings", "cli-session:" + chat).has_value(), !staged) << agent;
    EXPECT_EQ(log_lines().back().find("--ephemeral") != std::string::npos, staged) << log_lines().back();
  }
}

TEST_F(ResumeTest, AClaudeCodeSessionResumesWithItsId) {
  ::unsetenv("FAKE_AGENT_STDIN_FILE");  // Claude Code keeps its input open for steering
  add_account("claude-1", "claude-code", {{"provider", "anthropic"}});
  std::string chat = new_chat("claude-1", "full");
  const std::string session = "5f0c2f1e-1111-4c8e-9a57-0c1d2e3f4a5b";
  std::string first = create_run(chat, "claude-1", "full", "First question");
  ASSERT_EQ(wait_final(first), "completed") << task(first).dump(2);
  ASSERT_EQ((*read("settings", "cli-session:" + chat))["sessionId"], session);
  const auto folder = dir_ / "profiles" / "claude-1" / "projects" / "work";
  std::filesystem::create_directories(folder);
  velmar::testing::write_file(folder / (session + ".jsonl"), "{}\n");
  std::string second = create_run(chat, "claude-1", "full", "Second question");
  ASSERT_EQ(wait_final(second), "completed") << task(second).dump(2);
  auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("--resume " + session), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("--session-id"), std::string::npos);
}

// The official Codex from the tests' npm package against a loopback model
// stand-in: the second message resumes the session Codex itself kept, so
// the stand-in sees the first exchange again without Velmar sending it.
TEST_F(ResumeTest, RealCodexResumesItsOwnSession) {
  ::unsetenv("FAKE_AGENT_STDIN_FILE");
  LoopbackServer service(responses_answer("Answer from the stand-in"));
  if (!add_real_codex_account("codex-real", service.base()))
    GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
  if (HasFailure()) return;
  add_agent("real-agent");
  std::string chat = new_chat("codex-real", "real-agent");
  std::string first = create_run(chat, "codex-real", "real-agent", "Remember the word lighthouse", {{"model", "stand-in-model"}});
  ASSERT_EQ(wait_final(first, std::chrono::seconds(90)), "completed") << task(first).dump(2);
  auto record = read("settings", "cli-session:" + chat);
  ASSERT_TRUE(record) << task(first).dump(2);
  std::string second = create_run(chat, "codex-real", "real-agent", "Which word was it?",
                                  {{"model", "stand-in-model"}, {"includeContext", true}});
  ASSERT_EQ(wait_final(second, std::chrono::seconds(90)), "completed") << task(second).dump(2);
  EXPECT_EQ(task(second)["resumedSession"], true) << task(second).dump(2);
  EXPECT_EQ((*read("settings", "cli-session:" + chat))["turns"], 2);
  auto requests = service.requests();
  ASSERT_GE(requests.size(), 2u);
  const std::string& body = requests.back().body;
  EXPECT_NE(body.find("Remember the word lighthouse"), std::string::npos) << "the resumed session carries the first message";
  EXPECT_EQ(body.find("Earlier in this chat"), std::string::npos);
}

}  // namespace
}  // namespace velmar::engine::testing
