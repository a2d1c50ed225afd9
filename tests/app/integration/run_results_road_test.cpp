/*
 * Drives run commands through the dispatcher's call() and compares the answers with the stored
 * task record and the files on disk. A fake agent replays a scenario file named by an environment
 * variable, so each run ends in a known state. The fixture class adds a helper that leaves a
 * finished run with its changes waiting in a copy, and a collector for desktop notices that arrive
 * from service threads. Tests of refusals write task records straight into the store or register
 * work keys, which gives them the state they need without running an agent.
 */
#include <gtest/gtest.h>

#include "integration_fixture.h"
#include "tools/tool_approval.h"

namespace velmar::app::testing {
namespace {

// The write line makes the fake agent create the file in its working folder; the out lines are the
// events it prints. The text lands with a line end, which is why the tests below compare with
// "written by the agent\n".
constexpr const char* kWritesNotes = R"(write notes.txt written by the agent
out {"type":"thread.started","thread_id":"th-m"}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Changed notes.txt"}}
out {"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"output_tokens":5,"reasoning_output_tokens":0}}
)";

// Filled by the notice callback on whichever thread sends the notice, so titles is read and
// written under the mutex.
struct SeenNotices {
  std::mutex mutex;
  std::vector<std::string> titles;
};

class RunResultsTest : public IntegrationTest {
 protected:
  // A run of an agent that works in a separate copy of the work folder.
  std::string copy_run() {
    start();
    velmar::testing::write_file(dir_ / "scenario.txt", kWritesNotes);
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
    // The account and the agent have to be stored before the chat and the run that name them by
    // id.
    write("accounts", codex_account("codex-1"));
    // The isolated flag makes the run work in a copy, so its record ends up with a sandbox path
    // and pendingMerge set.
    add_agent("careful", {{"permission", "full"}, {"isolated", true}});
    std::string chat = new_chat("codex-1", "careful");
    Answer created = call("create_run", run_args(chat, "codex-1", "careful", "Change the notes"));
    EXPECT_TRUE(created.ok()) << created.error();
    const std::string id = created.value()["id"];
    // The checks here are EXPECT, since gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
    // A final status does not yet mean the run has given up its work key. A folder restore is
    // refused while other work is registered, so the helper returns when no run key is left.
    EXPECT_TRUE(wait_until([&] { return run_keys() == 0; }));
    return id;
  }
  // The services outlive a test body (the approval watcher and a run's end may
  // still send a notice during tear-down), so the callback owns what it fills.
  std::shared_ptr<SeenNotices> collect_notices() {
    auto seen = std::make_shared<SeenNotices>();
    // The title alone is kept; the body and the data of a notice are dropped, so two notices with
    // the same title show up as two equal entries.
    requests_services()->notify = [seen](const std::string& title, const std::string&, const Json&) {
      std::lock_guard lock(seen->mutex);
      seen->titles.push_back(title);
    };
    return seen;
  }
  // Reads the path from the stored record on each call, so it needs an id that is already in the
  // store.
  fs::path folder(const std::string& id) { return task(id)["workingFolderCanonical"].get<std::string>(); }
};

// The run's changes wait in the copy; applying them puts them in the folder,
// a restore takes them out again, and an undo brings them back.
TEST_F(RunResultsTest, AWorkCopyIsMergedThenRestoredAndTheRestoreUndone) {
  const std::string id = copy_run();
  Json record = task(id);
  EXPECT_EQ(record["pendingMerge"], true);
  // Status A stands for an added file: notes.txt is not in the work folder and exists in the copy
  // alone.
  EXPECT_EQ(record["changes"], Json::parse(R"([{"path":"notes.txt","status":"A"}])"));
  EXPECT_FALSE(fs::exists(folder(id) / "notes.txt"));

  Answer merged = call("merge_run", {{"id", id}, {"apply", true}});
  ASSERT_TRUE(merged.ok()) << merged.error();
  EXPECT_EQ(merged.value()["merged"], true);
  EXPECT_EQ(merged.value()["mergedFiles"], 1);
  EXPECT_EQ(merged.value()["pendingMerge"], false);
  EXPECT_EQ(velmar::testing::read_file(folder(id) / "notes.txt"), "written by the agent\n");
  // The path comes from the record read before the merge, and the merge has removed the copy
  // behind it.
  EXPECT_FALSE(fs::exists(record["sandbox"].get<std::string>()));
  // A merge uses up the waiting changes: pendingMerge is false by now, so applying twice is an
  // error and not a silent success.
  EXPECT_EQ(call("merge_run", {{"id", id}, {"apply", true}}).error(), "This run has no changes waiting");

  Answer restored = call("revert_run", {{"id", id}});
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored.value()["reverted"], true);
  EXPECT_FALSE(fs::exists(folder(id) / "notes.txt"));
  // While the run stands reverted, a second plain revert is refused; the way back is the call with
  // undo set.
  EXPECT_EQ(call("revert_run", {{"id", id}}).error(), "This run has no matching folder restore to undo");

