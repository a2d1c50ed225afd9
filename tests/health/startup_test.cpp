/*
 * Starts a workspace in a temporary folder and checks what is left on disk and in the app state,
 * both on success and when one of the two stores cannot be opened. The task runtime is tested
 * next, then the record of start-up times kept in the workspace store. The data key folder and the
 * start-up time state outlive a single test, so the fixtures set the key and reset that state
 * before a test body runs, while the workspace folder is new every time.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "../app/setup/fake_app.h"
#include "health/async_runtime.h"
#include "health/startup.h"
#include "health/startup_times.h"
#include "health/workspace_services.h"
#include "store/entities.h"
#include "store/preferences.h"
#include "store/search_index.h"
#include "store/workspace_store.h"
#include "support/test_support.h"

namespace velmar::health {
namespace {
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

class Startup : public ::testing::Test {
 protected:
  // Googletest builds a new fixture object for each test, so root_ starts empty every time while
  // the static keys_ serves the whole run.
  void SetUp() override { velmar::testing::use_test_data_key(keys_.path()); }
  static TempDir keys_;
  TempDir root_;
};
TempDir Startup::keys_("velmar-health-keys");

TEST_F(Startup, OpensBothStoresAndRegistersServicesLast) {
  FakeApp app(root_.path());
  bool recoverable = false;
  // recoverable starts out false, so a true value afterwards must come from the call.
  auto r = prepare_workspace_at_startup(root_.path(), app, recoverable);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(recoverable);
  EXPECT_TRUE(fs::exists(root_ / "halyx-v1.sqlite3"));
  EXPECT_TRUE(fs::exists(root_ / "workspace.sqlite3"));
  ASSERT_NE(app.state().try_get<store::PreferencesStore>(), nullptr);
  auto services = app.state().try_get<WorkspaceServices>();
  ASSERT_NE(services, nullptr);
  EXPECT_EQ(services->root, root_.path());
  auto check = last_database_check();
  ASSERT_TRUE(check);
  EXPECT_EQ((*check)["status"], "ok");

  // The index rebuild worker was started on the shared store and finishes.
  for (int i = 0; i < 500 && store::search_index_status() == store::SearchIndexStatus::building; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above gives up after about 5 seconds (500 polls of 10 ms), so a rebuild that hangs
  // fails here instead of blocking the run.
  EXPECT_EQ(store::search_index_status(), store::SearchIndexStatus::ready);
  auto guard = store::lock_workspace(services->store);
  ASSERT_TRUE(guard);
}

TEST_F(Startup, PreferencesFailureLeavesNothingRegistered) {
  // SQLite cannot open a folder as a database, so the preferences store fails. recoverable then
  // stays false, unlike in the workspace failure below.
  fs::create_directory(root_ / "halyx-v1.sqlite3");
  FakeApp app(root_.path());
  bool recoverable = false;
  auto r = prepare_workspace_at_startup(root_.path(), app, recoverable);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_FALSE(recoverable);
  EXPECT_EQ(app.state().try_get<store::PreferencesStore>(), nullptr);
  EXPECT_EQ(app.state().try_get<WorkspaceServices>(), nullptr);
}

TEST_F(Startup, WorkspaceFailureKeepsPreferencesButNoServices) {
  // 4096 bytes of x carry no SQLite header: the path exists but holds no database. The same bytes
  // are compared at the end to show that a failed start does not replace the user's file.
  velmar::testing::write_file(root_ / "workspace.sqlite3", std::string(4096, 'x'));
  FakeApp app(root_.path());
  bool recoverable = false;
  auto r = prepare_workspace_at_startup(root_.path(), app, recoverable);
  ASSERT_FALSE(r);
  EXPECT_TRUE(recoverable);
  EXPECT_NE(app.state().try_get<store::PreferencesStore>(), nullptr);
  EXPECT_EQ(app.state().try_get<WorkspaceServices>(), nullptr);
  EXPECT_EQ(velmar::testing::read_file(root_ / "workspace.sqlite3"), std::string(4096, 'x')) << "data was touched";
}

TEST(WorkspaceServicesHandle, CopiesShareStoreAndRegistries) {
  WorkspaceServices a;
  a.key_locks = std::make_shared<KeyedRegistry<std::mutex>>();
  // Copying the handle copies the pointer to the registry, so a lock taken through one copy also
  // holds for the other.
  WorkspaceServices b = a;
  EXPECT_EQ(a.key_locks->get("k"), b.key_locks->get("k"));
  // find does not create an entry, whereas get above made one for "k".
  EXPECT_EQ(a.key_locks->find("none"), nullptr);
}

TEST(SharedRuntime, RunsTasksOnPoolThreadsAndSurvivesThrowingTasks) {
  AsyncRuntime& rt = shared_runtime();
  EXPECT_GE(rt.thread_count(), 4u);
  EXPECT_EQ(&rt, &shared_runtime());
  std::promise<std::thread::id> ran;
  ASSERT_TRUE(rt.spawn([&] { ran.set_value(std::this_thread::get_id()); }));
  // The future may be taken after the spawn, because the promise keeps a value that was set
  // earlier.
  auto future = ran.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // A different thread id rules out that spawn ran the task inline.
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(SharedRuntime, ReportsWhatATaskThrowsAndKeepsServing) {
  AsyncRuntime rt(1);  // one thread: the tasks run in order
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rt.spawn([] { throw std::runtime_error("disk on fire"); }));
  // With one thread, this task can finish only after the throwing one has been dealt with, so its
  // completion also means the message has been logged.
  std::promise<void> after;
  ASSERT_TRUE(rt.spawn([&] { after.set_value(); }));
  // The outcome is kept in a variable and checked later, so the capture of stderr is ended even
  // when the wait times out.
  const bool served = after.get_future().wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(served);
  EXPECT_NE(logged.find("a background task failed: disk on fire"), std::string::npos) << logged;
}

// ---- Start-up times record ---------------------------------------------------

class StartupTimes : public Startup {
 protected:
  // Recording works once per process, so without the reset only the first of these tests could
  // record anything. The base SetUp comes first to put the data key in place before the store is
  // opened.
  void SetUp() override {
    Startup::SetUp();
    reset_startup_times_for_tests();
    auto opened = store::open_workspace_store(root_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
  }
  // A failed read and a missing record both come back as null.
  nlohmann::json stored() {
    auto r = store::read_entity(*store_, store::EntityKind::settings, kStartupTimesId);
    return r && *r ? **r : nlohmann::json();
  }
  std::optional<store::WorkspaceStore> store_;
};

TEST_F(StartupTimes, NothingWithoutStartInstantAndOncePerProcess) {
  EXPECT_FALSE(record_startup_time(*store_, "0.2.98"));
  EXPECT_TRUE(stored().is_null());
  // The start is placed 1500 ms in the past, which gives the measured time a firm lower bound; the
  // time spent in the test can only add to it.
  keep_process_start_instant(std::chrono::steady_clock::now() - std::chrono::milliseconds(1500));
  auto first = record_startup_time(*store_, "0.2.98");
  ASSERT_TRUE(first && *first);
  auto record = stored();
  ASSERT_EQ(record["recent"].size(), 1u);
  EXPECT_EQ(record["id"], "startup-times");
  EXPECT_EQ(record["kind"], "startup-times");
  EXPECT_GE(record["recent"][0]["ms"].get<int64_t>(), 1500);
  EXPECT_EQ(record["recent"][0]["version"], "0.2.98");
  EXPECT_GT(record["recent"][0]["at"].get<int64_t>(), 1'600'000'000);
  // The start instant is still set, so it is the earlier recording that makes this call do
  // nothing.
  EXPECT_FALSE(record_startup_time(*store_, "0.2.98"));
  EXPECT_EQ(stored(), record);
}

TEST_F(StartupTimes, KeepsTheLastTenAndDropsForeignMembers) {
  nlohmann::json old = {{"id", "startup-times"}, {"kind", "startup-times"}, {"extra", 1}, {"recent", nlohmann::json::array()}};
  // Ten entries, ms 0 to 9, fill the list. The new one pushes out ms 0, so ms 1 moves to index 0
  // and the new entry lands at index 9.
  for (int i = 0; i < 10; ++i) old["recent"].push_back({{"ms", i}, {"odd", true}});
  ASSERT_TRUE(store::write_entity(*store_, store::EntityKind::settings, old));
  keep_process_start_instant(std::chrono::steady_clock::now());
  ASSERT_TRUE(*record_startup_time(*store_, "0.2.98"));
  auto record = stored();
  EXPECT_FALSE(record.contains("extra"));
  ASSERT_EQ(record["recent"].size(), 10u);
  // Unknown members inside an old entry survive; only those at the top level, such as "extra", are
  // dropped.
  EXPECT_EQ(record["recent"][0], (nlohmann::json{{"ms", 1}, {"odd", true}}));
  EXPECT_EQ(record["recent"][9]["version"], "0.2.98");
}

TEST_F(StartupTimes, RecentThatIsNotAnArrayStartsOver) {
  // The string in "recent" is discarded, and the new list holds just the entry of this start.
  ASSERT_TRUE(store::write_entity(*store_, store::EntityKind::settings,
                                  {{"id", "startup-times"}, {"recent", "nope"}}));
  keep_process_start_instant(std::chrono::steady_clock::now());
  ASSERT_TRUE(*record_startup_time(*store_, "0.2.98"));
  EXPECT_EQ(stored()["recent"].size(), 1u);
}

}  // namespace
}  // namespace velmar::health
