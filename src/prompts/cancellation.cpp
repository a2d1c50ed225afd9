/*
 * Stops a task that is running, or marks one cancelled that has not started. cancel_task_record
 * looks for the task's stop flag under the workspace lock: if there is one, it signals and leaves
 * the record alone, otherwise it rewrites the record. RunStopFlag keeps its state and the attached
 * process groups under one mutex, and a detached thread delivers the SIGKILL after the grace
 * period to a group still attached.
 */
#include "prompts/cancellation.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include "base/threads.h"
#include "prompts/steering.h"
#include "store/entities.h"

namespace velmar::prompts {

// ---- RunStopFlag ----

RunStopFlag::RunStopFlag(std::chrono::milliseconds kill_grace) : kill_grace_(kill_grace) {}

void RunStopFlag::signal_group_locked(pid_t group) {
  // A process id of 0 would make kill signal our own process group, and a negated negative id
  // would reach a single process instead of a group.
  if (group <= 0) return;
  ::kill(-group, SIGTERM);
  // The escalation holds the flag alive and looks the group up again, so a
  // group detached (and reaped) meanwhile is never signalled.
  if (auto self = weak_from_this().lock()) {
    // Without a thread to wait out the grace period, the group gets no grace.
    if (!start_detached_thread("run stop escalation", [self, group] { self->escalate(group); })) {
      ::kill(-group, SIGKILL);
    }
  }
}

// Sleeps before taking the mutex so that groups can be detached during the grace period. The
// lookup and the kill then share one lock, so a detach cannot slip in between.
void RunStopFlag::escalate(pid_t group) {
  std::this_thread::sleep_for(kill_grace_);
  std::lock_guard lock(mutex_);
  if (std::find(groups_.begin(), groups_.end(), group) == groups_.end()) return;
  ::kill(-group, SIGKILL);
}

void RunStopFlag::request_stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  // Setting the flag and walking the groups under one lock means a group attached concurrently is
  // either in the list already or sees the flag in attach_process_group, so it gets one SIGTERM,
  // not none or two.
  stopped_ = true;
  changed_.notify_all();
  for (pid_t group : groups_) signal_group_locked(group);
}

bool RunStopFlag::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool RunStopFlag::wait_for_stop(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wake-ups and a flag set before the wait began, which returns at
  // once.
  return changed_.wait_for(lock, timeout, [&] { return stopped_; });
}

void RunStopFlag::attach_process_group(pid_t group) {
  if (group <= 0) return;
  std::lock_guard lock(mutex_);
  groups_.push_back(group);
  if (stopped_) signal_group_locked(group);
}

void RunStopFlag::detach_process_group(pid_t group) {
  std::lock_guard lock(mutex_);
  auto it = std::find(groups_.begin(), groups_.end(), group);
  if (it != groups_.end()) groups_.erase(it);
}

StopFlagGroupGuard::StopFlagGroupGuard(std::shared_ptr<RunStopFlag> flag, pid_t group)
    : flag_(std::move(flag)), group_(group) {
  if (flag_) flag_->attach_process_group(group_);
}

StopFlagGroupGuard::~StopFlagGroupGuard() {
  if (flag_) flag_->detach_process_group(group_);
}

// ---- cancel_task_record ----

namespace {
std::string status_of(const nlohmann::json& record) {
  if (!record.is_object()) return {};
  auto it = record.find("status");
  if (it == record.end() || !it->is_string()) return {};
  return it->get<std::string>();
}
// Holds a reference to the store, so it must not outlive the workspace guard.
class WorkspaceCancelRecords final : public CancelRecords {
 public:
  explicit WorkspaceCancelRecords(store::WorkspaceStore& store) : store_(store) {}
  Result<std::optional<nlohmann::json>> read(std::string_view kind, std::string_view id) override {
    return store::read_entity(store_, kind, id);
  }
  Result<void> write(std::string_view kind, const nlohmann::json& record) override {
    return store::write_entity(store_, kind, record);
  }

 private:
  store::WorkspaceStore& store_;
};
}  // namespace

Result<void> cancel_task_record(store::SharedWorkspaceStore& workspace, RunStopFlags& runs,
                                std::string_view task_id, std::string_view reason) {
  VELMAR_TRY(guard, store::lock_workspace(workspace));
  WorkspaceCancelRecords records(guard->store());
  return cancel_task_record(records, runs, task_id, reason);
}

Result<void> cancel_task_record(CancelRecords& locked_store, RunStopFlags& runs, std::string_view task_id,
                                std::string_view reason) {
  VELMAR_TRY(flag, runs.find_run(task_id));
  if (*flag) {
    // The reason goes in first: the run engine reads it once it sees the flag.
    request_task_stop(std::string(task_id), reason);
    (*flag)->request_stop();
    return {};
  }

  VELMAR_TRY(task, locked_store.read("tasks", task_id));
  if (!*task || !(*task)->is_object()) return fail(std::string(kNotRunningOrQueued));
  nlohmann::json record = std::move(**task);
  std::string status = status_of(record);

  // The approval shares the task's id and is written first, so if that write fails the task keeps
  // its status and the error is passed on. A missing approval does not stop the cancellation.
  if (status == "preparing-attachments") {
    VELMAR_TRY(approval, locked_store.read("approvals", task_id));
    if (*approval && (*approval)->is_object()) {
      nlohmann::json rejected = std::move(**approval);
      rejected["status"] = "rejected";
      if (auto written = locked_store.write("approvals", rejected); !written) return written;
    }
  } else if (status != "queued") {
    return fail(std::string(kNotRunningOrQueued));
  }

  record["status"] = "cancelled";
  return locked_store.write("tasks", record);
}

}  // namespace velmar::prompts
