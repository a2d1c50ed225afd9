/*
 * Fingerprints, lists, copies and creates the files around the workspace database, with direct
 * POSIX calls where exclusivity or durability matters. A fingerprint runs from
 * fingerprint_workspace_files through database_file_state to sha256_file, so one unreadable file
 * fails the whole result while an absent one becomes null. Apart from TempFolder, which owns its
 * directory, nothing here keeps state between calls. A file made by create_temp_file stays on disk
 * until the caller renames or removes it.
 */
#include "health/db_files.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/digest.h"

namespace velmar::health {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kCannotVerify = "Cannot verify database files";

}  // namespace

// Hashes in 64 KiB blocks, so memory use does not grow with the database.
Result<std::string> sha256_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kCannotVerify));
  Sha256 digest;
  std::vector<char> buffer(65'536);
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is repeated. Zero means end of file and a negative result an
    // error; both leave through the break so the descriptor is closed once.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    digest.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
  if (!ok) return fail(std::string(kCannotVerify));
  return digest.hex();
}

Result<std::optional<std::string>> database_file_state(const fs::path& root, std::string_view name, bool required) {
  struct stat st {};
  const fs::path path = root / name;
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT counts as absent. A permission or I/O error has to fail, or an unreadable file
    // would give the same fingerprint as a missing one.
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(std::string(kCannotVerify));
  }
  // An empty log holds no pages, so it is reported like a missing one; an empty required file
  // still gets a digest.
  if (!required && st.st_size == 0) return std::optional<std::string>();
  VELMAR_TRY(digest, sha256_file(path));
  return std::optional<std::string>(*digest);
}

Result<json> fingerprint_workspace_files(const fs::path& root) {
  json out = json::object();
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"database", "workspace.sqlite3"}, {"wal", "workspace.sqlite3-wal"}, {"journal", "workspace.sqlite3-journal"}};
  for (const auto& [member, file] : parts) {
    VELMAR_TRY(state, database_file_state(root, file, member == "database"));
    // Absent files keep their key with a null value, so two fingerprints can be compared as whole
    // objects.
    out[std::string(member)] = *state ? json(**state) : json(nullptr);
  }
  return out;
}

Result<store::Connection> open_database_for_check(const fs::path& path) {
  auto connection = store::Connection::open(path.string(), store::OpenMode::read_only);
  if (!connection) return fail("Cannot open the database to check it");
  if (!connection->set_busy_timeout(10'000)) return fail("Database busy");
  return connection;
}

bool repaired_copy_has_log(const fs::path& root) {
  for (std::string_view suffix : {"-wal", "-journal"}) {
    struct stat st {};
    const fs::path path = root / (std::string(kRepairedFileName) + std::string(suffix));
    if (::stat(path.c_str(), &st) == 0 && st.st_size != 0) return true;
  }
  return false;
}

bool is_backup_candidate_name(std::string_view name) {
  // The prefix alone is 10 bytes, so "workspace-.zip" is accepted.
  return name.size() >= 10 && name.starts_with("workspace-") && (name.ends_with(".sqlite3") || name.ends_with(".zip"));
}

std::vector<BackupCandidate> list_backup_candidates(const fs::path& root, bool regular_only) {
  std::vector<BackupCandidate> out;
  std::error_code ec;
  fs::directory_iterator it(root / kBackupsFolder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!is_backup_candidate_name(name)) continue;
    // lstat describes a symbolic link itself: with regular_only a link is skipped, otherwise it is
    // ordered by its own time.
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    if (regular_only && !S_ISREG(st.st_mode)) continue;
    out.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, it->path()});
  }
  // Nanoseconds decide only within the same second: (100 s, 5 ns) comes before (100 s, 2 ns), and
  // both before (99 s, 900 ns).
  std::stable_sort(out.begin(), out.end(), [](const BackupCandidate& a, const BackupCandidate& b) {
    return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanoseconds > b.nanoseconds;
  });
  return out;
}

Result<std::vector<std::string>> integrity_rows(store::Connection& connection, std::string_view pragma) {
  VELMAR_TRY(statement, connection.prepare_uncached(pragma));
  std::vector<std::string> rows;
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    rows.push_back(statement->column_text(0));
    return {};
  }));
  return rows;
}

Result<void> online_copy(sqlite3* source, sqlite3* destination, std::string_view begin_error,
                         std::string_view step_error, int busy_limit_ms, int pages_per_step) {
  sqlite3_backup* backup = sqlite3_backup_init(destination, "main", source, "main");
  if (!backup) return fail(std::string(begin_error));
  int busy_waited = 0;
  int rc = SQLITE_OK;
  while (true) {
    rc = sqlite3_backup_step(backup, pages_per_step);
    if (rc == SQLITE_DONE) break;
    // SQLITE_OK means pages remain. The pause between steps gives other connections a chance to
    // take their locks.
    if (rc == SQLITE_OK) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // The allowance is counted in 1 ms sleeps over the entire copy and is not reset by a
    // successful step.
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && busy_waited < busy_limit_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++busy_waited;
      continue;
    }
    break;
  }
  // Needed after a failed step too, since it releases the backup object.
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE || finished != SQLITE_OK) return fail(std::string(step_error));
  return {};
}

Result<fs::path> create_temp_file(const fs::path& folder, std::string_view error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const fs::path path = folder / (".tmp" + random_letters(6));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes the successful open the proof that the name was free. Only a name collision is
    // worth another of the 16 attempts.
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) break;
  }
  return fail(std::string(error));
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
  // The kernel checks and renames in one operation, leaving no gap in which another process could
  // create the target.
  return ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}


bool write_whole_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // write may accept fewer bytes than asked, so the loop continues from `done`.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

Result<TempFolder> TempFolder::create(const fs::path& parent, std::string_view error) {
  // mkdtemp replaces the X characters in place, hence the mutable string that then becomes the
  // path.
  std::string pattern = (parent / ".work-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return fail(std::string(error));
  return TempFolder(fs::path(pattern));
}

TempFolder::~TempFolder() {
  // A moved-from guard has an empty path, so the folder is removed only by its last owner.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubling keeps the quote as part of the name: a"b becomes "a""b".
    if (c == '"') out += "\"\"";
    else out.push_back(c);
  }
  out += '"';
  return out;
}

}  // namespace velmar::health
