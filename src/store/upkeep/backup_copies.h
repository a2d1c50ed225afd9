#pragma once
// Verified full copies of `workspace.sqlite3` in `<root>/backups`, written
// by SQLite's online backup from the shared connection, a few pages at a
// step, while the caller holds the workspace lock (a caller may hand it over
// between steps): safety copies before risky operations (the three newest
// are kept, plus a protected one) and manual copies (never deleted here).
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "store/sqlite.h"
#include "store/workspace_store.h"

namespace velmar::store {

inline constexpr size_t kSafetyCopiesKept = 3;
inline constexpr std::string_view kSafetyCopyUnchecked = "The safety copy could not be checked; nothing was changed";

// A new safety copy `workspace-<seconds>-<uuid>.sqlite3`, then rotation:
// the newest three unprotected copies stay, as does `protected_path` (the
// backup a restore is about to read). The copy's path. The pages are copied
// a few at a time, with `between` run after each step.
Result<std::string> backup_workspace_snapshot(WorkspaceStore& store,
                                              const std::optional<std::filesystem::path>& protected_path = {},
                                              const BetweenBatches& between = {});
// A new manual copy `workspace-manual-<seconds>-<uuid>.sqlite3`; its path.
Result<std::string> backup_workspace_manually(WorkspaceStore& store);

// Passes only when `PRAGMA integrity_check` answers "ok" and every workspace
// table is present as a table. "Backup integrity check failed", "Backup
// schema is incomplete", "Cannot verify backup".
Result<void> verify_workspace_copy(Connection& copy);
// Opens the copy read-only and verifies it; on failure deletes it and
// answers kSafetyCopyUnchecked.
Result<void> check_safety_copy(const std::filesystem::path& path);

}  // namespace velmar::store
