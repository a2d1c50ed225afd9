/*
 * Carries a media job from request to final record, with the `attachments` records as the state
 * that processes share. A checked request becomes a working record, which is either started here
 * at once or left for the host's watcher to claim. Both ways end in a detached worker that looks
 * up its step, runs it and writes the outcome. The workspace lock guards the records, while
 * mutexes guard what is kept in memory. A worker's flag has to be in the registry before the
 * worker is spawned, because the worker takes it out when it ends.
 */
#include "media/jobs.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "base/json_members.h"
#include "base/threads.h"
#include "media/library.h"
#include "media/picture_jobs.h"
#include "media/scope.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kFormats[] = {"portrait", "square", "feed", "landscape"};
constexpr size_t kMaxFormats = 3;

bool is_job(const Json& record) { return json_text(record, "kind") == kJobKind; }

// A working record counts only while its owner process lives, so a job left behind by a crashed
// process takes up none of the kMaxRunningJobs places.
bool running(const Json& record) { return is_job(record) && json_text(record, "status") == "working" && owner_alive(record); }

Json own_owner() {
  const int64_t pid = ::getpid();
  return Json{{"ownerPid", pid}, {"ownerStarted", process_start_ticks(pid).value_or(0)}};
}

// Held for each use of step_table(), which hands out a plain reference and locks nothing itself: a
// worker may look up a step while another thread sets one.
std::mutex g_steps_mutex;
std::map<std::string, MediaJobStep>& step_table() {
  static std::map<std::string, MediaJobStep> steps;
  return steps;
}

// Members set here replace those of the same name in the request, so a caller cannot choose the id
// or the starting status. The owner is not set: callers add it before saving, as running() would
// not count the job without it.
Json new_job(Json request) {
  request["id"] = "media-job-" + store::new_uuid();
  request["kind"] = kJobKind;
  request["status"] = "working";
  request["progress"] = 0;
  request["createdAt"] = store::unix_now_secs();
  return request;
}

// The copies a failed or cancelled job made: they would only fill the library.
void remove_outputs(const health::WorkspaceServices& services, const std::vector<Json>& outputs) {
  for (const Json& output : outputs) (void)remove_media_copy(services, json_text(output, "id"));
}

// The final record after the step, written unless the user deleted the job.
void finish_job(const health::WorkspaceServices& services, Json job, const MediaJobControl& control,
                const Result<void>& done) {
  if (done) {
    job["status"] = "ready";
    job["progress"] = 100;
    job["outputs"] = control.outputs;
  } else {
    // The flag decides between the two endings: a step that fails after media_job_must_stop raised
    // it is recorded as cancelled, whatever its error says.
    job["status"] = control.cancel->load() ? "cancelled" : "failed";
    job["error"] = done.error().message;
  }
  const std::string id = json_text(job, "id");
  bool deleted = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(250ms);
    auto guard = store::lock_workspace(services.store);
    if (!guard) continue;
    auto stored = store::read_entity(guard->store(), store::EntityKind::attachments, id);
    if (!stored) continue;
    if (!*stored) {
      // Deleted meanwhile: the user's deletion stands, and nothing of the job stays.
      deleted = true;
      break;
    }
    // The stored record is read again because a cancel may have been written after the step's last
    // check. It wins even over a finished step: the job turns from ready to cancelled, loses
    // `outputs`, and its copies are removed below.
    if (json_true(**stored, "cancelRequested")) {
      job["status"] = "cancelled";
      job["error"] = kCancelled;
      job.erase("outputs");
      job["cancelRequested"] = true;
    }
    if (store::write_entity(guard->store(), store::EntityKind::attachments, job)) break;
  }
  if (deleted || json_text(job, "status") != "ready") remove_outputs(services, control.outputs);
}

