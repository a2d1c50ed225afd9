#include "store/change_log.h"

namespace velmar::store {

Result<std::optional<ChangesSince>> read_changes_since(Connection& connection, int64_t seen) {
  auto span = connection.prepare("SELECT min(seq), max(seq) FROM history_changes");
  if (!span) return store_failure();
  VELMAR_TRY(row, span->step());
  if (!*row) return store_failure();
  ChangesSince changes;
  // Numbered without gaps, the oldest going first: an oldest entry past the
  // one after `seen` means some were trimmed away.
  if (span->column_is_null(0)) {
    span->reset();
    if (seen > 0) return std::optional<ChangesSince>();
    return std::optional<ChangesSince>(std::move(changes));
  }
  const int64_t oldest = span->column_int64(0);
  changes.newest = span->column_int64(1);
  span->reset();
  if (changes.newest < seen || (changes.newest > seen && oldest > seen + 1)) return std::optional<ChangesSince>();
  auto select = connection.prepare(
      "SELECT seq,conversation_id,message_row,writer,added=1 FROM history_changes WHERE seq>?1 AND seq<=?2 ORDER BY "
      "seq");
  if (!select || !select->bind_int64(1, seen) || !select->bind_int64(2, changes.newest)) return store_failure();
  VELMAR_TRY_VOID(select->for_each_row([&] {
    ChangeLogEntry entry{select->column_int64(0), select->column_text(1), std::nullopt, std::nullopt,
                         select->column_int64(4) == 1};
    if (!select->column_is_null(2)) entry.message_row = select->column_int64(2);
    if (!select->column_is_null(3)) entry.writer = select->column_int64(3);
    changes.entries.push_back(std::move(entry));
  }));
  return std::optional<ChangesSince>(std::move(changes));
}

}  // namespace velmar::store
