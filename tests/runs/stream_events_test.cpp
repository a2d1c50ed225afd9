/*
 * Feeds single JSON events, in the shapes that Gemini, Claude Code and Codex streams use, straight
 * into the stream event handler without starting a program. Each test builds a StreamState for one
 * method and passes lines through feed, which updates that state and the shared task_ together.
 * The tests then check the state, the task in memory, and in places the stored records and
 * progress messages. Events build on what earlier ones left behind, so the order of the feed calls
 * is part of each test.
 */
#include <thread>
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "runs/stream_events.h"

namespace velmar::engine::testing {
namespace {

class StreamEventTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The task is stored before the first event, so a test can read it back by id and compare it
    // with task_.
    write("tasks", task_);
  }
  // Builds a new RunContext on each call, so a change to options_ counts from the next event on. A
  // false result means the event ended the run with an error.
  Result<void> feed(StreamState& state, const std::string& line) {
    return handle_stream_event(RunContext{services_, options_}, task_, state, Json::parse(line));
  }
  // The account id matters beyond this helper: the rate limit notice is looked up under
  // "account-limit:acc-1".
  StreamState state(const std::string& method) {
    StreamState s;
    s.method = method;
    s.account = {{"id", "acc-1"}, {"method", method}, {"profile", "isolated"}};
    return s;
  }
  Json task_ = {{"id", "t-s"}, {"status", "running"}, {"conversationId", "c-1"}};
};

TEST_F(StreamEventTest, GeminiPiecesJoinAndAToolUseStartsANewParagraph) {
  StreamState s = state("gemini-cli");
  // "Hel" and "lo" join without a gap, the tool use puts a blank line before "Next", and the
  // user's message adds nothing.
  for (auto line : {R"({"type":"message","role":"assistant","content":"Hel"})", R"({"type":"message","role":"assistant","content":"lo"})",
                    R"({"type":"tool_use","tool_name":"read_file"})", R"({"type":"message","role":"assistant","content":"Next"})",
                    R"({"type":"message","role":"user","content":"ignored"})"}) {
    ASSERT_TRUE(feed(s, line));
  }
  EXPECT_EQ(s.output, "Hello\n\nNext");
  sync_partial_output(task_, s);
  EXPECT_EQ(task_["partialOutput"], "Hello\n\nNext");
  auto error = feed(s, R"({"type":"result","status":"error","error":{"message":"quota gone"}})");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message, "Gemini reported an unsuccessful result: quota gone.");
}

TEST_F(StreamEventTest, ClaudePlanToolsAndUnsuccessfulResult) {
  StreamState s = state("claude-code");
  // Wraps one tool call as the only content block of an assistant message.
  auto tool = [](const std::string& name, const Json& input) {
    return Json{{"type", "assistant"}, {"message", {{"content", {{{"type", "tool_use"}, {"name", name}, {"input", input}}}}}}}.dump();
  };
  ASSERT_TRUE(feed(s, tool("TaskCreate", {{"subject", "First"}})));
  ASSERT_TRUE(feed(s, tool("TaskCreate", {{"subject", "Second"}})));
  // Task ids count from 1 in order of creation, so "2" is "Second". With two tasks, "0" and "3"
  // fall outside the plan: both are accepted and change nothing.
  ASSERT_TRUE(feed(s, tool("TaskUpdate", {{"taskId", "2"}, {"status", "in_progress"}})));
  ASSERT_TRUE(feed(s, tool("TaskUpdate", {{"taskId", "0"}, {"status", "completed"}})));
  ASSERT_TRUE(feed(s, tool("TaskUpdate", {{"taskId", "3"}, {"status", "completed"}})));
  EXPECT_EQ(task_["plan"], Json::parse(R"([{"status":"pending","text":"First"},{"status":"in_progress","text":"Second"}])"));
  EXPECT_EQ(this->task("t-s")["plan"], task_["plan"]);  // written at once
  ASSERT_TRUE(feed(s, tool("TodoWrite", {{"todos", Json::array()}})));
  EXPECT_EQ(task_["plan"], Json::array());
  // The 200-character text is cut to 160 plus an ellipsis, the unknown status becomes pending, and
  // the blank step is dropped, which leaves one.
  ASSERT_TRUE(feed(s, tool("mcp__velmar_agents__show_steps",
                           {{"steps", {{{"text", std::string(200, 'z')}, {"status", "weird"}}, {{"text", "  "}}}}})));
  EXPECT_EQ(task_["plan"][0]["text"], std::string(160, 'z') + "\u2026");
  EXPECT_EQ(task_["plan"][0]["status"], "pending");
  EXPECT_EQ(task_["plan"].size(), 1u);

  // The final text is trimmed, and the context size adds cached input to new input: 10 + 5 = 15.
  ASSERT_TRUE(feed(s, R"({"type":"assistant","message":{"content":[{"type":"text","text":" Final words "}],"usage":{"input_tokens":10,"cache_read_input_tokens":5}}})"));
  EXPECT_EQ(task_["finalOutput"], "Final words");
  EXPECT_EQ(s.context_tokens, 15u);
  auto error = feed(s, R"({"type":"result","is_error":true,"result":"Credit balance is too low"})");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().message,
            "Claude reported an unsuccessful result: Credit balance is too low. Any reported token measurements were retained.");
}

