// Cancellation and the interface language against a real workspace file.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/keystore.h"
#include "prompts/cancellation.h"
#include "prompts/notification_text.h"
#include "prompts/steering.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::prompts {
namespace {

using nlohmann::json;

// Answers each lookup with a null flag, meaning no live run, so a cancellation has only the stored
// records to work on.
class NoRuns final : public RunStopFlags {
 public:
  Result<std::shared_ptr<RunStopFlag>> find_run(std::string_view) override { return nullptr; }
};

class PromptsWorkspace : public ::testing::Test {
 protected:
  // The key file is set to a path in the test's own directory and the cached key dropped before
  // the store opens. Otherwise a key cached by an earlier test could be used for this workspace.
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    handle_ = store::make_workspace_handle(std::move(*opened));
  }
  void TearDown() override {
    handle_.reset();
    store::reset_data_key_cache_for_tests();
  }
  // The guard lasts only for this call, so the test holds no lock when it later passes the handle
  // on. A failed ASSERT here leaves only the helper; the test itself goes on.
  void put(std::string_view kind, const json& record) {
    auto guard = store::lock_workspace(handle_);
    ASSERT_TRUE(guard);
    ASSERT_TRUE(store::write_entity(guard->store(), kind, record));
  }
  // A failed read and a missing record both give null JSON. Looking up a field in it yields null,
  // so the caller's comparison fails instead of crashing.
  json get(std::string_view kind, std::string_view id) {
    auto guard = store::lock_workspace(handle_);
    auto record = store::read_entity(guard->store(), kind, id);
    return record && *record ? **record : json();
  }

  velmar::testing::TempDir dir_{"prompts-workspace"};
  store::WorkspaceStoreHandle handle_;
};

// The two pairs differ in their stage. Cancelling a queued task leaves its approved approval
// alone, while cancelling one that is still preparing attachments also turns its approval to
// rejected.
TEST_F(PromptsWorkspace, CancelWritesTheTaskAndRejectsItsApproval) {
  NoRuns runs;
  put("tasks", {{"id", "queued-1"}, {"status", "queued"}});
  put("approvals", {{"id", "queued-1"}, {"status", "approved"}});
  put("tasks", {{"id", "prep-1"}, {"status", "preparing-attachments"}});
  put("approvals", {{"id", "prep-1"}, {"status", "preparing"}});

  ASSERT_TRUE(cancel_task_record(*handle_, runs, "queued-1", kStopByUser));
  ASSERT_TRUE(cancel_task_record(*handle_, runs, "prep-1", kStopByPhone));
  EXPECT_EQ(get("tasks", "queued-1")["status"], "cancelled");
  EXPECT_EQ(get("approvals", "queued-1")["status"], "approved");
  EXPECT_EQ(get("tasks", "prep-1")["status"], "cancelled");
  EXPECT_EQ(get("approvals", "prep-1")["status"], "rejected");

  // The task is already cancelled, which is neither running nor queued, so a second cancel is an
  // error and not a silent success.
  auto again = cancel_task_record(*handle_, runs, "prep-1", kStopByUser);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, kNotRunningOrQueued);
}

TEST_F(PromptsWorkspace, InterfaceLanguageComesFromTheSetting) {
  // Locks afresh for each reading, so the writes between the readings can take the lock
  // themselves.
  auto language = [&] {
    auto guard = store::lock_workspace(handle_);
    return read_ui_language(guard->store());
  };
  EXPECT_EQ(language(), "en");
  put("settings", {{"id", "ui-language"}, {"language", "de"}});
  EXPECT_EQ(language(), "de");
  // The upper-case code is not accepted as a language and gives the default "en", the same as
  // having no setting.
  put("settings", {{"id", "ui-language"}, {"language", "CS"}});
  EXPECT_EQ(language(), "en");
}

}  // namespace
}  // namespace velmar::prompts
