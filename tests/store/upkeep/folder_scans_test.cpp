// The housekeeping scans recognise entries by name, type and age, and their
// orders are stable.
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "store/conversations.h"
#include "upkeep_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;

// Returns a set because a folder is listed in no defined order, so the comparisons must not depend
// on it.
std::set<std::string> names(const std::vector<fs::path>& paths) {
  std::set<std::string> found;
  for (const auto& path : paths) found.insert(path.filename().string());
  return found;
}

TEST(FolderScans, NamesTypesAndAges) {
  velmar::testing::TempDir dir("scans");
  const fs::path root = dir.path();
  velmar::testing::write_file(root / "workspace.repair-stale-a", "x");
  fs::create_directories(root / "workspace.repair-stale-folder");
  // The bare prefix is already a match, and so is a folder that carries it. A capital W or another
  // ending is not.
  velmar::testing::write_file(root / "workspace.repair-stale-", "x");
  velmar::testing::write_file(root / "workspace.repair-ready", "x");
  velmar::testing::write_file(root / "Workspace.repair-stale-b", "x");
  EXPECT_EQ(names(list_stale_repair_manifests(root)),
            (std::set<std::string>{"workspace.repair-stale-a", "workspace.repair-stale-folder", "workspace.repair-stale-"}));

  const fs::path backups = root / "backups";
  fs::create_directories(backups / "damaged-old");
  fs::create_directories(root / "elsewhere");
  // The link is judged through its target: "elsewhere" is made 10 seconds old below, and that is
  // the age reported for "damaged-link".
  fs::create_symlink(root / "elsewhere", backups / "damaged-link");
  fs::create_directories(backups / "damaged-future");
  velmar::testing::write_file(backups / "damaged-file", "x");
  set_age(backups / "damaged-old", 86'400s);
  set_age(root / "elsewhere", 10s);
  // A negative age puts the folder's time after kNow; such an entry is left out, as is the plain
  // file, which leaves two of the four.
  set_age(backups / "damaged-future", -10s);
  auto damaged = list_damaged_database_folders(backups, kNow);
  sort_damaged_copies(damaged);
  ASSERT_EQ(damaged.size(), 2u);
  EXPECT_EQ(damaged[0].second.filename(), "damaged-link");
  EXPECT_EQ(damaged[0].first, FileAge(10s));
  EXPECT_EQ(damaged[1].second.filename(), "damaged-old");

  // The number in the name is the sort key, compared as a number with the largest first: 30, 7, 5.
  // As text, 7 would come before 30. The folder numbered 9 and the link numbered 11 are not
  // copies.
  velmar::testing::write_file(backups / "workspace-5-a.sqlite3", "x");
  velmar::testing::write_file(backups / "workspace-30-b.sqlite3", "x");
  velmar::testing::write_file(backups / "workspace-7-c.sqlite3", "x");
  fs::create_directories(backups / "workspace-9-d.sqlite3");
  fs::create_symlink(backups / "workspace-5-a.sqlite3", backups / "workspace-11-e.sqlite3");
  auto copies = list_safety_copies(backups);
  sort_safety_copies(copies);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].first, 30u);
  EXPECT_EQ(copies[1].first, 7u);
  EXPECT_EQ(copies[2].first, 5u);

  const fs::path checkpoints = root / "checkpoints";
  fs::create_directories(checkpoints / "old-by-index");
  velmar::testing::write_file(checkpoints / "old-by-index" / "index", "x");
  // One second past the 2'592'000 second limit (30 days). The index file's time decides here,
  // although the folder itself was only just made.
  set_age(checkpoints / "old-by-index" / "index", 2'592'001s);
  fs::create_directories(checkpoints / "fresh-index");
  velmar::testing::write_file(checkpoints / "fresh-index" / "index", "x");
  set_age(checkpoints / "fresh-index" / "index", 100s);
  // Aged after the index is written, since creating a file renews its folder's time. The 100
  // second old index still outweighs the old folder.
  set_age(checkpoints / "fresh-index", 9'000'000s);
  fs::create_directories(checkpoints / "old-no-index");
  set_age(checkpoints / "old-no-index", 3'000'000s);
  fs::create_directories(checkpoints / "exactly-the-limit");
  // The limit itself is not old yet; only a greater age is.
  set_age(checkpoints / "exactly-the-limit", 2'592'000s);
  velmar::testing::write_file(checkpoints / "plain-file", "x");
  set_age(checkpoints / "plain-file", 9'000'000s);
  EXPECT_EQ(names(list_old_directories(checkpoints, kNow, 2'592'000s)),
            (std::set<std::string>{"old-by-index", "old-no-index"}));

  EXPECT_TRUE(list_stale_repair_manifests(root / "missing").empty());
}

TEST(FolderScans, SortsAreStable) {
  // The two ages near 129'600 s differ by a single tick. Cut to whole seconds they would tie, and
  // a stable sort would leave "plus-one-ns" first, as it stands in the input.
  std::vector<std::pair<FileAge, fs::path>> damaged = {
      {FileAge(172'800s), "two-days"}, {FileAge(129'600s) + FileAge(1), "plus-one-ns"}, {FileAge(129'600s), "day-and-half"}};
  sort_damaged_copies(damaged);
  EXPECT_EQ(damaged[0].second, "day-and-half");
  EXPECT_EQ(damaged[1].second, "plus-one-ns");
  EXPECT_EQ(damaged[2].second, "two-days");

  // Equal numbers keep their input order, so "first-seven" stays ahead of "second-seven" once 30
  // has moved to the front.
  std::vector<std::pair<uint64_t, fs::path>> copies = {{7, "first-seven"}, {30, "thirty"}, {7, "second-seven"}};
  sort_safety_copies(copies);
  EXPECT_EQ(copies[1].second, "first-seven");
  EXPECT_EQ(copies[2].second, "second-seven");

  // Integer and fractional times are mixed on purpose. The plain < operator treats -0.0 and 0.0 as
  // equal, and a stable sort would then keep d before e; the expected order has e first.
  std::vector<json> summaries = {{{"id", "a"}, {"at", 100}}, {{"id", "b"}, {"at", 250.5}}, {{"id", "c"}, {"at", 100}},
                                 {{"id", "d"}, {"at", -0.0}}, {{"id", "e"}, {"at", 0.0}}};
  sort_conversations_newest_first(summaries);
  std::string order;
  for (const json& s : summaries) order += s["id"].get<std::string>();
  EXPECT_EQ(order, "baced");  // total order: +0 above -0
}

}  // namespace
}  // namespace velmar::store::testing
