/*
 * Carries out the window's update requests: check, install, and watching or stopping a download. A
 * check leaves its result in a process-wide slot, and an install starts from that slot, checking
 * afresh when it is empty. The install passes the activity gate twice, once before the download
 * without keeping the locks and once after it, then holding them through backup, replacement and
 * restart. Progress and stop requests share one job object with the download, so they need neither
 * the slot nor the gate.
 */
#include "app/update/update_commands.h"

#include <cstdio>
#include <cstdlib>

#include "app/window/application_config.h"
#include "base/stop_switches.h"
#include "requests/services.h"
#include "store/entities.h"
#include "store/upkeep/backup_copies.h"
#include "store/workspace_lock.h"
#include "requests/task_records.h"

namespace velmar::app::update {
namespace {

// The one download of an update at a time (installs hold the pending slot's
// check and run one after the other), as the window asks about it.
WatchedJob& download_job() {
  static WatchedJob job;
  return job;
}

// The fixed sentence comes first and the cause after a colon, as in "Could not check for updates:
// the update information is too large".
std::unexpected<Error> with_reason(std::string_view reply, const Error& error) {
  return fail(std::string(reply) + ": " + error.message);
}

// A record that is not an object, or has no string status, counts as inactive and does not block
// an update.
bool active_task(const Json& task) {
  if (!task.is_object()) return false;
  auto status = task.find("status");
  if (status == task.end() || !status->is_string()) return false;
  // A task waiting for the user's approval runs nothing yet, so it does not hold the update back.
  const auto& text = status->get_ref<const std::string&>();
  return requests::is_active_status(text) && text != requests::task_status::kWaitingApproval;
}

// Both locks of the activity gate, taken in this order and released in the
// other (members are destroyed last-first).
struct GateLocks {
  store::WorkspaceGuard workspace;
  requests::TaskManager::Guard tasks;
};

// Reads the task manager's entries, the stored tasks and the stored settings under both locks, and
// hands those locks to the caller with the answer. Any early return releases whatever was already
// taken.
Result<GateLocks> pass_activity_gate(gtk::AppHandle& app, health::WorkspaceServices& services) {
  VELMAR_TRY(workspace, store::lock_workspace(services.store));
  auto requests = app.state().try_get<requests::RequestServices>();
  if (!requests || !requests->tasks) return fail(std::string(requests::kTaskManagerUnavailable));
  VELMAR_TRY(tasks, requests->tasks->lock());
  GateLocks locks{std::move(*workspace), std::move(*tasks)};
  if (!locks.tasks.entries().empty()) return fail(std::string(kActiveWork));
  VELMAR_TRY(task_records, store::list_entities(locks.workspace.store(), "tasks"));
  // An empty entry list is not enough: a stored record whose status is still active refuses the
  // update too.
  for (const Json& task : *task_records) {
    if (active_task(task)) return fail(std::string(kActiveWork));
  }
  VELMAR_TRY(settings, store::list_entities(locks.workspace.store(), "settings"));
  if (has_running_team_run(*settings)) return fail(std::string(kActiveWork));
  return locks;
}

}  // namespace

// Hands out a copy and leaves the slot filled, so an install that fails later can be tried again
// without a new check.
Result<std::optional<UpdateDescription>> PendingUpdateSlot::read() {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(std::string(kUpdatesBusy));
  try {
    return update_;
  } catch (...) {
    poisoned_ = true;
    return fail(std::string(kUpdatesBusy));
  }
}

// An empty optional is a valid value here: it clears an update found by an earlier check.
Result<void> PendingUpdateSlot::replace(std::optional<UpdateDescription> update) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return fail(std::string(kUpdatesBusy));
  update_ = std::move(update);
  return {};
}

void PendingUpdateSlot::poison_for_tests() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

void PendingUpdateSlot::clear_for_tests() {
  std::lock_guard lock(mutex_);
  poisoned_ = false;
  update_.reset();
}

PendingUpdateSlot& pending_update_slot() {
  static PendingUpdateSlot slot;
  return slot;
}

// Builds a new updater on each call. Settings that were never registered are a programming error
// and end the process, while unusable settings come back as an ordinary error.
Result<Updater> build_updater(gtk::AppHandle& app) {
  auto settings = app.state().try_get<gtk::UpdaterSettings>();
  if (!settings) {
    std::fputs("Velmar stopped: the updater was used before its plug-in was registered\n", stderr);
    std::abort();
  }
  auto updater = make_updater(*settings, window::kVersion);
  if (!updater) return with_reason(kUpdatesNotAvailable, updater.error());
  return updater;
}

