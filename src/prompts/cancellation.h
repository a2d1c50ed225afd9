#pragma once
// Cancelling a task: a running task is signalled through its stop flag (and
// the agent program's whole process group is told to end); a queued task or
// one still preparing its attachments is marked cancelled at once.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::prompts {

// The shared stop flag of one running task. The task manager keeps a
// std::shared_ptr<RunStopFlag> under the key "run:<taskId>"; the run engine
// watches it and attaches the process group of every agent program it
// starts, so that a stop ends the program and everything it spawned.
// Make it with std::make_shared: the SIGKILL escalation keeps it alive.
class RunStopFlag : public std::enable_shared_from_this<RunStopFlag> {
 public:
  explicit RunStopFlag(std::chrono::milliseconds kill_grace = std::chrono::seconds(2));

  // Sets the flag, sends SIGTERM to every attached group and SIGKILL to the
  // ones still attached after the grace period. Never blocks for the grace.
  void request_stop();
  bool stop_requested() const;
  // Waits until the flag is set or the timeout passes; answers the flag.
  bool wait_for_stop(std::chrono::milliseconds timeout) const;

  // A group attached after the stop was requested is signalled at once.
  void attach_process_group(pid_t group);
  // Call before reaping the group's leader, so a late SIGKILL can never
  // reach a reused id.
  void detach_process_group(pid_t group);

 private:
  void signal_group_locked(pid_t group);
  void escalate(pid_t group);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopped_ = false;
  std::chrono::milliseconds kill_grace_;
  std::vector<pid_t> groups_;
};

// Attaches a process group to a stop flag for the life of the guard.
class StopFlagGroupGuard {
 public:
  StopFlagGroupGuard(std::shared_ptr<RunStopFlag> flag, pid_t group);
  ~StopFlagGroupGuard();
  StopFlagGroupGuard(const StopFlagGroupGuard&) = delete;
  StopFlagGroupGuard& operator=(const StopFlagGroupGuard&) = delete;

 private:
  std::shared_ptr<RunStopFlag> flag_;
  pid_t group_;
};

// The "run:<id>" entries of the task manager (the request queue owns it).
class RunStopFlags {
 public:
  virtual ~RunStopFlags() = default;
  // The running task's stop flag, or nullptr when the task has no run
  // entry; an error ("Task manager unavailable") when its lock is unusable.
  virtual Result<std::shared_ptr<RunStopFlag>> find_run(std::string_view task_id) = 0;
};

// The records cancellation reads and writes, through a workspace store that
// the caller holds locked for the whole cancellation (workspace lock first,
// then the task manager's).
class CancelRecords {
 public:
  virtual ~CancelRecords() = default;
  // kind is "tasks" or "approvals". Nothing when no row has that id.
  virtual Result<std::optional<nlohmann::json>> read(std::string_view kind, std::string_view id) = 0;
  virtual Result<void> write(std::string_view kind, const nlohmann::json& record) = 0;
};

inline constexpr std::string_view kNotRunningOrQueued = "This task is not running or queued";
inline constexpr std::string_view kTaskManagerUnavailable = "Task manager unavailable";

// The logic of the window command `cancel_run` {id} (reason "user") and of
// the phone API (reason "phone"): locks the workspace (its error is passed
// on), then looks the run up in the task manager. A running task is only
// signalled; a queued one is cancelled, one preparing attachments also gets
// its approval rejected; anything else is kNotRunningOrQueued.
Result<void> cancel_task_record(store::SharedWorkspaceStore& workspace, RunStopFlags& runs,
                                std::string_view task_id, std::string_view reason);

// The same over records the caller already holds locked.
Result<void> cancel_task_record(CancelRecords& locked_store, RunStopFlags& runs, std::string_view task_id,
                                std::string_view reason);

}  // namespace velmar::prompts
