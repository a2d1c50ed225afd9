#pragma once
// A thin RAII layer over SQLite for the store: one connection with a small
// least-recently-used cache of prepared statements. Every failure becomes the
// store's one user-facing message; the SQLite text is dropped.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "base/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmar::store {

// The message of every failed SQL statement of the workspace store.
inline constexpr std::string_view kStoreFailure = "Local database operation failed; data was not reset";

// Shorthand for returning the store failure.
inline std::unexpected<Error> store_failure() { return fail(std::string(kStoreFailure)); }

class Connection;

// One prepared statement checked out of the connection (cached or not). It is
// reset and its bindings cleared when the object ends, so a cached statement
// is ready for the next user. Bind indexes start at 1, column indexes at 0.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind_text(int index, std::string_view text);
  Result<void> bind_blob(int index, std::string_view bytes);
  Result<void> bind_int64(int index, int64_t value);
  Result<void> bind_double(int index, double value);

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> step();
  // Steps until done, for statements that return no rows.
  Result<void> run();
  // Calls `each` on every row in turn, the statement standing on it. `each`
  // returns nothing, a bool (false stops after this row), or a Result of
  // either whose failure ends the loop; a failed step ends it too, answering
  // `step_failure`. The first failure is the answer.
  template <typename Each>
  Result<void> for_each_row(Each&& each, std::string_view step_failure = kStoreFailure) {
    using Answer = std::invoke_result_t<Each&>;
    for (;;) {
      auto row = step();
      if (!row) return fail(std::string(step_failure));
      if (!*row) return {};
      if constexpr (std::is_void_v<Answer>) {
        each();
      } else if constexpr (std::is_same_v<Answer, bool>) {
        if (!each()) return {};
      } else {
        VELMAR_TRY(done, each());
        if constexpr (std::is_same_v<Answer, Result<bool>>) {
          if (!*done) return {};
        }
      }
    }
  }
  // Resets for another run with fresh bindings.
  void reset();

  int column_type(int column) const;  // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL...
  bool column_is_null(int column) const;
  int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::string column_blob(int column) const;   // raw bytes
  std::string_view column_blob_view(int column) const;  // valid until the next step

  sqlite3_stmt* raw() const;

 private:
  friend class Connection;
  struct Slot;
  explicit Statement(std::shared_ptr<Slot> slot);
  void give_back();
  std::shared_ptr<Slot> slot_;
};

enum class OpenMode { read_write_create, read_write, read_only };

// One SQLite connection. Not thread-safe: the owner serialises its use
// (the workspace lock, or the preferences mutex).
class Connection {
 public:
  static constexpr size_t kStatementCacheSize = 16;

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens the file (no internal SQLite mutex; URI names allowed when writing).
  static Result<Connection> open(const std::string& path, OpenMode mode);

  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs a batch of statements separated by semicolons.
  Result<void> exec(std::string_view sql);
  // A statement through the cache (16 entries, least recently used dropped).
  // A statement already checked out is not shared: a fresh one is prepared.
  Result<Statement> prepare(std::string_view sql);
  // A statement outside the cache (for one-off text such as PRAGMA names).
  Result<Statement> prepare_uncached(std::string_view sql);

  Result<void> set_busy_timeout(int milliseconds);
  bool autocommit() const;          // true when no transaction is open
  int64_t last_insert_rowid() const;
  int64_t total_changes() const;    // sqlite3_total_changes64
  int64_t changes() const;          // rows changed by the last statement
  size_t cached_statements() const { return cache_.size(); }
  sqlite3* raw() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  // Most recently used at the front.
  std::list<std::pair<std::string, std::shared_ptr<Statement::Slot>>> lru_;
  std::unordered_map<std::string, decltype(lru_)::iterator> cache_;
  void clear_cache();
};

}  // namespace velmar::store
