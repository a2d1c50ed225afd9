#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "files/working_folders/project_folders.h"
#include "runs/provider_run.h"
#include "runs/run_task.h"
#include "prompts/steering.h"
#include "workfolders/checkpoint.h"

namespace velmar::engine::testing {
namespace {

class ProviderRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("codex-1", "codex");
    chat_ = new_chat("codex-1");
  }
  Json base_task() {
    Json account = *read("accounts", "codex-1");
    return {{"id", "t-p"},
            {"status", "running"},
            {"accountId", "codex-1"},
            {"accountSnapshot", account},
            {"conversationId", chat_},
            {"contextConversationId", chat_},
            {"executionMode", "chat"},
            {"prompt", "Hello there"},
            {"model", "model-a"},
            {"requestMessages", {{{"role", "user"}, {"content", "Hello there"}}}}};
  }
  Result<ProviderAnswer> run(Json& task, requests::StopFlag stop = nullptr) {
    return run_provider(RunContext{services_, options_}, task, stop);
  }
  std::string chat_;
};

TEST_F(ProviderRunTest, StartChecksRefuseWhatChangedAfterApprovalAndLeaveTheChatAlone) {
  struct Case {
    std::string name;
    Json change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"account id", {{"accountId", 7}}, "Invalid account"},
      {"account gone", {{"accountId", "nobody"}}, "Account removed"},
      {"conversation", {{"contextConversationId", nullptr}}, "Invalid conversation"},
      {"executable", {{"accountSnapshot", {{"id", "codex-1"}, {"method", "codex"}, {"provider", "openai"},
                                           {"profile", "isolated"}, {"executable", "/usr/bin/other"}}}},
       "Account configuration changed after this request. Create a new run for approval."},
      {"work folder", {{"executionMode", "work"}, {"workingFolderCanonical", "/somewhere/else"}},
       "The work folder changed after approval. Create a new request."},
      {"no preview", {{"requestMessages", nullptr}}, "This older request has no context preview. Retry with new approval before running."},
      {"marketing kit", {{"promotionKit", {{"id", "kit"}, {"version", "1"}, {"digest", "d"}}}},
       "The marketing kit changed after this request was prepared. Prepare the request again."},
      {"connections", {{"connectionBindings", {{{"id", "connection-snapshot:gone"}}}}},
       "Connection snapshot unavailable"},
  };
  for (const Case& c : cases) {
    Json task = base_task();
    task.update(c.change);
    auto result = run(task);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
    EXPECT_FALSE(task.contains("userMessageFor")) << c.name;
  }
  EXPECT_TRUE(messages(chat_).empty());
}

TEST_F(ProviderRunTest, TheUsersMessageIsAppendedOncePerTask) {
  write("accounts", {{"id", "odd"}, {"method", "tavren"}, {"provider", "tavren"}});
  Json task = base_task();
  task["accountId"] = "odd";
  task["accountSnapshot"] = *read("accounts", "odd");
  auto first = run(task);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, std::string(kUnsupportedMethod));
  EXPECT_EQ(task["userMessageFor"], "t-p");
  ASSERT_FALSE(run(task));  // the same task again
  Json fallback = base_task();
  fallback["id"] = "t-q";
  fallback["accountId"] = "odd";
  fallback["accountSnapshot"] = task["accountSnapshot"];
  fallback["triedAccounts"] = {"codex-1"};
  ASSERT_FALSE(run(fallback));
  Json chat = messages(chat_);
  ASSERT_EQ(chat.size(), 1u);
  EXPECT_EQ(chat[0]["text"], "Hello there");
  EXPECT_EQ(chat[0]["metadata"], (Json{{"taskId", "t-p"}, {"accountId", "odd"}, {"model", "model-a"}, {"attachments", nullptr}}));
}

TEST_F(ProviderRunTest, WorkModeRefusesAMissingWorkCopy) {
  Json task = base_task();
  {
    auto guard = lock();
    auto resolved = files::resolve_project_work_folder(guard.store(), "", dir_.path());
    ASSERT_TRUE(resolved);
    task["workingFolderCanonical"] = resolved->string();
  }
  task["executionMode"] = "work";
  // A test command no longer stops a folder-access run at the start: it is
  // checked confined once the run ends.
  task["testCommand"] = "make test";
  task["isolated"] = true;
  task["userMessageFor"] = "t-p";
  auto missing = run(task);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Missing work copy");
  // The restore point made before the refusal is kept for the next run.
  ASSERT_TRUE(task["checkpoint"].is_string());
  EXPECT_TRUE(task["checkpointCoverage"].is_object());
}