  Answer undone = call("revert_run", {{"id", id}, {"undo", true}});
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(undone.value()["reverted"], false);
  // The undo keeps the checkpoint that the restore recorded, so both answers name the same one.
  EXPECT_EQ(undone.value()["undoRevertCheckpoint"], restored.value()["undoRevertCheckpoint"]);
  EXPECT_EQ(velmar::testing::read_file(folder(id) / "notes.txt"), "written by the agent\n");
}

// The folder changed where the copy did since the run started: nothing is
// overwritten, the file is named, and the copy can still be thrown away.
TEST_F(RunResultsTest, AMergeOverAChangedFolderIsRefusedAndTheCopyCanBeDiscarded) {
  const std::string id = copy_run();
  // The same path now has different content in the folder and in the copy, which is the conflict
  // the merge must detect.
  velmar::testing::write_file(folder(id) / "notes.txt", "the user's own words\n");
  Answer refused = call("merge_run", {{"id", id}, {"apply", true}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("notes.txt"), std::string::npos) << refused.error();
  EXPECT_EQ(velmar::testing::read_file(folder(id) / "notes.txt"), "the user's own words\n");
  // A refused merge changes neither the folder nor the waiting state; the discard further down
  // depends on that.
  EXPECT_EQ(task(id)["pendingMerge"], true);

  // A restore needs a merge that reached the folder. Here the refusal is about the run itself, not
  // about the conflict.
  EXPECT_EQ(call("revert_run", {{"id", id}}).error(), "This run worked in a copy; its changes were never applied to the folder");
  Answer discarded = call("merge_run", {{"id", id}, {"apply", false}});
  ASSERT_TRUE(discarded.ok()) << discarded.error();
  EXPECT_EQ(discarded.value()["discarded"], true);
  EXPECT_EQ(discarded.value()["pendingMerge"], false);
  // A discard sets mergedAt too, so that field says when the waiting changes were settled, not
  // that they were applied.
  EXPECT_TRUE(discarded.value()["mergedAt"].is_number());
  EXPECT_EQ(velmar::testing::read_file(folder(id) / "notes.txt"), "the user's own words\n");
}

TEST_F(RunResultsTest, FolderCommandsWaitForOtherWork) {
  start();
  // A record written by hand is enough here: the refusals come before the sandbox path, which does
  // not exist, would matter.
  write("tasks", {{"id", "t-1"}, {"status", "completed"}, {"executionMode", "work"}, {"sandbox", "/nowhere"}, {"pendingMerge", true}});
  // Any registered work, even for a different run, holds back a folder restore.
  ASSERT_TRUE(requests_services()->tasks->register_work("run:other"));
  EXPECT_EQ(call("revert_run", {{"id", "t-1"}}).error(), "Wait until running tasks and imports finish");
  ASSERT_TRUE(requests_services()->tasks->register_work("merge:t-1"));
  // Both keys are held at this point. The answer names the merge already under way for this task
  // and not the other run.
  EXPECT_EQ(call("merge_run", {{"id", "t-1"}, {"apply", false}}).error(), "These changes are already being applied");
  (void)requests_services()->tasks->remove_work("merge:t-1");
  (void)requests_services()->tasks->remove_work("run:other");
  // Both keys are gone again, so the refusal can come from the missing record alone.
  EXPECT_EQ(call("merge_run", {{"id", "missing"}, {"apply", false}}).error(), "Task not found");
}

TEST_F(RunResultsTest, GeneratedImagesComeAsDataAddressesFromTheAttachmentsFolderOnly) {
  start();
  fs::create_directories(root() / "attachments" / "t-img");
  // This name begins with the same letters as attachments. Comparing paths as plain text prefixes
  // would let c.png through; the check has to respect whole folder names.
  fs::create_directories(root() / "attachments-old");
  // The four letters are no real picture, so the type in the answer comes from the extension, and
  // JPG in capitals must count as jpeg.
  velmar::testing::write_file(root() / "attachments" / "t-img" / "a.JPG", "abcd");
  velmar::testing::write_file(root() / "attachments" / "t-img" / "b.bmp", "x");
  velmar::testing::write_file(root() / "attachments-old" / "c.png", "x");
  // The index in a request is the position in this array: 0 is a.JPG, 1 is b.bmp, 2 is c.png and 3
  // is gone.png.
  Json images = Json::array();
  for (auto path : {root() / "attachments" / "t-img" / "a.JPG", root() / "attachments" / "t-img" / "b.bmp",
                    root() / "attachments-old" / "c.png", root() / "attachments" / "t-img" / "gone.png"})
    images.push_back({{"path", path.string()}});
  write("tasks", {{"id", "t-img"}, {"status", "completed"}, {"generatedImages", images}});
  Answer first = call("generated_image", {{"id", "t-img"}, {"index", 0}});
  ASSERT_TRUE(first.ok()) << first.error();
  // The bytes of "abcd" in base64: "abc" gives YWJj, and the single byte left over gives ZA with
  // two padding signs.
  EXPECT_EQ(first.value(), "data:image/jpeg;base64,YWJjZA==");
  EXPECT_EQ(call("generated_image", {{"id", "t-img"}, {"index", 1}}).error(), "Unsupported image");
  // A picture outside the folder gets the same answer as index 4, which is past the end, so the
  // caller cannot tell the two apart.
  EXPECT_EQ(call("generated_image", {{"id", "t-img"}, {"index", 2}}).error(), "Image not found");
  // The path lies inside the folder but has no file behind it, so it passes the folder and type
  // checks and fails on reading.
  EXPECT_EQ(call("generated_image", {{"id", "t-img"}, {"index", 3}}).error(), "Cannot read the generated image");
  EXPECT_EQ(call("generated_image", {{"id", "t-img"}, {"index", 4}}).error(), "Image not found");
}

TEST_F(RunResultsTest, ContextActionsAnswerTheChatsStatus) {
  start();
  write("accounts", codex_account("codex-1"));
  std::string chat = new_chat("codex-1");
  Answer status = call("context_action", {{"conversation", chat}, {"action", "status"}});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value()["busy"], false);
  // A chat without tasks has nothing to shorten. One completed task stored for this conversation
  // is enough to make the same call succeed.
  EXPECT_EQ(call("context_action", {{"conversation", chat}, {"action", "summarize"}}).error(),
            "There is nothing to summarise yet");
  write("tasks", {{"id", "t-done"}, {"status", "completed"}, {"conversationId", chat}, {"createdAt", 5}});
  EXPECT_TRUE(call("context_action", {{"conversation", chat}, {"action", "summarize"}}).ok());
  // Action names are compared with their case, so "Status" is not "status".
  EXPECT_EQ(call("context_action", {{"conversation", chat}, {"action", "Status"}}).error(), "Unknown context action");
}

TEST_F(RunResultsTest, ADecisionForARequestThatIsGoneIsRefused) {
  start();
  // The lasting form of the decision must fail in the same way as the single one, since there is
  // no request to take the tool name from.
  for (bool always : {false, true}) {
    Answer answer = call("answer_tool_request", {{"id", "run-1"}, {"request", "req-1"}, {"allow", true}, {"always", always}});
    EXPECT_EQ(answer.error(), "This request no longer exists");
  }
  // The run id is checked before the request is looked up: no such request exists either, yet the
  // answer is about the id.
  EXPECT_EQ(call("answer_tool_request", {{"id", "../x"}, {"request", "req-1"}, {"allow", false}}).error(), "Invalid run");
}

// While the agent waits for the user's approval, one desktop notice says so;
// "Allow always" answers the agent and remembers the tool for the run and
// for the agent.
TEST_F(RunResultsTest, AWaitingToolRequestIsAnnouncedOnceAndAllowedForGood) {
  start();
  auto seen = collect_notices();
  std::mutex& mutex = seen->mutex;
  std::vector<std::string>& notices = seen->titles;
  ::setenv("FAKE_APPROVAL_SERVER", VELMAR_BINARY, 1);
  // The fake agent writes the reply it gets to this file, so the file's existence shows that the
  // decision reached the agent.
  const fs::path answer = exchange_dir() / "approval-answer.json";
  velmar::testing::write_file(dir_ / "scenario.txt",
                              "out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}\n"
                              "ask-approval " + answer.string() + "\n"
                              "out {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\",\"session_id\":\"s-1\"}\n");
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  Json account = codex_account("claude-1");
  // The helper builds a Codex account; these two fields turn it into one that runs Claude Code.
  account["method"] = "claude-code";
  account["provider"] = "anthropic";
  write("accounts", account);
  // With permission "ask" the tool request still waits for the user, although autoApprove is set:
  // that flag does not answer it.
  add_agent("asker", {{"name", "Asker"}, {"permission", "ask"}, {"autoApprove", true}});
  velmar::testing::TempDir linked{"linked"};
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked.path().string()}});
  Answer created = call("create_run", run_args(new_chat("claude-1", "asker", "linked"), "claude-1", "asker", "Write the notes"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  // Stays null until a non-empty list has been read, so the wait cannot end on a missing or empty
  // list.
  Json pending;
  ASSERT_TRUE(wait_until([&] {
    auto listed = tools::list_pending_tool_requests(root(), id);
    if (listed && !listed->empty()) pending = *listed;
    return !pending.is_null();
  })) << task(id).dump(2);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return !notices.empty();
  }, 10s));
  std::this_thread::sleep_for(3500ms);  // a later pass with the same request sends no second notice
  {
    // The lock ends with this block, so the notice callback is not held up while the decision
    // below is sent.
    std::lock_guard lock(mutex);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Asker is waiting for your approval");
  }
  const std::string request = pending[0]["id"];
  Answer allowed = call("answer_tool_request", {{"id", id}, {"request", request}, {"allow", true}, {"always", true}});
  ASSERT_TRUE(allowed.ok()) << allowed.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(answer); }, 10s)) << "the agent got no answer";
  Json reply = Json::parse(velmar::testing::read_file(answer));
  // The reply carries its decision as JSON inside a text field, so it is parsed a second time.
  EXPECT_EQ(Json::parse(reply["result"]["content"][0]["text"].get<std::string>())["behavior"], "allow");
  EXPECT_EQ(wait_final(id, 15s), "completed") << task(id).dump(2);
  // "Write" is the tool the fake agent asked for; it is stored in the agent's own record and so
  // outlasts this run.
  EXPECT_EQ((*read("agents", "asker"))["alwaysAllow"], Json::array({"Write"}));
  ::setenv("FAKE_APPROVAL_SERVER", "", 1);
}

