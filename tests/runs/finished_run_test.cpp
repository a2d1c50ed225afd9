/*
 * Checks what the end of a run leaves in the store. Several tests build a finished task in memory,
 * pass it to save_finished_run under the store lock and read the records back. Another drives a
 * whole run with the fake agent while a trigger refuses one of the writes, and the rest call
 * split_final_answer and write_running_task directly. SetUp makes the account and chat that the
 * task points to.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "runs/finished_run.h"
#include "runs/run_task.h"
#include "runs/stream_events.h"

namespace velmar::engine::testing {
namespace {

class FinishedRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("codex-1", "codex");
    chat_ = new_chat("codex-1");
  }
  Json finished(Json extra = Json::object()) {
    Json task = {{"id", "t-1"},         {"status", "completed"}, {"conversationId", chat_}, {"accountId", "codex-1"},
                 {"model", "model-a"}, {"output", "The answer"}, {"usage", {{"inputTokens", 5}}}};
    // Keys in extra replace the defaults and the others stay: a "failed" status still comes with
    // the output and usage of an answered run.
    task.update(extra);
    return task;
  }
  Result<void> save(const Json& task, bool answered) {
    auto guard = lock();
    return save_finished_run(guard.store(), task, answered);
  }
  std::string chat_;
};

TEST_F(FinishedRunTest, AnAnsweredRunStoresMessageUsageTaskRunAndEvent) {
  ASSERT_TRUE(save(finished({{"continued", true}}), true));
  Json chat = messages(chat_);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0]["text"], "The answer");
  EXPECT_EQ(chat[0]["metadata"], (Json{{"accountId", "codex-1"}, {"model", "model-a"}, {"taskId", "t-1"}, {"continued", true}}));
  EXPECT_EQ(*read("model_usage", "t-1"), (Json{{"id", "t-1"}, {"usage", {{"inputTokens", 5}}}, {"estimatedCost", nullptr}}));
  EXPECT_EQ(*read("tasks", "t-1"), finished({{"continued", true}}));
  EXPECT_EQ(*read("agent_runs", "t-1"), finished({{"continued", true}}));
  auto events = list("task_events");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "completed");
  EXPECT_EQ(events[0]["id"].get<std::string>().size(), 36u);
}

TEST_F(FinishedRunTest, AFailedRunStoresNoMessageAndNoUsage) {
  ASSERT_TRUE(save(finished({{"status", "failed"}, {"error", "boom"}}), false));
  EXPECT_TRUE(messages(chat_).empty());
  EXPECT_FALSE(read("model_usage", "t-1"));
  EXPECT_TRUE(read("agent_runs", "t-1"));
  EXPECT_EQ(list("task_events").size(), 1u);
}

TEST_F(FinishedRunTest, AFailingRunRecordWriteLeavesNothingBehind) {
  {
    auto guard = lock();
    // ABORT undoes only the refused insert and leaves an open transaction as it was, so the empty
    // tables checked below show that the save itself rolls back its other writes.
    ASSERT_TRUE(guard.store().exec("CREATE TRIGGER refuse_runs BEFORE INSERT ON agent_runs BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto saved = save(finished(), true);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(messages(chat_).empty());
  EXPECT_FALSE(read("model_usage", "t-1"));
  EXPECT_FALSE(read("tasks", "t-1"));
  EXPECT_TRUE(list("task_events").empty());
}

TEST_F(FinishedRunTest, AFailedSaveAfterAnAnswerIsSavedAgainAsFailedAndStillReleasesTheKey) {
  {
    auto guard = lock();
    // Only the usage insert is refused. The first save fails on it, while the second one, as a
    // failed run, stores no usage and so gets past the trigger.
    ASSERT_TRUE(guard.store().exec(
        "CREATE TRIGGER refuse_usage BEFORE INSERT ON model_usage BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  add_agent("full");
  std::string chat = new_chat("codex-1", "full");
  std::string id = create_run(chat, "codex-1", "full", "x");  // the shared fake's default stream answers "Done."
  // Besides the status, this waits for the run's thread to end, so the checks on keys and progress
  // below do not race with it.
  EXPECT_EQ(wait_final(id), "failed");
  Json record = task(id);
  EXPECT_EQ(record["error"], std::string(kSaveFailedAfterAnswer));
  EXPECT_EQ(record["output"], "Done.");
  EXPECT_EQ(*read("agent_runs", id), record);
  EXPECT_TRUE(services_->tasks->keys()->empty());
  EXPECT_EQ(progress_of(id).back()["status"], "save-failed");
  Json chat_messages = messages(chat);
  ASSERT_EQ(chat_messages.size(), 1u);  // the answer was rolled back with the rest
  EXPECT_EQ(chat_messages[0]["role"], "user");
}

TEST_F(FinishedRunTest, TheFinalAnswerIsSplitFromLongWorkingNotes) {
  std::string notes(100, 'n');
  struct Case {
    std::string output, final_output, text;
    std::optional<std::string> notes;
  };
  std::string long_final(200, 'f');
  // Each row gives the output, the final answer, then the expected text and notes. In the second
  // row the final answer has exactly 200 characters, less than three times the 100 of the notes,
  // so it is split off by its length alone. In the third, 17 characters against 3 pass by
  // proportion.
  std::vector<Case> cases = {
      {notes + "\n\nShort", "Short", notes + "\n\nShort", std::nullopt},         // short final: the whole output
      {notes + "\n\n" + long_final + "  \n", long_final, long_final, notes},     // 200 characters or more
      {"abc\n\nWhole answer here", "Whole answer here", "Whole answer here", "abc"},  // three times as long as the body
      {"Something else", "Not the end", "Something else", std::nullopt},          // output does not end with it
      {"Only", "", "Only", std::nullopt},
  };
  for (const Case& c : cases) {
    AnswerParts parts = split_final_answer(c.output, c.final_output);
    EXPECT_EQ(parts.text, c.text) << c.output;
    EXPECT_EQ(parts.notes, c.notes) << c.output;
  }
}

TEST_F(FinishedRunTest, ASummaryTaskKeepsOneMemoryItemPerConversation) {
  std::string output(10'000, 'x');
  ASSERT_TRUE(save(finished({{"memorySummary", chat_}, {"output", "old"}, {"summaryUpTo", 4}}), true));
  // The memory id is built from the conversation, so this second task replaces the "old" text
  // instead of adding an item. Its 10,000 characters are cut to 6,000, not counting the title line
  // before them.
  ASSERT_TRUE(save(finished({{"id", "t-2"}, {"memorySummary", chat_}, {"output", output}, {"projectId", ""}}), true));
  auto memory = read("memory", "summary-" + chat_);
  ASSERT_TRUE(memory);
  std::string text = (*memory)["text"];
  std::string title = (*memory)["title"];
  std::string prefix = "Summary of \u201c" + title + "\u201d:\n";
  EXPECT_EQ(text, prefix + std::string(6000, 'x'));
  EXPECT_EQ((*memory)["scope"], "shared");
  EXPECT_EQ((*memory)["sources"], Json::array({chat_}));
  EXPECT_TRUE(messages(chat_).empty());
  EXPECT_TRUE(read("model_usage", "t-2"));
  // Missing conversation: titled "Conversation"; empty output: no memory.
  ASSERT_TRUE(save(finished({{"id", "t-3"}, {"memorySummary", "gone"}}), true));
  EXPECT_EQ((*read("memory", "summary-gone"))["title"], "Conversation");
  ASSERT_TRUE(save(finished({{"id", "t-4"}, {"memorySummary", "empty"}, {"output", "  "}}), true));
  EXPECT_FALSE(read("memory", "summary-empty"));
}

TEST_F(FinishedRunTest, ARunNeverMovesACancelledTaskBackToRunning) {
  write("tasks", {{"id", "t-9"}, {"status", "cancelled"}});
  RunContext context{services_, options_};
  Json running = {{"id", "t-9"}, {"status", "running"}, {"plan", Json::array()}};
  // The write succeeds but merges: the plan comes from the run's copy, while the stored
  // "cancelled" wins over its "running".
  ASSERT_TRUE(write_running_task(context, running));
  EXPECT_EQ(task("t-9")["status"], "cancelled");
  EXPECT_EQ(task("t-9")["plan"], Json::array());
  write("tasks", {{"id", "t-9"}, {"status", "running"}});
  running["plan"] = Json::array({{{"text", "a"}, {"status", "pending"}}});
  ASSERT_TRUE(write_running_task(context, running));
  EXPECT_EQ(task("t-9"), running);
}

}  // namespace
}  // namespace velmar::engine::testing
