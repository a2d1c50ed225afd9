/*
 * Wires up the shared base of the request tests. SetUp points the data key and HOME at temporary
 * folders, opens the store and joins it with the recorder in RequestServices. Background work runs
 * inline, so a task that can start has reached the recorder by the time the call returns. It then
 * stays running until finish() stores an outcome and tells the services, which lets the queue move
 * on.
 */
#pragma once
// A real workspace file in a fresh folder, the request services around it,
// and a recorder standing in for the run engine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keystore.h"
#include "requests/services.h"
#include "requests/task_queue.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/workspace_records.h"

namespace velmar::requests::testing {

using velmar::testing::TempDir;

// Records every started task; runs end only when the test says so.
class RecorderEngine : public RunEngine {
 public:
  // The id and the target are added under one lock, so equal positions in the two lists belong to
  // the same call.
  void watch_run_tool_requests(const ServicesHandle&, const std::string& task_id, const std::string&,
                               const Json& target) override {
    std::lock_guard lock(mutex_);
    watched_.push_back(task_id);
    targets_.push_back(target);
  }
  // Returns at once without touching the stored task, which is why it still reads as running
  // afterwards. The stop flag is kept so a test can see whether a stop was asked for.
  void run_started_task(const ServicesHandle&, const Json& task, StopFlag stop) override {
    std::lock_guard lock(mutex_);
    started_.push_back(task);
    flags_[task.value("id", "")] = std::move(stop);
  }
  // Ids come in the order the tasks were started, and a task started twice appears twice.
  std::vector<std::string> started_ids() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> ids;
    for (const Json& task : started_) ids.push_back(task.value("id", ""));
    return ids;
  }
  // Gives out a copy, so a test can walk through it while other threads start more tasks.
  std::vector<Json> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }
  std::vector<std::string> watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
  }
  std::vector<Json> targets() const {
    std::lock_guard lock(mutex_);
    return targets_;
  }
  // Null means that no task with this id was started.
  StopFlag flag(const std::string& id) const {
    std::lock_guard lock(mutex_);
    auto it = flags_.find(id);
    return it == flags_.end() ? nullptr : it->second;
  }

 private:
  // Mutable because the const readers lock too. The lock matters since inline spawning runs the
  // engine on whichever thread made the request.
  mutable std::mutex mutex_;
  std::vector<Json> started_;
  std::vector<std::string> watched_;
  std::vector<Json> targets_;
  std::map<std::string, StopFlag> flags_;
};

class RequestTest : public ::testing::Test, public velmar::testing::WorkspaceRecords {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // The key cache outlives a single test. Without this reset the store would be opened with the
    // key of an earlier test's folder.
    store::reset_data_key_cache_for_tests();
    // Remembered before it is overwritten. If HOME was not set there is nothing to restore, and
    // TearDown leaves it alone.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", home_.path().c_str(), 1);
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<RequestServices>();
    services_->root = dir_.path();
    services_->store = store::make_workspace_handle(std::move(*opened));
    services_->engine = engine_;
    // Runs the work before returning, so tests need no waiting or sleeping.
    services_->spawn = [](std::function<void()> work) { work(); };
    services_->emit = [this](const std::string& name, const Json& payload) { events_.record(name, payload); };
    // No browser by default, so results do not depend on what is installed on the machine.
    services_->neighbours.find_chrome_executable = [] { return std::optional<std::filesystem::path>(); };
  }
  void TearDown() override {
    store::reset_data_key_cache_for_tests();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }
  std::optional<std::string> saved_home_;

  // Gives the inherited record helpers the store opened in SetUp.
  store::WorkspaceStoreHandle records_store() const override { return services_->store; }

  // A connected chat account without models; the extra keys are merged last and can replace any of
  // these defaults.
  void add_account(const std::string& id, const std::string& method, Json extra = Json::object()) {
    Json account = {{"id", id},         {"method", method},        {"status", "connected"},
                    {"provider", "openai"}, {"capabilities", {"chat"}}, {"models", Json::array()}};
    account.update(extra);
    write("accounts", account);
  }
  // A queued task written directly (the shape the queue reads).
  std::string add_queued(const std::string& agent, const std::string& chat, long long created_at,
                         Json extra = Json::object()) {
    // Shared by all tests in the process, so ids stay distinct even when two tasks have the same
    // creation time, as in task-1-100 and task-2-100.
    static int counter = 0;
    std::string id = "task-" + std::to_string(++counter) + "-" + std::to_string(created_at);
    Json record = {{"id", id},           {"status", "queued"},    {"agentId", agent},
                   {"conversationId", chat}, {"createdAt", created_at}, {"logs", Json::array()},
                   {"executionMode", "chat"}, {"dependsOn", Json::array()}};
    record.update(extra);
    write("tasks", record);
    return id;
  }
  // What the run engine does at the end of a run.
  void finish(const std::string& id, const std::string& outcome = "completed") {
    {
      // The guard ends with this block, so the outcome is stored and the lock released before the
      // services are told.
      auto guard = lock();
      auto record = store::read_entity(guard.store(), "tasks", id);
      ASSERT_TRUE(record && *record);
      (**record)["status"] = outcome;
      ASSERT_TRUE(store::write_entity(guard.store(), "tasks", **record));
    }
    finish_started_run(services_, id);
  }
  std::vector<Json> events() { return events_.events(); }

  // Declared before services_, so it is destroyed after it and the folder outlasts the fixture's
  // hold on the store.
  TempDir dir_{"requests"};
  // The user's home lies outside the workspace root, as it does for real:
  // the automatic common working folder is made there.
  TempDir home_{"requests-home"};
  std::shared_ptr<RecorderEngine> engine_ = std::make_shared<RecorderEngine>();
  ServicesHandle services_;
  velmar::testing::EventLog events_;
};

}  // namespace velmar::requests::testing
