#pragma once
// The services the request side runs with: the workspace store behind its
// lock, the task manager (the registry of live work), the window's event
// emitter, the run engine the queue hands started tasks to, and the
// neighbouring subsystems' operations.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "prompts/cancellation.h"
#include "requests/neighbours.h"
#include "store/workspace_lock.h"

namespace velmar::requests {

using Json = nlohmann::json;
using StopFlag = std::shared_ptr<prompts::RunStopFlag>;

inline constexpr std::string_view kTaskManagerUnavailable = "Task manager unavailable";

// The process-wide registry of active work keys: "run:<task id>" for a
// started run, "restore:<task id>" and "merge:<task id>" for folder work.
// Each key maps to the work's shared stop flag. A holder that leaves through
// an exception (or calls mark_broken) breaks the registry for good: every
// later user gets "Task manager unavailable".
class TaskManager : public prompts::RunStopFlags {
 public:
  using Entries = std::map<std::string, StopFlag, std::less<>>;

  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

    Entries& entries() const { return owner_->entries_; }
    void mark_broken() { broken_ = true; }

   private:
    friend class TaskManager;
    Guard(TaskManager& owner, std::unique_lock<std::mutex> lock);
    TaskManager* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
    bool broken_ = false;
  };

  Result<Guard> lock();

  // Registers a key with a new stop flag (a key already there is replaced).
  Result<StopFlag> register_work(const std::string& key);
  Result<void> remove_work(std::string_view key);
  Result<std::vector<std::string>> keys();
  bool broken() const;
  // Waits at most `timeout` for `key` to be gone; true once it is (or the
  // registry is broken, which nothing outlives).
  bool wait_until_gone(std::string_view key, std::chrono::milliseconds timeout);

  // prompts::RunStopFlags: the flag of "run:<task id>", or nullptr.
  Result<StopFlag> find_run(std::string_view task_id) override;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // told by every guard on its release
  bool broken_ = false;
  Entries entries_;
};

inline std::string run_key(std::string_view task_id) { return "run:" + std::string(task_id); }

struct RequestServices;
using ServicesHandle = std::shared_ptr<RequestServices>;

// The run engine as the queue sees it. Both calls run on their own spawned
// work item and may block until the run ends.
class RunEngine {
 public:
  virtual ~RunEngine() = default;
  // Watches the run's pending tool requests (every 3 s) until run:<id> is gone.
  virtual void watch_run_tool_requests(const ServicesHandle& services, const std::string& task_id,
                                       const std::string& agent_id, const Json& notice_target) = 0;
  // Runs the started task (status "running") to its end, writes its outcome,
  // then calls finish_started_run (which removes run:<id> and pumps the queue).
  virtual void run_started_task(const ServicesHandle& services, const Json& task, StopFlag stop) = 0;
};

// Sends a named window event with a JSON payload ("halyx:task-progress").
using EventEmitter = std::function<void(const std::string& event, const Json& payload)>;
// A desktop notice: title, body and the window's click target.
using Notifier = std::function<void(const std::string& title, const std::string& body, const Json& target)>;
// Runs a work item on the shared asynchronous runtime, detached.
using Spawner = std::function<void(std::function<void()>)>;

struct RequestServices {
  std::filesystem::path root;            // the workspace root
  store::WorkspaceStoreHandle store;     // behind lock_workspace
  std::shared_ptr<TaskManager> tasks = std::make_shared<TaskManager>();
  EventEmitter emit;                     // may be empty (events dropped)
  std::shared_ptr<RunEngine> engine;     // may be empty (started tasks stay running)
  Spawner spawn;                         // empty: a detached thread per item
  RequestNeighbours neighbours = default_neighbours();
  Notifier notify;                       // empty: notices dropped
  std::function<bool()> window_focused;  // empty: counts as not focused
  // Called with the final record whenever a task ends, whether it ran or
  // not (the workflow steps follow their tasks through these).
  std::vector<std::function<void(const Json& task)>> task_end_hooks;

  void emit_event(const std::string& event, const Json& payload) const;
  void task_ended(const Json& task) const;
  void spawn_work(std::function<void()> work) const;
};

// The request services over the application's shared service handle (one
// per process: the task manager inside is the registry every caller shares).
RequestServices make_request_services(const std::filesystem::path& root, store::WorkspaceStoreHandle store,
                                      EventEmitter emit, std::shared_ptr<RunEngine> engine, Spawner spawn = {});

}  // namespace velmar::requests
