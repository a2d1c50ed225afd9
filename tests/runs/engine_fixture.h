#pragma once
// A real workspace file, the request services with this run engine
// installed, the fake agent programs on PATH, and the window's events
// recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "runs/engine.h"
#include "runs/run_confinement.h"
#include "requests/commands.h"
#include "requests/services.h"
#include "store/store.h"
#include "support/test_support.h"
#include "support/workspace_records.h"

namespace velmar::engine::testing {

using velmar::testing::TempDir;
using Json = nlohmann::json;

// Ids of live processes whose command line is exactly `cmdline` (words
// joined by blanks).
inline std::vector<int> processes_with_cmdline(const std::string& cmdline) {
  std::vector<int> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = ::readdir(proc)) {
    int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    // Read with plain calls: a process that ends during the read makes the
    // read fail (ESRCH), which a stream would throw.
    std::string text;
    int fd = ::open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    for (char& c : text) c = c == '\0' ? ' ' : c;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text == cmdline && velmar::testing::process_running(pid)) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class EngineTest : public ::testing::Test, public velmar::testing::WorkspaceRecords {
 protected:
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    agents_dir_ = velmar::testing::fixtures_dir() / "agents";
    ::setenv("PATH", (agents_dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    // Confined runs reach their model services through Velmar's relay, as
    // in the window.
    set_network_relay_program(velmar::testing::velmar_binary());
    ::unsetenv("FAKE_AGENT_SCENARIO");
    ::unsetenv("FAKE_AGENT_MODE");
    ::unsetenv("FAKE_AGENT_EXIT");
    // What the fake agent reads and writes lives in its home: runs are
    // confined, and the data folder (dir_) is hidden from them.
    std::filesystem::create_directories(agent_file(""));
    ::setenv("FAKE_AGENT_LOG", agent_file("agent.log").c_str(), 1);

    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    options_.limits.cli_idle = std::chrono::seconds(3);
    options_.limits.cli_idle_work = std::chrono::seconds(3);
    options_.limits.cli_exit_wait = std::chrono::seconds(3);
    options_.limits.http_stream_limit = std::chrono::seconds(5);
    options_.own_executable = std::filesystem::path("/bin/true");
    services_ = std::make_shared<requests::RequestServices>();
    services_->root = dir_.path();
    services_->store = store::make_workspace_handle(std::move(*opened));
    services_->spawn = [this](std::function<void()> work) {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(std::move(work));
    };
    services_->emit = [this](const std::string& name, const Json& payload) { events_.record(name, payload); };
    services_->neighbours.find_chrome_executable = [] { return std::optional<std::filesystem::path>(); };
    install_engine();
  }
  void TearDown() override {
    join_runs();
    ::setenv("PATH", saved_path_.c_str(), 1);
    ::unsetenv("FAKE_AGENT_SCENARIO");
    ::unsetenv("FAKE_AGENT_LOG");
    store::reset_data_key_cache_for_tests();
  }

  // Installs the engine with the current options (tests change limits first).
  void install_engine() { services_->engine = make_run_engine(options_); }

  void join_runs() {
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(threads_mutex_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& thread : batch) thread.join();
    }
  }

  store::WorkspaceStoreHandle records_store() const override { return services_->store; }

  void add_account(const std::string& id, const std::string& method, Json extra = Json::object()) {
    Json account = {{"id", id},
                    {"alias", "Account " + id},
                    {"method", method},
                    {"status", "connected"},
                    {"provider", "openai"},
                    {"profile", "isolated"},
                    {"capabilities", {"chat"}},
                    {"models", {"model-a"}}};
    account.update(extra);
    write("accounts", account);
  }
  // Runs here change files and run programs: agents get the full permission.
  void add_agent(const std::string& id, Json fields = Json::object()) {
    Json full = {{"permission", "full"}};
    full.update(fields);
    WorkspaceRecords::add_agent(id, std::move(full));
  }
  // create_run as the window calls it; the run goes on in its own thread.
  std::string create_run(const std::string& chat, const std::string& account, const std::string& agent,
                         const std::string& prompt = "Say hello", Json extra = Json::object()) {
    Json args = {{"conversationId", chat}, {"accountId", account}, {"agentId", agent}, {"model", "model-a"},
                 {"prompt", prompt},      {"includeContext", false}};
    args.update(extra);
    auto created = requests::create_run_command(services_, args);
    if (!created) throw std::runtime_error(created.error().message);
    return (*created)["id"].get<std::string>();
  }
  // Waits until the task has a final status (or the time passes).
  std::string wait_final(const std::string& id, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      std::string status = task(id).value("status", "");
      if (status == "completed" || status == "failed" || status == "cancelled") {
        join_runs();
        return task(id).value("status", "");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return task(id).value("status", "");
  }
  // A real agent program on a loaded machine stays silent far longer than
  // the fake's 3 s while it starts; its agents may work, so a run may be
  // a work run (which keeps its own idle limit) as well as a chat run.
  // Takes effect at the next install_engine().
  void allow_real_program_silence(std::chrono::seconds limit) {
    options_.limits.cli_idle = limit;
    options_.limits.cli_idle_work = limit;
  }
  // The official Codex of the tests' npm package (none when it is not
  // installed) as account `id`: signed in with its own API-key login in the
  // account's separate profile and pointed at the loopback stand-in `base`.
  std::optional<std::filesystem::path> add_real_codex_account(const std::string& id, const std::string& base) {
    const auto codex = velmar::testing::source_dir() / "tests/agents/node_modules/.bin/codex";
    if (!std::filesystem::exists(codex)) return std::nullopt;
    ::setenv("PATH", "/usr/bin:/bin", 1);  // the real node for npm's launcher
    allow_real_program_silence(std::chrono::seconds(60));
    // Codex waits for Velmar's tool servers and fails the run when one
    // cannot start: they must be the real program's.
    options_.own_executable = velmar::testing::velmar_binary();
    install_engine();
    add_account(id, "codex", {{"executable", codex.string()}, {"models", {"stand-in-model"}}});
    auto signed_in = sign_in_real_codex(codex, id, base);
    EXPECT_TRUE(signed_in) << (signed_in ? std::string() : signed_in.error().message);
    return codex;
  }
  // A Responses API stream answering `text`, as the stand-in of Codex's service.
  static ScriptedAnswer responses_answer(const std::string& text) {
    return velmar::engine::testing::responses_answer(text);
  }
  void scenario(const std::string& text) {
    velmar::testing::write_file(agent_file("scenario.txt"), text);
    ::setenv("FAKE_AGENT_SCENARIO", agent_file("scenario.txt").c_str(), 1);
  }
  // The official Codex signed in with its own API-key login in the account's
  // separate profile, its model provider the loopback stand-in at `base`.
  Result<void> sign_in_real_codex(const std::filesystem::path& codex, const std::string& account, const std::string& base) {
    const auto home = dir_ / "profiles" / account;
    std::filesystem::create_directories(home);
    velmar::testing::write_file(home / "config.toml",
                                "model_provider = \"standin\"\n[model_providers.standin]\nname = \"Stand-in\"\n"
                                "base_url = \"" + base + "/v1\"\nwire_api = \"responses\"\n"
                                "requires_openai_auth = true\n");
    platform::ProcessSpec login;
    login.program = codex.string();
    login.args = {"login", "--with-api-key"};
    login.environment = platform::Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path().string()},
                                              {"CODEX_HOME", home.string()}};
    login.stdin_data = "sk-loopback-test\n";
    auto signed_in = platform::run_process(login);
    if (!signed_in) return std::unexpected(signed_in.error());
    if (!signed_in->succeeded()) return fail(signed_in->standard_error);
    return {};
  }
  std::vector<Json> events() { return events_.events(); }
  std::vector<Json> progress_of(const std::string& id) { return velmar::testing::progress_payloads(events(), id); }

  TempDir dir_{"engine"};
  // Confined runs may write only the agent programs' own state in the home.
  std::filesystem::path agent_file(const std::string& name) const { return home_.path() / ".codex" / "exchange" / name; }
  // The user's home lies outside the workspace root, as it does for real:
  // the automatic common working folder is made there.
  TempDir home_{"engine-home"};
  EngineOptions options_;
  requests::ServicesHandle services_;
  std::filesystem::path agents_dir_;
  std::string saved_path_;
  velmar::testing::EventLog events_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace velmar::engine::testing
