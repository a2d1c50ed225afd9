/*
 * Follows what happens after an agent's run has ended: the digest put into memory, the notice to
 * the user, the automatic next run and the advisor's note. Each engine test scripts the fake
 * agent's output, starts a run in a chat, waits for its final status and then reads the stored
 * records. The fixture swaps the notice service for a recorder, so notices can be counted. The
 * last test checks a text rule directly, without an engine.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "providers/engine/run_outcome.h"

namespace velmar::engine::testing {
namespace {

// Builds a minimal Codex turn: thread start, one message, turn end. The message goes through
// dump(), which escapes quotes and line breaks, so an answer of several lines still fits on one
// "out" line of the script.
std::string answer_stream(const std::string& answer) {
  return "out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-dddd-7800-8aa1-bbab2a035a53\"}\nout " +
         Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", answer}}}}.dump() +
         "\nout {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"cached_input_tokens\":0,\"output_tokens\":2}}\n";
}

class OutcomeTest : public EngineTest {
 protected:
  // The base set-up runs first because it is the fixture's services_ that is changed here. The
  // recorder takes a mutex since a notice may arrive from another thread than the test's.
  void SetUp() override {
    EngineTest::SetUp();
    services_->notify = [this](const std::string& title, const std::string& body, const Json& target) {
      std::lock_guard lock(notices_mutex_);
      notices_.push_back({{"title", title}, {"body", body}, {"target", target}});
    };
    add_account("codex-1", "codex");
  }
  // Returns a copy made under the lock, so the caller can look through it while further notices
  // come in.
  std::vector<Json> notices() {
    std::lock_guard lock(notices_mutex_);
    return notices_;
  }
  std::mutex notices_mutex_;
  std::vector<Json> notices_;
};

// A completed answer is remembered as a digest, and the user hears of it
// while the window is in the background.
TEST_F(OutcomeTest, ACompletedRunLeavesADigestAndANotice) {
  add_agent("writer", {{"name", "Writer"}, {"role", "copy editor"}});
  std::string chat = new_chat("codex-1", "writer");
  scenario(answer_stream("The **report** is [ready](https://example.invalid/r) now."));
  std::string id = create_run(chat, "codex-1", "writer", "Write the report");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  // The digest's id is "auto-" followed by the run's id, which ties each digest to exactly one
  // run.
  Json digest = *read("memory", "auto-" + id);
  EXPECT_EQ(digest["kind"], "run-digest");
  EXPECT_EQ(digest["scope"], "shared");
  const std::string text = digest["text"];
  EXPECT_TRUE(text.starts_with("Writer, copy editor (model-a) on ")) << text;
  EXPECT_NE(text.find(": asked: Write the report | answered: The **report**"), std::string::npos) << text;
  // The notice has its Markdown removed: bold marks and the link address are gone and the link's
  // words stay. The digest checked above keeps the marks.
  auto seen = notices();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], "The report is ready now.");
  EXPECT_EQ(seen[0]["target"]["conversationId"], chat);

  // Switched off, or with the window in front: no notice.
  write("settings", {{"id", "run-notifications"}, {"enabled", false}});
  scenario(answer_stream("Again."));
  ASSERT_EQ(wait_final(create_run(chat, "codex-1", "writer", "Once more")), "completed");
  write("settings", {{"id", "run-notifications"}, {"enabled", true}});
  // Notices are switched on again just before, so only the focused window can hold this one back.
  // The final count of 1 covers both quiet runs.
  services_->window_focused = [] { return true; };
  ASSERT_EQ(wait_final(create_run(chat, "codex-1", "writer", "And again")), "completed");
  EXPECT_EQ(notices().size(), 1u);
}

// "[[velmar:continue]]" in the answer's last lines starts the next run in
// the same chat; a refusal-like answer leaves no digest.
TEST_F(OutcomeTest, AContinueMarkerStartsTheNextRun) {
  add_agent("worker", {{"autoApprove", true}});
  std::string chat = new_chat("codex-1", "worker");
  // The "on 1" and "on 2" lines give the first and the second run different answers. Only the
  // first answer carries the marker, so the chain stops after one continuation.
  scenario("start " + agent_file("starts").string() + "\n" +
           "on 1 out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-eeee-7800-8aa1-bbab2a035a53\"}\n" +
           "on 1 out " + Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "Half of it is done.\n[[velmar:continue]]"}}}}.dump() + "\n" +
           "on 1 out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"cached_input_tokens\":0,\"output_tokens\":1}}\n" +
           "on 2 out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-ffff-7800-8aa1-bbab2a035a53\"}\n" +
           "on 2 out " + Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", "All done."}}}}.dump() + "\n" +
           "on 2 out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"cached_input_tokens\":0,\"output_tokens\":1}}\n");
  std::string first = create_run(chat, "codex-1", "worker", "Do the long job");
  ASSERT_EQ(wait_final(first), "completed");
  std::optional<Json> next;
  // The engine starts the continuation itself, so its id is unknown here and the task list is
  // searched for another completed task marked as continued. The sleeps add up to at most 500
  // times 20 ms, or 10 seconds.
  for (int i = 0; i < 500 && !next; ++i) {
    for (const Json& t : list("tasks"))
      if (t.value("id", "") != first && t.value("continued", false) && t.value("status", "") == "completed") next = t;
    if (!next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Stands before the ASSERT, which on failure would leave the test at once and skip this call.
  join_runs();
  ASSERT_TRUE(next) << "no continuation ran";
  EXPECT_EQ((*next)["output"], "All done.");
  EXPECT_EQ((*next)["conversationId"], chat);
}

TEST_F(OutcomeTest, AnAdvisorWithoutItsOwnAccountLeavesANote) {
  // The advisor has no account set. The writer's run must still complete, and the problem shows up
  // only as a message in the chat.
  add_agent("advisor", {{"permission", "read-only"}});
  add_agent("writer", {{"advisorId", "advisor"}});
  std::string chat = new_chat("codex-1", "writer");
  scenario(answer_stream("Here is the plan."));
  std::string id = create_run(chat, "codex-1", "writer", "Plan it");
  ASSERT_EQ(wait_final(id), "completed");
  Json all = messages(chat);
  // The note is the chat's last message, after the answer, and must already be stored when the run
  // reports its final status.
  EXPECT_EQ(all.back()["text"], "Kontrola poradcem se nespustila: The advisor needs its own account") << all.dump(2);
}

// Surrounding spaces, quotes and the closing full stop are ignored, and so is the case of the
// plain letters. The accented letter is the exception: only its capital form matches, so the
// wholly lower-case phrase is refused, as is the one with an unaccented E.
TEST(NothingNewAnswer, OnlyTheExactWordsWithTheirCapitalE) {
  EXPECT_TRUE(is_nothing_new_answer("  NIC NOV\u00C9HO. "));
  EXPECT_TRUE(is_nothing_new_answer("\"nic nov\u00C9ho\""));
  EXPECT_FALSE(is_nothing_new_answer("nic nov\u00E9ho"));
  EXPECT_FALSE(is_nothing_new_answer("NIC NOVEHO"));
}

}  // namespace
}  // namespace velmar::engine::testing
