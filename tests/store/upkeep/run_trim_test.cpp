/*
 * Checks the pass that strips request material from old finished run records, and the decision to
 * compact the database afterwards. The fixture opens a real workspace store behind a handle. Its
 * helpers take the workspace lock for one read or write and release it on return, so no test holds
 * the lock while it calls the pass with the same handle. The time is passed in as a fixed number,
 * so the age limits can be tested to the second.
 */
#include "store/upkeep/run_trim.h"

#include "../store_test_support.h"
#include "store/entities.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

constexpr uint64_t kNowSecs = 1'800'000'000;
// 30 days of 86'400 seconds.
constexpr uint64_t kMonth = 2'592'000;

// Builds a record that is just due for trimming: completed, finished exactly one month ago and
// holding all three kinds of request material. A case overrides only the fields it is about.
json run(const std::string& id, json fields) {
  json record = {{"id", id},
                 {"status", "completed"},
                 {"finishedAt", kNowSecs - kMonth},
                 {"requestMessages", json::array({{{"role", "user"}, {"text", "hi"}}})},
                 {"contextSnapshot", json::array({"ctx"})},
                 {"projectContext", "instructions"},
                 {"output", "kept"}};
  // A bare {} argument arrives as JSON null, not as an empty object, and update() throws on null.
  if (fields.is_object()) record.update(fields);
  return record;
}

class RunTrim : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    handle_ = make_workspace_handle(open());
  }
  void put(std::string_view table, const json& record) {
    auto guard = lock_workspace(handle_);
    ASSERT_TRUE(write_entity(guard->store(), table, record));
  }
  json get(std::string_view table, const std::string& id) {
    auto guard = lock_workspace(handle_);
    auto record = read_entity(guard->store(), table, id);
    // A failed read and an absent record both come back as JSON null.
    return record && record->has_value() ? **record : json();
  }
  WorkspaceStoreHandle handle_;
};

TEST_F(RunTrim, OnlyFinishedOldRecordsWithRequestMaterialAreTrimmed) {
  struct Case {
    std::string id;
    json fields;
    bool trimmed;
  };
  // A usable finishedAt wins over createdAt, so a finish in the future is not trimmed despite a
  // createdAt of 1. A finishedAt that is text is passed over for createdAt, here 5 seconds ago and
  // too recent. With neither time usable the record stays. An empty array, null and an empty
  // string count as no material, but an empty object does count.
  const std::vector<Case> cases = {
      {"exactly-30-days", json::object(), true},
      {"a-second-short", {{"finishedAt", kNowSecs - kMonth + 1}}, false},
      {"finished-in-future", {{"finishedAt", kNowSecs + 10}, {"createdAt", 1}}, false},
      {"fractional-finish", {{"finishedAt", 1.5}, {"createdAt", kNowSecs - kMonth}}, true},
      {"negative-finish", {{"finishedAt", -1}, {"createdAt", kNowSecs - kMonth}}, true},
      {"text-finish-new", {{"finishedAt", "1"}, {"createdAt", kNowSecs - 5}}, false},
      {"no-times", {{"finishedAt", "1"}, {"createdAt", -3}}, false},
      {"running", {{"status", "running"}}, false},
      {"queued", {{"status", "queued"}}, false},
      {"complete-typo", {{"status", "complete"}}, false},
      {"failed", {{"status", "failed"}}, true},
      {"interrupted", {{"status", "interrupted"}}, true},
      {"nothing-left",
       {{"requestMessages", json::array()}, {"contextSnapshot", nullptr}, {"projectContext", ""}}, false},
      {"empty-object-counts",
       {{"requestMessages", json::array()}, {"contextSnapshot", nullptr}, {"projectContext", json::object()}}, true},
  };
  for (const auto& c : cases) put("tasks", run(c.id, c.fields));
  put("agent_runs", run("agent-run", {{"status", "cancelled"}}));

  // Six of the task cases plus the cancelled agent run.
  EXPECT_EQ(trim_finished_run_records(handle_, kNowSecs), 7u);
  for (const auto& c : cases) {
    const json after = get("tasks", c.id);
    // Rebuilding the whole record and comparing it in full also catches a change to a field that
    // should have been left alone, such as "output".
    json expected = run(c.id, c.fields);
    if (c.trimmed) {
      for (auto key : {"requestMessages", "contextSnapshot", "projectContext"}) expected.erase(key);
      expected["requestTrimmedAt"] = kNowSecs;
    }
    EXPECT_EQ(after, expected) << c.id;
  }
  EXPECT_FALSE(get("agent_runs", "agent-run").contains("requestMessages"));

  // A later start finds nothing left to do and keeps the first trim time.
  EXPECT_EQ(trim_finished_run_records(handle_, kNowSecs), 0u);
  EXPECT_EQ(get("tasks", "exactly-30-days")["requestTrimmedAt"], kNowSecs);
}

