#include "store/change_log.h"

#include <limits>

namespace velmar::store {

namespace {

// The entries numbered `from` to `to`, oldest first.
Result<void> read_entries(Connection& connection, int64_t from, int64_t to, ChangesSince& changes) {
  auto select = connection.prepare(
      "SELECT seq,conversation_id,message_row,writer,added=1 FROM history_changes WHERE seq>=?1 AND seq<=?2 ORDER BY "
      "seq");
  if (!select || !select->bind_int64(1, from) || !select->bind_int64(2, to)) return store_failure();
  VELMAR_TRY_VOID(select->for_each_row([&] {
    ChangeLogEntry entry{select->column_int64(0), select->column_text(1), std::nullopt, std::nullopt,
                         select->column_int64(4) == 1};
    if (!select->column_is_null(2)) entry.message_row = select->column_int64(2);
    if (!select->column_is_null(3)) entry.writer = select->column_int64(3);
    changes.newest = entry.seq;
    changes.entries.push_back(std::move(entry));
  }));
  return {};
}

}  // namespace

Result<std::optional<ChangesSince>> read_changes_since(Connection& connection, int64_t seen) {
  ChangesSince changes;
  // Numbered without gaps, the oldest going first: while the last entry
  // seen is still there, every one after it is too, and a single walk from
  // it reads them (the caller catching up after each write reads no more
  // than the log's newest page).
  if (seen > 0) {
    VELMAR_TRY_VOID(read_entries(connection, seen, std::numeric_limits<int64_t>::max(), changes));
    if (!changes.entries.empty() && changes.entries.front().seq == seen) {
      changes.entries.erase(changes.entries.begin());
      return std::optional<ChangesSince>(std::move(changes));
    }
    changes = ChangesSince();
  }
  // Each end looked up on its own: min() and max() in one select make SQLite
  // walk the whole log, while either alone reads one edge of its b-tree.
  auto span = connection.prepare(
      "SELECT (SELECT min(seq) FROM history_changes),(SELECT max(seq) FROM history_changes)");
  if (!span) return store_failure();
  VELMAR_TRY(row, span->step());
  if (!*row) return store_failure();
  // An oldest entry past the one after `seen` means some were trimmed away.
  if (span->column_is_null(0)) {
    span->reset();
    if (seen > 0) return std::optional<ChangesSince>();
    return std::optional<ChangesSince>(std::move(changes));
  }
  const int64_t oldest = span->column_int64(0);
  const int64_t newest = span->column_int64(1);
  span->reset();
  if (newest < seen || (newest > seen && oldest > seen + 1)) return std::optional<ChangesSince>();
  VELMAR_TRY_VOID(read_entries(connection, seen + 1, newest, changes));
  changes.newest = newest;
  return std::optional<ChangesSince>(std::move(changes));
}

}  // namespace velmar::store