// The lambda gathers each early return into `done`, so a cancelled, failed or finished step goes
// through finish_job. The registry entry goes last, so the job keeps its place in this process's
// count until its outcome has been dealt with.
void run_media_job_worker(health::WorkspaceServices services, Json job, CancelFlag cancel) {
  MediaJobControl control{cancel, {}, 1};
  Result<void> done = [&]() -> Result<void> {
    if (media_job_must_stop(services, job, cancel)) return fail(std::string(kCancelled));
    MediaJobStep step;
    {
      // The step is copied out under the mutex and called after its release; a long step would
      // otherwise block other lookups and set_media_job_step.
      std::lock_guard lock(g_steps_mutex);
      auto found = step_table().find(media_job_step_name(job));
      if (found != step_table().end()) step = found->second;
    }
    if (!step) return prepare_media_job_outputs(services, job, control);
    return step(services, job, control);
  }();
  finish_job(services, job, control, done);
  media_job_registry().erase(json_text(job, "id"));
}

}  // namespace

std::optional<uint64_t> process_start_ticks(int64_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The second field is the program's name in brackets and may itself hold spaces or `)`, so
  // counting starts behind the last `)`. For `42 (a) b) S 1 ...` the first word read there is `S`,
  // which is field 3.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Index 3 is the first word after the name, so the twentieth word read is field 22. A line that
  // ends sooner gives nothing.
  for (int index = 3; index <= 22 && fields >> field; ++index)
    if (index == 22) {
      try {
        return std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  return std::nullopt;
}

bool owner_alive(const Json& record) {
  const Json* pid = json_member(record, "ownerPid");
  if (pid == nullptr || !pid->is_number_integer() || pid->get<int64_t>() <= 0) return false;
  const int64_t id = pid->get<int64_t>();
  // Signal 0 sends nothing and only asks whether the process exists. EPERM means that it does but
  // may not be signalled, so it does not count as gone.
  if (::kill(static_cast<pid_t>(id), 0) != 0 && errno != EPERM) return false;
  auto started = json_whole(record, "ownerStarted");
  return started && process_start_ticks(id) == *started;
}

size_t MediaJobRegistry::size() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

CancelFlag MediaJobRegistry::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  return it == jobs_.end() ? nullptr : it->second;
}

// The count and the insertion share one lock, so two threads cannot both take the last place. With
// a limit of 2 and one job in, the next add succeeds and the one after it fails.
bool MediaJobRegistry::add(const std::string& id, CancelFlag flag, size_t limit) {
  std::lock_guard lock(mutex_);
  if (jobs_.size() >= limit) return false;
  jobs_[id] = std::move(flag);
  return true;
}

void MediaJobRegistry::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  jobs_.erase(id);
}

MediaJobRegistry& media_job_registry() {
  static MediaJobRegistry registry;
  return registry;
}

// Looks at the shape alone and needs no store, so both ways of starting a job run it first.
// `projectId` is not looked at here; check_existing_project refuses an empty or unknown one
// afterwards.
Result<void> check_job_request(const Json& request) {
  if (!request.is_object()) return fail("Invalid media job");
  const Json& sources = json_member_or_null(request, "sources");
  if (!sources.is_array() || sources.empty() || sources.size() > kMaxJobSources ||
      !std::all_of(sources.begin(), sources.end(), [](const Json& s) { return s.is_string() && !s.empty(); })) {
    return fail("Choose one to twelve sources");
  }
  const Json& formats = json_member_or_null(request, "formats");
  if (!formats.is_array() || formats.empty() || formats.size() > kMaxFormats) return fail("Choose one to three formats");
  for (const Json& format : formats)
    if (!format.is_string() ||
        std::find(std::begin(kFormats), std::end(kFormats), format.get<std::string>()) == std::end(kFormats))
      return fail("Unknown media format");
  if (const Json* options = json_member(request, "options"); options != nullptr && !options->is_object())
    return fail("Media options must be an object");
  return {};
}

Result<void> save_new_media_job(store::WorkspaceStore& store, const Json& job) {
  return in_media_savepoint(store, [&]() -> Result<void> {
    VELMAR_TRY(records, store::list_entities(store, store::EntityKind::attachments));
    // The count and the insert share one savepoint, so another process cannot add a job between
    // them. With two running records 2 >= 2 refuses; with one, the new job becomes the second.
    // Queued jobs count as well, since they are stored as working with the live host as owner.
    if (static_cast<size_t>(std::count_if(records->begin(), records->end(), running)) >= kMaxRunningJobs)
      return fail(std::string(kTwoJobs));
    return store::write_entity(store, store::EntityKind::attachments, job);
  });
}

