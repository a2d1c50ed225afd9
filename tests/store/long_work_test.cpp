/*
 * Tests long database work that reports progress to a callback and stops when the callback returns
 * false. filled() builds a 400-row WAL database and scalar() reads single values back for the
 * checks. One test copies that database in batches, onto an existing file and with a stop midway;
 * the other stops an UPDATE and then lets a VACUUM finish. After a stop, both check that the
 * connection is back in autocommit and its rows are intact.
 */
#include "store/long_work.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/sqlite.h"
#include "support/test_support.h"

namespace velmar::store {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TempDir;

// Failures come back as marker text, so a broken query shows up in the EXPECT_EQ output. A failed
// step and an empty result give the same marker.
std::string scalar(Connection& db, const std::string& sql) {
  auto statement = db.prepare_uncached(sql);
  if (!statement) return "<prepare failed>";
  auto row = statement->step();
  if (!row || !*row) return "<no row>";
  return statement->column_text(0);
}

// A WAL database of a few hundred pages.
Connection filled(const fs::path& path) {
  auto db = Connection::open(path.string(), OpenMode::read_write_create);
  EXPECT_TRUE(db);
  EXPECT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(id INTEGER PRIMARY KEY, body BLOB);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<400) "
                       "INSERT INTO t(body) SELECT randomblob(3000) FROM n"));
  return std::move(*db);
}

// The copy is the database as of one read, batch by batch, as a plain file;
// it never writes over a file that is there, and a stop in the middle
// leaves no file behind.
TEST(LongWork, CopiesInBatchesIntoANewFileOnlyAndAStopLeavesNothing) {
  TempDir dir("long-work-copy");
  Connection source = filled(dir / "source.sqlite3");
  std::vector<std::pair<uint64_t, uint64_t>> seen;
  ASSERT_TRUE(copy_database_in_batches(source, (dir / "copy.sqlite3").string(), [&](uint64_t done, uint64_t total) {
    seen.emplace_back(done, total);
    return true;
  }, 64));
  ASSERT_GE(seen.size(), 4u);
  const uint64_t pages = seen.back().second;
  EXPECT_GT(pages, 3u * 64);
  // The first report comes before any page is copied and the last has done equal to total. With
  // 405 pages, done would run 0, 64, 128 and so on to 384, then 405.
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], std::make_pair(std::min<uint64_t>(i * 64, pages), pages)) << i;
  EXPECT_TRUE(source.autocommit());
  {
    auto copy = Connection::open((dir / "copy.sqlite3").string(), OpenMode::read_only);
    ASSERT_TRUE(copy);
    // The source is in WAL mode, so "delete" shows that the copy does not carry that mode over.
    EXPECT_EQ(scalar(*copy, "PRAGMA journal_mode"), "delete");
    EXPECT_EQ(scalar(*copy, "SELECT count(*) FROM t"), "400");
    EXPECT_EQ(scalar(*copy, "PRAGMA integrity_check"), "ok");
  }

  velmar::testing::write_file(dir / "there.sqlite3", "someone else's");
  auto refused = copy_database_in_batches(source, (dir / "there.sqlite3").string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kStoreFailure);
  EXPECT_EQ(velmar::testing::read_file(dir / "there.sqlite3"), "someone else's");

  int reports = 0;
  // The callback accepts the report at 0 pages and refuses the one at 64, so the stop comes after
  // one batch.
  auto stopped = copy_database_in_batches(source, (dir / "stopped.sqlite3").string(),
                                          [&](uint64_t, uint64_t) { return ++reports < 2; }, 64);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kWorkStopped);
  EXPECT_EQ(reports, 2);
  for (const char* name : {"stopped.sqlite3", "stopped.sqlite3-journal"}) EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(source.autocommit());
  EXPECT_EQ(scalar(source, "SELECT count(*) FROM t"), "400");
}

// A watched statement that is stopped fails and rolls back; once the watch
// ends, the connection runs as before.
TEST(LongWork, AStoppedStatementRollsBackAndTheWatchEnds) {
  TempDir dir("long-work-watch");
  Connection db = filled(dir / "db.sqlite3");
  {
    uint64_t asked = 0;
    // done counts the calls from 1, and total stays 0 because a statement's length is unknown. The
    // second call returns false and ends the UPDATE.
    StatementWatch watch(db, [&](uint64_t done, uint64_t total) {
      EXPECT_EQ(done, asked + 1);
      EXPECT_EQ(total, 0u);
      return ++asked < 2;
    });
    EXPECT_FALSE(db.exec("UPDATE t SET body=randomblob(10)"));
    EXPECT_TRUE(watch.stopped());
    EXPECT_EQ(asked, 2u);
  }
  EXPECT_TRUE(db.autocommit());
  // 400 rows of 3000 bytes make 1200000; any row left at 10 bytes would lower the sum.
  EXPECT_EQ(scalar(db, "SELECT sum(length(body)) FROM t"), "1200000");
  {
    StatementWatch watch(db, [](uint64_t, uint64_t) { return true; });
    EXPECT_TRUE(db.exec("VACUUM"));
    EXPECT_FALSE(watch.stopped());
  }
  EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace velmar::store
