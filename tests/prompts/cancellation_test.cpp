#include "prompts/cancellation.h"

#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "prompts/steering.h"
#include "support/test_support.h"

namespace velmar::prompts {
namespace {

using nlohmann::json;
using velmar::testing::fixtures_dir;
using velmar::testing::process_running;

std::pair<std::string, std::string> key(std::string kind, std::string id) { return {kind, id}; }

// Entity rows by (kind, id), with failures that can be switched on.
class MemoryRecords final : public CancelRecords {
 public:
  std::map<std::pair<std::string, std::string>, json> rows;
  // Each names one kind of record whose reads or writes fail, so a test can break the approval
  // step and the task step separately.
  std::optional<std::string> fail_reads_of, fail_writes_of;
  int writes = 0;

  Result<std::optional<json>> read(std::string_view kind, std::string_view id) override {
    if (fail_reads_of == kind) return fail("Local database operation failed; data was not reset");
    auto it = rows.find({std::string(kind), std::string(id)});
    // A missing row is a success with an empty value, which keeps "not found" apart from a failing
    // store.
    if (it == rows.end()) return std::optional<json>();
    return std::optional<json>(it->second);
  }
  Result<void> write(std::string_view kind, const json& record) override {
    if (fail_writes_of == kind) return fail("Record too large");
    // Counted after the failure check, so a write that was made to fail does not count.
    ++writes;
    rows[{std::string(kind), record["id"].get<std::string>()}] = record;
    return {};
  }
};

class MemoryRuns final : public RunStopFlags {
 public:
  std::map<std::string, std::shared_ptr<RunStopFlag>> runs;
  bool unusable = false;
  Result<std::shared_ptr<RunStopFlag>> find_run(std::string_view task_id) override {
    if (unusable) return fail(std::string(kTaskManagerUnavailable));
    auto it = runs.find(std::string(task_id));
    // A null flag means that the task has no run at present; an error means that this could not be
    // found out.
    return it == runs.end() ? nullptr : it->second;
  }
};

TEST(Cancellation, WithdrawsQueuedAndPreparingTasksOnly) {
  struct Case {
    std::string status;
    bool with_approval;
    std::optional<std::string> error;
    // approval_after is only compared when the case has an approval; the empty text is a filler
    // otherwise.
    std::string task_after, approval_after;
  };
  const std::string refused(kNotRunningOrQueued);
  // An approval is rejected only with a preparing task. A queued task is cancelled while its
  // approval record stays as it was.
  std::vector<Case> cases = {
      {"queued", true, std::nullopt, "cancelled", "pending"},
      {"preparing-attachments", true, std::nullopt, "cancelled", "rejected"},
      {"preparing-attachments", false, std::nullopt, "cancelled", ""},
      {"completed", true, refused, "completed", "pending"},
      {"failed", false, refused, "failed", ""},
      {"rejected", false, refused, "rejected", ""},
      {"waiting-approval", true, refused, "waiting-approval", "pending"},
      {"cancelled", false, refused, "cancelled", ""},
  };
  for (const Case& c : cases) {
    MemoryRecords records;
    MemoryRuns runs;
    records.rows[key("tasks", "t1")] = {{"id", "t1"}, {"status", c.status}, {"prompt", "keep me"}};
    if (c.with_approval) records.rows[key("approvals", "t1")] = {{"id", "t1"}, {"status", "pending"}};
    auto result = cancel_task_record(records, runs, "t1", kStopByUser);
    if (c.error) {
      ASSERT_FALSE(result) << c.status;
      EXPECT_EQ(result.error().message, *c.error);
      // A refusal has to come before the first write, so neither record is touched.
      EXPECT_EQ(records.writes, 0);
    } else {
      EXPECT_TRUE(result) << c.status;
    }
    const json& task = records.rows[key("tasks", "t1")];
    EXPECT_EQ(task["status"], c.task_after) << c.status;
    EXPECT_EQ(task["prompt"], "keep me");
    // The guard also protects the count below: looking up a missing key with [] would insert an
    // empty row and make it 1.
    if (c.with_approval) {
      EXPECT_EQ(records.rows[key("approvals", "t1")]["status"], c.approval_after) << c.status;
    }
    EXPECT_EQ(records.rows.count(key("approvals", "t1")), c.with_approval ? 1u : 0u);
  }
}

TEST(Cancellation, SecondCancelAndUnknownTaskAreRefused) {
  MemoryRecords records;
  MemoryRuns runs;
  records.rows[key("tasks", "t2")] = {{"id", "t2"}, {"status", "queued"}};
  ASSERT_TRUE(cancel_task_record(records, runs, "t2", kStopByUser));
  // The first call left the task "cancelled", which is no longer a state that can be withdrawn. An
  // unknown id gets the same message.
  auto again = cancel_task_record(records, runs, "t2", kStopByUser);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kNotRunningOrQueued);
  auto missing = cancel_task_record(records, runs, "nope", kStopByUser);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, kNotRunningOrQueued);
}

