#pragma once
// The window's two update commands around the updater: the update kept
// pending between a check and an install, the gate that refuses to install
// while work is active, and the safety copy of the workspace taken first.
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/update/updater.h"
#include "base/error.h"
#include "health/workspace_services.h"
#include "platform/gtk/framework.h"

namespace velmar::app::update {

using Json = nlohmann::json;

inline constexpr std::string_view kUpdatesNotAvailable = "Updates are not available";
inline constexpr std::string_view kCouldNotCheck = "Could not check for updates";
inline constexpr std::string_view kUpdatesBusy = "Updates are busy";
inline constexpr std::string_view kCheckFirst = "Check for updates first";
inline constexpr std::string_view kActiveWork = "Finish active agents, imports and team runs before updating.";
inline constexpr std::string_view kDownloadFailed = "The update could not be downloaded or its signature is not valid";
inline constexpr std::string_view kInstallFailed = "The update could not be installed";
inline constexpr std::string_view kUpdateStopped = "The update download was stopped";

// How far the running download of an update has come, for the window:
// {active, received, total, bytesPerSecond}; total is 0 while unknown.
Json update_download_progress();
// Stops the running download: {cancelled}, false when none runs.
Json stop_update_download();

// The last successful check's result, for the whole process. A holder that
// fails while holding the lock poisons it for good.
class PendingUpdateSlot {
 public:
  Result<std::optional<UpdateDescription>> read();
  Result<void> replace(std::optional<UpdateDescription> update);
  void poison_for_tests();
  void clear_for_tests();

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<UpdateDescription> update_;
};

PendingUpdateSlot& pending_update_slot();

// The updater of the plug-in's state registered at start-up.
Result<Updater> build_updater(gtk::AppHandle& app);

// True when one settings payload is a team run in status "running".
bool has_running_team_run(const std::vector<Json>& settings);

// null, or {version, notes, notesByLanguage}.
Result<Json> update_check(gtk::AppHandle& app);
// Answers only when it fails: on success the new version replaces this process.
Result<Json> update_install(gtk::AppHandle& app, health::WorkspaceServices& services);

}  // namespace velmar::app::update
