/*
 * Checks which leftovers the sweep deletes from a workspace and which it must leave alone. Each
 * test lays out files and folders with ages counted back from kNow, runs the sweep and looks at
 * what remains. The first fixture works on a bare folder tree; the second opens a real store,
 * because some run folders are released only by what the records say. Ages have to be set after
 * the contents are written, since adding an entry to a folder renews that folder's time.
 */
#include "store/upkeep/stale_sweep.h"

#include <sys/file.h>

#include <csignal>

#include "../store_test_support.h"
#include "platform/program_policy.h"
#include "store/entities.h"
#include "upkeep_support.h"

namespace velmar::store::testing {
namespace {

using velmar::testing::TempDir;
using velmar::testing::write_file;

constexpr auto kDay = std::chrono::seconds(86'400);
constexpr auto kTwoDays = std::chrono::seconds(172'800);

class StaleSweep : public ::testing::Test {
 protected:
  // The workspace is a subfolder of the temporary directory, so a test can put link targets beside
  // it with "../" and check that they survive.
  fs::path root() const { return dir_ / "root"; }
  fs::path at(const std::string& relative) const { return root() / relative; }
  void file(const std::string& relative, std::chrono::seconds age) {
    make_file(at(relative), 10);
    set_age(at(relative), age);
  }
  // Only the last folder of the path gets the age; parents created on the way keep the current
  // time.
  void folder(const std::string& relative, std::chrono::seconds age) {
    fs::create_directories(at(relative));
    set_age(at(relative), age);
  }
  // Asks about the entry itself, so a link whose target is gone still counts as existing.
  bool exists(const std::string& relative) const { return fs::exists(fs::symlink_status(at(relative))); }
  // The default is an empty list, meaning that no agents exist. std::nullopt means something else:
  // the agents could not be listed.
  void sweep(std::optional<std::vector<std::string>> agents = std::vector<std::string>{}) {
    sweep_stale_workspace_files(root(), agents, kNow);
  }
  TempDir dir_{"sweep"};
};

TEST_F(StaleSweep, RunTemporaryFoldersGoAfterTwoDays) {
  // The age must exceed the limit: 172'800 s stays and 172'801 s goes. A time in the future stays
  // as well.
  file("tool-approvals/at-limit", kTwoDays);
  file("tool-approvals/past-limit", kTwoDays + std::chrono::seconds(1));
  file("tool-approvals/future", -kDay);
  make_file(at("gemini-run-homes/run1/new-file"), 10);  // new files inside an old folder
  // The folder's own time decides, so the new file inside does not save it. The order matters,
  // because writing that file renewed the folder's time.
  set_age(at("gemini-run-homes/run1"), 3 * kDay);
  file("attachments/staging/old", 5 * kDay);
  folder("run-network/left-by-a-killed-velmar", 3 * kDay);
  file("attachments/kept/old", 5 * kDay);              // not a temporary place
  // A temporary place that is a link leads outside the workspace: left alone.
  file("../elsewhere/old", 5 * kDay);
  fs::create_symlink(dir_ / "elsewhere", at("skill-runs"));
  // An old link inside a temporary place goes, its target stays.
  file("../target/data", 5 * kDay);
  fs::create_directories(at("run-settings"));
  fs::create_symlink(dir_ / "target", at("run-settings/link"));
  // Null times with AT_SYMLINK_NOFOLLOW stamp the link itself with the current time and leave its
  // target's time as it was.
  ASSERT_EQ(::utimensat(AT_FDCWD, at("run-settings/link").c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0);

  sweep();
  EXPECT_TRUE(exists("tool-approvals/at-limit"));
  EXPECT_FALSE(exists("tool-approvals/past-limit"));
  EXPECT_TRUE(exists("tool-approvals/future"));
  EXPECT_FALSE(exists("gemini-run-homes/run1"));
  EXPECT_FALSE(exists("attachments/staging/old"));
  EXPECT_FALSE(exists("run-network/left-by-a-killed-velmar"));
  EXPECT_TRUE(exists("attachments/kept/old"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere/old"));
  EXPECT_FALSE(exists("run-settings/link")) << "judged by its target's age";
  EXPECT_TRUE(fs::exists(dir_ / "target/data"));
}

TEST_F(StaleSweep, DamagedDatabasesKeepTheTwoYoungest) {
  // The 40 and 50 day old copies are the two youngest and stay, which leaves only the 60 day old
  // one to go.
  folder("backups/damaged-40", 40 * kDay);
  folder("backups/damaged-50", 50 * kDay);
  folder("backups/damaged-60", 60 * kDay);
  // A plain file with the damaged name and an automatic archive are not damaged database folders,
  // so even 90 days do not remove them here.
  file("backups/damaged-file", 90 * kDay);
  file("backups/workspace-auto-1.zip", 90 * kDay);
  sweep();
  EXPECT_TRUE(exists("backups/damaged-40"));
  EXPECT_TRUE(exists("backups/damaged-50"));
  EXPECT_FALSE(exists("backups/damaged-60"));
  EXPECT_TRUE(exists("backups/damaged-file"));
  EXPECT_TRUE(exists("backups/workspace-auto-1.zip"));

  // Starts again with an empty folder; otherwise the copies left from the first half would take
  // the two protected places.
  fs::remove_all(at("backups"));
  folder("backups/damaged-a", 400 * kDay);
  folder("backups/damaged-b", 500 * kDay);
  sweep();
  EXPECT_TRUE(exists("backups/damaged-a") && exists("backups/damaged-b")) << "two are always kept";
}

TEST_F(StaleSweep, RepairLeftoversGoAfterSevenDaysOnceTheMarkerIsGone) {
  const auto week = std::chrono::seconds(604'800);
  file("workspace.repaired.sqlite3", 30 * kDay);
  file("workspace.repaired.sqlite3-wal", 30 * kDay);
  file("workspace.repaired.sqlite3-shm", 30 * kDay);
  // While this marker exists the repaired database and its two side files stay, although they are
  // far past the seven days.
  file("workspace.repair-ready", 30 * kDay);
  file("workspace.repair-stale-8-days", 8 * kDay);
  file("workspace.repair-stale-6-days", 6 * kDay);
  // Exactly 604'800 s is still kept, as only a greater age is removed.
  file("workspace.repair-stale-at-limit", week);
  // Carries the right prefix and is old enough, but it is a folder and stays.
  folder("workspace.repair-stale-folder", 30 * kDay);
  file("workspace.sqlite3", 30 * kDay);
  sweep();
  EXPECT_TRUE(exists("workspace.repaired.sqlite3")) << "kept while the repair is ready";
  EXPECT_FALSE(exists("workspace.repair-stale-8-days"));
  EXPECT_TRUE(exists("workspace.repair-stale-6-days"));
  EXPECT_TRUE(exists("workspace.repair-stale-at-limit"));
  EXPECT_TRUE(exists("workspace.repair-stale-folder"));
  EXPECT_TRUE(exists("workspace.sqlite3"));

  // The repaired files are already 30 days old, so the next sweep takes all three as soon as the
  // marker is gone.
  fs::remove(at("workspace.repair-ready"));
  sweep();
  for (auto name : {"workspace.repaired.sqlite3", "workspace.repaired.sqlite3-wal", "workspace.repaired.sqlite3-shm"})
    EXPECT_FALSE(exists(name)) << name;
}

TEST_F(StaleSweep, ProgramPoliciesAreRetiredOnlyWhenAbandoned) {
  // Builds a policy folder with its owner marker and lock file. The age comes last because both
  // writes renew the folder's time.
  auto policy = [&](const std::string& relative) {
    write_file(at(relative) / std::string(platform::kPolicyOwnerMarker), std::string(platform::kPolicyOwnerText));
    write_file(at(relative) / "lifetime.lock", "");
    set_age(at(relative), 3 * kDay);
  };
  const std::string abandoned = "work-programs/11111111-2222-4333-8444-555555555555";
  // Same marker and same age as the abandoned policy; the held lock is the only difference.
  const std::string held = "work-programs/21111111-2222-4333-8444-555555555555";
  const std::string recent = "media-policies/31111111-2222-4333-8444-555555555555";
  const std::string unmarked = "media-policies/41111111-2222-4333-8444-555555555555";
  policy(abandoned);
  policy(held);
  policy(recent);
  // Replaces the three days set by the helper with one day, which is too recent to be retired.
  set_age(at(recent), kDay);
  // Old enough, but it has no owner marker, so nothing shows that the folder is a policy.
  folder(unmarked, 3 * kDay);
  // An entry that is a link to a policy elsewhere, and a policy folder that is
  // itself a link: neither is touched.
  const fs::path outside_policy = dir_ / "outside/work-programs/51111111-2222-4333-8444-555555555555";
  write_file(outside_policy / std::string(platform::kPolicyOwnerMarker), std::string(platform::kPolicyOwnerText));
  write_file(outside_policy / "lifetime.lock", "");
  set_age(outside_policy, 3 * kDay);
  // The link has a name of the same form as the real policies, so its name alone cannot be what
  // spares it.
  fs::create_symlink(outside_policy, at("work-programs/61111111-2222-4333-8444-555555555555"));

  // A live owner: a child process holds the policy's lifetime lock.
  int ready[2];
  // The pipe tells the parent when the lock is held. Without it the sweep could run before the
  // child had taken the lock, and the held policy would look abandoned.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t owner = ::fork();
  // The child leaves through _exit, so it never returns into the test runner or runs the exit
  // handlers inherited from the parent.
  if (owner == 0) {
    const int held_lock = ::open((at(held) / "lifetime.lock").c_str(), O_RDWR);
    if (held_lock < 0 || ::flock(held_lock, LOCK_EX) != 0) ::_exit(1);
    if (::write(ready[1], "1", 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char signal_byte = 0;
  // Blocks until the child has written its byte, which it does only after flock succeeded.
  ASSERT_EQ(::read(ready[0], &signal_byte, 1), 1);

  // Must run while the child is paused with the lock; the kernel drops the lock when the process
  // is killed.
  sweep();
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_FALSE(exists(abandoned));
  EXPECT_TRUE(exists(held)) << "its lifetime lock is held";
  EXPECT_TRUE(exists(recent));
  EXPECT_TRUE(exists(unmarked));
  EXPECT_TRUE(fs::exists(outside_policy));
}

TEST_F(StaleSweep, BrowserDataOfUnknownAgentsGoesUnlessRecentOrRunning) {
  folder("browser-pane/browser/agent-1", 5 * kDay);
  folder("browser-pane/browser/gone_agent", 5 * kDay);
  folder("browser/gone-2", 5 * kDay);
  // No listed agent has this name or the next one, yet both stay: a dot or a space in the name
  // keeps a folder out of the sweep.
  folder("browser/has.dot", 5 * kDay);
  folder("browser/has space", 5 * kDay);
  // One day old: its agent may have been created after the list of agents was taken.
  folder("browser/created-after-start", kDay);
  file("browser/not-a-folder", 5 * kDay);
  auto listener = velmar::testing::listen_on_loopback();
  ASSERT_GE(listener.fd, 0);
  // The port belongs to the open listener, so this profile counts as running. The listener has to
  // stay open until the second sweep is done.
  write_file(at("browser/running/DevToolsActivePort"),
             std::to_string(listener.port) + "\n/devtools/browser/0123456789abcdef\n");
  set_age(at("browser/running"), 5 * kDay);

  sweep(std::nullopt);  // the agents could not be listed: nothing goes
  EXPECT_TRUE(exists("browser/gone-2"));

  // Now only agent-1 is known. "gone_agent" and "gone-2" are old, unlisted and not running, so
  // they go.
  sweep(std::vector<std::string>{"agent-1"});
  ::close(listener.fd);
  EXPECT_TRUE(exists("browser-pane/browser/agent-1"));
  EXPECT_FALSE(exists("browser-pane/browser/gone_agent"));
  EXPECT_FALSE(exists("browser/gone-2"));
  for (auto kept : {"browser/has.dot", "browser/has space", "browser/created-after-start", "browser/not-a-folder",
                    "browser/running"})
    EXPECT_TRUE(exists(kept)) << kept;
}

// Run folders that only their records can release, in a real workspace.
class StaleRunFolders : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    handle_ = make_workspace_handle(open());
  }
  void put(std::string_view table, const nlohmann::json& record) {
    auto guard = lock_workspace(handle_);
    ASSERT_TRUE(write_entity(guard->store(), table, record));
  }
  void folder(const std::string& relative, std::chrono::seconds age) {
    fs::create_directories(root() / relative);
    set_age(root() / relative, age);
  }
  bool exists(const std::string& relative) const { return fs::exists(fs::symlink_status(root() / relative)); }
  WorkspaceStoreHandle handle_;
};

TEST_F(StaleRunFolders, GoOnlyWhenOldRealAndNoRecordUsesThem) {
  // Three team runs: one with a record, one without, and one without a record whose folder is only
  // a day old.
  const std::string stored = "0b6c1f9e-2d4a-4c8e-9f1a-3e5b7d9c1a20", killed = "5d2e8a41-7b3c-4f6d-8e9a-1c2b3d4e5f60",
                    starting = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d";
  put("tasks", {{"id", "t-done"}, {"status", "completed"}});
  put("tasks", {{"id", "t-interrupted"}, {"status", "interrupted"}});
  // A running task and one waiting for approval still need their folders; completed and
  // interrupted ones do not.
  put("tasks", {{"id", "t-running"}, {"status", "running"}});
  put("tasks", {{"id", "t-waiting"}, {"status", "waiting-approval"}});
  put("tasks", {{"id", "t-fresh"}, {"status", "completed"}});
  // For a team run the mere existence of the record keeps the attachments. This one is completed
  // and its folder stays, unlike the folder of a completed task.
  put("settings", {{"id", "team-run:" + stored}, {"kind", "team-run"}, {"status", "completed"}});
  // "check" and "run" have no record either, but under acp-runs these two names are kept. Under
  // run-brokers "check" gets no such exception and goes.
  for (const char* name : {"t-done", "t-interrupted", "t-no-record", "t-running", "t-waiting", "check", "run"})
    folder(std::string("acp-runs/") + name, 5 * kDay);
  folder("acp-runs/t-fresh", kDay);
  // The history broker's socket folders of runs that Velmar did not see end.
  for (const char* name : {"t-done", "t-interrupted", "t-no-record", "t-running", "t-waiting", "check"}) {
    // An empty regular file takes the place of the socket; only the age of the folder around it is
    // set.
    make_file(root() / "run-brokers" / name / "history.sock", 0);
    set_age(root() / "run-brokers" / name, 5 * kDay);
  }
  folder("run-brokers/t-fresh", kDay);
  make_file(root() / "acp-runs/t-file", 10);
  set_age(root() / "acp-runs/t-file", 5 * kDay);
  // A link to a folder elsewhere is not followed: the link and its target stay.
  make_file(dir_ / "outside/data", 10);
  fs::create_symlink(dir_ / "outside", root() / "acp-runs/t-link");
  set_age(root() / "acp-runs/t-link", 5 * kDay, kNow, true);
  for (const std::string& id : {stored, killed}) folder("attachments/team-run-" + id, 5 * kDay);
  folder("attachments/team-run-" + starting, kDay);  // a start may still be between its copy and its COMMIT
  // What follows the prefix is not a UUID, so it cannot be matched to a team run and stays at any
  // age.
  folder("attachments/team-run-not a uuid", 5 * kDay);
  folder("attachments/conversation-1", 5 * kDay);

  sweep_stale_workspace_files(root(), std::vector<std::string>{}, kNow);  // no records given: none of these goes
  EXPECT_TRUE(exists("acp-runs/t-done"));
  EXPECT_TRUE(exists("attachments/team-run-" + killed));
  EXPECT_TRUE(exists("run-brokers/t-done"));

  // The same call with the handle added. The records can now be read, and folders with no record
  // or a finished one are released.
  sweep_stale_workspace_files(root(), std::vector<std::string>{}, kNow, handle_);
  for (const char* gone : {"acp-runs/t-done", "acp-runs/t-interrupted", "acp-runs/t-no-record", "run-brokers/t-done",
                           "run-brokers/t-interrupted", "run-brokers/t-no-record", "run-brokers/check"})
    EXPECT_FALSE(exists(gone)) << gone;
  for (const char* kept : {"acp-runs/t-running", "acp-runs/t-waiting", "acp-runs/t-fresh", "acp-runs/check",
                           "acp-runs/run", "acp-runs/t-file", "acp-runs/t-link", "run-brokers/t-running",
                           "run-brokers/t-waiting", "run-brokers/t-fresh"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_TRUE(fs::exists(dir_ / "outside/data"));
  EXPECT_FALSE(exists("attachments/team-run-" + killed));
  EXPECT_TRUE(exists("attachments/team-run-" + stored));
  EXPECT_TRUE(exists("attachments/team-run-" + starting));
  EXPECT_TRUE(exists("attachments/team-run-not a uuid"));
  EXPECT_TRUE(exists("attachments/conversation-1"));
}

}  // namespace
}  // namespace velmar::store::testing
