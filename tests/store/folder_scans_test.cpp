/*
 * Checks how the store finds old files by name, type and age, and how the lists found are sorted.
 * Each scan function takes a FolderListing and gives its next match, or nothing at the end, so the
 * tests loop until it runs dry. Ages are measured from a fixed now against modification times set
 * by hand. The sort functions are then checked on their own for ties and close values.
 */
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Sets access and modification time alike. With the flag 0 utimensat follows a symlink.
void set_mtime(const fs::path& path, int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

template <typename F>
std::set<std::string> names(const fs::path& folder, F&& next) {
  FolderListing listing(folder);
  std::set<std::string> found;
  while (auto path = next(listing)) found.insert(path->filename().string());
  return found;
}

TEST(SafetyCopyNames, NumberPartRules) {
  // The number is what stands between "workspace-" and the next dash or the ending, and must fit
  // in 64 bits: 18446744073709551615 passes and one more does not. A leading plus is allowed if
  // digits follow. The empty part in "workspace--1" gives no number.
  const std::pair<const char*, std::optional<uint64_t>> cases[] = {
      {"workspace-1700000000-0b5c.sqlite3", 1'700'000'000},
      {"workspace-42.sqlite3", 42},
      {"workspace-+7-x.sqlite3", 7},
      {"workspace-18446744073709551615.sqlite3", UINT64_MAX},
      {"workspace-18446744073709551616.sqlite3", std::nullopt},
      {"workspace-manual-1700000000-x.sqlite3", std::nullopt},
      {"workspace-1700000000.zip", std::nullopt},
      {"workspace--1.sqlite3", std::nullopt},
      {"workspace-+.sqlite3", std::nullopt},
      {"workspace-.sqlite3", std::nullopt},
      {"workspace-1 2.sqlite3", std::nullopt},
      {"Workspace-1.sqlite3", std::nullopt},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(safety_copy_number(name), number) << name;
}

TEST(FolderScans, NamesTypesAndAges) {
  velmar::testing::TempDir dir("scans");
  const fs::path root = dir.path();
  const int64_t now_s = 2'000'000'000;
  const FileTime now{now_s, 0};
  // The prefix alone decides: a folder matches, and so does a name with nothing after the last
  // dash, but not one in other letter case.
  velmar::testing::write_file(root / "workspace.repair-stale-a", "x");
  fs::create_directories(root / "workspace.repair-stale-folder");
  velmar::testing::write_file(root / "workspace.repair-stale-", "x");
  velmar::testing::write_file(root / "workspace.repair-ready", "x");
  velmar::testing::write_file(root / "Workspace.repair-stale-b", "x");
  EXPECT_EQ(names(root, [](FolderListing& l) { return next_stale_repair_manifest(l); }),
            (std::set<std::string>{"workspace.repair-stale-a", "workspace.repair-stale-folder", "workspace.repair-stale-"}));

  const fs::path backups = root / "backups";
  fs::create_directories(backups / "damaged-old");
  fs::create_directories(root / "elsewhere");
  // A link to a folder counts as a damaged copy, and its age is that of the folder it points to,
  // hence the 10 seconds expected below.
  fs::create_symlink(root / "elsewhere", backups / "damaged-link");
  fs::create_directories(backups / "damaged-future");
  velmar::testing::write_file(backups / "damaged-file", "x");
  set_mtime(backups / "damaged-old", now_s - 86'400);
  set_mtime(root / "elsewhere", now_s - 10);
  // Changed 10 seconds after now, so it is left out; damaged-file is left out for not being a
  // folder.
  set_mtime(backups / "damaged-future", now_s + 10);
  std::vector<std::pair<FileAge, fs::path>> damaged;
  {
    FolderListing listing(backups);
    while (auto found = next_damaged_copy_folder(listing, now)) damaged.push_back(*found);
  }
  sort_damaged_copies(damaged);
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].second.filename(), "damaged-link");
  EXPECT_EQ(damaged[0].first, (FileAge{10, 0}));
  EXPECT_EQ(damaged[1].second.filename(), "damaged-old");

  velmar::testing::write_file(backups / "workspace-5-a.sqlite3", "x");
  velmar::testing::write_file(backups / "workspace-30-b.sqlite3", "x");
  velmar::testing::write_file(backups / "workspace-7-c.sqlite3", "x");
  // Neither a folder nor a link passes as a backup file, whatever its name, so 9 and 11 are
  // missing from the result.
  fs::create_directories(backups / "workspace-9-d.sqlite3");
  fs::create_symlink(backups / "workspace-5-a.sqlite3", backups / "workspace-11-e.sqlite3");
  std::vector<std::pair<uint64_t, fs::path>> copies;
  {
    FolderListing listing(backups);
    while (auto found = next_workspace_backup_file(listing)) copies.push_back(*found);
  }
  // Highest number first, compared as numbers: as text, 7 and 5 would come before 30.
  sort_safety_copies(copies);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].first, 30u);
  EXPECT_EQ(copies[1].first, 7u);
  EXPECT_EQ(copies[2].first, 5u);

  const fs::path checkpoints = root / "checkpoints";
  fs::create_directories(checkpoints / "old-by-index");
  velmar::testing::write_file(checkpoints / "old-by-index" / "index", "x");
  // One second over 30 days (30 * 86'400 = 2'592'000). The folder at exactly that age is not
  // listed, so the limit itself is not yet old.
  set_mtime(checkpoints / "old-by-index" / "index", now_s - 2'592'001);
  fs::create_directories(checkpoints / "fresh-index");
  velmar::testing::write_file(checkpoints / "fresh-index" / "index", "x");
  set_mtime(checkpoints / "fresh-index" / "index", now_s - 100);
  // The index file's time outranks the folder's: this folder looks very old but its index does
  // not. The time is set after the index is written, because adding an entry updates the folder's
  // own time.
  set_mtime(checkpoints / "fresh-index", now_s - 9'000'000);
  fs::create_directories(checkpoints / "old-no-index");
  set_mtime(checkpoints / "old-no-index", now_s - 3'000'000);
  fs::create_directories(checkpoints / "exactly-the-limit");
  set_mtime(checkpoints / "exactly-the-limit", now_s - 2'592'000);
  velmar::testing::write_file(checkpoints / "plain-file", "x");
  set_mtime(checkpoints / "plain-file", now_s - 9'000'000);
  EXPECT_EQ(names(checkpoints, [&](FolderListing& l) { return next_old_directory(l, now, kOldRestorePointAge); }),
            (std::set<std::string>{"old-by-index", "old-no-index"}));

  // A folder that does not exist lists as an empty one.
  EXPECT_EQ(names(root / "missing", [](FolderListing& l) { return next_stale_repair_manifest(l); }).size(), 0u);
}