Result<Json> start_media_job_in_window(const health::WorkspaceServices& services, Json request) {
  VELMAR_TRY_VOID(check_job_request(request));
  // These members steer jobs of a run. Left in, `runId` would make media_job_must_stop demand a
  // matching task, `cancelRequested` would end the job at its first check, and the host members
  // could let the watcher claim it and start it a second time.
  request.erase("runId");
  request.erase("hostNonce");
  request.erase("awaitingHost");
  request.erase("cancelRequested");
  Json job;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(check_existing_project(guard->store(), json_text(request, "projectId")));
    // The window's jobs read only copies of the project they fill.
    for (const Json& source : request["sources"]) {
      VELMAR_TRY(asset, store::read_entity(guard->store(), store::EntityKind::attachments, source.get<std::string>()));
      if (!*asset || json_text(**asset, "kind") != kAssetKind ||
          json_text(**asset, "projectId") != json_text(request, "projectId"))
        return fail("Choose media of this project");
    }
    job = new_job(std::move(request));
    job.update(own_owner());
  }
  const std::string id = job["id"].get<std::string>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The place is taken before the record is saved, so the flag is there from the moment the job
  // can be seen in the store. The limit is checked twice: here for this process, in
  // save_new_media_job for the whole workspace.
  if (!media_job_registry().add(id, cancel, kMaxRunningJobs)) return fail(std::string(kTwoJobs));
  auto saved = [&]() -> Result<void> {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    return save_new_media_job(guard->store(), job);
  }();
  // Without this the unsaved job would keep its place, and two such failures would block new
  // window jobs until the process ends.
  if (!saved) {
    media_job_registry().erase(id);
    return std::unexpected(saved.error());
  }
  spawn_media_job_worker(services, job, cancel);
  return job;
}

Result<Json> queue_media_job_for_host(const health::WorkspaceServices& services, Json request) {
  VELMAR_TRY_VOID(check_job_request(request));
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY_VOID(check_existing_project(guard->store(), json_text(request, "projectId")));
  VELMAR_TRY(host, store::read_entity(guard->store(), store::EntityKind::attachments, kHostId));
  if (!*host || !owner_alive(**host)) return fail(std::string(kNoHost));
  Json job = new_job(std::move(request));
  job["phase"] = "queued";
  // The host, not the calling process, is named as owner, so the job does not read as interrupted
  // when the caller ends while it waits. The nonce limits the claim to this one host.
  job["ownerPid"] = json_member_or_null(**host, "ownerPid");
  job["ownerStarted"] = json_member_or_null(**host, "ownerStarted");
  job["hostNonce"] = json_member_or_null(**host, "nonce");
  job["awaitingHost"] = true;
  VELMAR_TRY_VOID(save_new_media_job(guard->store(), job));
  return job;
}

Result<Json> read_media_job(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments, id));
  if (!*record || !is_job(**record)) return fail(std::string(kJobNotFound));
  Json job = std::move(**record);
  // Reading can write: the mark is saved, so later reads find a failed job. The status is part of
  // the test because a finished job may well outlive its owner.
  if (json_text(job, "status") == "working" && !owner_alive(job)) {
    job["status"] = "failed";
    job["error"] = kInterrupted;
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, job));
  }
  return job;
}

std::string media_job_step_name(const Json& job) {
  const Json& options = json_member_or_null(job, "options");
  // The order settles options that hold several of these members: with both `collage` and `cover`
  // the name is "collage".
  for (const char* mode : {"carousel", "collage"})
    if (json_member(options, mode) != nullptr) return mode;
  if (json_member(options, "cover") != nullptr) return "cover";
  return "media";
}

void set_media_job_step(const std::string& name, MediaJobStep step) {
  std::lock_guard lock(g_steps_mutex);
  step_table()[name] = std::move(step);
}

