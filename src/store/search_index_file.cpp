// The search index's own sealed file: kept across opens when it reflects the
// workspace exactly, else made anew.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include <openssl/crypto.h>

#include "store/data_key.h"
#include "store/sealed_vfs.h"
#include "store/search_index.h"

namespace velmar::store {

namespace {

// Raised when the tables or what a kept index must hold change.
constexpr int64_t kIndexFormat = 1;

// The tables of an empty index. `message_bound` is the last message the
// refill takes in: the later ones are indexed by their own writes. The facts are what a search filters on,
// kept so that a search opens only the page it shows; `page` holds the
// snippet rows of one search page.
std::string schema_batch() {
  return "BEGIN;"
         "CREATE VIRTUAL TABLE search.idx USING fts5(id UNINDEXED,kind UNINDEXED,text, tokenize='unicode61 "
         "remove_diacritics 2');"
         "CREATE TABLE search.slots(key TEXT PRIMARY KEY, fts INTEGER NOT NULL);"
         "CREATE TABLE search.conversation_facts(conversation_row INTEGER PRIMARY KEY, id TEXT NOT NULL, stamp INTEGER "
         "NOT NULL, project TEXT NOT NULL, agent TEXT NOT NULL, kind TEXT NOT NULL, archived INTEGER NOT NULL, pinned "
         "INTEGER NOT NULL, hidden INTEGER NOT NULL, at REAL NOT NULL);"
         "CREATE TABLE search.page_rows(rowid INTEGER PRIMARY KEY, id TEXT, kind TEXT, text TEXT);"
         "CREATE VIRTUAL TABLE search.page USING fts5(id UNINDEXED,kind UNINDEXED,text, content='page_rows', "
         "content_rowid='rowid', tokenize='unicode61 remove_diacritics 2');"
         "CREATE TABLE search.search_index_state(format INTEGER NOT NULL, complete INTEGER NOT NULL, epoch INTEGER, "
         "seq INTEGER, message_bound INTEGER NOT NULL, boot TEXT);"
         "INSERT INTO search.search_index_state SELECT " +
         std::to_string(kIndexFormat) + ",0,NULL,NULL,coalesce(max(rowid),0),NULL FROM main.messages;COMMIT;";
}

Result<void> attach(WorkspaceStore& store, const std::string& name) {
  auto statement = store.connection.prepare_uncached("ATTACH DATABASE ?1 AS search");
  if (!statement || !statement->bind_text(1, name) || !statement->run()) return store_failure();
  return {};
}

void detach(WorkspaceStore& store) { (void)store.connection.exec("DETACH DATABASE search"); }

// Does the attached file hold a complete index of exactly the log `before`?
// Any failure to read it (a block that fails its tag, another key, a
// damaged database) means no.
bool reflects(WorkspaceStore& store, const ChangeLogHead& before, const std::string& boot) {
  if (!before.epoch || boot.empty()) return false;
  if (!store.connection.exec("PRAGMA search.journal_mode=TRUNCATE")) return false;
  auto statement = store.connection.prepare_uncached(
      "SELECT format=?1 AND complete=1 AND epoch IS ?2 AND seq IS ?3 AND boot=?4 FROM search.search_index_state");
  if (!statement || !statement->bind_int64(1, kIndexFormat) || !statement->bind_int64(2, *before.epoch) ||
      !statement->bind_text(4, boot))
    return false;
  // Left unbound, ?3 is NULL: a log without entries.
  if (before.newest && !statement->bind_int64(3, *before.newest)) return false;
  auto row = statement->step();
  bool kept = row && *row && statement->column_int64(0) == 1;
  if (kept) kept = !static_cast<bool>(statement->step().value_or(true));  // exactly one state row
  statement->reset();
  return kept && !store.search_file->vfs->damaged();
}

// This boot of the machine. The index is written without syncing: a killed
// process loses nothing the kernel was given, but a crash of the machine or
// a power loss can, so an index from another boot is never trusted.
std::string boot_id() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  return id;
}

// The index file opened and locked for this store alone; -1 when another
// store holds it or it cannot be opened.
int lock_index_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Empties the locked file and drops its journal, which would otherwise be
// played back into the new index.
bool reset_index_file(int fd, const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file.string() + "-journal", ignored);
  return ::ftruncate(fd, 0) == 0;
}

}  // namespace