TEST_F(ProviderRunTest, AStoppedTaskEndsCancelledWithTheRecordedReason) {
  Json task = base_task();
  write("tasks", task);
  ASSERT_TRUE(services_->tasks->register_work("run:t-p"));
  auto stop = *services_->tasks->find_run("t-p");
  prompts::request_task_stop("t-p", prompts::kStopByTeam);
  stop->request_stop();
  run_task(RunContext{services_, options_}, task, stop);
  Json stored = this->task("t-p");
  EXPECT_EQ(stored["status"], "cancelled");
  EXPECT_EQ(stored["stoppedBy"], "team");
  EXPECT_EQ(stored["error"], "Run cancelled");
  EXPECT_TRUE(services_->tasks->keys()->empty());
  EXPECT_EQ(progress_of("t-p").back(), (Json{{"id", "t-p"}, {"status", "cancelled"}}));
}

TEST_F(ProviderRunTest, AFinishedRunRecordsTheChangesAgainstItsRestorePoint) {
  fs::path folder = dir_ / "folder";
  velmar::testing::write_file(folder / "kept.txt", "one\n");
  auto point = workfolders::create_restore_point(dir_.path(), folder, "before");
  ASSERT_TRUE(point) << point.error().message;
  velmar::testing::write_file(folder / "kept.txt", "two\n");
  velmar::testing::write_file(folder / "new.txt", "new\n");
  write("accounts", {{"id", "odd"}, {"method", "tavren"}, {"provider", "tavren"}});
  Json task = base_task();
  task["accountId"] = "odd";
  task["accountSnapshot"] = *read("accounts", "odd");
  task["checkpoint"] = *point;
  task["workingFolderCanonical"] = fs::canonical(folder).string();
  write("tasks", task);
  run_task(RunContext{services_, options_}, task, std::make_shared<prompts::RunStopFlag>());
  Json stored = this->task("t-p");
  EXPECT_EQ(stored["status"], "failed");
  EXPECT_EQ(stored["changes"], Json::parse(R"([{"path":"kept.txt","status":"M"},{"path":"new.txt","status":"A"}])"));
  EXPECT_NE(stored["diff"].get<std::string>().find("+two"), std::string::npos);
  EXPECT_FALSE(stored.contains("pendingMerge"));
}

// A run started by a schedule leaves its outcome on the schedule: a watch
// run answering the no-news reply is quiet, anything else reports.
TEST_F(ProviderRunTest, AScheduledRunRecordsItsResultOnTheSchedule) {
  struct Case {
    const char* answer;
    bool watch;
    const char* result;
  } cases[] = {{"  \u201ENic nov\u00C9ho.\u201C ", true, "quiet"},
               {"NIC NOV\u00C9HO", true, "quiet"},
               {"NIC NOVEHO", true, "reported"},
               {"NIC NOV\u00C9HO", false, "reported"},
               {"The page changed: prices went up.", true, "reported"}};
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = "t-s" + std::to_string(++n);
    write("settings", {{"id", "schedule:s1"}, {"kind", "schedule"}, {"watch", c.watch}, {"name", "Prices"}});
    scenario(std::string("out {\"type\":\"thread.started\",\"thread_id\":\"0199a213-81c0-7800-8aa1-bbab2a035a53\"}\n") +
             "out " + Json{{"type", "item.completed"}, {"item", {{"id", "i0"}, {"type", "agent_message"}, {"text", c.answer}}}}.dump() +
             "\nout {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":10,\"cached_input_tokens\":0,\"output_tokens\":2}}\n");
    Json task = base_task();
    task["id"] = id;
    task["scheduleId"] = "schedule:s1";
    write("tasks", task);
    ASSERT_TRUE(services_->tasks->register_work("run:" + id));
    run_task(RunContext{services_, options_}, task, *services_->tasks->find_run(id));
    ASSERT_EQ(this->task(id)["status"], "completed") << c.answer << this->task(id).dump(2);
    Json schedule = *read("settings", "schedule:s1");
    EXPECT_EQ(schedule["lastResult"], c.result) << c.answer;
    EXPECT_EQ(schedule["lastTaskId"], id);
    EXPECT_TRUE(schedule["lastFinishedAt"].is_number());
    EXPECT_EQ(schedule["name"], "Prices");
  }
  // A task whose schedule is gone changes nothing.
  Json task = base_task();
  task["id"] = "t-gone";
  task["scheduleId"] = "schedule:gone";
  write("tasks", task);
  ASSERT_TRUE(services_->tasks->register_work("run:t-gone"));
  run_task(RunContext{services_, options_}, task, *services_->tasks->find_run("t-gone"));
  EXPECT_FALSE(read("settings", "schedule:gone"));
}

}  // namespace
}  // namespace velmar::engine::testing
