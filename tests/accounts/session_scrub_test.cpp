// The session scrub at run end, on a profile folder and Codex databases the
// test builds, with the real data key.
#include "accounts/session_scrub.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "store/data_key.h"
#include "store/sqlite.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;

// Returns void because fatal gtest assertions require it. A failure leaves only this helper, and
// the calling test carries on.
void make_db(const fs::path& path, const std::string& sql) {
  auto db = store::Connection::open(path.string(), store::OpenMode::read_write_create);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec(sql)) << sql;
}

// Joins the first column of each row, ending each with ";", so one row of empty text gives ";" and
// no rows give "". Failures to open or prepare come back as words that show up in the comparison.
// A failed step ends the loop like the last row does.
std::string query(const fs::path& path, const std::string& sql) {
  auto db = store::Connection::open(path.string(), store::OpenMode::read_only);
  if (!db) return "unopened";
  auto statement = db->prepare_uncached(sql);
  if (!statement) return "unprepared";
  std::string out;
  while (true) {
    auto row = statement->step();
    if (!row || !*row) break;
    out += statement->column_text(0) + ";";
  }
  return out;
}

// The two ids differ to the scrub only in that live still has a rollout file under sessions. The
// finished thread loses its whole row in the history database, but in the threads table it keeps
// its id and cwd and only the preview is emptied.
TEST(SessionScrub, CodexThreadsOfFinishedRunsLoseTheirText) {
  testing::TestWorkspace ws;  // sets up the data key
  const fs::path profile = ws.root() / "profiles" / "cx";
  const std::string live = "0199a213-81c0-7800-8aa1-bbab2a035a53";
  const std::string done = "0199a213-81c0-7800-8aa1-000000000000";
  fs::create_directories(profile / "sessions/2026/07/15");
  velmar::testing::write_file(profile / "sessions/2026/07/15" / ("rollout-2026-07-15T10-00-00-" + live + ".jsonl"), "{}\n");
  // The table is named it's "odd", so a scrub that puts table names into SQL without doubling the
  // quotes would break on it. The table other has no thread_id column and must keep its row.
  make_db(profile / "thread_history_1.sqlite",
          "CREATE TABLE \"it's \"\"odd\"\"\"(thread_id TEXT, body TEXT);"
          "INSERT INTO \"it's \"\"odd\"\"\" VALUES('" + live + "','keep'),('" + done + "','secret');"
          "CREATE TABLE other(x TEXT); INSERT INTO other VALUES('stays');");
  make_db(profile / "state_5.sqlite",
          "CREATE TABLE threads(id TEXT, preview TEXT, cwd TEXT);"
          "INSERT INTO threads VALUES('" + live + "','hello','/a'),('" + done + "','secret words','/b');");
  // A state database without a threads table, which the scrub has to get past unharmed.
  make_db(profile / "state_6.sqlite", "CREATE TABLE plain(id TEXT);");

  scrub_cli_session_records({profile, "codex", ""});
  EXPECT_EQ(query(profile / "thread_history_1.sqlite", "SELECT body FROM \"it's \"\"odd\"\"\""), "keep;");
  EXPECT_EQ(query(profile / "thread_history_1.sqlite", "SELECT x FROM other"), "stays;");
  EXPECT_EQ(query(profile / "state_5.sqlite", "SELECT id || '=' || preview || '@' || cwd FROM threads ORDER BY cwd"),
            live + "=hello@/a;" + done + "=@/b;");
  // "0;" shows that the table is still there and readable; a lost table would give "unprepared".
  EXPECT_EQ(query(profile / "state_6.sqlite", "SELECT count(*) FROM plain"), "0;");
}

TEST(SessionScrub, SessionFilesAreSealedAndTheJobFolderGoes) {
  testing::TestWorkspace ws;
  const fs::path profile = ws.root() / "profiles" / "cc";
  const std::string id = "5f0c2f1e-1111-4c8e-9a57-0c1d2e3f4a5b";
  fs::create_directories(profile / "projects/-work");
  // The job folder is named after the first eight characters of the session id.
  fs::create_directories(profile / "jobs/5f0c2f1e");
  velmar::testing::write_file(profile / "projects/-work" / (id + ".jsonl"), "the conversation\n");
  velmar::testing::write_file(profile / "jobs/5f0c2f1e/state", "x");
  {
    // The work happens in the destructor, so the id must be set before this block closes and the
    // checks must come after it.
    CliSessionScrub scrub(profile, "claude-code");
    scrub.set_session_id(id);
  }
  const fs::path plain = profile / "projects/-work" / (id + ".jsonl");
  EXPECT_FALSE(fs::exists(plain));
  ASSERT_TRUE(fs::exists(plain.string() + ".sealed"));
  const std::string sealed = velmar::testing::read_file(plain.string() + ".sealed");
  EXPECT_EQ(sealed.find("the conversation"), std::string::npos);
  // Opening the sealed bytes again proves that the text was encrypted and not merely dropped.
  auto opened = store::apply_data_key(sealed, false);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "the conversation\n");
  EXPECT_FALSE(fs::exists(profile / "jobs/5f0c2f1e"));
  // A second scrub seals nothing twice.
  scrub_cli_session_records({profile, "claude-code", id});
  EXPECT_FALSE(fs::exists(plain.string() + ".sealed.sealed"));
}

TEST(SessionScrub, TheLastRunOfAProfileCleansItsCodexDatabases) {
  testing::TestWorkspace ws;
  const fs::path profile = ws.root() / "profiles" / "cx2";
  fs::create_directories(profile);
  make_db(profile / "state_5.sqlite", "CREATE TABLE threads(id TEXT, title TEXT); INSERT INTO threads VALUES('t','words');");
  // Held by pointer so the test decides when it ends. While it lives, the end of the second scrub
  // on the same profile leaves the database alone; only the reset cleans it.
  auto first = std::make_unique<CliSessionScrub>(profile, "codex");
  {
    CliSessionScrub second(profile, "codex");
  }
  EXPECT_EQ(query(profile / "state_5.sqlite", "SELECT title FROM threads"), "words;");
  first.reset();
  // The row survives with an empty title, hence ";" and not an empty string.
  EXPECT_EQ(query(profile / "state_5.sqlite", "SELECT title FROM threads"), ";");
}

}  // namespace
}  // namespace velmar::accounts
