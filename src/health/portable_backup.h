#pragma once
// Portable backups carry a workspace to another computer: export re-seals
// every sealed value under a key derived from the user's password
// (Argon2id) into a single-entry archive; import opens them with the
// password, re-seals them under this computer's key and stores the result
// as a backup in backups/, ready for the restore preview. The live
// workspace is never touched by either.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::health {

// What the work is doing: unpacking an imported file (counted in bytes),
// carrying the sealed values over (counted in values), compressing an
// export into its file (counted in bytes), copying a database (the
// workspace for an export, the finished import into the backups; counted in
// pages), compacting the copy and checking the stored import (of a size
// SQLite does not tell: total 0, done counts the reports).
enum class PortableStage { unpacking, records, compressing, copying, compacting, checking };
// Told how far the current stage came of how far it goes, as the work
// moves; false stops it: nothing is written and the worker fails with
// kPortableStopped.
using PortableProgress = std::function<bool(uint64_t done, uint64_t total, PortableStage stage)>;
inline constexpr std::string_view kPortableStopped = "The backup was stopped";

// action "export" {password, path: folder} -> {path}; "import" {password,
// path: file} -> {backup}; anything else "Unknown action".
Result<nlohmann::json> portable_backup_worker(const WorkspaceServices& services, std::string_view action,
                                              const std::string& path, const std::string& password,
                                              std::string_view app_version, const PortableProgress& progress = {});

// The 32-byte key a password and 16-byte salt give a portable backup.
Result<std::array<unsigned char, 32>> portable_password_key(const std::string& password, const std::string& salt);

// "YYYY-MM-DD" of the UTC day.
std::string portable_backup_date(uint64_t unix_seconds);

}  // namespace velmar::health