TEST(FolderScans, AgesCompareSecondsThenNanosAndSortsAreStable) {
  // 129'600 seconds is a day and a half; the entry one nanosecond older must sort after it,
  // youngest first.
  std::vector<std::pair<FileAge, fs::path>> damaged = {
      {{172'800, 0}, "two-days"}, {{129'600, 1}, "plus-one-ns"}, {{129'600, 0}, "day-and-half"}};
  sort_damaged_copies(damaged);
  EXPECT_EQ(damaged[0].second, "day-and-half");
  EXPECT_EQ(damaged[1].second, "plus-one-ns");
  EXPECT_EQ(damaged[2].second, "two-days");

  std::vector<std::pair<uint64_t, fs::path>> copies = {{7, "first-seven"}, {30, "thirty"}, {7, "second-seven"}};
  sort_safety_copies(copies);
  EXPECT_EQ(copies[1].second, "first-seven");
  EXPECT_EQ(copies[2].second, "second-seven");

  // Integer and floating-point times sort together, and a stays before c at the equal 100. If -0.0
  // and 0.0 tied, d would keep its place before e and the order would be "bacde".
  std::vector<json> summaries = {{{"id", "a"}, {"at", 100}}, {{"id", "b"}, {"at", 250.5}}, {{"id", "c"}, {"at", 100}},
                                 {{"id", "d"}, {"at", -0.0}}, {{"id", "e"}, {"at", 0.0}}};
  sort_conversations_newest_first(summaries);
  std::string order;
  for (const json& s : summaries) order += s["id"].get<std::string>();
  EXPECT_EQ(order, "baced");  // total order: +0 above -0
}

}  // namespace
}  // namespace velmar::store::testing
