/*
 * Cleans up a profile after a run: replaces the session's plain files with sealed copies, removes
 * a Claude Code job folder and clears old threads out of the Codex databases. CliSessionScrub
 * counts live runs per profile and calls scrub from its destructor, telling it whether this was
 * the last one. The order within scrub matters: sealing takes the plain .jsonl name away, and the
 * database cleaning afterwards spares just the threads whose file still has that name. Failures
 * are skipped, so one bad database does not stop the rest.
 */
#include "accounts/session_scrub.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include "base/text.h"
#include "accounts/session_files.h"
#include "store/data_key.h"
#include "store/sqlite.h"

namespace velmar::accounts {

namespace fs = std::filesystem;

namespace {

std::mutex g_active_mutex;
std::map<std::string, int> g_active;  // live runs per profile folder

bool is_ascii_alnum_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return false;
  out = buffer.str();
  return true;
}

bool write_new_file(const fs::path& path, const std::string& bytes) {
  // Replaces the content of an existing regular file; O_NOFOLLOW makes the open fail if the last
  // component is a link.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // True needs every byte written and synced, because the caller deletes the plain file next. The
  // descriptor is closed after a failure too.
  const bool ok = done == bytes.size() && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void seal_session_files(const CliSessionGuard& guard) {
  for (const fs::path& found : find_cli_session_files(guard.profile, guard.method, guard.session_id)) {
    for (const fs::path& file : collect_session_files(found)) {
      // The search also returns files sealed earlier; sealing those again would wrap them twice.
      if (file.string().ends_with(".sealed")) continue;
      std::string bytes;
      if (!read_file(file, bytes)) continue;
      const fs::path sealed = file.string() + ".sealed";
      auto envelope = store::apply_data_key(bytes, true);
      const bool kept = envelope && write_new_file(sealed, *envelope);
      std::error_code ec;
      fs::remove(file, ec);
      // No plain copy stays behind; without the key the session is gone.
      if (!kept) fs::remove(sealed, ec);
    }
  }
}

// Table names cannot be bound as parameters, so they are quoted with inner quotes doubled: a"b
// becomes "a""b".
std::string quoted_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string quoted_literal(const std::string& name) {
  std::string out = "'";
  for (char c : name) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

Result<store::Connection> open_program_database(const fs::path& path) {
  VELMAR_TRY(connection, store::Connection::open(path.string(), store::OpenMode::read_write));
  VELMAR_TRY_VOID(connection->set_busy_timeout(2000));
  // Makes SQLite overwrite deleted content with zeros. The setting belongs to the connection, so
  // it is made on every open.
  VELMAR_TRY_VOID(connection->exec("PRAGMA secure_delete = 1"));
  return connection;
}

Result<std::vector<std::string>> texts_of(store::Connection& db, const std::string& sql) {
  VELMAR_TRY(statement, db.prepare_uncached(sql));
  std::vector<std::string> out;
  VELMAR_TRY_VOID(statement->for_each_row([&] { out.push_back(statement->column_text(0)); }));
  return out;
}

// Rolls back whatever the cleaning left open.
struct Transaction {
  store::Connection& db;
  bool done = false;
  ~Transaction() {
    if (!done) (void)db.exec("ROLLBACK");
  }
};

Result<void> clean_thread_history(store::Connection& db, const std::set<std::string>& kept) {
  VELMAR_TRY(tables, texts_of(db, "SELECT name FROM sqlite_master WHERE type = 'table'"));
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return begun;
  Transaction transaction{db};
  for (const std::string& table : *tables) {
    VELMAR_TRY(has, texts_of(db, "SELECT 1 FROM pragma_table_info(" + quoted_literal(table) + ") WHERE name = 'thread_id'"));
    if (has->empty()) continue;
    VELMAR_TRY(ids, texts_of(db, "SELECT DISTINCT thread_id FROM " + quoted_identifier(table)));
    // The ids are read in full before the first delete, so no open read runs over the table being
    // changed.
    for (const std::string& id : *ids) {
      if (kept.contains(id)) continue;
      VELMAR_TRY(remove, db.prepare_uncached("DELETE FROM " + quoted_identifier(table) + " WHERE thread_id = ?1"));
      if (auto bound = remove->bind_text(1, id); !bound) return bound;
      VELMAR_TRY_VOID(remove->step());
    }
  }
  // The commit comes first because a checkpoint cannot run inside an open write transaction. The
  // checkpoint's result is ignored, as the deletes are already committed by then.
  if (auto committed = db.exec("COMMIT"); !committed) return committed;
  transaction.done = true;
  (void)checkpoint_truncate_wal(db);
  return {};
}

Result<void> clean_state(store::Connection& db, const std::set<std::string>& kept) {
  VELMAR_TRY(columns, texts_of(db, "SELECT name FROM pragma_table_info('threads')"));
  std::vector<std::string> cleaned;
  // Only columns that this database has are used, and none at all counts as success. With title
  // and preview present, where becomes length(title) > 0 OR length(preview) > 0, and set becomes
  // title = '', preview = ''. The rows stay; their text is emptied.
  for (const char* name : {"title", "first_user_message", "preview"})
    if (std::find(columns->begin(), columns->end(), name) != columns->end()) cleaned.push_back(name);
  if (cleaned.empty()) return {};
  std::string where, set;
  for (const std::string& column : cleaned) {
    where += (where.empty() ? "" : " OR ") + ("length(" + column + ") > 0");
    set += (set.empty() ? "" : ", ") + (column + " = ''");
  }
  VELMAR_TRY(ids, texts_of(db, "SELECT id FROM threads WHERE " + where));
  if (auto begun = db.exec("BEGIN DEFERRED"); !begun) return begun;
  Transaction transaction{db};
  for (const std::string& id : *ids) {
    if (kept.contains(id)) continue;
    VELMAR_TRY(update, db.prepare_uncached("UPDATE threads SET " + set + " WHERE id = ?1"));
    if (auto bound = update->bind_text(1, id); !bound) return bound;
    VELMAR_TRY_VOID(update->step());
  }
  if (auto committed = db.exec("COMMIT"); !committed) return committed;
  transaction.done = true;
  (void)checkpoint_truncate_wal(db);
  return {};
}

void scrub_codex_databases(const fs::path& profile) {
  const std::set<std::string> kept = kept_codex_thread_ids(profile);
  std::error_code ec;
  fs::directory_iterator it(profile, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const std::string name = utf8_lossy(it->path().filename().string());
    const bool history = name.starts_with("thread_history") && name.ends_with(".sqlite");
    const bool state = name.starts_with("state_") && name.ends_with(".sqlite");
    if (!history && !state) continue;
    // The program's own files only: never a link that points elsewhere.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto db = open_program_database(it->path());
    if (!db) continue;
    (void)(history ? clean_thread_history(*db, kept) : clean_state(*db, kept));
  }
}

}  // namespace

std::set<std::string> kept_codex_thread_ids(const fs::path& profile) {
  std::set<std::string> kept;
  walk_dir_files(profile / "sessions", 4, [&](const fs::path& entry) {
    const std::string name = entry.filename().string();
    // The ending takes 6 characters and the id 36, so a name needs more than 42. In a name of 50
    // characters the id starts at 8. A sealed name ends in .sealed, so its thread is not kept.
    if (name.size() <= 42 || !name.ends_with(".jsonl")) return;
    const size_t start = name.size() - 6 - 36;
    // A continuation byte here means that the cut would fall inside a UTF-8 character.
    if ((static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) return;
    const std::string id = name.substr(start, 36);
    if (is_valid_utf8(id)) kept.insert(id);
  });
  return kept;
}

Result<void> checkpoint_truncate_wal(store::Connection& connection) {
  VELMAR_TRY(statement, connection.prepare_uncached("PRAGMA wal_checkpoint(TRUNCATE)"));
  auto row = statement->step();
  if (!row || !*row) return fail("No checkpoint result");
  return {};
}

namespace {

void scrub(const CliSessionGuard& guard, bool databases) {
  const std::string& id = guard.session_id;
  // The job folder is named by the first 8 characters: the id 1a2b3c4d-55 gives jobs/1a2b3c4d.
  // Requiring letters and digits keeps separators and dots out of the path.
  if (!id.empty() && guard.method == "claude-code" && id.size() >= 8 &&
      std::all_of(id.begin(), id.begin() + 8, is_ascii_alnum_char)) {
    const fs::path jobs = guard.profile / "jobs" / id.substr(0, 8);
    remove_session_paths({jobs}, guard.profile);
  }
  if (!id.empty()) seal_session_files(guard);
  if (guard.method == "claude-code") {
    prune_profile_jobs(guard.profile);
    return;
  }
  if (guard.method != "codex" || !databases) return;
  scrub_codex_databases(guard.profile);
}

}  // namespace

// Cleans the databases without consulting the count of live runs, so the caller must know that
// none is left.
void scrub_cli_session_records(const CliSessionGuard& guard) { scrub(guard, true); }

CliSessionScrub::CliSessionScrub(fs::path profile, std::string method) : guard_{std::move(profile), std::move(method), {}} {
  std::lock_guard lock(g_active_mutex);
  // The path's text is the key, so runs of one profile must spell it the same way to be counted
  // together.
  ++g_active[guard_.profile.string()];
}

CliSessionScrub::~CliSessionScrub() {
  bool last = false;
  {
    std::lock_guard lock(g_active_mutex);
    // Lowered and tested under one lock, so of two runs ending together exactly one sees 0: going
    // from 2 to 1 is not last, from 1 to 0 is. The scrub itself starts after the lock is released.
    last = --g_active[guard_.profile.string()] == 0;
    if (last) g_active.erase(guard_.profile.string());
  }
  // Another run of this profile may be writing its Codex thread right now.
  scrub(guard_, last);
}

}  // namespace velmar::accounts
