#include "store/upkeep/stale_sweep.h"
#include "base/text.h"
#include "base/threads.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <thread>

#include "platform/program_policy.h"
#include "store/entities.h"
#include "store/record_deletion.h"
#include "store/upkeep/browser_profiles.h"

namespace velmar::store {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 8> kRunTempFolders = {
    "tool-approvals", "agent-requests", "skill-runs", "gemini-run-homes", "run-settings", "attachments/mobile",
    "attachments/staging", "run-network"};
constexpr std::array<std::string_view, 2> kPolicyFolders = {"work-programs", "media-policies"};
constexpr std::array<std::string_view, 2> kBrowserDataFolders = {"browser-pane/browser", "browser"};
constexpr std::array<std::string_view, 2> kTaskRunFolders = {"acp-runs", "run-brokers"};
constexpr std::string_view kRepairedCopy = "workspace.repaired.sqlite3";

void sweep_run_temp_folders(const fs::path& root, WallClock::time_point now) {
  for (std::string_view folder : kRunTempFolders) {
    if (!is_real_subfolder(root, folder)) continue;  // a link leads outside the workspace
    for (const auto& entry : list_folder(root / folder))
      if (older_than(path_age(entry, now), kRunTempAgeLimit)) (void)remove_path_tree(entry);
  }
}

void sweep_damaged_databases(const fs::path& root, WallClock::time_point now) {
  if (!is_real_subfolder(root, "backups")) return;
  auto copies = list_damaged_database_folders(root / "backups", now);
  sort_damaged_copies(copies);
  for (size_t i = kDamagedCopiesKept; i < copies.size(); ++i)
    if (copies[i].first > kDamagedCopyAgeLimit) (void)remove_path_tree(copies[i].second);
}

void sweep_repair_leftovers(const fs::path& root, WallClock::time_point now) {
  auto paths = list_stale_repair_manifests(root);
  struct stat st {};
  if (::lstat((root / "workspace.repair-ready").c_str(), &st) != 0) {
    for (std::string_view suffix : {"", "-wal", "-shm"}) paths.push_back(root / (std::string(kRepairedCopy) + std::string(suffix)));
  }
  for (const auto& path : paths) {
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (older_than(path_age(path, now), kRepairLeftoverAgeLimit)) (void)remove_path_tree(path);
  }
}

void sweep_program_policies(const fs::path& root, WallClock::time_point now) {
  auto real_root = platform::canonical_program_path(root);
  if (!real_root) return;
  for (std::string_view name : kPolicyFolders) {
    const fs::path folder = root / name;
    auto real_folder = platform::canonical_program_path(folder);
    if (!real_folder || real_folder->parent_path() != *real_root) continue;
    for (const auto& entry : list_folder(folder)) {
      auto real_entry = platform::canonical_program_path(entry);
      if (!real_entry || real_entry->parent_path() != *real_folder) continue;
      struct stat st {};
      if (::lstat(entry.c_str(), &st) != 0) continue;
      const auto modified = WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
      if (modified > now || now - modified <= kRunTempAgeLimit) continue;
      platform::retire_abandoned_program_policy(entry);
    }
  }
}

bool is_profile_name(std::string_view name) { return is_plain_id(name, SIZE_MAX); }

// Browser data of an agent created after start-up, or of a browser that is
// still running, is kept: only stale, idle profiles of unknown agents go.
void sweep_browser_data(const fs::path& root, const std::vector<std::string>& agent_ids, WallClock::time_point now) {
  for (std::string_view base : kBrowserDataFolders) {
    if (!is_real_subfolder(root, base)) continue;
    for (const auto& entry : list_folder(root / base)) {
      const std::string name = entry.filename().native();
      struct stat st {};
      if (!is_profile_name(name) || ::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (std::find(agent_ids.begin(), agent_ids.end(), name) != agent_ids.end()) continue;
      if (!older_than(path_age(entry, now), kRunTempAgeLimit) || browser_profile_in_use(entry)) continue;
      (void)remove_path_tree(entry);
    }
  }
}

// The real folders of `base` older than the run-temp limit, as (name, path).
std::vector<std::pair<std::string, fs::path>> old_real_folders(const fs::path& root, std::string_view base,
                                                               WallClock::time_point now) {
  std::vector<std::pair<std::string, fs::path>> found;
  if (!is_real_subfolder(root, base)) return found;  // a link leads outside the workspace
  for (const auto& entry : list_folder(root / base)) {
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (older_than(path_age(entry, now), kRunTempAgeLimit)) found.emplace_back(entry.filename().native(), entry);
  }
  return found;
}

// The record of `id`: nothing when it cannot be read (the caller then keeps
// what depends on it).
std::optional<std::optional<nlohmann::json>> read_record(const WorkspaceStoreHandle& records, EntityKind kind,
                                                         const std::string& id) {
  auto guard = lock_workspace(records);
  if (!guard) return std::nullopt;
  auto record = read_entity(guard->store(), kind, id);
  if (!record) return std::nullopt;
  return std::move(*record);
}

// Folders named by a task id: the agent's folder of an ACP run
// (acp-runs/<task>, which outlives the run) and the history broker's socket
// folder (run-brokers/<task>, left behind when Velmar stopped mid-run). Each
// goes once its task has ended or is gone.
void sweep_task_run_folders(const fs::path& root, std::string_view base, const WorkspaceStoreHandle& records,
                            WallClock::time_point now) {
  for (const auto& [name, path] : old_real_folders(root, base, now)) {
    // Shared by every ACP check, and by ACP runs without a usable id.
    if (base == "acp-runs" && (name == "check" || name == "run")) continue;
    auto task = read_record(records, EntityKind::tasks, name);
    if (!task) continue;
    if (*task) {
      const auto status = (**task).find("status");
      if (status == (**task).end() || !status->is_string() || is_pending_task_status(status->get<std::string>()))
        continue;
    }
    (void)remove_path_tree(path);
  }
}

bool is_uuid_text(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

// A team start copies the chat's attachments before it stores its run in
// one transaction; a start stopped in between leaves copies no run names.
void sweep_unstored_team_copies(const fs::path& root, const WorkspaceStoreHandle& records, WallClock::time_point now) {
  constexpr std::string_view kPrefix = "team-run-";
  for (const auto& [name, path] : old_real_folders(root, "attachments", now)) {
    if (!name.starts_with(kPrefix) || !is_uuid_text(std::string_view(name).substr(kPrefix.size()))) continue;
    auto run = read_record(records, EntityKind::settings, "team-run:" + name.substr(kPrefix.size()));
    if (run && !*run) (void)remove_path_tree(path);
  }
}

}  // namespace

void sweep_stale_workspace_files(const fs::path& root, const std::optional<std::vector<std::string>>& agent_ids,
                                 WallClock::time_point now, const WorkspaceStoreHandle& records) {
  sweep_run_temp_folders(root, now);
  sweep_damaged_databases(root, now);
  sweep_repair_leftovers(root, now);
  sweep_program_policies(root, now);
  if (agent_ids) sweep_browser_data(root, *agent_ids, now);
  if (records) {
    for (std::string_view base : kTaskRunFolders) sweep_task_run_folders(root, base, records, now);
    sweep_unstored_team_copies(root, records, now);
  }
}

void spawn_workspace_sweep_thread(fs::path root, std::optional<std::vector<std::string>> agent_ids,
                                  WorkspaceStoreHandle records) {
  // Housekeeping only: without a thread the sweep waits for the next start.
  (void)start_detached_thread("the stale file sweep",
                              [root = std::move(root), ids = std::move(agent_ids), records = std::move(records)] {
                                sweep_stale_workspace_files(root, ids, WallClock::now(), records);
                              });
}

}  // namespace velmar::store
