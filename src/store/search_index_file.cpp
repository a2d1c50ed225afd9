// The search index's own sealed file: kept across opens when it reflects the
// workspace or can be brought up to it from the change log, else made anew.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

#include <openssl/crypto.h>

#include <unordered_map>
#include <unordered_set>

#include "store/change_log.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/sealed_vfs.h"
#include "store/search_index.h"

namespace velmar::store {

namespace {

// Raised when the tables or what a kept index must hold change.
constexpr int64_t kIndexFormat = 5;

// A kept index behind the log by more messages than this is refilled whole
// in the background instead: the catch-up runs while the window waits for
// its store.
constexpr int64_t kCatchUpMessageLimit = 20'000;

// The tables of an empty index. `message_bound` is the last message the
// refill takes in: the later ones are indexed by their own writes. The facts are what a search filters on,
// kept so that a search opens only the page it shows (its snippet rows live
// in memory, never in this file). The state: the log's `lineage` the index
// follows, `seq` (every entry up to it is reflected) and `high` (the newest
// entry of its store's own, writer `own`, that it took in), both starting at
// the log's head as the refill starts from the records as they are now.
std::string schema_batch() {
  return "BEGIN;"
         "CREATE VIRTUAL TABLE search.idx USING fts5(id UNINDEXED,kind UNINDEXED,text, tokenize='unicode61 "
         "remove_diacritics 2');"
         "CREATE TABLE search.slots(key TEXT PRIMARY KEY, fts INTEGER NOT NULL);"
         "CREATE TABLE search.conversation_facts(conversation_row INTEGER PRIMARY KEY, id TEXT NOT NULL, stamp INTEGER "
         "NOT NULL, project TEXT NOT NULL, agent TEXT NOT NULL, kind TEXT NOT NULL, archived INTEGER NOT NULL, pinned "
         "INTEGER NOT NULL, hidden INTEGER NOT NULL, at REAL NOT NULL);"
         "CREATE INDEX search.conversation_facts_id ON conversation_facts(id);"
         "CREATE TABLE search.search_index_state(format INTEGER NOT NULL, complete INTEGER NOT NULL, lineage INTEGER, "
         "seq INTEGER, high INTEGER, own INTEGER, message_bound INTEGER NOT NULL, boot TEXT);"
         "INSERT INTO search.search_index_state SELECT " +
         std::to_string(kIndexFormat) +
         ",0,(SELECT lineage FROM main.history_changes_lineage),h,h,NULL,(SELECT coalesce(max(rowid),0) FROM main.messages),"
         "NULL FROM (SELECT max(seq) AS h FROM main.history_changes);COMMIT;";
}

void detach(WorkspaceStore& store) { (void)store.connection.exec("DETACH DATABASE search"); }

// Attaches `name` as `search`, tuned before its first transaction: the
// catch-up and the marks of an open write with what every later write has.
// A bounded page cache (32 MiB, about the whole index of 100,000
// messages): a larger index stays on disk, not in memory.
// No syncs (see boot_id): a search or a write pays no flush for the index.
// Freed pages need no zeroing: they are sealed like the live ones.
Result<void> attach(WorkspaceStore& store, const std::string& name) {
  auto statement = store.connection.prepare_uncached("ATTACH DATABASE ?1 AS search");
  if (!statement || !statement->bind_text(1, name) || !statement->run()) return store_failure();
  if (!store.exec("PRAGMA search.cache_size=-32768; PRAGMA search.synchronous=OFF; PRAGMA search.secure_delete=OFF")) {
    detach(store);
    return store_failure();
  }
  return {};
}

// Where the attached file stands in the log, when it holds a complete index
// of this lineage of it, written in this boot; nullopt otherwise. Any failure
// to read it (a block that fails its tag, another key, a damaged database)
// means nullopt.
struct IndexMark {
  int64_t seq = 0;   // every entry up to it is reflected
  int64_t high = 0;  // the newest of its store's own entries taken in
  std::optional<int64_t> own;  // that store's writer epoch
  int64_t message_bound = 0;
};
std::optional<IndexMark> trusted_mark(WorkspaceStore& store, const std::string& boot) {
  auto statement = store.connection.prepare_uncached(
      "SELECT coalesce(seq,0),coalesce(high,0),own,message_bound FROM search.search_index_state WHERE format=?1 AND "
      "complete=1 AND boot=?2 AND lineage=(SELECT lineage FROM main.history_changes_lineage)");
  if (!statement || !statement->bind_int64(1, kIndexFormat) || !statement->bind_text(2, boot)) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  IndexMark mark{statement->column_int64(0), statement->column_int64(1), std::nullopt, statement->column_int64(3)};
  if (!statement->column_is_null(2)) mark.own = statement->column_int64(2);
  const bool one = !static_cast<bool>(statement->step().value_or(true));  // exactly one state row
  statement->reset();
  if (!one || store.search_file->vfs->damaged()) return std::nullopt;
  return mark;
}

// Indexes these messages again from their records as they are now, in the
// order given; a row no longer in `messages` is skipped.
Result<void> index_message_rows(WorkspaceStore& store, const std::vector<int64_t>& rows) {
  VELMAR_TRY(message, store.prepare("SELECT conversation_id,payload FROM messages WHERE rowid=?1"));
  for (int64_t row : rows) {
    message->reset();
    if (!message->bind_int64(1, row)) return store_failure();
    VELMAR_TRY(found, message->step());
    if (!*found) continue;
    VELMAR_TRY(text, open_message_text(message->column_blob_view(1)));
    VELMAR_TRY_VOID(index_message(store, row, message->column_text(0), *text));
  }
  message->reset();
  return {};
}

// What the entries after the mark ask of one conversation.
struct Plan {
  std::string id;
  bool whole = false;  // gone: its messages and title dropped
  bool title = false;  // its title slot made again
};

// What the entries after the mark ask: those the index took in itself ask
// nothing; a message another store wrote, changed or removed is indexed
// again alone, from its record as it is now (or dropped when it is gone);
// a conversation that is gone has all its rows dropped.
struct CatchUpPlan {
  std::vector<Plan> conversations;
  std::vector<int64_t> messages;  // each once
};

Result<CatchUpPlan> plan_catch_up(WorkspaceStore& store, const IndexMark& mark,
                                  const std::vector<ChangeLogEntry>& entries) {
  CatchUpPlan plan;
  std::unordered_map<std::string, size_t> plan_of;
  std::unordered_set<int64_t> seen;
  for (const ChangeLogEntry& entry : entries) {
    if (mark.own && entry.writer == mark.own && entry.seq <= mark.high) continue;
    auto [at, added] = plan_of.try_emplace(entry.conversation_id, plan.conversations.size());
    if (added) plan.conversations.push_back(Plan{entry.conversation_id});
    if (!entry.message_row)
      plan.conversations[at->second].title = true;
    else if (seen.insert(*entry.message_row).second)
      plan.messages.push_back(*entry.message_row);
  }
  for (Plan& conversation : plan.conversations) {
    VELMAR_TRY(exists, conversation_exists(store, conversation.id));
    conversation.whole = !*exists;
  }
  return plan;
}

// Takes in the entries after the mark, in one transaction with the new mark.
// False (nothing changed) when the log no longer holds them all, or they
// would take too long here.
Result<bool> catch_up(WorkspaceStore& store, const IndexMark& mark) {
  VELMAR_TRY(changes, read_changes_since(store.connection, mark.seq));
  if (!*changes || (*changes)->newest < mark.high) return false;
  if ((*changes)->entries.empty()) return true;
  VELMAR_TRY(plan, plan_catch_up(store, mark, (*changes)->entries));
  if (static_cast<int64_t>(plan->messages.size()) > kCatchUpMessageLimit) return false;
  std::vector<std::string> gone;
  for (const Plan& conversation : plan->conversations)
    if (conversation.whole) gone.push_back(conversation.id);
  // The rows of a gone conversation's messages are those its entries name,
  // dropped with the others just below.
  if (!gone.empty()) VELMAR_TRY_VOID(reindex_conversations(store, gone, {}));
  // All the old rows go first, then the new ones follow in rising order.
  std::sort(plan->messages.begin(), plan->messages.end());
  VELMAR_TRY_VOID(unindex_messages(store, plan->messages));
  VELMAR_TRY_VOID(index_message_rows(store, plan->messages));
  for (const Plan& conversation : plan->conversations)
    if (conversation.title && !conversation.whole) VELMAR_TRY_VOID(reindex_conversation_title(store, conversation.id));
  VELMAR_TRY(marked, store.prepare("UPDATE search.search_index_state SET seq=?1, high=?1"));
  if (!marked->bind_int64(1, (*changes)->newest) || !marked->run()) return store_failure();
  return true;
}

// The index's entries from now on are this store's own, written in this
// boot.
bool mark_own_entries(WorkspaceStore& store, const std::string& boot) {
  auto statement = store.connection.prepare_uncached(
      "UPDATE search.search_index_state SET boot=?1, own=(SELECT epoch FROM temp.history_writer)");
  return statement && statement->bind_text(1, boot) && statement->run();
}

// Keeps the attached index: as it is, or brought up to the log's head.
// The mark, the lineage and the entries are read in one transaction, so
// that they agree with each other; the new owner is written in it too,
// which spares the open a second transaction on the sealed file.
bool keep_index(WorkspaceStore& store, const std::string& boot) {
  if (boot.empty() || !store.exec("PRAGMA search.journal_mode=TRUNCATE") || !store.exec("BEGIN")) return false;
  auto mark = trusted_mark(store, boot);
  auto caught_up = mark ? catch_up(store, *mark) : Result<bool>(false);
  if (caught_up && *caught_up && mark_own_entries(store, boot) && store.exec("COMMIT"))
    return !store.search_file->vfs->damaged();
  if (!store.connection.autocommit()) (void)store.exec("ROLLBACK");
  return false;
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

Result<void> reindex_conversations(WorkspaceStore& store, const std::vector<std::string>& ids,
                                   const std::vector<int64_t>& removed) {
  VELMAR_TRY_VOID(unindex_messages(store, removed));
  // Replaced in rising order of their rows, whichever conversation holds them.
  VELMAR_TRY(rows, conversation_message_rows(store, ids));
  VELMAR_TRY_VOID(index_message_rows(store, *rows));
  for (const std::string& id : ids) {
    VELMAR_TRY(exists, conversation_exists(store, id));
    if (!*exists) {
      VELMAR_TRY(facts, store.prepare("DELETE FROM search.conversation_facts WHERE id=?1"));
      if (!facts->bind_text(1, id) || !facts->run()) return store_failure();
      VELMAR_TRY_VOID(remove_search_slot(store, id, "conversation"));
      continue;
    }
    // The facts follow by themselves: their stamp no longer matches.
    VELMAR_TRY_VOID(reindex_conversation_title(store, id));
  }
  return {};
}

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
      // A workspace that had no log before this open was written without it.
      store.search_index_kept = attached && before.epoch && keep_index(store, boot);
      if (attached && !store.search_index_kept) detach(store);
    }
    // A kept index follows the log from here: its triggers move the marks
    // in every transaction that adds to it.
    if (!store.search_index_kept) {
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
  // A kept index was marked in the transaction that kept it.
  if (!store.search_index_kept && !mark_own_entries(store, boot)) return store_failure();
  return {};
}

// The marks stay where the refill's start and this store's own writes since
// put them: an entry another store wrote meanwhile may have come too late
// for the refill, and is taken in at the next open.
Result<void> mark_search_index_complete(WorkspaceStore& store) {
  if (!store.exec("UPDATE search.search_index_state SET complete=1")) return store_failure();
  return {};
}

}  // namespace velmar::store