// The notice at a run's end goes out only while the user is looking
// elsewhere: the window is asked for its focus each time.
TEST_F(RunResultsTest, ARunsEndIsAnnouncedOnlyWhileTheWindowIsInTheBackground) {
  start();
  auto seen = collect_notices();
  std::mutex& mutex = seen->mutex;
  std::vector<std::string>& notices = seen->titles;
  velmar::testing::write_file(dir_ / "scenario.txt",
                              "out {\"type\":\"thread.started\",\"thread_id\":\"th-n\"}\n"
                              "out {\"type\":\"item.completed\",\"item\":{\"id\":\"i1\",\"type\":\"agent_message\",\"text\":\"Done.\"}}\n"
                              "out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n");
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  write("accounts", codex_account("codex-1"));
  add_agent("writer", {{"name", "Writer"}, {"permission", "full"}});
  for (bool focused : {true, false}) {
    // Set before the run is created, and not changed until that run has asked for the focus.
    // Otherwise the first run could read the value meant for the second.
    app_->focused = focused;
    // The count so far; a higher count later proves that this run asked, whatever earlier runs
    // added.
    const int asked = app_->focus_asked;
    Answer created = call("create_run", run_args(new_chat("codex-1", "writer"), "codex-1", "writer", "Say done"));
    ASSERT_TRUE(created.ok()) << created.error();
    const std::string id = created.value()["id"];
    EXPECT_EQ(wait_final(id, 15s), "completed") << task(id).dump(2);
    // The notice is decided at the run's very end, after its status.
    EXPECT_TRUE(wait_until([&] { return app_->focus_asked > asked; }));
  }
  // Asking for the focus comes before sending, so the notice itself may still be on its way when
  // the loop ends.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(mutex);
    return !notices.empty();
  }, 10s));
  std::lock_guard lock(mutex);
  // Both runs would send the same title, so a notice for the focused run would make this list two
  // entries long.
  EXPECT_EQ(notices, std::vector<std::string>{"Writer finished the task"}) << "only the run in the background is announced";
}

}  // namespace
}  // namespace velmar::app::testing
