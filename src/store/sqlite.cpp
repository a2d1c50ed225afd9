/*
 * Turns SQL text into compiled statements that are reused, and ties their cleanup to object
 * lifetime. An opened connection hands out a statement for a text; the caller binds it, steps it,
 * reads the columns, and the statement returns itself when it is destroyed. The compiled form
 * lives in a slot owned jointly by the cache and the current user, and the slot's in_use flag
 * decides whether the cache may hand it out. Because of the joint ownership, a checked-out
 * statement survives both its eviction and the connection's close.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::store {

// At most one Statement holds a slot at a time. Finalizing happens here alone once a slot exists,
// when the last owner lets go, so dropping a cache entry cannot free a statement in use.
struct Statement::Slot {
  sqlite3_stmt* stmt = nullptr;
  bool in_use = false;
  ~Slot() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

Statement::Statement(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
// Moving empties the source, so its destructor gives nothing back. Were the pointer copied, the
// first destructor would mark the slot free while the other object still used it.
Statement::Statement(Statement&& other) noexcept : slot_(std::move(other.slot_)) {}
// Hands a checked-out statement back: reset, bindings cleared, free for reuse.
void Statement::give_back() {
  if (!slot_) return;
  // The code sqlite3_reset returns repeats the error of the last step, which step() has already
  // reported, so it is ignored.
  sqlite3_reset(slot_->stmt);
  sqlite3_clear_bindings(slot_->stmt);
  slot_->in_use = false;
  slot_.reset();
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The old statement must go back first; otherwise its slot would keep in_use set and later
    // requests for that text would compile a new statement each time.
    give_back();
    slot_ = std::move(other.slot_);
  }
  return *this;
}
Statement::~Statement() { give_back(); }

// Null for an empty Statement. SQLite's bind calls answer a null statement with SQLITE_MISUSE,
// which check_bind turns into the store failure.
sqlite3_stmt* Statement::raw() const { return slot_ ? slot_->stmt : nullptr; }

static Result<void> check_bind(int rc) {
  if (rc != SQLITE_OK) return store_failure();
  return {};
}

Result<void> Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away before step().
  return check_bind(sqlite3_bind_text64(raw(), index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_blob(int index, std::string_view bytes) {
  // A zero-length blob still binds as a blob, not NULL.
  if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(raw(), index, 0));
  return check_bind(sqlite3_bind_blob64(raw(), index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_int64(int index, int64_t value) {
  return check_bind(sqlite3_bind_int64(raw(), index, value));
}
Result<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(raw(), index, value));
}

Result<bool> Statement::step() {
  if (!slot_) return store_failure();
  int rc = sqlite3_step(slot_->stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Resetting after an error ends the failed execution at once instead of leaving it pending until
  // the object dies.
  sqlite3_reset(slot_->stmt);
  return store_failure();
}

Result<void> Statement::run() {
  while (true) {
    VELMAR_TRY(row, step());
    if (!*row) return {};
  }
}

// Unlike give_back, this keeps the slot checked out. Cleared parameters read as NULL until they
// are bound again.
void Statement::reset() {
  if (!slot_) return;
  sqlite3_reset(slot_->stmt);
  sqlite3_clear_bindings(slot_->stmt);
}

int Statement::column_type(int column) const { return sqlite3_column_type(raw(), column); }
bool Statement::column_is_null(int column) const { return column_type(column) == SQLITE_NULL; }
int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(raw(), column); }
double Statement::column_double(int column) const { return sqlite3_column_double(raw(), column); }
std::string Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(raw(), column);
  // The size is asked for after the text because fetching the text may convert the value to UTF-8,
  // and the count must describe the converted bytes. Using it also keeps embedded NUL characters.
  int size = sqlite3_column_bytes(raw(), column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
}
std::string_view Statement::column_blob_view(int column) const {
  const void* data = sqlite3_column_blob(raw(), column);
  int size = sqlite3_column_bytes(raw(), column);
  // SQLite returns a null pointer for a zero-length blob too, so NULL and empty both give an empty
  // view; column_is_null tells them apart.
  if (!data || size <= 0) return {};
  return std::string_view(static_cast<const char*>(data), static_cast<size_t>(size));
}
std::string Statement::column_blob(int column) const { return std::string(column_blob_view(column)); }

// ---- Connection -------------------------------------------------------------

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_), lru_(std::move(other.lru_)), cache_(std::move(other.cache_)) {
  // Moving a std::list keeps its iterators valid, so the ones stored in the moved cache_ still
  // point at the right entries. The null handle keeps the source's destructor from closing the
  // database.
  other.db_ = nullptr;
  other.lru_.clear();
  other.cache_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    lru_ = std::move(other.lru_);
    cache_ = std::move(other.cache_);
    other.db_ = nullptr;
    other.lru_.clear();
    other.cache_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::clear_cache() {
  cache_.clear();
  lru_.clear();
}

void Connection::close() {
  clear_cache();
  if (db_) {
    // close_v2 waits for statements still checked out before it really closes.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Connection> Connection::open(const std::string& path, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (mode) {
    case OpenMode::read_write_create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI; break;
    case OpenMode::read_write: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI; break;
    case OpenMode::read_only: flags |= SQLITE_OPEN_READONLY; break;
  }
  // A new database is the owner's alone whatever the umask (SQLite gives its
  // journal and WAL files the database's own mode), and an older one made
  // under a loose umask is narrowed.
  if (mode == OpenMode::read_write_create && !path.empty() && path.front() == '/') {
    // O_CREAT without O_TRUNC leaves existing content alone. A failure here is not reported; the
    // SQLite open below decides the result.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd >= 0) {
      struct stat st {};
      // For example, mode 0644 has 044 in common with 077, so it is narrowed to 0644 & 0700 =
      // 0600.
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
        (void)::fchmod(fd, st.st_mode & 0700);
      }
      ::close(fd);
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails, and that handle has to be closed as
    // well.
    if (db) sqlite3_close_v2(db);
    return store_failure();
  }
  sqlite3_extended_result_codes(db, 1);
  Connection connection;
  connection.db_ = db;
  return connection;
}

Result<void> Connection::exec(std::string_view sql) {
  if (!db_) return store_failure();
  // sqlite3_exec needs a terminated string, which a string_view does not promise.
  std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return store_failure();
  return {};
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
  if (!db_) return store_failure();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
  // Text that is empty or only a comment compiles to SQLITE_OK with no statement, and counts as a
  // failure here.
  if (rc != SQLITE_OK || !stmt) {
    if (stmt) sqlite3_finalize(stmt);
    return store_failure();
  }
  auto slot = std::make_shared<Statement::Slot>();
  slot->stmt = stmt;
  slot->in_use = true;
  return Statement(std::move(slot));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return store_failure();
  std::string key(sql);
  if (auto found = cache_.find(key); found != cache_.end()) {
    auto slot = found->second->second;
    if (slot->in_use) return prepare_uncached(sql);  // nested use of the same text
    // splice relinks the node without invalidating its iterator, so the map entry needs no update.
    lru_.splice(lru_.begin(), lru_, found->second);
    slot->in_use = true;
    return Statement(std::move(slot));
  }
  auto fresh = prepare_uncached(sql);
  if (!fresh) return fresh;
  lru_.emplace_front(key, fresh->slot_);
  cache_[key] = lru_.begin();
  while (lru_.size() > kStatementCacheSize) {
    // The map entry goes first, because its key is read from the list node that pop_back destroys.
    // With 16 entries cached, a 17th text pushes out the one at the back.
    cache_.erase(lru_.back().first);
    lru_.pop_back();  // a statement still checked out ends with its user
  }
  return fresh;
}

Result<void> Connection::set_busy_timeout(int milliseconds) {
  if (!db_ || sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return store_failure();
  return {};
}

bool Connection::autocommit() const { return db_ && sqlite3_get_autocommit(db_) != 0; }
int64_t Connection::last_insert_rowid() const { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
int64_t Connection::total_changes() const { return db_ ? sqlite3_total_changes64(db_) : 0; }
int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

}  // namespace velmar::store