TEST_F(RunTrim, AnUnreadableRecordDoesNotStopThePass) {
  put("tasks", run("before", {}));
  {
    auto guard = lock_workspace(handle_);
    // Inserted with plain SQL because write_entity takes a JSON record and could not store this
    // payload.
    ASSERT_TRUE(guard->store().exec("INSERT INTO tasks(id,payload) VALUES('broken',x'00010203')"));
  }
  put("tasks", run("after", {}));
  put("agent_runs", run("agent-run", {}));
  // Both good tasks and the agent run count; the broken row adds nothing and does not keep the
  // pass from the second table.
  EXPECT_EQ(trim_finished_run_records(handle_, kNowSecs), 3u);
  EXPECT_TRUE(get("tasks", "after").contains("requestTrimmedAt"));
  EXPECT_TRUE(get("agent_runs", "agent-run").contains("requestTrimmedAt"));
}

TEST_F(RunTrim, CompactionOnlyBeyondThirtyMebibytesOfFreePages) {
  // 7680 pages of 4096 bytes are exactly 30 MiB, which is not enough; one page more is. INT64_MAX
  // pages would overflow a plain 64-bit product, yet must still give true.
  const std::vector<std::tuple<int64_t, int64_t, bool>> cases = {
      {7680, 4096, false}, {7681, 4096, true}, {0, 4096, false}, {7681, 0, false},
      {-1, 4096, false},   {INT64_MAX, 4096, true}};
  for (auto [pages, size, expected] : cases) EXPECT_EQ(compaction_worthwhile(pages, size), expected) << pages;
}

TEST_F(RunTrim, VacuumRunsOnlyAfterAPassThatTrimmed) {
  // Free space in bytes: the number of pages on SQLite's free list times the page size. It takes
  // the lock itself, so the caller must not hold it.
  auto free_pages = [&] {
    auto guard = lock_workspace(handle_);
    return read_pragma_integer(guard->store(), "freelist_count") * read_pragma_integer(guard->store(), "page_size");
  };
  {
    auto guard = lock_workspace(handle_);
    ASSERT_TRUE(guard->store().exec("CREATE TABLE filler(b BLOB)"));
    // 40 blobs of 1 MiB. Dropping the table moves their pages to the free list, which leaves well
    // over 30 MiB free.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(guard->store().exec("INSERT INTO filler VALUES(zeroblob(1048576))"));
    ASSERT_TRUE(guard->store().exec("DROP TABLE filler"));
  }
  // Without this much free space at the start, the checks below would prove nothing about VACUUM.
  ASSERT_GT(free_pages(), kCompactionFreeBytes);

  put("tasks", run("recent", {{"finishedAt", kNowSecs - 10}}));
  EXPECT_EQ(trim_finished_run_records(handle_, kNowSecs), 0u);
  EXPECT_GT(free_pages(), kCompactionFreeBytes) << "nothing trimmed, so no VACUUM";

  put("tasks", run("old", {}));
  // One trimmed record is enough to allow the VACUUM, which rewrites the file without its free
  // pages.
  EXPECT_EQ(trim_finished_run_records(handle_, kNowSecs), 1u);
  EXPECT_LT(free_pages(), kCompactionFreeBytes);
}

}  // namespace
}  // namespace velmar::store::testing
