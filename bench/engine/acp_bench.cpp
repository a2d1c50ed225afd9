// ACP runs through the engine: from create_run to the agent's first text
// chunk in the window, and how many session updates one run takes (the
// SDK-built test agent; the flood scenario writes 5,000 tool calls at once).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "runs/engine.h"
#include "requests/commands.h"
#include "store/store.h"
#include "support/request_workspace.h"

namespace {

using velmar::requests::Json;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kAgent = fs::path(VELMAR_FIXTURES_DIR) / "agents" / "acp_agent.mjs";

struct AcpWorkspace : velmar::bench::RequestWorkspace {
  // Guards threads, which spawn may extend from a thread other than the one that joins.
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::atomic<size_t> activity{0};
  std::atomic<bool> chunk_seen{false};
  int counter = 0;

  // Replaces the workspace's spawn and emit with versions that keep each thread for join and note
  // what the runs send to the window. The flags they set are atomic because the benchmark thread
  // reads them while runs are going.
  AcpWorkspace() : RequestWorkspace("acp") {
    services->spawn = [this](std::function<void()> work) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(work));
    };
    services->emit = [this](const std::string&, const Json& payload) {
      if (payload.contains("delta")) chunk_seen = true;
      if (payload.contains("activity")) activity.fetch_add(1, std::memory_order_relaxed);
    };
    velmar::engine::EngineOptions options;
    // Should the engine start its own executable, this one does nothing and succeeds, rather than
    // starting the benchmark again.
    options.own_executable = fs::path("/bin/true");
    services->engine = velmar::engine::make_run_engine(options);
  }
  // The threads work with the services and call back into this object, so they must end before
  // either goes away.
  ~AcpWorkspace() {
    join();
    services.reset();
  }
  void join() {
    std::vector<std::thread> batch;
    {
      std::lock_guard lock(mutex);
      // The threads are joined outside the lock: one that calls spawn while it is being joined
      // needs the mutex, and would otherwise wait forever.
      batch.swap(threads);
    }
    for (auto& t : batch) t.join();
  }
  // The id is "acp-" plus the scenario, the same one start builds, so this must be called before
  // start with the same scenario.
  void add_account(const std::string& scenario) {
    auto node = velmar::platform::find_program("node", "/usr/local/bin:/usr/bin:/bin");
    write("accounts", {{"id", "acp-" + scenario}, {"alias", "Bench"}, {"method", "acp"}, {"provider", "acp"},
                       {"status", "connected"}, {"capabilities", {"chat", "stream", "cancel", "work"}}, {"models", {"m"}},
                       {"command", node ? node->string() : "/usr/bin/node"},
                       {"args", {kAgent.string(), "--scenario", scenario}}});
  }
  // One run of the scenario, to its end.
  std::string start(const std::string& scenario) {
    const std::string agent = "agent-" + std::to_string(++counter);
    write("agents", {{"id", agent}, {"name", agent}, {"permission", "full"}});
    std::string chat;
    {
      // The guard ends with the block, so the lock is free again before create_run_command works
      // on the same workspace.
      auto guard = velmar::store::lock_workspace(services->store);
      auto made = velmar::store::create_native_chat(guard->store(), "acp-" + scenario, agent, "");
      if (!made) throw std::runtime_error(made.error().message);
      chat = *made;
    }
    auto created = velmar::requests::create_run_command(
        services, {{"conversationId", chat}, {"accountId", "acp-" + scenario}, {"agentId", agent}, {"model", "m"},
                   {"prompt", "Benchmark"}, {"includeContext", false}});
    if (!created) throw std::runtime_error(created.error().message);
    // The id is returned once the run is created; wait_final is what waits for its end.
    return (*created)["id"].get<std::string>();
  }
  void wait_final(const std::string& id) {
    for (;;) {
      std::string status;
      {
        // The lock is taken anew for each look and released before the sleep, so the run can write
        // its status in between. A record that cannot be read counts as an empty status and the
        // wait goes on.
        auto guard = velmar::store::lock_workspace(services->store);
        auto record = velmar::store::read_entity(guard->store(), "tasks", id);
        status = (record && *record) ? (**record).value("status", "") : "";
      }
      if (status == "completed") return;
      if (status == "failed" || status == "cancelled") throw std::runtime_error("run ended " + status);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

void BM_AcpStartToFirstChunk(benchmark::State& state) {
  AcpWorkspace ws;
  ws.add_account("stream");
  for (auto _ : state) {
    // Cleared before the start, because the first chunk may arrive before start returns.
    ws.chunk_seen = false;
    const std::string id = ws.start("stream");
    while (!ws.chunk_seen) std::this_thread::sleep_for(std::chrono::microseconds(100));
    state.PauseTiming();
    ws.wait_final(id);
    // Ends the run's threads, so no late chunk can set the flag for the next iteration.
    ws.join();
    state.ResumeTiming();
  }
}
// Real time, because the work happens in other threads and in the agent's process.
BENCHMARK(BM_AcpStartToFirstChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_AcpSessionUpdates(benchmark::State& state) {
  AcpWorkspace ws;
  ws.add_account("flood");
  size_t before = 0;
  for (auto _ : state) {
    before = ws.activity.load();
    const std::string id = ws.start("flood");
    ws.wait_final(id);
    ws.join();
    // Counted after the join, when the run's threads can add no more. The counter keeps growing,
    // so the second iteration checks 10,000 - 5,000.
    if (ws.activity.load() - before != 5'000) throw std::runtime_error("updates were lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 5'000));
}
BENCHMARK(BM_AcpSessionUpdates)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
