/*
 * Packs a workspace database into a ZIP archive with one entry, and unpacks, opens and checks such
 * archives. Writing produces the ZIP records by hand around a zlib stream: a header with blank
 * sizes, the compressed data, the sizes filled in afterwards, then the directory. Reading goes
 * through libarchive in two passes, one to judge the entries and one to extract. Opening a backup
 * joins these parts: a ZIP is unpacked to a temporary database, opened read-only and handed out in
 * an object that deletes the temporary files when it goes. The schema check works on any open
 * connection, so it serves fresh snapshots as well as opened backups.
 */
#include "health/backup_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "health/db_files.h"

namespace velmar::health {

namespace fs = std::filesystem;

namespace {

// ZIP numbers are stored with the low byte first, so put32 of 0x04034b50 writes 50 4b 03 04.
void put16(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(v & 0xFF);
  out.push_back((v >> 8) & 0xFF);
}
void put32(std::vector<unsigned char>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The day takes the low five bits and the month the next four, so 0x21 is month 1, day 1, with the
// year counted from 1980. A fixed date keeps the time of the backup out of the entry.
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint16_t kDosTime = 0x0000;

// Local header with the CRC and sizes left 0; they are written in place once known.
std::vector<unsigned char> local_header() {
  std::vector<unsigned char> h;
  put32(h, 0x04034b50);
  put16(h, 20);
  put16(h, 0);
  put16(h, 8);
  put16(h, kDosTime);
  put16(h, kDosDate);
  // These three fields start at byte 14 (4 + 5 × 2), the offset at which the writer later fills
  // them in. Adding a field before them would break that.
  put32(h, 0);
  put32(h, 0);
  put32(h, 0);
  put16(h, kArchiveEntryName.size());
  put16(h, 0);
  h.insert(h.end(), kArchiveEntryName.begin(), kArchiveEntryName.end());
  return h;
}

// Repeats the entry's details in the directory, with the final checksum and sizes, and appends the
// end record that readers look for first.
std::vector<unsigned char> central_and_end(uint32_t crc, uint32_t compressed, uint32_t size, uint32_t cd_offset) {
  std::vector<unsigned char> c;
  put32(c, 0x02014b50);
  put16(c, (3 << 8) | 20);  // made by Unix
  put16(c, 20);
  put16(c, 0);
  put16(c, 8);
  put16(c, kDosTime);
  put16(c, kDosDate);
  put32(c, crc);
  put32(c, compressed);
  put32(c, size);
  put16(c, kArchiveEntryName.size());
  put16(c, 0);
  put16(c, 0);
  put16(c, 0);
  put16(c, 0);
  // The upper half holds the Unix mode, a regular file with permissions 0644. Readers take it as
  // such because the entry is marked above as made by Unix.
  put32(c, 0100644u << 16);
  put32(c, 0);
  c.insert(c.end(), kArchiveEntryName.begin(), kArchiveEntryName.end());
  // The size is taken before the end record is added to the same buffer, as it must cover the
  // directory alone.
  const uint32_t cd_size = static_cast<uint32_t>(c.size());
  put32(c, 0x06054b50);
  put16(c, 0);
  put16(c, 0);
  put16(c, 1);
  put16(c, 1);
  put32(c, cd_size);
  put32(c, cd_offset);
  put16(c, 0);
  return c;
}

// A write may take only part of the data, so the loop goes on from where it stopped. Interrupted
// calls are repeated, and a result of 0 counts as failure so that the loop cannot spin forever.
bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The archive file must already exist, since it is opened without being created. After an error or
// a stop it is left incomplete, and the caller has to remove it. A stop asked for by the progress
// callback returns the entry message.
Result<void> write_backup_archive(const fs::path& database, const fs::path& archive, int deflate_level,
                                  const ArchiveMessages& messages, const ArchiveProgress& progress) {
  Fd out{::open(archive.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (out.fd < 0) return fail(std::string(messages.entry));
  const auto header = local_header();
  if (!write_all(out.fd, header.data(), header.size())) return fail(std::string(messages.entry));
  Fd in{::open(database.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail(std::string(messages.read));
  uint64_t total = 0;
  if (progress) {
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) return fail(std::string(messages.read));
    total = static_cast<uint64_t>(st.st_size);
    if (!progress(0, total)) return fail(std::string(messages.entry));
  }

  z_stream z{};
  // The negative window size asks for raw deflate data without the zlib header and trailer, which
  // is what a ZIP entry holds.
  if (deflateInit2(&z, deflate_level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return fail(std::string(messages.entry));
  std::vector<unsigned char> input(1 << 16), output(1 << 16);
  uLong crc = crc32(0, nullptr, 0);
  uint64_t size = 0, compressed = 0;
  bool ok = true, done = false;
  while (ok && !done) {
    const ssize_t n = ::read(in.fd, input.data(), input.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    crc = crc32(crc, input.data(), static_cast<uInt>(n));
    size += static_cast<uint64_t>(n);
    // The limit is checked on the bytes actually read, so a file that grows during the copy is
    // caught too.
    if (size > kBackupSizeLimit) {
      ok = false;
      break;
    }
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    // An empty read means the end of the file and tells zlib to finish. An empty database
    // therefore still gives a complete stream.
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      const int rc = deflate(&z, flush);
      // Only a stream error ends the work. When the last output exactly filled the buffer, the
      // next call may have nothing to do and return a buffer error, which is harmless: it produces
      // 0 bytes and the loop ends.
      if (rc == Z_STREAM_ERROR) {
        ok = false;
        break;
      }
      const size_t produced = output.size() - z.avail_out;
      compressed += produced;
      if (!write_all(out.fd, output.data(), produced)) ok = false;
      if (rc == Z_STREAM_END) done = true;
    } while (ok && z.avail_out == 0);
    // Between blocks, so a stop never waits for the whole file.
    if (ok && progress && n > 0 && !progress(std::min(size, total), std::max(size, total))) ok = false;
  }
  deflateEnd(&z);
  // The size fields have 32 bits and no larger format is written, so a longer stream cannot be
  // described.
  if (!ok || compressed > 0xFFFFFFFFull) return fail(std::string(messages.entry));

  std::vector<unsigned char> sizes;
  put32(sizes, static_cast<uint32_t>(crc));
  put32(sizes, static_cast<uint32_t>(compressed));
  put32(sizes, static_cast<uint32_t>(size));
  // Writing at a given offset leaves the file position at the end of the data, where the directory
  // is appended next.
  if (::pwrite(out.fd, sizes.data(), sizes.size(), 14) != static_cast<ssize_t>(sizes.size()))
    return fail(std::string(messages.finish));
  // The directory begins right after the header and the compressed data, so its offset is the sum
  // of the two.
  const auto tail = central_and_end(static_cast<uint32_t>(crc), static_cast<uint32_t>(compressed),
                                    static_cast<uint32_t>(size), static_cast<uint32_t>(header.size() + compressed));
  if (!write_all(out.fd, tail.data(), tail.size())) return fail(std::string(messages.finish));
  // The data must reach the disk before the caller gives the archive its final name.
  if (::fsync(out.fd) != 0) return fail(std::string(messages.sync));
  return {};
}

namespace {

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() {
    if (a) archive_read_free(a);
  }
};

enum class OpenResult { ok, cannot_open, invalid };
OpenResult open_zip(ArchiveReader& reader, const fs::path& path) {
  if (!reader.a) return OpenResult::invalid;
  archive_read_support_format_zip_seekable(reader.a);
  // This separate test tells a file that cannot be read from one that is readable but not a ZIP.
  if (::access(path.c_str(), R_OK) != 0) return OpenResult::cannot_open;
  if (archive_read_open_filename(reader.a, path.c_str(), 65'536) != ARCHIVE_OK) return OpenResult::invalid;
  return OpenResult::ok;
}

}  // namespace

// With single_entry the archive must hold exactly one entry with the expected name. Without it
// other entries are allowed and the first one with that name is used. A failure after the
// destination is created leaves a partial file for the caller to remove.
std::optional<UnpackFailure> unpack_backup_entry(const fs::path& archive_path, const fs::path& destination,
                                                 bool single_entry, const ArchiveProgress& progress) {
  // First pass: the directory only (nothing is decompressed).
  bool found = false;
  {
    ArchiveReader reader;
    switch (open_zip(reader, archive_path)) {
      case OpenResult::cannot_open:
        return UnpackFailure::cannot_open;
      case OpenResult::invalid:
        return UnpackFailure::invalid;
      case OpenResult::ok:
        break;
    }
    size_t entries = 0;
    archive_entry* entry = nullptr;
    bool name_ok = false, size_ok = false;
    while (true) {
      const int rc = archive_read_next_header(reader.a, &entry);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return UnpackFailure::invalid;
      ++entries;
      const char* name = archive_entry_pathname(entry);
      const bool named = name && std::string_view(name) == kArchiveEntryName;
      // The first entry is always judged, and the first one with the right name replaces that
      // judgement. With "notes.txt" followed by the database, name_ok goes from false to true and
      // size_ok is taken from the database. Later entries of the same name change nothing.
      if (entries == 1 || (named && !found)) {
        name_ok = named;
        // A missing size is accepted here because the extraction loop below enforces the limit on
        // the real bytes.
        size_ok = !archive_entry_size_is_set(entry) ||
                  static_cast<uint64_t>(archive_entry_size(entry)) <= kBackupSizeLimit;
        if (archive_entry_is_encrypted(entry)) return UnpackFailure::invalid;
      }
      found = found || named;
      // A second entry is enough to refuse the archive, so the rest need not be read.
      if (entries > 1 && single_entry) break;
    }
    if (single_entry) {
      if (entries != 1) return UnpackFailure::entry_count;
      if (!name_ok || !size_ok) return UnpackFailure::entry_name_or_size;
    } else {
      if (!found) return UnpackFailure::no_entry;
      if (!size_ok) return UnpackFailure::declared_too_large;
    }
  }

  // A reader only moves forward, so extraction needs a new one. If the entry can no longer be
  // found, the end of the archive is reported as invalid.
  ArchiveReader reader;
  if (open_zip(reader, archive_path) != OpenResult::ok) return UnpackFailure::invalid;
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(reader.a, &entry);
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) return UnpackFailure::invalid;
    const char* name = archive_entry_pathname(entry);
    if (name && std::string_view(name) == kArchiveEntryName) break;
  }
  // A total of 0 tells the progress callback that the size is not known.
  const uint64_t declared =
      archive_entry_size_is_set(entry) ? static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
  Fd out{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return UnpackFailure::cannot_create;
  if (progress && !progress(0, declared)) return UnpackFailure::stopped;
  std::vector<char> buffer(1 << 16);
  uint64_t written = 0;
  while (true) {
    const la_ssize_t n = archive_read_data(reader.a, buffer.data(), buffer.size());
    if (n < 0) return UnpackFailure::unpack;
    if (n == 0) break;
    // Never write more than the limit plus one byte.
    const uint64_t room = kBackupSizeLimit + 1 - written;
    const size_t take = static_cast<size_t>(std::min<uint64_t>(room, static_cast<uint64_t>(n)));
    if (!write_all(out.fd, buffer.data(), take)) return UnpackFailure::unpack;
    written += take;
    if (written > kBackupSizeLimit) return UnpackFailure::too_large;
    // Between blocks, so a stop never waits for the whole entry.
    if (progress && !progress(declared ? std::min(written, declared) : written, declared))
      return UnpackFailure::stopped;
  }
  if (::fsync(out.fd) != 0) return UnpackFailure::cannot_sync;
  return std::nullopt;
}

// The connection is closed first, so that SQLite is done with the files before they are removed.
// For a plain database unpacked_ is empty and the user's own file stays.
OpenedBackup::~OpenedBackup() {
  connection.close();
  if (unpacked_) {
    std::error_code ec;
    for (std::string_view suffix : {"", "-wal", "-shm", "-journal"})
      fs::remove(fs::path(unpacked_->string() + std::string(suffix)), ec);
  }
}

namespace {

// The comparison is case-sensitive, so "a.zip" counts but "a.ZIP" does not. A name that is only
// ".zip" has no extension. Files that do not match are opened directly as databases.
bool has_zip_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "." || name == "..") return false;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.substr(dot + 1) == "zip";
}

}  // namespace

Result<OpenedBackup> open_backup_file(const fs::path& path) {
  std::optional<fs::path> unpacked;
  fs::path database = path;
  if (has_zip_extension(path)) {
    // The folder of the archive is tried first, and the system's temporary folder is used when
    // that one cannot be written to.
    auto temp = create_temp_file(path.parent_path().empty() ? fs::path(".") : path.parent_path(), "");
    if (!temp) {
      std::error_code ec;
      temp = create_temp_file(fs::temp_directory_path(ec), "");
    }
    if (!temp) return fail("Cannot prepare backup preview");
    if (auto failure = unpack_backup_entry(path, *temp, true)) {
      std::error_code ec;
      fs::remove(*temp, ec);
      switch (*failure) {
        case UnpackFailure::cannot_open:
          return fail("Cannot open backup archive");
        case UnpackFailure::entry_count:
          return fail("Backup archive must contain one database");
        case UnpackFailure::entry_name_or_size:
        case UnpackFailure::no_entry:
        case UnpackFailure::declared_too_large:
          return fail("Unsupported backup contents or size");
        case UnpackFailure::cannot_create:
          return fail("Cannot prepare backup preview");
        case UnpackFailure::unpack:
        case UnpackFailure::stopped:  // never asked to stop here
          return fail("Cannot unpack backup");
        case UnpackFailure::too_large:
          return fail("Backup exceeds the supported 2 GiB limit");
        case UnpackFailure::cannot_sync:
          return fail("Cannot finish backup preview");
        case UnpackFailure::invalid:
          return fail("Invalid backup archive");
      }
    }
    unpacked = *temp;
    database = *temp;
  }
  auto connection = store::Connection::open(database.string(), store::OpenMode::read_only);
  if (!connection) {
    // No OpenedBackup exists yet to delete the unpacked file, so it is removed by hand.
    if (unpacked) {
      std::error_code ec;
      fs::remove(*unpacked, ec);
    }
    return fail("Cannot open backup database");
  }
  // From here on the object owns the unpacked file, and the error return below removes it through
  // the destructor.
  OpenedBackup opened(std::move(*connection), unpacked);
  if (!opened.connection.set_busy_timeout(10'000)) return fail("Cannot configure backup reader");
  return opened;
}

std::optional<BackupSchemaFault> find_backup_schema_fault(store::Connection& connection) {
  // The version first: it is one read, and a newer workspace is the likely cause.
  auto version = connection.prepare_uncached("PRAGMA user_version");
  if (!version) return BackupSchemaFault::unreadable_version;
  auto row = version->step();
  if (!row || !*row) return BackupSchemaFault::unreadable_version;
  if (version->column_int64(0) != 1) return BackupSchemaFault::unsupported_version;
  auto rows = integrity_rows(connection, "PRAGMA integrity_check");
  if (!rows) return BackupSchemaFault::unreadable;
  // A sound database answers with the single row "ok", and anything else lists damage.
  if (rows->size() != 1 || (*rows)[0] != "ok") return BackupSchemaFault::damaged;
  auto extras = connection.prepare_uncached("SELECT 1 FROM sqlite_master WHERE type IN ('trigger','view') LIMIT 1");
  if (!extras) return BackupSchemaFault::incomplete;
  auto extra = extras->step();
  if (!extra) return BackupSchemaFault::incomplete;
  if (*extra) return BackupSchemaFault::unsupported_schema;
  // Each required name must exist and be a table. A missing one makes the schema incomplete, while
  // an index of that name makes it unsupported. Additional tables are not refused.
  for (std::string_view table : kWorkspaceTables) {
    auto type = connection.prepare("SELECT type FROM sqlite_master WHERE name=?1");
    if (!type || !type->bind_text(1, table)) return BackupSchemaFault::incomplete;
    auto found = type->step();
    if (!found || !*found) return BackupSchemaFault::incomplete;
    if (type->column_text(0) != "table") return BackupSchemaFault::unsupported_schema;
  }
  return std::nullopt;
}

Result<void> verify_backup_database(store::Connection& connection) {
  const auto fault = find_backup_schema_fault(connection);
  if (!fault) return {};
  switch (*fault) {
    case BackupSchemaFault::unreadable_version:
    case BackupSchemaFault::unreadable:
      return fail("Cannot verify backup");
    case BackupSchemaFault::unsupported_version:
      return fail("Unsupported backup schema");
    case BackupSchemaFault::damaged:
      return fail("Backup integrity check failed");
    case BackupSchemaFault::incomplete:
      return fail("Backup schema is incomplete");
    case BackupSchemaFault::unsupported_schema:
      return fail("Backup schema is invalid");
  }
  return fail("Cannot verify backup");
}

// The backup is taken by value, so the connection is closed and the unpacked copy deleted once the
// check is over.
Result<void> verify_opened_backup(OpenedBackup backup) { return verify_backup_database(backup.connection); }

}  // namespace velmar::health
