#pragma once
// The window application without a window: the real setup step on a
// workspace in a temporary XDG_DATA_HOME (real SQLite file, data key in a
// file of the temporary folder), the real dispatcher and run engine, fake
// agent programs, and an application handle that records every event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <set>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher/install.h"
#include "app/setup/setup_workspace.h"
#include "health/startup_status.h"
#include "health/workspace_services.h"
#include "platform/gtk/framework.h"
#include "platform/keystore.h"
#include "accounts/account_refresh.h"
#include "requests/services.h"
#include "runs/run_confinement.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/workspace_records.h"

namespace velmar::app::testing {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// A scenario for the fake Codex: one answer "Done." with its thread and usage.
inline constexpr const char* kCodexDoneScenario =
    R"(out {"type":"thread.started","thread_id":"0199a213-81c0-7800-8aa1-bbab2a035a53"}
out {"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Done."}}
out {"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"output_tokens":2}}
)";

class RecordingApp : public gtk::AppHandle {
 public:
  explicit RecordingApp(fs::path data_dir) : data_dir_(std::move(data_dir)) {}
  gtk::ManagedState& state() override { return state_; }
  void emit(const std::string& event, const Json& payload) override { events_.record(event, payload); }
  void run_on_main_thread(std::function<void()> fn) override { fn(); }
  fs::path app_data_dir() const override { return data_dir_; }
  void set_main_window_title(const std::string&) override {}
  bool main_window_focused() override {
    ++focus_asked;
    return focused;
  }
  std::vector<Json> events() const { return events_.events(); }
  std::atomic<bool> focused{false};  // what the window answers when asked for the focus
  std::atomic<int> focus_asked{0};

 private:
  gtk::ManagedState state_;
  fs::path data_dir_;
  velmar::testing::EventLog events_;
};

// One call as the framework makes it: the first answer, and how many there
// were (a short while after the first, to catch a second).
struct Answer {
  bool handled = false;
  int replies = 0;
  std::optional<Result<Json>> result;