bool has_running_team_run(const std::vector<Json>& settings) {
  for (const Json& payload : settings) {
    if (!payload.is_object()) continue;
    auto kind = payload.find("kind");
    auto status = payload.find("status");
    if (kind != payload.end() && *kind == "team-run" && status != payload.end() && *status == "running") return true;
  }
  return false;
}

// The window gets null alike for no newer version, no packages at all and none for this platform;
// each also empties the slot. A check that fails returns earlier and leaves the slot as it was.
Result<Json> update_check(gtk::AppHandle& app) {
  VELMAR_TRY(updater, build_updater(app));
  auto outcome = updater->check();
  if (!outcome) return with_reason(kCouldNotCheck, outcome.error());
  std::optional<UpdateDescription> found;
  if (outcome->kind == CheckOutcome::Kind::update) found = outcome->update;
  // The reply has to be built before the next line moves the description away.
  Json reply = found ? available_update(*found) : Json(nullptr);
  VELMAR_TRY_VOID(pending_update_slot().replace(std::move(found)));
  return reply;
}

Result<Json> update_install(gtk::AppHandle& app, health::WorkspaceServices& services) {
  {
    // The inner block drops both locks at its end, so the workspace is not held during a long
    // download. This first pass only refuses early, before anything is fetched.
    VELMAR_TRY(gate, pass_activity_gate(app, services));
  }
  VELMAR_TRY(pending, pending_update_slot().read());
  std::optional<UpdateDescription> update = std::move(*pending);

  VELMAR_TRY(updater, build_updater(app));
  if (!update) {
    auto outcome = updater->check();
    if (!outcome) return with_reason(kCouldNotCheck, outcome.error());
    if (outcome->kind == CheckOutcome::Kind::no_platforms || outcome->kind == CheckOutcome::Kind::no_package_for_target) {
      return with_reason(kCouldNotCheck, Error{"the update information lists no package for " + platform_target()});
    }
    std::optional<UpdateDescription> found;
    if (outcome->kind == CheckOutcome::Kind::update) found = outcome->update;
    VELMAR_TRY_VOID(pending_update_slot().replace(found));
    if (!found) return fail(std::string(kCheckFirst));
    update = std::move(found);
  }

  // The lambda ties the watched run to the download alone: the run object is gone before the
  // package is verified.
  Result<std::string> package = [&] {
    const WatchedJob::Run watched(download_job());
    return updater->download(*update, [&](size_t received, size_t total) { return watched.report(received, total); });
  }();
  // A stop by the user is told from a failure by its message text, so kDownloadStopped must reach
  // this point unchanged.
  if (!package && package.error().message == kDownloadStopped) return fail(std::string(kUpdateStopped));
  if (!package) return with_reason(kDownloadFailed, package.error());
  if (auto verified = updater->verify(*update, *package); !verified) return with_reason(kDownloadFailed, verified.error());

  // Work may have begun while the download ran without locks, so the gate is passed again and now
  // held until the function ends.
  VELMAR_TRY(gate, pass_activity_gate(app, services));
  // A failed backup ends the install before the program file is touched.
  VELMAR_TRY(copy, store::backup_workspace_snapshot(gate->workspace.store()));
  if (auto installed = updater->install(*update, *package); !installed) {
    return with_reason(kInstallFailed, installed.error());
  }
  // A restart that works never returns, so reaching the next line already means there is an error
  // to read.
  auto restarted = updater->restart();
  return with_reason(kInstallFailed, restarted.error());
}

Json update_download_progress() {
  const WatchedJob::Snapshot now = download_job().snapshot();
  // The first 0.2 seconds report 0, which avoids dividing by a tiny time. After that it is the
  // average since the start: 3,000,000 bytes in 1.5 seconds give 2,000,000.
  const double speed = now.active && now.seconds > 0.2 ? static_cast<double>(now.done) / now.seconds : 0.0;
  return Json{{"active", now.active},
              {"received", now.done},
              {"total", now.total},
              {"bytesPerSecond", static_cast<uint64_t>(speed)}};
}

Json stop_update_download() { return Json{{"cancelled", download_job().stop()}}; }

}  // namespace velmar::app::update
