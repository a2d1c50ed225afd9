#pragma once
// Media jobs: one request to prepare pictures or videos, kept as a
// "promotion-media-job" record in `attachments` so that the tool server of
// a run (which renders nothing) and the window process (the media host,
// which renders) share it. The host announces itself in the record
// "promotion-media-runtime-host"; its watcher claims the jobs handed to it
// and runs each on a worker thread of its own. Nothing is resumed after a
// restart: a job whose owner process is gone reads as interrupted.
//
// A job's kind of work is its step: the step named by the request's
// options (pictures, carousel, collage, cover, video) is looked up in the
// step table, so the picture and video steps slot in without changing the
// record, the watcher or the worker.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::media {

using Json = nlohmann::json;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kJobKind = "promotion-media-job";
inline constexpr std::string_view kHostId = "promotion-media-runtime-host";
inline constexpr size_t kMaxRunningJobs = 2;
inline constexpr size_t kMaxJobSources = 12;
inline constexpr std::string_view kTwoJobs = "Two media jobs are already running";
inline constexpr std::string_view kNoHost = "Open Velmar to prepare media";
inline constexpr std::string_view kInterrupted =
    "Media preparation was interrupted. Start a new job; nothing is automatically replayed";
inline constexpr std::string_view kCancelled = "Media preparation cancelled";
inline constexpr std::string_view kJobNotFound = "Media job not found";

// The start time of a process (field 22 of /proc/<pid>/stat, clock ticks
// since boot), or nothing when there is no such process. With the id it
// names one life of one process: a reused id has another start time.
std::optional<uint64_t> process_start_ticks(int64_t pid);
// Whether the record's `ownerPid` and `ownerStarted` name a live process.
bool owner_alive(const Json& record);

// Job ids of this process and their cancel flags.
class MediaJobRegistry {
 public:
  size_t size() const;
  CancelFlag find(const std::string& id) const;
  // False (nothing added) when `limit` jobs are in already.
  bool add(const std::string& id, CancelFlag flag, size_t limit = SIZE_MAX);
  void erase(const std::string& id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag> jobs_;
};
MediaJobRegistry& media_job_registry();

// The request's shape: a project, 1 to 12 source ids, 1 to 3 formats
// ("portrait", "square", "feed", "landscape") and an options object.
Result<void> check_job_request(const Json& request);

// The window's own job: saved and started at once in this process.
Result<Json> start_media_job_in_window(const health::WorkspaceServices& services, Json request);
// A run's job (tool server): saved awaiting the live media host.
Result<Json> queue_media_job_for_host(const health::WorkspaceServices& services, Json request);
// Saves a new job unless two are running; the caller holds the lock.
Result<void> save_new_media_job(store::WorkspaceStore& store, const Json& job);
// One job; a working job of a gone owner is marked interrupted first.
Result<Json> read_media_job(store::WorkspaceStore& store, std::string_view id);

// What a step has made so far, and the flag the user's cancel raises.
struct MediaJobControl {
  CancelFlag cancel;
  std::vector<Json> outputs;
  size_t planned = 1;  // outputs the step will make, for the progress
};
// One kind of work. It stores each made file with add_media_job_output.
using MediaJobStep =
    std::function<Result<void>(const health::WorkspaceServices&, const Json& job, MediaJobControl& control)>;
// The step for the job's options; the name is the key of the step table.
std::string media_job_step_name(const Json& job);
void set_media_job_step(const std::string& name, MediaJobStep step);

// Helpers of the steps.
Result<void> set_media_job_phase(const health::WorkspaceServices& services, const Json& job, std::string_view phase);
// Copies `file` into the job's library as an output (runId, mediaJobId,
// chatMedia when every source is chat media, then `fields`) and raises the progress.
Result<Json> add_media_job_output(const health::WorkspaceServices& services, const Json& job,
                                  MediaJobControl& control, const std::filesystem::path& file,
                                  const Json& fields = Json::object());
// Whether the job must stop: cancelled, gone, or its run's grants withdrawn.
bool media_job_must_stop(const health::WorkspaceServices& services, const Json& job, const CancelFlag& cancel);

// Runs one job on a thread of its own (this process's registry holds it).
void spawn_media_job_worker(const health::WorkspaceServices& services, Json job, CancelFlag cancel);

// The media host of this window process: its record written, the working
// jobs of gone owners marked interrupted, and its watcher started. The
// watcher ends when another process replaces the record or stop() is
// called; it is restarted after a failure, which `report` is told.
class MediaHost {
 public:
  static Result<std::shared_ptr<MediaHost>> start(const health::WorkspaceServices& services,
                                                  std::function<void(const std::string&)> report = {});
  ~MediaHost();
  MediaHost(const MediaHost&) = delete;
  MediaHost& operator=(const MediaHost&) = delete;
  void stop();
  const std::string& nonce() const { return nonce_; }
  // "" while the watcher runs as it should, else its last failure.
  std::string problem() const;

 private:
  MediaHost() = default;
  void watch();
  Result<bool> scan(int64_t& version, int64_t& changes, bool first);

  health::WorkspaceServices services_;
  std::string nonce_;
  std::function<void(const std::string&)> report_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string problem_;
  std::thread thread_;
};

}  // namespace velmar::media