  bool ok() const { return result && result->has_value(); }
  const Json& value() const { return **result; }
  std::string error() const { return result && !*result ? result->error().message : "<no error>"; }
};

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Ids of the live processes of a process group.
inline std::vector<int> processes_in_group(int group) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    const auto stat = velmar::testing::process_stat(pid);
    if (stat && stat->group == group && stat->state != 'Z') found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class IntegrationTest : public ::testing::Test, public velmar::testing::WorkspaceRecords {
 protected:
  static constexpr const char* kTestVariables[] = {
      "FAKE_AGENT_SCENARIO", "FAKE_AGENT_MODE",     "FAKE_AGENT_LOG",          "FAKE_AGENT_STDIN_FILE",
      "FAKE_APPROVAL_SERVER", "TEAM_REPLIES",       "GIT_CEILING_DIRECTORIES", "VELMAR_TEST_CALENDAR_CA",
      "FAKE_KEY_FILE",       "FAKE_BUS_SOCKET",     "FAKE_SHARED_TMP_FILE",    "FAKE_RUNTIME_SOCKET",
      "FAKE_OUTSIDE_NAME",   "FAKE_SURVIVOR_NAME",  "FAKE_LOOPBACK_PORT",      "FAKE_ABSTRACT_NAME",
      "FAKE_MODEL_PORT"};
  void SetUp() override {
    // Tests change these while the workspace's threads run (a backup's time
    // conversion reads the environment). Made here, before any thread, a
    // later change replaces a value in place; adding or removing a variable
    // would move the environment under a thread that reads it. Empty means
    // unset to the fake agents and to the test settings.
    for (const char* name : kTestVariables) ::setenv(name, "", 1);
    ::setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    ::unsetenv(std::string(kProfileVariable).c_str());
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data-key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((velmar::testing::fixtures_dir() / "agents").string() + ":/usr/bin:/bin").c_str(), 1);
    fs::create_directories(dir_ / "home");
    fs::create_directories(hold_dir());
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("HOLD_DIR", hold_dir().c_str(), 1);
    // Confined runs reach their model services through Velmar's relay, as
    // in the window.
    engine::set_network_relay_program(velmar::testing::velmar_binary());
    // The application handle lives until the process ends, as the real one
    // does: runs may still send their last events after a test has seen the
    // outcome it waited for.
    app_ = new RecordingApp(data_ / "com.velmar.app");
  }
  void TearDown() override {
    release_all_holds();
    if (auto services = requests_services()) {
      wait_until([&] {
        auto keys = services->tasks->keys();
        return keys && keys->empty();
      });
    }
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
    store::reset_data_key_cache_for_tests();
  }

  fs::path root() const { return data_ / "com.velmar.app"; }
  // Under the home folder: agent runs are confined and may write only there,
  // in /tmp and in their work folder.
  // What the fake agents write for a test to read: confined runs may write
  // only the agent programs' own state in the home.
  fs::path exchange_dir() const { return dir_ / "home" / ".codex" / "exchange"; }
  fs::path hold_dir() const { return exchange_dir() / "hold"; }
  fs::path hold_codex() const { return velmar::testing::fixtures_dir() / "integration" / "hold" / "codex"; }

  // The window start-up's setup step (which also attaches the dispatcher).
  void start() {
    auto setup = setup_step();
    auto r = setup(*app_);
    ASSERT_TRUE(r) << r.error().message;
    auto status = app_->state().try_get<health::StartupStatus>();
    ASSERT_NE(status, nullptr);
    ASSERT_FALSE(status->error) << *status->error;
    ASSERT_NE(requests_services(), nullptr);
    // The background account refresh makes its first pass as the workspace
    // opens: let it pass over the empty workspace, so it never races the
    // accounts a test writes (and the programs they name) afterwards.
    if (auto services = workspace()) {
      auto refresher = accounts::spawn_account_metadata_refresh(*services);
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (refresher && refresher->passes() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    }
  }

  requests::ServicesHandle requests_services() const { return app_->state().try_get<requests::RequestServices>(); }
  std::shared_ptr<health::WorkspaceServices> workspace() const {
    return app_->state().try_get<health::WorkspaceServices>();
  }

  Answer call(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    auto future = promise->get_future();
    Answer a;
    a.handled = main_dispatcher().dispatch(name, std::move(args), [promise, count](Result<Json> r) {
      if (count->fetch_add(1) == 0) promise->set_value(std::move(r));
    });
    if (a.handled && future.wait_for(20s) == std::future_status::ready) a.result = future.get();
    std::this_thread::sleep_for(5ms);
    a.replies = count->load();
    return a;
  }

  // The store as the command bodies reach it.
  store::WorkspaceStoreHandle records_store() const override { return workspace()->store; }
  std::vector<Json> progress_of(const std::string& id) { return velmar::testing::progress_payloads(app_->events(), id); }
  size_t run_keys() {
    auto keys = requests_services()->tasks->keys();
    size_t n = 0;
    if (keys)
      for (const auto& key : *keys) n += key.rfind("run:", 0) == 0;
    return n;
  }

  static Json codex_account(const std::string& id, Json extra = Json::object()) {
    Json account = {{"id", id},          {"alias", "Codex " + id}, {"method", "codex"},
                    {"status", "connected"}, {"provider", "openai"},   {"profile", "isolated"},
                    {"capabilities", {"chat"}}, {"models", {"model-a"}}};
    account.update(extra);
    return account;
  }
  static Json run_args(const std::string& chat, const std::string& account, const std::string& agent,
                       const std::string& prompt) {
    return {{"conversationId", chat}, {"accountId", account}, {"agentId", agent},
            {"model", "model-a"},     {"prompt", prompt},     {"includeContext", false}};
  }

  // The user's own Claude Code setup with one switched-on, installed plugin
  // (an id "name@market"); its install folder.
  fs::path add_user_claude_plugin(const std::string& id) {
    const fs::path install = dir_ / "installs" / id.substr(0, id.find('@'));
    fs::create_directories(install);
    velmar::testing::write_file(dir_ / "home" / ".claude" / "settings.json", Json{{"enabledPlugins", {{id, true}}}}.dump());
    velmar::testing::write_file(dir_ / "home" / ".claude" / "plugins" / "installed_plugins.json",
                                Json{{"plugins", {{id, {{{"installPath", install.string()}}}}}}}.dump());
    return install;
  }

  // The hold fake's run of that name: started, and let go.
  bool hold_started(const std::string& name) { return fs::exists(hold_dir() / ("started-" + name)); }
  // The held program's process id as this test sees it: the program runs in
  // a PID namespace of its own, so the number it wrote is not ours. It is
  // the hold program of this test's hold folder whose parent is not one too
  // (the sandbox around it is not counted).
  int hold_pid(const std::string& name) {
    if (!hold_started(name)) return 0;
    const std::string marker = "HOLD_DIR=" + hold_dir().string() + std::string(1, '\0');
    std::set<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const int pid = std::atoi(entry.path().filename().c_str());
      if (pid <= 0) continue;
      const std::string environ = velmar::testing::read_file(entry.path() / "environ");
      if (environ.find(marker) == std::string::npos) continue;
      if (velmar::testing::read_file(entry.path() / "cmdline").find("hold/codex") == std::string::npos) continue;
      if (fs::read_symlink(entry.path() / "exe", ec).filename() == "bwrap") continue;  // names it too
      found.insert(pid);
    }
    for (int pid : found) {
      const auto stat = velmar::testing::process_stat(pid);
      if (stat && !found.contains(stat->parent)) return pid;
    }
    return 0;
  }
  void release(const std::string& name) { velmar::testing::write_file(hold_dir() / ("release-" + name), ""); }
  void release_all_holds() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(hold_dir(), ec)) {
      std::string file = entry.path().filename().string();
      if (file.rfind("started-", 0) == 0 && file.find(".tmp") == std::string::npos) release(file.substr(8));
    }
  }

  // Waits for a final status (completed, failed or cancelled).
  std::string wait_final(const std::string& id, std::chrono::milliseconds limit = 30s) {
    wait_until(
        [&] {
          std::string s = status_of(id);
          return s == "completed" || s == "failed" || s == "cancelled";
        },
        limit);
    return status_of(id);
  }

  velmar::testing::TempDir dir_{"integration"};
  velmar::testing::TempDir data_{"integration-data"};
  RecordingApp* app_ = nullptr;  // never freed (see SetUp)
  std::string saved_path_;
};

}  // namespace velmar::app::testing
