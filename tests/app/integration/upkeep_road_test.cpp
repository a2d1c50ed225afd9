// The workspace's housekeeping through the real start-up and the real
// dispatcher: the background trim and sweep after start-up, and the
// storage-space command with its cleanup, which leaves open browser panes be.
#include <fcntl.h>
#include <sys/stat.h>

#include "integration_fixture.h"
#include "support/fake_child_views.h"

namespace velmar::app::testing {
namespace {

// Tests housekeeping by laying out files of known size and age, starting the application over
// them, and checking what is left. Ages come from backdating the modification time, so everything
// has to be in place before `start()`. Trimming and sweeping run in the background and are polled
// for, while the storage command replies with byte counts that are compared with the sizes
// written.
void make_old(const fs::path& path, int days_old) {
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                      (std::chrono::system_clock::now() - std::chrono::hours(24 * days_old)).time_since_epoch())
                      .count();
  timespec times[2] = {{at, 0}, {at, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writing sets the modification time to now, so the backdating has to come second.
void write_aged(const fs::path& path, size_t bytes, int days_old) {
  velmar::testing::write_file(path, std::string(bytes, 'x'));
  make_old(path, days_old);
}

TEST_F(IntegrationTest, StartUpTrimsOldRunsSweepsStaleFilesAndStorageSpaceFreesOldBackups) {
  // Record times are in seconds: 40 * 86,400 puts this run 3,456,000 seconds in the past.
  const int64_t old = static_cast<int64_t>(store::unix_now_secs()) - 40 * 86'400;
  {
    fs::create_directories(root());
    // The store handle ends with this block, so it is closed before `start()` runs on the same
    // folder.
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_TRUE(store::write_entity(*opened, "tasks",
                                    {{"id", "t-old"},
                                     {"status", "completed"},
                                     {"createdAt", old},
                                     {"finishedAt", old},
                                     {"prompt", "kept"},
                                     {"requestMessages", Json::array({"sent"})},
                                     {"projectContext", "context"}}));
    ASSERT_TRUE(store::write_entity(*opened, "agents", {{"id", "agent-1"}, {"name", "Kept"}}));
  }
  store::reset_data_key_cache_for_tests();
  write_aged(root() / "tool-approvals/stale.json", 10, 5);
  write_aged(root() / "tool-approvals/fresh.json", 10, 0);
  // agent-1 has a record in the store and a new folder. removed-agent has no record, and its
  // folder is dated five days back once it exists.
  fs::create_directories(root() / "browser/agent-1");
  fs::create_directories(root() / "browser/removed-agent");
  make_old(root() / "browser/removed-agent", 5);
  // The sizes differ so that a sum tells which archives were counted: 1000 + 2000 = 3000 for the
  // two older ones, while the newest adds 4000 to the total only.
  write_aged(root() / "backups/workspace-auto-1.zip", 1000, 3);
  write_aged(root() / "backups/workspace-auto-2.zip", 2000, 2);
  // The newest archive is fresh, so the start-up's automatic backup is not
  // due and leaves the folder as the test made it.
  write_aged(root() / "backups/workspace-auto-3.zip", 4000, 0);

  start();
  // The trim stamps the record when it has run, so the stamp is what to wait for before looking at
  // the removed fields.
  EXPECT_TRUE(wait_until([&] { return task("t-old").contains("requestTrimmedAt"); }));
  const Json trimmed = task("t-old");
  EXPECT_FALSE(trimmed.contains("requestMessages"));
  EXPECT_FALSE(trimmed.contains("projectContext"));
  EXPECT_EQ(trimmed["prompt"], "kept");
  // Only this check polls. The ones after it look once, so they rely on the sweep having dealt
  // with tool-approvals by the time this folder is gone.
  EXPECT_TRUE(wait_until([&] { return !fs::exists(root() / "browser/removed-agent"); }));
  EXPECT_FALSE(fs::exists(root() / "tool-approvals/stale.json"));
  EXPECT_TRUE(fs::exists(root() / "tool-approvals/fresh.json"));
  EXPECT_TRUE(fs::exists(root() / "browser/agent-1"));

  Answer usage = call("storage_space", {{"action", "usage"}});
  ASSERT_TRUE(usage.ok()) << usage.error();
  EXPECT_EQ(usage.replies, 1);
  EXPECT_EQ(usage.value()["kinds"]["oldBackups"], Json({{"bytes", 3000}, {"items", 2}}));
  EXPECT_EQ(usage.value()["freeable"], 3000);
  // The three archives alone make 7000 bytes, and the total also covers other files in the
  // workspace.
  EXPECT_GT(usage.value()["total"].get<uint64_t>(), 7000u);

  Answer freed = call("storage_space", {{"action", "free"}});
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_EQ(freed.value()["freed"], 3000);
  // `after` holds the figures from after the cleanup, so nothing freeable may remain.
  EXPECT_EQ(freed.value()["after"]["freeable"], 0);
  EXPECT_TRUE(fs::exists(root() / "backups/workspace-auto-3.zip"));
  EXPECT_FALSE(fs::exists(root() / "backups/workspace-auto-1.zip"));

  // Action names are matched with their case.
  EXPECT_EQ(call("storage_space", {{"action", "FREE"}}).error(), "Unsupported action");
}

TEST_F(IntegrationTest, FreeingStorageKeepsTheCacheOfAnOpenBrowserPaneOnly) {
  // The fake views go into the managed state before `start()`, so the pane commands below work
  // without a real browser.
  app_->state().manage<platform::ChildViews>(std::make_shared<velmar::testing::FakeViews>());
  start();
  auto pane = [&](const std::string& action, const std::string& agent) {
    Answer answer = call("browser_pane", {{"action", action}, {"payload", {{"agentId", agent}}}});
    EXPECT_TRUE(answer.ok()) << action << " " << agent << ": " << answer.error();
  };
  pane("show", "open-agent");
  pane("show", "closed-agent");
  pane("close", "closed-agent");
  const fs::path profiles = root() / "browser-pane/browser";
  // With 1000 bytes for the open pane and 500 for the closed one, a result of 1500 would mean that
  // the open pane's cache was counted too.
  velmar::testing::write_file(profiles / "open-agent/Cache/data", std::string(1000, 'x'));
  velmar::testing::write_file(profiles / "closed-agent/Cache/data", std::string(500, 'x'));

  Answer usage = call("storage_space", {{"action", "usage"}});
  ASSERT_TRUE(usage.ok()) << usage.error();
  EXPECT_EQ(usage.value()["kinds"]["browserCaches"], Json({{"bytes", 500}, {"items", 1}}));
  Answer freed = call("storage_space", {{"action", "free"}});
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_EQ(freed.value()["freed"], 500);
  EXPECT_TRUE(fs::exists(profiles / "open-agent/Cache/data"));
  EXPECT_FALSE(fs::exists(profiles / "closed-agent/Cache"));
  EXPECT_TRUE(fs::exists(profiles / "closed-agent")) << "only the cache goes, not the sign-ins";

  // Closing the pane is the only change, and it makes the same 1000 bytes freeable.
  pane("close", "open-agent");
  freed = call("storage_space", {{"action", "free"}});
  ASSERT_TRUE(freed.ok()) << freed.error();
  EXPECT_EQ(freed.value()["freed"], 1000);
  EXPECT_FALSE(fs::exists(profiles / "open-agent/Cache"));
}

}  // namespace
}  // namespace velmar::app::testing
