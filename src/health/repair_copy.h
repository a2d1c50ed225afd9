#pragma once
// The repair copy: rebuilds a damaged workspace.sqlite3 into the standalone
// workspace.repaired.sqlite3 (tables read by full scans, never through an
// index; rows the primary-key indexes place elsewhere moved; rows only an
// index still lists taken from the newest healthy backup), checks it and
// writes the repair manifest. The source is never written; the start-up
// gate puts the copy in place at the next start.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/backup_archive.h"

namespace velmar::health {

// {tables [{table, rows, fromBackup}], moved, dropped, fromBackup, healthyBackup}.
Result<nlohmann::json> build_repair_copy(const std::filesystem::path& root);

// The newest backup of root/backups that opens and verifies.
std::optional<OpenedBackup> open_healthy_backup(const std::filesystem::path& root);

// First row of "PRAGMA integrity_check".
Result<std::string> read_integrity_check(store::Connection& connection);

}  // namespace velmar::health
