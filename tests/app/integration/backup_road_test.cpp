// Backups through the dispatcher of the started application: a backup made
// now, previewed and restored with the application's own task manager, the
// database health status, and a portable export refused and made.
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

// One agent is stored before the backup and a second after it, so the preview count and the
// restored store both show which moment the backup holds.
TEST_F(IntegrationTest, BackupPreviewRestoreAndPortableExportThroughTheDispatcher) {
  start();
  {
    // The guard lives only in this block, so the workspace lock is released before the dispatcher
    // is called.
    auto guard = store::lock_workspace(workspace()->store);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), "agents", {{"id", "before"}, {"name", "Before"}}));
  }
  auto status = call("db_health", {{"action", "status"}});
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(status.value()["status"], "ok");
  EXPECT_EQ(call("db_health", {{"action", "restoreLatest"}}).error(),
            "Use the backup preview while the workspace is running");
  // Action names are case-sensitive: "status" was answered above, "Status" is unknown.
  EXPECT_EQ(call("db_health", {{"action", "Status"}}).error(), "Unknown database action");

  auto made = call("workspace_call", {{"action", "backup"}, {"payload", Json::object()}});
  ASSERT_TRUE(made.ok()) << made.error();
  // The backup answers with a path, but preview and restore are given a bare filename.
  const std::string name = fs::path(made.value()["path"].get<std::string>()).filename().string();
  {
    auto guard = store::lock_workspace(workspace()->store);
    ASSERT_TRUE(store::write_entity(guard->store(), "agents", {{"id", "after"}, {"name", "After"}}));
  }
  auto preview = call("workspace_call", {{"action", "previewBackup"}, {"payload", {{"filename", name}}}});
  ASSERT_TRUE(preview.ok()) << preview.error();
  // The live store now has "before" and "after"; a count of 1 shows the preview counts the
  // backup's records.
  EXPECT_EQ(preview.value()["counts"]["agents"], 1);
  // The token comes from the preview's answer, so the preview has to run first.
  auto restored = call("workspace_call", {{"action", "restoreBackup"},
                                          {"payload", {{"confirmed", true}, {"filename", name}, {"token", preview.value()["token"]}}}});
  ASSERT_TRUE(restored.ok()) << restored.error();
  EXPECT_EQ(restored.value()["connectionsNeedCheck"], true);
  {
    auto guard = store::lock_workspace(workspace()->store);
    auto after = store::read_entity(guard->store(), "agents", "after");
    // The outer result says the read worked, the inner optional whether the record exists; a
    // failed read cannot pass as a missing record.
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->has_value()) << "the record written after the backup is gone";
  }
  auto policy = call("workspace_call", {{"action", "backupPolicy"}, {"payload", Json::object()}});
  ASSERT_TRUE(policy.ok()) << policy.error();
  EXPECT_EQ(policy.value()["policy"]["keep"], 6);

  const fs::path out = dir_ / "portable";
  fs::create_directories(out);
  // "short" has 5 characters, under the minimum of 10; the 17-character password below is accepted
  // for the same folder.
  EXPECT_EQ(call("portable_backup", {{"action", "export"}, {"payload", {{"password", "short"}, {"path", out.string()}}}}).error(),
            "Use a password of at least 10 characters");
  auto exported = call("portable_backup", {{"action", "export"}, {"payload", {{"password", "a long enough one"}, {"path", out.string()}}}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_TRUE(fs::exists(exported.value()["path"].get<std::string>()));
}

}  // namespace
}  // namespace velmar::app::testing