TEST(Cancellation, StoreAndTaskManagerErrorsPassOn) {
  MemoryRecords records;
  MemoryRuns runs;
  records.rows[key("tasks", "t3")] = {{"id", "t3"}, {"status", "preparing-attachments"}};
  records.rows[key("approvals", "t3")] = {{"id", "t3"}, {"status", "pending"}};

  // The same preparing task is used for three failures in turn, and each switch is reset before
  // the next so that only one fault acts at a time.
  runs.unusable = true;
  auto manager = cancel_task_record(records, runs, "t3", kStopByUser);
  ASSERT_FALSE(manager);
  EXPECT_EQ(manager.error().message, kTaskManagerUnavailable);
  runs.unusable = false;

  records.fail_reads_of = "approvals";
  auto read = cancel_task_record(records, runs, "t3", kStopByUser);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "Local database operation failed; data was not reset");
  // The approval could not be read, so the task must not be cancelled without it.
  EXPECT_EQ(records.rows[key("tasks", "t3")]["status"], "preparing-attachments");
  records.fail_reads_of.reset();

  // The approval may already be rejected when the task write fails.
  records.fail_writes_of = "tasks";
  auto write = cancel_task_record(records, runs, "t3", kStopByUser);
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().message, "Record too large");
  // Shows the order of the writes: approval first, then task. A failure in between leaves a
  // rejected approval with a task still preparing, not a cancelled task whose approval could still
  // be granted.
  EXPECT_EQ(records.rows[key("approvals", "t3")]["status"], "rejected");
  EXPECT_EQ(records.rows[key("tasks", "t3")]["status"], "preparing-attachments");
}

TEST(Cancellation, RunningTaskIsOnlySignalledWithItsReasonFirst) {
  MemoryRecords records;
  MemoryRuns runs;
  records.rows[key("tasks", "t4")] = {{"id", "t4"}, {"status", "running"}};
  auto flag = std::make_shared<RunStopFlag>();
  runs.runs["t4"] = flag;
  ASSERT_TRUE(cancel_task_record(records, runs, "t4", kStopByPhone));
  EXPECT_TRUE(flag->stop_requested());
  // A wait of zero returns at once, and true means that the stop had already been requested.
  EXPECT_TRUE(flag->wait_for_stop(std::chrono::milliseconds(0)));
  // Cancelling leaves the record of a running task alone; its status is still "running"
  // afterwards.
  EXPECT_EQ(records.writes, 0);
  EXPECT_EQ(records.rows[key("tasks", "t4")]["status"], "running");
  EXPECT_EQ(take_task_stop_reason("t4"), "phone");
}

// Reads "<agent pid> <grandchild pid>" from the fake agent's first line.
std::pair<pid_t, pid_t> read_pids(const platform::ChildProcess& child) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{child.stdout_fd(), POLLIN, 0};
    // Polls in steps of 100 ms so that the ten-second deadline is checked even when the agent
    // prints nothing.
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[128];
    ssize_t n = ::read(child.stdout_fd(), buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  // Both stay 0 if no full pair was read, which the caller checks for before using them as process
  // ids.
  pid_t agent = 0, grandchild = 0;
  std::sscanf(line.c_str(), "%d %d", &agent, &grandchild);
  return {agent, grandchild};
}

bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process_running(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last look after the deadline, for a process that ended during the final sleep.
  return !process_running(pid);
}

// Runs one cancel against a real agent script that has a child of its own. The mode is passed as
// the script's argument, and an empty one passes none.
void cancel_running_fake_agent(const std::string& mode) {
  platform::ProcessSpec spec;
  spec.program = (fixtures_dir() / "prompts" / "fake_agent.sh").string();
  if (!mode.empty()) spec.args = {mode};
  spec.timeout = std::chrono::seconds(60);
  auto child = platform::spawn_process(spec);
  ASSERT_TRUE(child) << child.error().message;
  auto [agent, grandchild] = read_pids(*child);
  ASSERT_GT(agent, 0);
  ASSERT_GT(grandchild, 0);
  // The grandchild must be seen alive first, or its absence after the cancel would prove nothing.
  ASSERT_TRUE(process_running(grandchild));

  MemoryRecords records;
  MemoryRuns runs;
  // A short grace of 300 ms keeps the test quick when the agent ignores the first signal and has
  // to be killed.
  auto flag = std::make_shared<RunStopFlag>(std::chrono::milliseconds(300));
  runs.runs["t-agent"] = flag;
  {
    // What the run engine does around the agent program it started.
    StopFlagGroupGuard guard(flag, child->pid());
    ASSERT_TRUE(cancel_task_record(records, runs, "t-agent", kStopByUser));
    int status = child->wait();
    // The agent must have been ended by a signal; a script that simply finished would exit
    // normally and fail this.
    EXPECT_TRUE(WIFSIGNALED(status));
    // The grandchild is not ours to reap; it must still end with the group.
    EXPECT_TRUE(gone_within(grandchild, std::chrono::seconds(5))) << "grandchild " << grandchild << " left behind";
  }
  EXPECT_FALSE(process_running(agent));
  EXPECT_EQ(take_task_stop_reason("t-agent"), "user");
}

TEST(Cancellation, CancelEndsTheAgentAndEverythingItStarted) { cancel_running_fake_agent(""); }

TEST(Cancellation, AgentIgnoringTermIsKilledAfterTheGrace) { cancel_running_fake_agent("stubborn"); }

TEST(RunStopFlag, GroupAttachedAfterTheStopIsSignalledAtOnce) {
  platform::ProcessSpec spec;
  spec.program = "sleep";
  spec.args = {"300"};
  auto child = platform::spawn_process(spec);
  ASSERT_TRUE(child);
  auto flag = std::make_shared<RunStopFlag>(std::chrono::milliseconds(200));
  // The stop comes before any process group is known, so the guard has to deliver it when it
  // attaches. If it did not, the wait below would last the full 300 seconds of the sleep.
  flag->request_stop();
  StopFlagGroupGuard guard(flag, child->pid());
  int status = child->wait();
  EXPECT_TRUE(WIFSIGNALED(status));
}

}  // namespace
}  // namespace velmar::prompts
