#pragma once
// The full-text index (attached database `search`, FTS5 with unicode61
// remove_diacritics 2): its sealed file, slots, the entity rows, the batch
// refill and its background worker, and the conversation search.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"

namespace velmar::store {

// ---- The index file -------------------------------------------------------
// The index lives in its own file beside the workspace, every block of it
// and of its journal sealed (sealed_vfs.h) under a key derived from the data
// key. It records the lineage of the history change log it follows, the
// newest entry up to which it reflects the log, and whether a full refill
// finished (search_index_state, kept current by the log's own triggers). An
// open keeps it only when it is complete, opens under the key, was written
// in this boot of the machine (it is written without syncs) and follows the
// same lineage; entries written since by other stores are then taken in
// before the open ends. A gap in the log, or too much to take in, empties
// and refills it from nothing.
inline constexpr std::string_view kSearchIndexFileName = "workspace-search.sealed";

// The open index file: its sealed layer, and a lock on it (flock) held for
// the store's life, so that a second store of the same workspace (another
// process or this one) never resets the file under the first; it keeps its
// index in memory instead.
class SealedVfs;
struct SearchIndexFile {
  std::shared_ptr<SealedVfs> vfs;
  int lock = -1;
  ~SearchIndexFile();
};

// The change log's epoch and newest number; empty members when the
// workspace has no log (yet) or an empty one.
struct ChangeLogHead {
  std::optional<int64_t> epoch;
  std::optional<int64_t> newest;
};
ChangeLogHead read_change_log_head(Connection& connection);

// Attaches `search` (read-write open only), keeping the file when it can be
// trusted and caught up; `before` tells whether the workspace had a log
// before this open. Sets store.search_index_kept. A file that cannot be
// made leaves the index in memory, refilled at every open.
Result<void> attach_search_index(WorkspaceStore& store, const ChangeLogHead& before);

// Records that a full refill finished; the marks stay where the refill's
// start and this store's own writes put them.
Result<void> mark_search_index_complete(WorkspaceStore& store);

// All the messages and the title of these conversations indexed again from
// the records as they are now, and the rows of `removed` (messages of theirs
// already gone from `messages`) dropped; one gone leaves nothing behind.
// Costs what the conversations hold, not the index.
Result<void> reindex_conversations(WorkspaceStore& store, const std::vector<std::string>& ids,
                                   const std::vector<int64_t>& removed);

// ---- Message rows -----------------------------------------------------------
// A message's row in search.idx is the message's own rowid in `messages`:
// a changed or removed message is replaced or dropped alone, without a pass
// over the index and without a mapping to keep. The slots' rows lie below
// every message's, from kSearchSlotRowBase up to 0, so that the messages a
// refill adds in rising order are always the index's last rows (SQLite's
// cheapest insert; rows put before others leave half-full pages).
inline constexpr int64_t kSearchSlotRowBase = -(int64_t{1} << 62);
// Replaces the row of message `message_row` (if any) by this text.
Result<void> index_message(WorkspaceStore& store, int64_t message_row, std::string_view conversation_id,
                           std::string_view text);
// The text a message's sealed payload holds ("" when it has none).
Result<std::string> open_message_text(std::string_view payload);
// Drops the rows of these messages (one without a row is no failure), in
// the index's order: FTS5 writes out what it holds whenever a row comes
// below the one before, so many rows dropped or added out of order cost a
// segment each.
Result<void> unindex_messages(WorkspaceStore& store, std::vector<int64_t> message_rows);
// The rows in `messages` of these conversations' messages, in rising order:
// read before the messages are removed, they are what to unindex.
Result<std::vector<int64_t>> conversation_message_rows(WorkspaceStore& store, const std::vector<std::string>& ids);

// ---- Slots ----------------------------------------------------------------
// A slot maps the key "<kind>\x1f<row id>" to the rowid of its one row in
// search.idx. Entity rows use row id "<kind>:<id>" (e.g. "memory:n1") and
// their kind; conversations use the conversation id and kind "conversation".
Result<void> replace_search_slot(WorkspaceStore& store, std::string_view row_id, std::string_view kind,
                                 std::string_view text);
Result<void> remove_search_slot(WorkspaceStore& store, std::string_view row_id, std::string_view kind);

// The searchable text of an agent, project, memory or task record: its string
// `name`, `description`, `role`, `personality`, `text`, `prompt`, `output`
// joined by single spaces.
std::string entity_index_text(const nlohmann::json& record);
// Replaces the record's slot "<kind>:<id>".
Result<void> index_entity_text(WorkspaceStore& store, std::string_view kind, const nlohmann::json& record);

// ---- Refill ---------------------------------------------------------------
enum class SearchIndexStatus : uint8_t { building = 0, ready = 1, failed = 2 };
SearchIndexStatus search_index_status();
void set_search_index_status(SearchIndexStatus status);

// Phases: 0 conversations, 1 messages, 2 agents/projects/memory (position =
// 0, 1, 2), 3 tasks.
struct SearchCursor {
  int64_t phase = 0;
  int64_t position = 0;
  bool operator==(const SearchCursor&) const = default;
};
inline constexpr int64_t kRebuildBatchLimit = 400;
inline constexpr int64_t kClearIndexBatchLimit = 2000;

// Indexes the next batch; the next cursor, or nullopt when done.
Result<std::optional<SearchCursor>> index_search_batch(WorkspaceStore& store, SearchCursor cursor, int64_t limit);

struct SearchRebuildReport {
  size_t batches = 0;
  std::chrono::nanoseconds longest_hold{0};  // longest single hold of the workspace lock
  std::chrono::nanoseconds total{0};
};
// The worker body: batches of 400 in one transaction per lock hold, as many
// as fit in about 10 ms, and between them steps merging the index; between
// holds the lock goes to the threads waiting for it (hand_over_workspace);
// `batches` counts the batches of 400; sets the status to ready or failed
// when it stops.
// A kept index (store.search_index_kept) refills only the agent, project,
// memory and task rows, which the log does not follow, and stays ready
// meanwhile; any other refills everything and marks the index complete.
// A worker stops early (as ready) once a full refill was committed after
// `refills_at_start` (search_index_refills() when it was started).
SearchRebuildReport run_search_index_rebuild(WorkspaceStoreHandle handle);
SearchRebuildReport run_search_index_rebuild(WorkspaceStoreHandle handle, uint64_t refills_at_start);
// Sets the status to building and starts the worker on a detached thread.
void start_search_index_rebuild(WorkspaceStoreHandle handle);

// Empties the index and refills it at once on the calling thread (batches
// of 2000), e.g. after an import commit or a restore.
Result<void> clear_search_index(WorkspaceStore& store);
// Called after a committed clear_search_index: a rebuild worker that is still
// running stops at its next batch (as ready) instead of adding the rows again.
void note_search_index_refilled();
uint64_t search_index_refills();

// ---- Search ---------------------------------------------------------------
struct SearchFilter {
  std::string query;
  std::string account;
  std::string provider;
  std::string project;
  std::string agent;
  bool archived = false;
  std::string kind;
  std::string from;  // "%Y-%m-%d"; ignored when it does not parse
  std::string to;
  uint64_t offset = 0;
};
// Reads a filter object (camelCase keys as above, all optional);
// "Invalid search filters" for a value of the wrong type.
Result<SearchFilter> parse_search_filter(const nlohmann::json& value);

// The FTS5 MATCH text of a query: up to 15 white-space separated words,
// double quotes removed, each as "word"* joined by " AND "; nullopt when the
// query has no words.
std::optional<std::string> build_fts_query(std::string_view query);

// {total, items (from offset, at most 100), related (at most 20), indexing,
// indexFailed}. Needs the read-write store.
Result<nlohmann::json> search_conversations(WorkspaceStore& store, const SearchFilter& filter);

}  // namespace velmar::store