Result<void> set_media_job_phase(const health::WorkspaceServices& services, const Json& job, std::string_view phase) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  // The stored record is changed, not the worker's own copy, so that a cancel written meanwhile is
  // kept.
  VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::attachments, json_text(job, "id")));
  if (!*stored) return fail("Media job unavailable");
  (**stored)["phase"] = phase;
  return store::write_entity(guard->store(), store::EntityKind::attachments, **stored);
}

Result<Json> add_media_job_output(const health::WorkspaceServices& services, const Json& job,
                                  MediaJobControl& control, const std::filesystem::path& file, const Json& fields) {
  const Json& run = json_member_or_null(job, "runId");
  VELMAR_TRY(made, copy_media_into_library(services, json_text(job, "projectId"), file,
                                           run.is_string() ? std::optional<std::string>(run.get<std::string>())
                                                           : std::nullopt));
  Json output = std::move(*made);
  output["mediaJobId"] = json_member_or_null(job, "id");
  output["sources"] = json_member_or_null(job, "sources");
  // Listed before the steps that can still fail, so that finish_job can remove the copy if one of
  // them does.
  control.outputs.push_back(output);
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  bool all_chat = true;
  for (const Json& source : json_member_or_null(job, "sources")) {
    auto record = store::read_entity(guard->store(), store::EntityKind::attachments,
                                     source.is_string() ? source.get<std::string>() : std::string());
    if (!record || !*record || !json_true(**record, "chatMedia")) all_chat = false;
  }
  if (all_chat) output["chatMedia"] = true;
  if (fields.is_object()) output.update(fields);
  control.outputs.back() = output;
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, output));
  VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::attachments, json_text(job, "id")));
  if (*stored) {
    (**stored)["progress"] = control.outputs.size() * 100 / std::max<size_t>(control.planned, 1);
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, **stored));
  }
  return output;
}

bool media_job_must_stop(const health::WorkspaceServices& services, const Json& job, const CancelFlag& cancel) {
  // Raising the flag makes later checks of it see the stop, and makes finish_job record a
  // cancellation instead of a failure.
  auto stop = [&] {
    cancel->store(true);
    return true;
  };
  auto guard = store::lock_workspace(services.store);
  if (!guard) return stop();
  auto stored = store::read_entity(guard->store(), store::EntityKind::attachments, json_text(job, "id"));
  if (!stored || !*stored || json_true(**stored, "cancelRequested")) return stop();
  // Window jobs had `runId` erased and skip this part. For a run's job the task must still exist,
  // have one of three statuses, name the project and grant each source. All of this is read anew
  // on each call, so a withdrawn grant takes effect at the next check.
  if (const std::string* run_id = json_string(job, "runId")) {
    auto task = store::read_entity(guard->store(), store::EntityKind::tasks, *run_id);
    if (!task || !*task) return stop();
    const std::string status = json_text(**task, "status");
    if (status != "complete" && status != "completed" && status != "running") return stop();
    auto projects = media_projects_of_request(**task);
    if (std::find(projects.begin(), projects.end(), json_text(job, "projectId")) == projects.end()) return stop();
    for (const Json& source : json_member_or_null(job, "sources")) {
      auto asset = store::read_entity(guard->store(), store::EntityKind::attachments,
                                      source.is_string() ? source.get<std::string>() : std::string());
      if (!asset || !*asset || !is_media_asset_granted(guard->store(), **task, **asset)) return stop();
    }
  }
  return cancel->load();
}

void spawn_media_job_worker(const health::WorkspaceServices& services, Json job, CancelFlag cancel) {
  // The thread is detached and may outlive the caller, so it holds its own copies of the services
  // and the job and shares the cancel flag.
  health::WorkspaceServices copy = services;
  auto started = start_detached_thread("media job", [copy, job = std::move(job), cancel]() mutable {
    run_media_job_worker(std::move(copy), std::move(job), std::move(cancel));
  });
  if (!started) std::abort();  // failed to spawn thread
}