ChangeLogHead read_change_log_head(Connection& connection) {
  ChangeLogHead head;
  // A workspace without the log's tables yet has no head.
  auto statement = connection.prepare_uncached(
      "SELECT (SELECT epoch FROM history_changes_epoch), (SELECT max(seq) FROM history_changes)");
  if (!statement) return head;
  auto row = statement->step();
  if (!row || !*row) return head;
  if (!statement->column_is_null(0)) head.epoch = statement->column_int64(0);
  if (!statement->column_is_null(1)) head.newest = statement->column_int64(1);
  return head;
}

// The connection is closed by now (the store declares this first). A block
// that failed its check in this session makes the next open start anew,
// even when its first reads would not meet that block.
SearchIndexFile::~SearchIndexFile() {
  if (lock < 0) return;
  if (vfs && vfs->damaged()) (void)::ftruncate(lock, 0);
  ::close(lock);
}

Result<void> attach_search_index(WorkspaceStore& store, const ChangeLogHead& before) {
  store.search_index_kept = false;
  const std::string boot = boot_id();
  const std::filesystem::path file = store.root() / kSearchIndexFileName;
  VELMAR_TRY(key, derive_data_key("velmar search index blocks v1"));
  VELMAR_TRY(vfs, SealedVfs::create(*key));
  OPENSSL_cleanse(key->data(), key->size());
  store.search_file = std::make_shared<SearchIndexFile>();
  store.search_file->vfs = std::move(*vfs);
  store.search_file->lock = lock_index_file(file);
  const std::string uri = sealed_file_uri(file.string(), store.search_file->vfs->name());
  bool attached = false;
  if (store.search_file->lock >= 0) {
    struct stat info {};
    if (::fstat(store.search_file->lock, &info) == 0 && info.st_size > 0) {
      attached = static_cast<bool>(attach(store, uri));
      store.search_index_kept = attached && reflects(store, before, boot);
      if (attached && !store.search_index_kept) detach(store);
    }
    if (store.search_index_kept) {
      // From now on it follows this open's epoch; the log's triggers keep
      // its number current in every transaction that adds to the log.
      if (!store.exec("UPDATE search.search_index_state SET epoch=(SELECT epoch FROM main.history_changes_epoch)"))
        return store_failure();
    } else {
      attached = reset_index_file(store.search_file->lock, file) && attach(store, uri) &&
                 store.exec("PRAGMA search.page_size=4096; PRAGMA search.journal_mode=TRUNCATE") &&
                 store.exec(schema_batch());
      if (!attached) {
        if (!store.connection.autocommit()) (void)store.exec("ROLLBACK");
        detach(store);
      }
    }
  }
  if (!attached) {
    // No file of its own (another store holds it, a read-only folder, a
    // full disk): the index lives in memory for this store, refilled as at
    // every open.
    if (!attach(store, ":memory:") || !store.exec(schema_batch())) return store_failure();
  }
  // A bounded page cache (32 MiB, about the whole index of 100,000
  // messages): a larger index stays on disk, not in memory.
  // No syncs (see boot_id): a search or a write pays no flush for the index.
  // Freed pages need no zeroing: they are sealed like the live ones.
  if (!store.exec("PRAGMA search.cache_size=-32768; PRAGMA search.synchronous=OFF; PRAGMA search.secure_delete=OFF"))
    return store_failure();
  auto mark_boot = store.connection.prepare_uncached("UPDATE search.search_index_state SET boot=?1");
  if (!mark_boot || !mark_boot->bind_text(1, boot) || !mark_boot->run()) return store_failure();
  return {};
}

Result<void> mark_search_index_complete(WorkspaceStore& store) {
  if (!store.exec("UPDATE search.search_index_state SET complete=1, epoch=(SELECT epoch FROM main.history_changes_epoch), "
                  "seq=(SELECT max(seq) FROM main.history_changes)"))
    return store_failure();
  return {};
}

}  // namespace velmar::store
