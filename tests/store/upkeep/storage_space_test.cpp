/*
 * Checks the storage report, the cleanup plan and the "free" action on workspaces built from files
 * of known size, so each expected sum can be traced to its files. The report and the plan take the
 * time as an argument, while storage_space takes none; tests that go through it therefore set ages
 * against the real clock. A callback says whether an agent's pane is open, and a loopback listener
 * plays a running browser. Links are placed in many spots to show that sizes and deletions stop at
 * the link.
 */
#include "store/upkeep/storage_space.h"

#include <sys/socket.h>

#include "upkeep_support.h"

namespace velmar::store::testing {
namespace {

using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

constexpr auto kDay = std::chrono::seconds(86'400);

// Apparent size of the regular files below `path`, links not followed.
uint64_t files_below(const fs::path& path) {
  uint64_t total = 0;
  // The iterator does not enter linked folders by default. Linked files need the extra test,
  // because is_regular_file() looks through the link.
  for (const auto& entry : fs::recursive_directory_iterator(path))
    if (entry.is_regular_file() && !entry.is_symlink()) total += entry.file_size();
  return total;
}

json kind(uint64_t bytes, uint64_t items) { return {{"bytes", bytes}, {"items", items}}; }

// The pane registry as the window would answer: only agent "open1" has a pane.
bool pane_open(const std::string& agent_id) { return agent_id == "open1"; }

class StorageSpace : public ::testing::Test {
 protected:
  fs::path root() const { return dir_ / "root"; }
  fs::path outside() const { return dir_ / "outside"; }

  // Three automatic archives (the newest is kept) and a manual copy.
  void add_backups(WallClock::time_point now) {
    const fs::path b = root() / "backups";
    make_file(b / "workspace-auto-1.zip", 300);
    make_file(b / "workspace-auto-2.zip", 400);
    make_file(b / "workspace-auto-3.zip", 500);
    // 600 bytes that must never show up in the sum of old backups, since manual copies are not
    // offered for cleanup.
    make_file(b / "workspace-manual-5-x.sqlite3", 600);
    set_age(b / "workspace-auto-1.zip", 3 * kDay, now);
    set_age(b / "workspace-auto-2.zip", 2 * kDay, now);
    set_age(b / "workspace-auto-3.zip", 1 * kDay, now);
  }

  TempDir dir_{"storage"};
};

TEST_F(StorageSpace, ReportListsEachKindAndSkipsLinksAndRunningProfiles) {
  const fs::path p = root() / "browser" / "p1";
  make_file(p / "Default/Cache/a", 100);
  make_file(p / "Default/code cache/b", 200);        // any letter case
  make_file(p / "GPUCache", 50);                     // a file, not a cache folder
  make_file(p / "a/b/c/d/Cache/x", 10);              // five levels below the profile
  make_file(p / "a/b/c/d/e/Cache/y", 20);            // six: too deep
  make_file(p / "Default/Cache2/Cache/n", 7);        // "Cache2" is no cache name; its child is
  make_file(root() / "browser-pane/browser/agent1/Cache/q", 30);
  // An open pane keeps its cache; its engine writes no port file.
  make_file(root() / "browser-pane/browser/open1/Cache/o", 3000);

  // A profile whose browser answers on its DevTools port keeps its caches.
  auto listener = velmar::testing::listen_on_loopback();
  ASSERT_GE(listener.fd, 0);
  make_file(root() / "browser/running/Cache/z", 1000);
  write_file(root() / "browser/running/DevToolsActivePort",
             std::to_string(listener.port) + "\n/devtools/browser/0123456789abcdef\n");

  // A profile that is a link to a folder outside the workspace is not entered.
  make_file(outside() / "profile/Cache/big", 5000);
  fs::create_symlink(outside() / "profile", root() / "browser/linked");
  // A link inside a real profile that leads to a folder containing "Cache". Following it would add
  // 5000 bytes to the sum.
  fs::create_symlink(outside() / "profile", root() / "browser/p1/Default/linked-cache-parent");

  add_backups(kNow);

  const fs::path c = root() / "checkpoints";
  make_file(c / "old/index", 70);
  set_age(c / "old/index", 31 * kDay);
  make_file(c / "recent/index", 5);                  // index 29 days old, folder older
  // The index is under the limit and decides, so the folder's 40 days below do not matter.
  set_age(c / "recent/index", 29 * kDay);
  set_age(c / "recent", 40 * kDay);
  make_file(c / "noindex/data", 80);                 // judged by the folder's own time
  set_age(c / "noindex", 31 * kDay);
  make_file(c / "edge/index", 5);                    // exactly 30 days: not old
  set_age(c / "edge/index", 30 * kDay);
  make_file(c / "file.txt", 5);                      // a plain file is no restore point
  set_age(c / "file.txt", 90 * kDay);
  make_file(outside() / "restore/index", 900);
  set_age(outside() / "restore/index", 60 * kDay);
  // Its target's index is 60 days old, which makes the link an old restore point: one more item,
  // but no bytes.
  fs::create_symlink(outside() / "restore", c / "linked");  // listed, measures 0

  const json report = build_storage_report(root(), kNow, pane_open);
  // From p1 come 100, 200, 10 and 7, and from agent1 30. The running profile, the open pane and
  // the linked profile add nothing.
  EXPECT_EQ(report["kinds"]["browserCaches"], kind(100 + 200 + 10 + 7 + 30, 5));
  EXPECT_EQ(report["kinds"]["oldBackups"], kind(400 + 300, 2));
  // "old" and "noindex" bring 150 bytes, and the link makes the third item.
  EXPECT_EQ(report["kinds"]["oldRestorePoints"], kind(70 + 80, 3));
  EXPECT_EQ(report["freeable"], 347 + 700 + 150);
  EXPECT_EQ(report["total"], files_below(root()));  // links add nothing

  // With an empty callback agent1's 30 bytes drop out, while the profiles below "browser" are
  // judged as before.
  EXPECT_EQ(build_storage_report(root(), kNow, {})["kinds"]["browserCaches"], kind(347 - 30, 4))
      << "a pane profile counts as in use when nobody says whether its pane is open";

  auto plan = plan_storage_cleanup(root(), kNow, pane_open);
  // The second entry of the plan holds the old backups, the more recent first. The newest archive
  // and the manual copy are not in it.
  EXPECT_EQ(plan[1].paths, (std::vector<fs::path>{root() / "backups/workspace-auto-2.zip",
                                                  root() / "backups/workspace-auto-1.zip"}));
  ::close(listener.fd);
}

TEST_F(StorageSpace, EmptyWorkspaceAndSingleBackupFreeNothing) {
  make_file(root() / "workspace.sqlite3", 4096);
  // The only automatic archive is also the newest, so it is kept and nothing can be freed.
  make_file(root() / "backups/workspace-auto-1.zip", 300);
  const json report = build_storage_report(root(), WallClock::now(), pane_open);
  // A kind with nothing to free is still present in the report, with zeros.
  for (auto k : kFreeableKinds) EXPECT_EQ(report["kinds"][std::string(k)], kind(0, 0)) << k;
  EXPECT_EQ(report["freeable"], 0);
  EXPECT_EQ(report["total"], 4096 + 300);

  auto freed = storage_space(root(), "free", pane_open);
  ASSERT_TRUE(freed);
  EXPECT_EQ((*freed)["freed"], 0);
  // "after" is a complete usage report, equal to one asked for separately.
  EXPECT_EQ((*freed)["after"], *storage_space(root(), "usage", pane_open));
  EXPECT_TRUE(fs::exists(root() / "backups/workspace-auto-1.zip"));
}

TEST_F(StorageSpace, OnlyTheTwoActionsAreUnderstood) {
  fs::create_directories(root());
  // The action must match exactly: letter case, a trailing space and an empty string all lead to
  // the error.
  for (const char* action : {"Usage", "FREE", "", "usage ", "clean"}) {
    auto answer = storage_space(root(), action, pane_open);
    ASSERT_FALSE(answer) << action;
    EXPECT_EQ(answer.error().message, "Unsupported action") << action;
  }
}

TEST_F(StorageSpace, FreeRemovesTheListAndOnlyTheLinkOfALinkedRestorePoint) {
  // storage_space reads the clock itself, so the ages here are counted from the real time and not
  // from kNow.
  const auto now = WallClock::now();
  make_file(root() / "browser/p1/Default/Cache/a", 100);
  make_file(root() / "browser/p1/Default/Preferences", 9);
  add_backups(now);
  make_file(root() / "checkpoints/old/index", 70);
  set_age(root() / "checkpoints/old/index", 31 * kDay, now);
  make_file(outside() / "restore/index", 900);
  set_age(outside() / "restore/index", 60 * kDay, now);
  fs::create_symlink(outside() / "restore", root() / "checkpoints/linked");

  auto freed = storage_space(root(), "free", pane_open);
  ASSERT_TRUE(freed);
  // The cache, the two older archives and the old restore point. The linked one adds 0, although
  // its target holds 900 bytes.
  EXPECT_EQ((*freed)["freed"], 100 + 700 + 70);
  EXPECT_EQ((*freed)["after"]["freeable"], 0);
  EXPECT_FALSE(fs::exists(root() / "browser/p1/Default/Cache"));
  EXPECT_TRUE(fs::exists(root() / "browser/p1/Default/Preferences"));
  EXPECT_FALSE(fs::exists(root() / "backups/workspace-auto-1.zip"));
  EXPECT_TRUE(fs::exists(root() / "backups/workspace-auto-3.zip"));
  EXPECT_TRUE(fs::exists(root() / "backups/workspace-manual-5-x.sqlite3"));
  // Looks at the link itself, which must be gone while its target stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "checkpoints/linked")));
  EXPECT_EQ(velmar::testing::read_file(outside() / "restore/index").size(), 900u);  // the target stays
  EXPECT_EQ((*freed)["after"], *storage_space(root(), "usage", pane_open));
}

TEST_F(StorageSpace, LinkLoopsMeasureNothingAndAreRemovedAsLinks) {
  make_file(root() / "browser/p1/Cache/a", 10);
  // Four ways to go round in circles: a link to its own folder, two links that point at each
  // other, and a link up to the root. Only the 10 bytes of the real file may be counted.
  fs::create_symlink(".", root() / "browser/p1/Cache/self");
  fs::create_symlink(root() / "browser/p1/Cache/loop-b", root() / "browser/p1/Cache/loop-a");
  fs::create_symlink(root() / "browser/p1/Cache/loop-a", root() / "browser/p1/Cache/loop-b");
  fs::create_symlink(root(), root() / "browser/p1/up");
  EXPECT_EQ(measure_path_size(root()), 10u);
  auto freed = storage_space(root(), "free", pane_open);
  ASSERT_TRUE(freed);
  EXPECT_EQ((*freed)["freed"], 10);
  EXPECT_TRUE(fs::exists(root() / "browser/p1"));
  // The cache folder goes as a whole, links included, and the profile around it stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "browser/p1/Cache")));
}

// The tests run as root, who reads and deletes anything; the unreadable and
// undeletable cases run as the user nobody on a tree that nobody owns,
// except for one folder of root's.
TEST_F(StorageSpace, UnreadableFoldersCountZeroAndUndeletableFilesStay) {
  make_file(root() / "browser/p1/Cache/gone", 100);
  make_file(root() / "browser/p1/Cache/locked/keep", 40);
  make_file(root() / "secret/hidden", 5000);
  // Everything goes to nobody first, then single entries go back to root. Deleting a file needs
  // write permission on its folder, so "keep" can be measured but not removed, and "secret" with
  // mode 0700 cannot even be listed.
  chown_tree(root(), kNobody);
  ::chown((root() / "browser/p1/Cache/locked").c_str(), 0, 0);
  ::chown((root() / "browser/p1/Cache/locked/keep").c_str(), 0, 0);
  ::chown((root() / "secret").c_str(), 0, 0);
  ::chmod((root() / "secret").c_str(), 0700);
  ::chmod(dir_.path().c_str(), 0755);

  // The step uses "." as the workspace and returns both answers as one JSON text, which is parsed
  // again below.
  auto answer = run_as_nobody(root(), [] {
    json usage = build_storage_report(".", WallClock::now(), pane_open);
    json freed = *storage_space(".", "free", pane_open);
    return json{{"usage", usage}, {"free", freed}}.dump();
  });
  if (!answer) GTEST_SKIP() << "cannot run a step as the user nobody here (not root, or setuid refused)";
  const json result = json::parse(*answer);
  // 100 + 40 bytes; the 5000 in "secret" are out of reach.
  EXPECT_EQ(result["usage"]["total"], 140) << "the unreadable folder counts 0";
  EXPECT_EQ(result["usage"]["kinds"]["browserCaches"], kind(140, 1));
  EXPECT_EQ(result["free"]["freed"], 100) << "only the bytes that went";
  // The cache folder survives because "locked" is still in it, so it is reported again as one item
  // with the remaining 40 bytes.
  EXPECT_EQ(result["free"]["after"]["kinds"]["browserCaches"], kind(40, 1));
  EXPECT_TRUE(fs::exists(root() / "browser/p1/Cache/locked/keep"));
  EXPECT_FALSE(fs::exists(root() / "browser/p1/Cache/gone"));
  EXPECT_TRUE(fs::exists(root() / "secret/hidden"));
}

}  // namespace
}  // namespace velmar::store::testing
