#pragma once
// Long SQLite work that the user can stop while it runs: a database copied
// a batch of pages at a time, and statements (a compaction, a check) that
// SQLite interrupts when asked. A stop ends them with kWorkStopped; nothing
// they wrote stays behind.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/sqlite.h"

namespace velmar::store {

// Told how far the work came of how far it goes (total 0 while unknown);
// false stops it.
using WorkProgress = std::function<bool(uint64_t done, uint64_t total)>;
inline constexpr std::string_view kWorkStopped = "The work was stopped";

// Pages of the online copy per step: a few milliseconds of work.
inline constexpr int kCopyPagesPerBatch = 256;

// Copies the main database of `source`, as of one read, into a new file at
// `path` (a file already there is a failure and stays as it is),
// `pages_per_batch` pages at a time. `progress` hears the pages
// copied of all before the first batch and after each. The copy keeps no
// journal of its own (DELETE mode), so it opens read-only anywhere. A copy
// that fails (store failure) or is stopped (kWorkStopped) removes its file.
Result<void> copy_database_in_batches(Connection& source, const std::string& path, const WorkProgress& progress = {},
                                      int pages_per_batch = kCopyPagesPerBatch);

// While alive, SQLite asks the watch every few thousand steps of whatever
// the connection runs; `progress` hears (asks so far, 0) and a false answer
// interrupts the running statement, which fails and rolls back. The caller
// words the failure and learns from stopped() which one it was.
class StatementWatch {
 public:
  StatementWatch(Connection& connection, WorkProgress progress);
  ~StatementWatch();
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;
  bool stopped() const { return stopped_; }

 private:
  static int ask(void* self);
  sqlite3* db_ = nullptr;
  WorkProgress progress_;
  uint64_t asks_ = 0;
  bool stopped_ = false;      // the listener said stop
  bool interrupted_ = false;  // stopped, or the listener failed
};

}  // namespace velmar::store
