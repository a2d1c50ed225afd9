/*
 * Drives the queue pass over stored task records: a test writes records, calls start_queued_tasks,
 * then compares the ids the engine started with the statuses left in the store. Most cases keep
 * every property apart except the one under test, so a task that stays queued has a single
 * possible cause. After finish() no test runs the pass again, so ending a run must by itself bring
 * the next start. The last two cases cover the task manager's broken state, first alone and then
 * as the pass reports it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "requests/task_queue.h"
#include "request_fixture.h"

namespace velmar::requests::testing {
namespace {

class TaskQueueTest : public RequestTest {
 protected:
  // A count of exactly one also fails a task that was started twice, not just one that never
  // started.
  bool started(const std::string& id) {
    auto ids = engine_->started_ids();
    return std::count(ids.begin(), ids.end(), id) == 1;
  }
};

TEST_F(TaskQueueTest, AtMostSixRunsAndTheSeventhStartsWhenOneEnds) {
  std::vector<std::string> ids;
  // Agents and chats all differ, so only the limit can hold a task back. Times rise from 100 to
  // 106, which makes ids[6] the one left over.
  for (int i = 0; i < 7; ++i) ids.push_back(add_queued("agent-" + std::to_string(i), "chat-" + std::to_string(i), 100 + i));
  start_queued_tasks(services_);
  ASSERT_EQ(engine_->started_ids().size(), 6u);
  EXPECT_EQ(status_of(ids[6]), "queued");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(status_of(ids[i]), "running");
    EXPECT_EQ(task(ids[i])["logs"], Json::array({"Provider started"}));
  }
  // Every start has its registry key, its watcher and its notice target.
  EXPECT_EQ(services_->tasks->keys()->size(), 6u);
  EXPECT_EQ(engine_->watched().size(), 6u);
  EXPECT_EQ(engine_->targets()[0], (Json{{"agentId", "agent-0"}, {"conversationId", "chat-0"}}));

  start_queued_tasks(services_);  // a second pass changes nothing
  EXPECT_EQ(engine_->started_ids().size(), 6u);

  finish(ids[2]);
  EXPECT_TRUE(started(ids[6]));
  EXPECT_EQ(status_of(ids[6]), "running");
  // The ended run must give up its key: 6 - 1 + 1 is 6 again, while a leaked key would show as 7.
  EXPECT_EQ(services_->tasks->keys()->size(), 6u);
}

TEST_F(TaskQueueTest, AgentChatAndFolderHoldsInCreatedOrder) {
  // Each later task shares one thing with this one: the next has its agent "a", the one after has
  // its chat "c1".
  std::string older = add_queued("a", "c1", 200);
  std::string newer_same_agent = add_queued("a", "c2", 201);
  std::string same_chat = add_queued("b", "c1", 202);
  // All three use folder /w, but only the two in "work" mode exclude each other; the project-read
  // task starts beside them.
  std::string folder_one = add_queued("d", "c3", 203, {{"executionMode", "work"}, {"workingFolderCanonical", "/w"}});
  std::string folder_two = add_queued("e", "c4", 204, {{"executionMode", "work"}, {"workingFolderCanonical", "/w"}});
  std::string folder_read = add_queued("f", "c5", 205, {{"executionMode", "project-read"}, {"workingFolderCanonical", "/w"}});
  start_queued_tasks(services_);
  EXPECT_TRUE(started(older));
  EXPECT_FALSE(started(newer_same_agent));
  EXPECT_FALSE(started(same_chat));
  EXPECT_TRUE(started(folder_one));
  EXPECT_FALSE(started(folder_two));
  EXPECT_TRUE(started(folder_read));

  // One ending frees two tasks, because they are a/c2 and b/c1 and so do not hold each other.
  finish(older);
  EXPECT_TRUE(started(newer_same_agent));
  EXPECT_TRUE(started(same_chat));
  finish(folder_one);
  EXPECT_TRUE(started(folder_two));
}

TEST_F(TaskQueueTest, QueuedTasksOfOneSecondStartInWriteOrder) {
  std::string first = add_queued("a", "c1", 300);
  std::string second = add_queued("a", "c2", 300);
  // Written last but created first, at 299, so it leads. The two at 300 tie and fall back to write
  // order. The shared agent lets one run at a time, which makes started_ids a strict sequence.
  std::string earlier = add_queued("a", "c3", 299);
  start_queued_tasks(services_);
  EXPECT_EQ(engine_->started_ids(), (std::vector<std::string>{earlier}));
  finish(earlier);
  finish(first);
  EXPECT_EQ(engine_->started_ids(), (std::vector<std::string>{earlier, first, second}));
}

TEST_F(TaskQueueTest, DependenciesBlockWaitOrStart) {
  // These three are not queued, so the pass does not start them; they serve only as dependencies
  // in three different states.
  std::string done = add_queued("x", "cx", 1, {{"status", "completed"}});
  std::string failed = add_queued("y", "cy", 1, {{"status", "failed"}});
  std::string pending = add_queued("z", "cz", 1, {{"status", "waiting-approval"}});

  std::string ok = add_queued("a1", "k1", 10, {{"dependsOn", {done}}});
  // One failed dependency is enough to block, even beside a completed one.
  std::string blocked = add_queued("a2", "k2", 11, {{"dependsOn", {done, failed}}});
  // A dependency that may still complete keeps the task queued instead of blocking it.
  std::string waiting = add_queued("a3", "k3", 12, {{"dependsOn", {pending, done}}});
  // Deleted dependency and a non-text entry can never complete.
  std::string missing = add_queued("a4", "k4", 13, {{"dependsOn", {"no-such-task"}}});
  std::string not_text = add_queued("a5", "k5", 14, {{"dependsOn", {42}}});
  start_queued_tasks(services_);

  EXPECT_TRUE(started(ok));
  EXPECT_EQ(status_of(waiting), "queued");
  for (const std::string& id : {blocked, missing, not_text}) {
    Json record = task(id);
    EXPECT_EQ(record["status"], "blocked") << id;
    EXPECT_EQ(record["error"], "A dependency did not complete. Review and request a new run.");
  }
}

TEST_F(TaskQueueTest, OnlyAStartableTaskHoldsItsAgentAndChat) {
  std::string pending = add_queued("z", "cz", 1, {{"status", "running"}});  // no run key: holds nothing
  // Older than the next task and with the same agent and chat, yet it reserves neither while its
  // dependency is open. Otherwise one waiting task could stall its whole chat.
  std::string waits = add_queued("a", "c", 10, {{"dependsOn", {pending}}});
  std::string newer = add_queued("a", "c", 11);
  // Becomes blocked in this pass, and the same pass must still start the later task for b/d.
  std::string blocked = add_queued("b", "d", 12, {{"dependsOn", {"gone"}}});
  std::string after_blocked = add_queued("b", "d", 13);
  start_queued_tasks(services_);
  EXPECT_EQ(status_of(waits), "queued");
  EXPECT_TRUE(started(newer));
  EXPECT_EQ(status_of(blocked), "blocked");
  EXPECT_TRUE(started(after_blocked));
  EXPECT_FALSE(started(pending));
}

TEST_F(TaskQueueTest, StaleRunningRecordsAndFolderKeysDoNotCount) {
  // Six stored "running" records would fill the limit if statuses were counted. The first also has
  // the agent and chat of the queued task below, so it must not hold those either.
  for (int i = 0; i < 6; ++i) add_queued("s" + std::to_string(i), "sc" + std::to_string(i), 1, {{"status", "running"}});
  // The registry also carries keys for other work; only keys of the "run:" kind take up a place.
  ASSERT_TRUE(services_->tasks->register_work("restore:x"));
  ASSERT_TRUE(services_->tasks->register_work("merge:y"));
  std::string queued = add_queued("s0", "sc0", 5);
  start_queued_tasks(services_);
  EXPECT_TRUE(started(queued));
}

TEST_F(TaskQueueTest, FailedPassEmitsQueueErrorAndKeepsEarlierStarts) {
  std::string good = add_queued("a", "c1", 1);
  std::string bad = add_queued("b", "c2", 2);
  // Without "logs" the pass fails at this task. Its time is 2, after the good task's 1, so the
  // good one has already started by then.
  Json record = task(bad);
  record.erase("logs");
  write("tasks", record);
  start_queued_tasks(services_);
  EXPECT_TRUE(started(good));
  EXPECT_EQ(status_of(bad), "queued");
  // The error of the pass, then the start of the run that did start.
  auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["name"], "halyx:task-progress");
  EXPECT_EQ(sent[0]["payload"], (Json{{"error", "Invalid task log"}, {"status", "queue-error"}}));
  EXPECT_EQ(sent[1]["payload"], (Json{{"id", good}, {"status", "running"}}));
}

TEST(TaskManager, AHolderThatThrowsBreaksTheRegistry) {
  TaskManager manager;
  ASSERT_TRUE(manager.register_work("run:a"));
  // The call returns a result that holds either a bool or an error, so the star reads the answer
  // itself.
  EXPECT_TRUE(*manager.find_run("a"));
  EXPECT_FALSE(*manager.find_run("b"));
  try {
    // Unwinding destroys the guard before the catch block is entered, so the manager is already
    // broken when the checks below run.
    auto guard = manager.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(manager.broken());
  EXPECT_EQ(manager.find_run("a").error().message, "Task manager unavailable");
  EXPECT_EQ(manager.register_work("run:c").error().message, "Task manager unavailable");
}

TEST_F(TaskQueueTest, BrokenTaskManagerIsReported) {
  add_queued("a", "c", 1);
  {
    // The inner scope ends the hold before the pass, which works with the same manager.
    auto guard = services_->tasks->lock();
    ASSERT_TRUE(guard);
    guard->mark_broken();
  }
  start_queued_tasks(services_);
  EXPECT_TRUE(engine_->started_ids().empty());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["payload"]["error"], "Task manager unavailable");
}

}  // namespace
}  // namespace velmar::requests::testing
