#pragma once
// Backup archives: a ZIP file holding the single entry "workspace.sqlite3"
// (Deflate, 1980-01-01 00:00, Unix mode 0100644, no ZIP64), and the two
// operations every reader of a backup goes through: open_backup_file (plain
// database or archive, unpacked with a 2 GiB cap) and verify_backup_database.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "store/sqlite.h"

namespace velmar::health {

inline constexpr std::string_view kArchiveEntryName = "workspace.sqlite3";

// Streams the database file into a new single-entry archive at `archive`
// (which must already exist, empty, as the writer's temporary file) and
// syncs it. Messages: create (never used here), entry, read, finish, sync.
struct ArchiveMessages {
  std::string_view entry;   // beginning or copying the entry
  std::string_view read;    // opening the database file
  std::string_view finish;  // central directory and end record
  std::string_view sync;
};
// Told, before the first block and after each, how many bytes of the
// database went through the compressor of how many; false stops the writing
// there and it fails with `messages.entry` (the caller knows it stopped).
using ArchiveProgress = std::function<bool(uint64_t done, uint64_t total)>;
Result<void> write_backup_archive(const std::filesystem::path& database, const std::filesystem::path& archive,
                                  int deflate_level, const ArchiveMessages& messages,
                                  const ArchiveProgress& progress = {});

// How unpacking an archive failed.
enum class UnpackFailure {
  cannot_open,        // the archive file cannot be opened
  invalid,            // not a readable ZIP, entry unreadable or encrypted
  entry_count,        // not exactly one entry (only when one is required)
  entry_name_or_size, // the entry is not "workspace.sqlite3", or declares more than 2 GiB
  no_entry,           // no "workspace.sqlite3" entry (when one is only looked for)
  declared_too_large,
  cannot_create,      // the destination cannot be created
  unpack,             // read, decompression, checksum or write error
  too_large,          // more than 2 GiB came out
  cannot_sync,
  stopped,            // the progress said stop
};
// Unpacks the entry "workspace.sqlite3" into `destination` through a reader
// that stops after 2 GiB + 1 byte. With `single_entry`, an archive of any
// other entry count is refused. `progress` is told, before the first block
// and after each, how many bytes came out of how many the entry declares (0
// when it declares none); false stops there (`stopped`).
std::optional<UnpackFailure> unpack_backup_entry(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination, bool single_entry,
                                                 const ArchiveProgress& progress = {});

// A backup opened read-only for checking; owns the unpacked temporary copy.
class OpenedBackup {
 public:
  OpenedBackup(store::Connection connection, std::optional<std::filesystem::path> unpacked)
      : connection(std::move(connection)), unpacked_(std::move(unpacked)) {}
  OpenedBackup(OpenedBackup&& other) noexcept
      : connection(std::move(other.connection)), unpacked_(std::move(other.unpacked_)) {
    other.unpacked_.reset();
  }
  OpenedBackup& operator=(OpenedBackup&&) = delete;
  ~OpenedBackup();

  store::Connection connection;
  const std::optional<std::filesystem::path>& unpacked() const { return unpacked_; }

 private:
  std::optional<std::filesystem::path> unpacked_;
};

// "*.zip" (exact, case-sensitive extension) is unpacked next to the archive
// (falling back to the system temporary folder); anything else opens as a
// plain database file.
Result<OpenedBackup> open_backup_file(const std::filesystem::path& path);

// User_version 1, integrity "ok", no triggers or views (a restored trigger
// would run on the app's own writes) and the twenty tables as tables. The
// callers word the fault for where it is shown.
enum class BackupSchemaFault { unreadable_version, unreadable, unsupported_version, damaged, incomplete, unsupported_schema };
std::optional<BackupSchemaFault> find_backup_schema_fault(store::Connection& connection);
Result<void> verify_backup_database(store::Connection& connection);
// Verifies and releases the backup whatever the outcome.
Result<void> verify_opened_backup(OpenedBackup backup);

}  // namespace velmar::health