TEST_F(StreamEventTest, ActivityAndLogsAreCappedButStillSent) {
  StreamState s = state("codex");
  task_["activity"] = Json::array();
  // Both lists start one below their cap, so two events would make 301 and 201 entries without it.
  for (int i = 0; i < 299; ++i) task_["activity"].push_back({{"at", 1}, {"kind", "say"}, {"text", "x"}});
  task_["logs"] = Json::array();
  for (int i = 0; i < 199; ++i) task_["logs"].push_back("e");
  std::string command = R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":"ls"}})";
  ASSERT_TRUE(feed(s, command));
  ASSERT_TRUE(feed(s, command));
  EXPECT_EQ(task_["activity"].size(), 300u);
  EXPECT_EQ(task_["logs"].size(), 200u);
  EXPECT_EQ(task_["logs"].back(), "item.started:command_execution");
  size_t sent = 0;
  // Progress still carries both activities, including the one that came when the list was already
  // full.
  for (const Json& p : progress_of("t-s")) sent += p.contains("activity") ? 1 : 0;
  EXPECT_EQ(sent, 2u);
}

TEST_F(StreamEventTest, RateLimitNoticesAndCodexErrors) {
  StreamState s = state("claude-code");
  ASSERT_TRUE(feed(s, Json{{"type", "rate_limit_event"},
                           {"rate_limit_info", {{"status", "allowed_warning"}, {"rateLimitType", std::string(60, 't')}, {"resetsAt", 1700000000},
                                                {"utilization", 0.9}}}}
                          .dump()));
  auto notice = read("settings", "account-limit:acc-1");
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["status"], "allowed_warning");
  // The 60-character type is stored as null, while the rest of the notice is kept.
  EXPECT_TRUE((*notice)["type"].is_null());
  EXPECT_EQ((*notice)["configuration"]["method"], "claude-code");

  StreamState codex = state("codex");
  // An error that is not a reconnect notice leaves the run going; its text is only remembered in
  // the state.
  ASSERT_TRUE(feed(codex, R"({"type":"error","message":"stream disconnected before completion"})"));
  EXPECT_EQ(codex.last_cli_error, "stream disconnected before completion");
}

// A Codex run that only reconnects shows each notice and ends after a
// bounded time with the program's own words; any progress starts over.
TEST_F(StreamEventTest, CodexReconnectingWithoutProgressEndsTheRun) {
  StreamState s = state("codex");
  // Each sleep of 100 ms below outlasts this limit, so only progress in between can keep the run
  // alive.
  s.reconnect_limit = std::chrono::milliseconds(80);
  const std::string reconnect = R"j({"type":"error","message":"Reconnecting... 2/5 (stream disconnected)"})j";
  ASSERT_TRUE(feed(s, reconnect));
  ASSERT_EQ(task_["activity"].size(), 1u);
  EXPECT_EQ(task_["activity"][0]["kind"], "notice");
  EXPECT_EQ(task_["activity"][0]["text"], "Reconnecting... 2/5 (stream disconnected)");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // This command clears the wait begun by the first notice. Without that, the next notice would
  // already end the run.
  ASSERT_TRUE(feed(s, R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})"));
  ASSERT_TRUE(feed(s, reconnect));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto ended = feed(s, reconnect);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message, "Reconnecting... 2/5 (stream disconnected)");
}

TEST_F(StreamEventTest, AnswerOverTheLimitEndsTheRun) {
  // Set before feed builds its context; the answer below has 19 bytes.
  options_.limits.response_limit = 10;
  StreamState s = state("codex");
  auto over = feed(s, R"({"type":"item.completed","item":{"id":"a","type":"agent_message","text":"more than ten bytes"}})");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "Provider response exceeded limit");
}

}  // namespace
}  // namespace velmar::engine::testing
