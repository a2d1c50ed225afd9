#pragma once
// A real workspace in a temporary folder, its service handle managed by a
// stand-in application, and a dispatcher with the workspace command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>

#include "app/commands/workspace_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "health/workspace_services.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/test_support.h"

namespace velmar::imports::testing {

using nlohmann::json;

// Reads one record under the lock.
inline std::optional<json> read_record(health::WorkspaceServices& services, std::string_view kind,
                                       std::string_view id) {
  // A failed lock, a failed read and an absent record all come back as nullopt, so an empty answer
  // alone does not prove that the record is missing.
  auto locked = store::lock_workspace(services.store);
  if (!locked) return std::nullopt;
  auto found = store::read_entity(locked->store(), kind, id);
  return found ? *found : std::nullopt;
}
// Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function; the
// calling test is marked failed but runs on.
inline void put_record(health::WorkspaceServices& services, std::string_view kind, const json& value) {
  auto locked = store::lock_workspace(services.store);
  ASSERT_TRUE(locked);
  auto written = store::write_entity(locked->store(), kind, value);
  ASSERT_TRUE(written) << written.error().message;
}

class StandInApp : public gtk::AppHandle {
 public:
  explicit StandInApp(std::filesystem::path data) : data_(std::move(data)) {}
  gtk::ManagedState& state() override { return state_; }
  void emit(const std::string&, const gtk::Json&) override {}
  // Runs the work at once on the calling thread, so no event loop is needed and the work is done
  // when this returns.
  void run_on_main_thread(std::function<void()> fn) override { fn(); }
  std::filesystem::path app_data_dir() const override { return data_; }
  void set_main_window_title(const std::string&) override {}

 private:
  gtk::ManagedState state_;
  std::filesystem::path data_;
};

class WorkspaceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    // Comes after the key file variable is set and before the store is opened, so that a key
    // cached by an earlier test in this process is not used for this workspace.
    store::reset_data_key_cache_for_tests();
    std::filesystem::create_directories(root());
    auto opened = store::open_workspace_store(root() / "workspace.sqlite3");
    // A fatal failure here makes gtest skip the test body, so no test reaches the null services_.
    ASSERT_TRUE(opened) << opened.error().message;
    services_ = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), root()));
    app_.state().manage(services_);
    dispatcher_.attach(app_);
    app::register_workspace_commands(dispatcher_);
    // Also hands the settings save its mail-service link check.
  }
  void TearDown() override { store::reset_data_key_cache_for_tests(); }

  std::filesystem::path root() const { return dir_ / "ws"; }

  // One workspace_call through the dispatcher, waited for.
  Result<json> call(const std::string& action, json payload) {
    // The callback captures this local promise by reference, so the function must not return
    // before the answer is in; get() sees to that. The callback may answer only once, as a second
    // set_value throws.
    std::promise<Result<json>> answer;
    auto future = answer.get_future();
    const bool known = dispatcher_.dispatch("workspace_call", json{{"action", action}, {"payload", std::move(payload)}},
                                            [&](Result<json> r) { answer.set_value(std::move(r)); });
    EXPECT_TRUE(known);
    return future.get();
  }
  // The refusal text, or "<ok>".
  std::string refusal(const std::string& action, json payload) {
    // Success gives "<ok>" rather than an empty text, so a test expecting a refusal shows plainly
    // that the call went through.
    auto r = call(action, std::move(payload));
    return r ? "<ok>" : r.error().message;
  }
  // The check is not fatal: after a refusal the test goes on with a null json.
  json ok(const std::string& action, json payload) {
    auto r = call(action, std::move(payload));
    EXPECT_TRUE(r) << action << ": " << (r ? "" : r.error().message);
    return r ? *r : json();
  }

  std::optional<json> record(std::string_view kind, std::string_view id) { return read_record(*services_, kind, id); }
  void put(std::string_view kind, const json& value) { put_record(*services_, kind, value); }

  // Declared first because app_ is built from its path. Members are destroyed in reverse order, so
  // it also outlives the services and the dispatcher.
  velmar::testing::TempDir dir_{"import"};
  StandInApp app_{dir_ / "app-data"};
  app::Dispatcher dispatcher_;
  std::shared_ptr<health::WorkspaceServices> services_;
};

}  // namespace velmar::imports::testing
