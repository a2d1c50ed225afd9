#pragma once
// Run-record trimming: once per start, finished task and agent-run records
// at least 30 days old lose their request material (`requestMessages`,
// `contextSnapshot`, `projectContext`) and are marked `requestTrimmedAt`;
// when anything was trimmed and more than 30 MiB of the file are free pages,
// the workspace is compacted. Each step takes the workspace lock on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::store {

inline constexpr uint64_t kRunTrimMinimumAge = 2'592'000;         // seconds
inline constexpr int64_t kCompactionFreeBytes = 31'457'280;       // 30 MiB

// The ids of a table in its natural row order ("SELECT id FROM <table>");
// rows whose id is not text are skipped. "Cannot read the records".
Result<std::vector<std::string>> list_record_ids(WorkspaceStore& store, std::string_view table);

// Trims one record when it qualifies: 1 when rewritten, 0 when left alone or
// gone; a read or write failure is passed on.
Result<uint64_t> trim_run_record(WorkspaceStore& store, std::string_view table, std::string_view id, uint64_t now);

// True when free pages (count × size) exceed 30 MiB.
bool compaction_worthwhile(int64_t freelist_count, int64_t page_size);
// Reads `freelist_count` and `page_size` and runs VACUUM when worthwhile
// (its failure ignored); true when VACUUM ran and succeeded.
bool compact_when_worthwhile(WorkspaceStore& store);

// The whole pass at the time `now` (seconds); returns the records trimmed.
// Stops at the first lock or id-listing failure; a record that cannot be
// read or written is skipped, so one bad record does not stop every pass.
uint64_t trim_finished_run_records(const WorkspaceStoreHandle& handle, uint64_t now);
// The same at the current time; the body of the start-up trim thread.
void trim_finished_run_records(const WorkspaceStoreHandle& handle);
// Runs the pass once on a detached thread with its own handle; returns at once.
void spawn_run_trim_thread(WorkspaceStoreHandle handle);

}  // namespace velmar::store
