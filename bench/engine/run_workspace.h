#pragma once
// The run engine's benchmark workspace: a real workspace with the engine
// installed, runs on threads of their own, and a home folder for the fake
// agent programs. Runs are confined and see an empty data folder, so what a
// fake program writes for the benchmark to see goes into that home.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "runs/engine.h"
#include "requests/commands.h"
#include "store/store.h"
#include "support/request_workspace.h"

namespace velmar::bench {

class RunWorkspace : public RequestWorkspace {
 public:
  using Json = requests::Json;
  using Clock = std::chrono::steady_clock;

  std::filesystem::path home;
  std::atomic<size_t> emitted{0};

  explicit RunWorkspace(std::string_view name, std::filesystem::path own_executable = "/bin/true")
      : RequestWorkspace(name) {
    namespace fs = std::filesystem;
    home = dir.string() + "-home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    services->spawn = [this](std::function<void()> work) {
      std::lock_guard lock(threads_mutex_);
      threads_.emplace_back(std::move(work));
    };
    services->emit = [this](const std::string&, const Json&) { emitted.fetch_add(1, std::memory_order_relaxed); };
    engine::EngineOptions options;
    options.own_executable = std::move(own_executable);
    services->engine = engine::make_run_engine(options);
  }
  // The runs' threads and the services (whose callbacks point here) end
  // before this object's members do.
  ~RunWorkspace() {
    join();
    services.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  void join() {
    for (;;) {
      std::vector<std::thread> batch;
      {
        std::lock_guard lock(threads_mutex_);
        batch.swap(threads_);
      }
      if (batch.empty()) return;
      for (auto& t : batch) t.join();
    }
  }

  // A connected Codex account whose program is `executable`.
  void add_codex_account(const std::string& id, const std::filesystem::path& executable) {
    write("accounts", {{"id", id},
                       {"alias", "Account " + id},
                       {"method", "codex"},
                       {"provider", "openai"},
                       {"profile", "isolated"},
                       {"status", "connected"},
                       {"capabilities", {"chat"}},
                       {"models", {"model-a"}},
                       {"executable", executable.string()}});
  }

  // A new agent (chat mode: read-only and answered without asking; work
  // mode: full access) and a chat on `account` (each run holds both).
  std::pair<std::string, std::string> new_agent_and_chat(const std::string& account, bool work_mode,
                                                         Json extra = Json::object()) {
    std::string agent = "agent-" + std::to_string(++counter_);
    Json record = {{"id", agent}, {"name", agent}};
    if (work_mode) record["permission"] = "full";
    else record.update({{"permission", "read-only"}, {"autoApprove", true}});
    record.update(extra);
    write("agents", record);
    auto guard = store::lock_workspace(services->store);
    auto chat = store::create_native_chat(guard->store(), account, agent, "");
    if (!chat) throw std::runtime_error(chat.error().message);
    return {agent, *chat};
  }

  // create_run as the window calls it; the run goes on in its own thread.
  std::string create_run(const std::string& account, const std::string& agent, const std::string& chat,
                         Json extra = Json::object()) {
    Json args = {{"conversationId", chat}, {"accountId", account}, {"agentId", agent},
                 {"model", "model-a"},     {"prompt", "Benchmark"}, {"includeContext", false}};
    args.update(extra);
    auto created = requests::create_run_command(services, args);
    if (!created) throw std::runtime_error(created.error().message);
    return (*created)["id"].get<std::string>();
  }

  Json task(const std::string& id) {
    auto guard = store::lock_workspace(services->store);
    auto record = store::read_entity(guard->store(), "tasks", id);
    return (record && *record) ? **record : Json::object();
  }
  std::string status(const std::string& id) { return task(id).value("status", ""); }

  // Waits for the run's final status; anything but completed ends the
  // benchmark with the task's error.
  void wait_completed(const std::string& id) {
    const auto until = Clock::now() + std::chrono::seconds(120);
    for (;;) {
      Json record = task(id);
      const std::string s = record.value("status", "");
      if (s == "completed") return;
      if (s == "failed" || s == "cancelled" || Clock::now() > until) {
        throw std::runtime_error("run ended " + s + ": " + record.value("error", Json()).dump());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // When `file` appeared (polled closely); a run that never writes it ends
  // the benchmark instead of hanging it.
  static Clock::time_point wait_for_file(const std::filesystem::path& file,
                                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = Clock::now() + limit;
    for (;;) {
      std::error_code ec;
      if (std::filesystem::exists(file, ec)) return Clock::now();
      if (Clock::now() > until) throw std::runtime_error("never appeared: " + file.string());
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }

  static void write_text(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + file.string());
  }

 private:
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  int counter_ = 0;
};

inline double milliseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace velmar::bench