Result<std::shared_ptr<MediaHost>> MediaHost::start(const health::WorkspaceServices& services,
                                                    std::function<void(const std::string&)> report) {
  std::shared_ptr<MediaHost> host(new MediaHost());
  host->services_ = services;
  host->nonce_ = store::new_uuid();
  host->report_ = std::move(report);
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    Json record = own_owner();
    record["id"] = kHostId;
    record["kind"] = "promotion-media-host";
    record["nonce"] = host->nonce_;
    // Writing over the one host record retires an earlier host: its next scan that sees the change
    // finds a foreign nonce and ends its watcher.
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, record));
    // What an earlier life of the window left working is over.
    VELMAR_TRY(records, store::list_entities(guard->store(), store::EntityKind::attachments));
    for (const Json& record : *records)
      if (is_job(record) && json_text(record, "status") == "working" && !owner_alive(record))
        (void)read_media_job(guard->store(), json_text(record, "id"));
  }
  // Started last, so that an early return above leaves no thread to join. The raw pointer holds
  // because the destructor calls stop(), which joins the watcher before the members go.
  host->thread_ = std::thread([raw = host.get()] { raw->watch(); });
  return host;
}

MediaHost::~MediaHost() { stop(); }

void MediaHost::stop() {
  {
    // Set under the mutex, so the watcher cannot test the flag, miss the change and then sleep
    // through the notification. Job workers already running are not touched by stop().
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string MediaHost::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

Result<bool> MediaHost::scan(int64_t& version, int64_t& changes, bool first) {
  VELMAR_TRY(guard, store::lock_workspace(services_.store));
  store::WorkspaceStore& store = guard->store();
  const int64_t now_version = store::read_pragma_integer(store, "data_version");
  const int64_t now_changes = store.connection.total_changes();
  // `data_version` moves when another connection commits and total_changes when this one writes;
  // with both unchanged, the records need no reading.
  if (!first && now_version == version && now_changes == changes) return true;
  version = now_version;
  changes = now_changes;
  VELMAR_TRY(host, store::read_entity(store, store::EntityKind::attachments, kHostId));
  if (!*host || json_text(**host, "nonce") != nonce_) return false;  // another process is the host now
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::attachments));
  for (Json& record : *records) {
    if (!is_job(record) || json_text(record, "status") != "working" || !json_true(record, "awaitingHost") ||
        json_text(record, "hostNonce") != nonce_) {
      continue;
    }
    record["awaitingHost"] = false;
    record["phase"] = "preparing";
    record["progress"] = 1;
    // The claim is stored before the worker starts, so the next pass finds `awaitingHost` false
    // and does not start the job again.
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, record));
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    media_job_registry().add(json_text(record, "id"), cancel);
    spawn_media_job_worker(services_, record, cancel);
  }
  // Takes in the claims just written; otherwise the next pass would see its own writes as news and
  // list the records again.
  changes = store.connection.total_changes();
  return true;
}

void MediaHost::watch() {
  int64_t version = 0;
  int64_t changes = 0;
  bool first = true;
  auto backoff = 1s;
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    auto scanned = scan(version, changes, first);
    lock.lock();
    if (scanned && !*scanned) break;
    std::chrono::milliseconds pause = 750ms;
    if (!scanned) {
      // A failed pass never ends the watcher: it is told and tried again.
      problem_ = scanned.error().message;
      // report_ runs with mutex_ held, so it must not call back into stop() or problem().
      if (report_) report_("Media host watcher failed: " + problem_ + "; trying again");
      pause = backoff;
      // The pauses after failures in a row are 1, 2, 4, 8, 16 and then 30 seconds; one good pass
      // sets them back to 1.
      backoff = std::min(backoff * 2, std::chrono::seconds(30));
      // scan() may have stored the new counters before it failed, so without this the next pass
      // could see no change and leave waiting jobs unclaimed.
      first = true;
    } else {
      if (!problem_.empty() && report_) report_("Media host watcher running again");
      problem_.clear();
      backoff = 1s;
      first = false;
    }
    wake_.wait_for(lock, pause, [&] { return stopping_; });
  }
}

}  // namespace velmar::media
