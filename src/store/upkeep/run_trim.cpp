/*
 * Strips the bulky request fields from finished runs that are old enough, then compacts the
 * database if that leaves enough free space. The pass lists a table's ids under one lock, then
 * takes the lock anew for each record, so other work can get in between. Each record is therefore
 * read and judged again at its turn, and one deleted meanwhile is skipped. Losing the lock ends
 * the pass early with the count so far.
 */
#include "store/upkeep/run_trim.h"
#include "base/threads.h"

#include <array>
#include <optional>
#include <system_error>
#include <thread>

#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::store {
namespace {

using nlohmann::json;

// A status outside this list, or a missing one, counts as unfinished, and the record keeps its
// request fields.
constexpr std::array<std::string_view, 5> kFinishedStatuses = {"completed", "failed", "rejected", "cancelled",
                                                               "interrupted"};
constexpr std::array<std::string_view, 3> kRequestFields = {"requestMessages", "contextSnapshot", "projectContext"};
constexpr std::array<std::string_view, 2> kTrimmedTables = {"tasks", "agent_runs"};

// Negative numbers give nothing, because a cast would turn -5 into a huge time. Fractions and
// strings give nothing too.
std::optional<uint64_t> non_negative_integer(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<uint64_t>();
  const int64_t value = it->get<int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<uint64_t>(value);
}

// Null, an empty string and an empty array are nothing worth trimming. Any other value counts as
// content, even an empty object, 0 or false.
bool has_content(const json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  if (it->is_array()) return !it->empty();
  return true;
}

bool is_finished(const json& record) {
  auto it = record.find("status");
  if (it == record.end() || !it->is_string()) return false;
  for (std::string_view status : kFinishedStatuses)
    if (it->get_ref<const std::string&>() == status) return true;
  return false;
}

}  // namespace

Result<std::vector<std::string>> list_record_ids(WorkspaceStore& store, std::string_view table) {
  // A table name cannot be a bound parameter and is spliced into the SQL, so callers must pass
  // fixed names, as the pass does with kTrimmedTables.
  auto statement = store.connection.prepare_uncached("SELECT id FROM " + std::string(table));
  if (!statement) return fail("Cannot read the records");
  std::vector<std::string> ids;
  // A failed step ends the list where it stands.
  (void)statement->for_each_row([&] {
    if (statement->column_type(0) == 3 /* SQLITE_TEXT */) ids.push_back(statement->column_text(0));
  });
  return ids;
}

// Answers 1 when the record was rewritten and 0 when there was nothing to do; a failed read or
// write is an error. The caller must hold the workspace lock.
Result<uint64_t> trim_run_record(WorkspaceStore& store, std::string_view table, std::string_view id, uint64_t now) {
  VELMAR_TRY(stored, read_entity(store, table, id));
  if (!stored->has_value()) return 0;
  const json& record = **stored;
  if (!record.is_object() || !is_finished(record)) return 0;
  auto reference = non_negative_integer(record, "finishedAt");
  if (!reference) reference = non_negative_integer(record, "createdAt");
  if (!reference) return 0;
  // A time later than now counts as age 0. With now 100 and a reference of 130, the unsigned
  // subtraction would wrap to an enormous age and trim the record at once.
  const uint64_t age = *reference > now ? 0 : now - *reference;
  if (age < kRunTrimMinimumAge) return 0;
  bool material = false;
  for (std::string_view field : kRequestFields) material = material || has_content(record, field);
  // Without this a record already trimmed would be written again on every pass and get a new
  // requestTrimmedAt.
  if (!material) return 0;
  json trimmed = record;
  for (std::string_view field : kRequestFields) trimmed.erase(std::string(field));
  trimmed["requestTrimmedAt"] = now;
  VELMAR_TRY_VOID(write_entity(store, table, trimmed));
  return 1;
}

bool compaction_worthwhile(int64_t freelist_count, int64_t page_size) {
  if (freelist_count <= 0 || page_size <= 0) return false;
  // The product would overflow int64. With 4096-byte pages that starts above 2251799813685247 free
  // pages, and so much space is worth compacting anyway.
  if (freelist_count > INT64_MAX / page_size) return true;
  return freelist_count * page_size > kCompactionFreeBytes;
}

bool compact_when_worthwhile(WorkspaceStore& store) {
  if (!compaction_worthwhile(read_pragma_integer(store, "freelist_count"), read_pragma_integer(store, "page_size")))
    return false;
  // VACUUM may number the conversations' rows anew; the search's kept walk
  // of them holds those numbers.
  store.search_candidates.reset();
  return static_cast<bool>(store.exec("VACUUM"));
}

uint64_t trim_finished_run_records(const WorkspaceStoreHandle& handle, uint64_t now) {
  uint64_t trimmed = 0;
  for (std::string_view table : kTrimmedTables) {
    std::vector<std::string> ids;
    {
      // The guard ends with this block, so the lock is free again before the records are worked
      // through.
      auto guard = lock_workspace(handle);
      if (!guard) return trimmed;
      auto listed = list_record_ids(guard->store(), table);
      if (!listed) return trimmed;
      ids = std::move(*listed);
    }
    for (const auto& id : ids) {
      auto guard = lock_workspace(handle);
      if (!guard) return trimmed;
      // A record that cannot be read or written is left for a later start;
      // the others are still trimmed.
      if (auto done = trim_run_record(guard->store(), table, id, now)) trimmed += *done;
      // Unlocked by hand, since the guard would otherwise hold the lock through the pause below
      // and make it pointless.
      guard->unlock();
      // The mutex is not fair: without a short pause the pass takes it again
      // before a waiting command, woken on another core, gets its turn.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // Nothing was rewritten, so this pass freed no pages and compaction is not considered.
  if (trimmed == 0) return 0;
  // Compaction is optional: if the lock or the VACUUM fails, the trimmed records stand and the
  // count is still returned.
  if (auto guard = lock_workspace(handle)) (void)compact_when_worthwhile(guard->store());
  return trimmed;
}

// The time is read once, so the whole pass judges every record against the same moment.
void trim_finished_run_records(const WorkspaceStoreHandle& handle) { (void)trim_finished_run_records(handle, unix_now_secs()); }

// The handle is moved into the thread's closure, so the detached pass does not depend on the
// caller's variables.
void spawn_run_trim_thread(WorkspaceStoreHandle handle) {
  // Without a thread the records wait for the next start.
  (void)start_detached_thread("trimming finished runs",
                              [handle = std::move(handle)] { trim_finished_run_records(handle); });
}

}  // namespace velmar::store
