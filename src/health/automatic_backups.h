#pragma once
// Automatic backups: one detached thread that wakes every minute, reads the
// "automatic-backups" settings and, when the newest automatic backup is old
// enough, publishes a verified `workspace-auto-<secs>-<uuid>.zip` and prunes
// the oldest beyond the number to keep. Its status is read by the window.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::health {

inline constexpr std::string_view kBackupSettingsId = "automatic-backups";

struct BackupSettings {
  bool enabled = true;
  uint32_t interval_hours = 12;
  uint32_t keep = 6;
};
nlohmann::json to_json(const BackupSettings& settings);
// A stored record or payload {enabled, intervalHours, keep} (or the array of
// those three); null gives the defaults. "Invalid backup settings",
// "Choose 1–168 hours and 1–100 copies".
Result<BackupSettings> parse_backup_settings(const nlohmann::json& value);

// The last pass's status, or {"status": "waiting"} before the first one.
nlohmann::json automatic_backup_status();

struct ListedBackup {
  int64_t modified = 0;
  std::filesystem::path path;
};
// Regular files "workspace-auto-*.zip" of the folder, newest first (equal
// times: greater path first). An unreadable folder gives an empty list.
std::vector<ListedBackup> list_automatic_backups(const std::filesystem::path& folder);

struct BackupPass {
  nlohmann::json status;
  bool failed = false;
};
// One pass at the given time (whole seconds); updates the status slot.
BackupPass run_automatic_backup_pass(const WorkspaceServices& services, uint64_t now);

// The pause after a pass for a count of consecutive failures (seconds).
uint32_t backup_pause_seconds(uint32_t failures);

// Starts the detached thread (2 MiB stack) with a clone of the handle.
void start_automatic_backups(const WorkspaceServices& services);

}  // namespace velmar::health
