#pragma once
// Backups of the backups folder as the window sees them: the listing, the
// previewed validation bound to the file's bytes by a token, the restore
// into the running workspace and the fixes that keep restored work from
// resuming by itself; and the recovery copy of the newest sound backup.
#include <filesystem>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::health {

// Accounts to be checked again, unfinished work interrupted, posts back to
// drafts, channels / phone access / bindings / connections / schedules
// off; staged rows dropped and the full-text index rebuilt.
Result<void> apply_restored_records(store::WorkspaceStore& store);

// [{filename, bytes, createdAt}] of root/backups, newest first, at most 100.
Result<nlohmann::json> list_backups(store::WorkspaceStore& store);
Result<std::filesystem::path> resolve_backup_path(store::WorkspaceStore& store, std::string_view name);

// {bytes, counts, filename, schema, token}; reads only.
Result<nlohmann::json> validate_backup(const std::filesystem::path& path, std::string_view filename);

// The remembered preview when it still matches the file, else the resolved
// path for a full validation.
Result<std::variant<nlohmann::json, std::filesystem::path>> preview_backup(store::WorkspaceStore& store,
                                                                           std::string_view name);
void remember_restore_preview(store::WorkspaceStore& store, const std::filesystem::path& path,
                              const nlohmann::json& preview);

// The whole restore; the caller holds the workspace lock and the task
// manager with no work registered. {restored, filename, safetyBackup, at,
// connectionsNeedCheck, preferencesRestored, preferencesFailed}.
Result<nlohmann::json> restore_backup(store::WorkspaceStore& store, std::string_view name, std::string_view token);

// The restoreLatest action: prepares workspace.repaired.sqlite3 and its
// manifest from the newest verified backup. {filename, ready}.
Result<nlohmann::json> prepare_latest_recovery(const std::filesystem::path& root, bool workspace_running);

}  // namespace velmar::health
