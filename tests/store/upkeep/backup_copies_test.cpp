#include "store/upkeep/backup_copies.h"

#include "../store_test_support.h"
#include "upkeep_support.h"

namespace velmar::store::testing {
namespace {

class BackupCopies : public StoreTest {
 protected:
  fs::path backups() const { return root() / "backups"; }
  // An earlier safety copy (any content: rotation looks at names only).
  fs::path old_copy(uint64_t seconds) {
    // The new uuid keeps two copies with the same seconds apart.
    fs::path path = backups() / ("workspace-" + std::to_string(seconds) + "-" + new_uuid() + ".sqlite3");
    make_file(path, 10);
    return path;
  }
  size_t safety_copies() const { return list_safety_copies(backups()).size(); }
};

TEST_F(BackupCopies, SafetyCopyIsAVerifiedDatabaseAndTheThreeNewestRemain) {
  auto store = open();
  ASSERT_TRUE(write_entity(store, "agents", nlohmann::json{{"id", "a1"}, {"name", "Kept"}}));
  std::vector<fs::path> old;
  // With the copy made below there are six candidates. The new one, 500 and 400 stay, and 100, 200
  // and 300 go.
  for (uint64_t s : {100, 200, 300, 400, 500}) old.push_back(old_copy(s));
  // Never rotated: other kinds of file, a name without a number, a folder.
  const std::vector<fs::path> others = {backups() / "workspace-manual-50-x.sqlite3",
                                        backups() / "workspace-auto-1.zip", backups() / "workspace-abc.sqlite3",
                                        backups() / "workspace--1.sqlite3", backups() / "workspace-+.sqlite3"};
  for (const auto& path : others) make_file(path, 1);
  // By its name this would be the oldest copy of all, so it survives only because it is a folder.
  fs::create_directories(backups() / "workspace-7-folder.sqlite3");

  auto made = backup_workspace_snapshot(store);
  ASSERT_TRUE(made) << made.error().message;
  // Only the first five digits of the ten-digit time are compared, a span of 100,000 seconds, so a
  // second passing between the copy and this check does not matter.
  EXPECT_TRUE(fs::path(*made).filename().string().starts_with("workspace-" + std::to_string(unix_now_secs()).substr(0, 5)));
  EXPECT_TRUE(fs::exists(*made));
  EXPECT_TRUE(fs::exists(old[4]) && fs::exists(old[3]));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(old[i])) << old[i];
  for (const auto& path : others) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::is_directory(backups() / "workspace-7-folder.sqlite3"));

  auto copy = Connection::open(*made, OpenMode::read_only);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(verify_workspace_copy(*copy));
}

TEST_F(BackupCopies, ProtectedCopyStaysAndAMissingOneStopsRotation) {
  auto store = open();
  const fs::path oldest = old_copy(100);
  for (uint64_t s : {200, 300, 400}) old_copy(s);
  auto made = backup_workspace_snapshot(store, oldest);
  ASSERT_TRUE(made);
  // Two protected (the restore's source and the new copy) and one more.
  EXPECT_TRUE(fs::exists(oldest));
  // Five copies, 100 to 400 and the new one, come down to three.
  EXPECT_EQ(safety_copies(), 3u);

  for (uint64_t s : {500, 600, 700}) old_copy(s);
  ASSERT_TRUE(backup_workspace_snapshot(store, backups() / "gone.sqlite3"));
  // The three left from before, the three just added and the new copy make seven.
  EXPECT_EQ(safety_copies(), 7u) << "a protected path that does not exist deletes nothing";
}

TEST_F(BackupCopies, ManualCopiesAreNeverRotated) {
  auto store = open();
  // Four is one more than rotation keeps, so counting manual copies as safety copies would show up
  // as a missing file.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(backup_workspace_manually(store));
  ASSERT_TRUE(backup_workspace_snapshot(store));
  size_t manual = 0;
  for (const auto& entry : list_folder(backups())) manual += entry.filename().string().starts_with("workspace-manual-");
  EXPECT_EQ(manual, 4u);
}

TEST_F(BackupCopies, ACopyThatFailsTheCheckIsDeleted) {
  const fs::path garbage = root() / "backups" / "workspace-1-x.sqlite3";
  make_file(garbage, 100);
  auto checked = check_safety_copy(garbage);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, kSafetyCopyUnchecked);
  EXPECT_FALSE(fs::exists(garbage));

  // A sound database that lacks workspace tables fails too.
  const fs::path partial = root() / "backups" / "workspace-2-x.sqlite3";
  {
    // SQLite creates the database file but not its folder, which is there from the first half of
    // the test. The block closes both connections before the check below deletes the file.
    auto db = Connection::open(partial.string(), OpenMode::read_write_create);
    ASSERT_TRUE(db && db->exec("CREATE TABLE providers(id TEXT)"));
    auto reopened = Connection::open(partial.string(), OpenMode::read_only);
    ASSERT_TRUE(reopened);
    auto verdict = verify_workspace_copy(*reopened);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message, "Backup schema is incomplete");
  }
  EXPECT_FALSE(check_safety_copy(partial));
  EXPECT_FALSE(fs::exists(partial));
}

// A name without a readable number has no age key and so does not count as a safety copy. The
// largest 64-bit value, 18446744073709551615, is still read; one more gives no key instead of
// wrapping to 0, which would make the file look oldest. A leading plus is accepted, a minus is
// not, and the prefix is case-sensitive.
TEST_F(BackupCopies, SafetyCopyNames) {
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
      {"workspace-1767225600-0b5a0c1e-1f2a-4c3d-9e8f-001122334455.sqlite3", 1767225600},
      {"workspace-+42.sqlite3", 42},
      {"workspace-18446744073709551615-x.sqlite3", UINT64_MAX},
      {"workspace-18446744073709551616-x.sqlite3", std::nullopt},
      {"workspace-manual-5-x.sqlite3", std::nullopt},
      {"workspace-auto-5.zip", std::nullopt},
      {"workspace--5.sqlite3", std::nullopt},
      {"workspace-+.sqlite3", std::nullopt},
      {"workspace-a5.sqlite3", std::nullopt},
      {"Workspace-5.sqlite3", std::nullopt},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(safety_copy_age_key(name), key) << name;
}

}  // namespace
}  // namespace velmar::store::testing
