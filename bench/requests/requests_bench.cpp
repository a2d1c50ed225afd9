// create_run to "queued" for an agent that starts without approval, and one
// start pass of the queue over 1,000 queued tasks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "requests/commands.h"
#include "requests/task_queue.h"
#include "store/store.h"
#include "support/request_workspace.h"

namespace {

using velmar::requests::Json;
namespace fs = std::filesystem;
namespace req = velmar::requests;
namespace store = velmar::store;

// A workspace whose spawned work runs at once on the calling thread. Work passed to `spawn` has
// finished when the call returns, so the benchmarks need no waiting and leave no such work running
// between iterations.
struct Workspace : velmar::bench::RequestWorkspace {
  Workspace() : RequestWorkspace("requests") { services->spawn = [](std::function<void()> work) { work(); }; }
  std::string chat(const std::string& account) {
    auto guard = store::lock_workspace(services->store);
    return *store::create_native_chat(guard->store(), account, "", "");
  }
};

// Picks the nearest rank without interpolating. For 300 values, p = 0.95 gives 0.95 * 299 + 0.5 =
// 284.55, so index 284 of the sorted values. The list must not be empty, since size() - 1 would
// wrap around. It is taken by value, so sorting leaves the caller's order alone.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_CreateRunToQueued(benchmark::State& state) {
  Workspace ws;
  ws.write("accounts", {{"id", "codex-1"}, {"method", "codex"}, {"status", "connected"}, {"capabilities", {"chat"}},
                        {"provider", "openai"}, {"models", {"gpt-5"}}});
  ws.write("agents", {{"id", "auto"}, {"name", "Auto"}, {"autoApprove", true}});
  std::string chat = ws.chat("codex-1");
  Json args = {{"conversationId", chat}, {"accountId", "codex-1"}, {"agentId", "auto"}, {"model", ""},
               {"prompt", "Summarise the latest changes in one paragraph."}, {"includeContext", true}};
  std::vector<double> micros;
  for (auto _ : state) {
    // Timed by hand as well, because the library reports no percentiles over single iterations and
    // the counters below need every sample.
    auto start = std::chrono::steady_clock::now();
    auto result = req::create_run_command(ws.services, args);
    auto end = std::chrono::steady_clock::now();
    if (!result || (*result)["status"] != "queued") {
      state.SkipWithError("create_run did not queue");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    state.PauseTiming();
    // End the run so every iteration meets the same free agent and chat.
    {
      // The inner block releases the workspace lock before the task's work is removed from the
      // registry.
      auto guard = store::lock_workspace(ws.services->store);
      Json task = **store::read_entity(guard->store(), "tasks", (*result)["id"].get<std::string>());
      task["status"] = "completed";
      (void)store::write_entity(guard->store(), "tasks", task);
    }
    (void)ws.services->tasks->remove_work(req::run_key((*result)["id"].get<std::string>()));
    state.ResumeTiming();
  }
  // Stays empty when the first run fails to queue, and percentile cannot take an empty list.
  if (!micros.empty()) {
    state.counters["median_us"] = percentile(micros, 0.5);
    state.counters["p95_us"] = percentile(micros, 0.95);
  }
}
// A fixed count gives the percentiles 300 samples and bounds the store, which keeps one more
// completed task after each iteration.
BENCHMARK(BM_CreateRunToQueued)->Unit(benchmark::kMicrosecond)->Iterations(300);

// 1,000 queued tasks that each wait for a dependency that is still pending:
// the pass reads every candidate's dependency and starts none.
void BM_StartPassThousandWaiting(benchmark::State& state) {
  Workspace ws;
  ws.write("tasks", {{"id", "pending"}, {"status", "waiting-approval"}});
  for (int i = 0; i < 1000; ++i) {
    // Each task has its own agent and its own chat, so only the shared dependency holds it back.
    // As none starts, every iteration meets the same queue.
    ws.write("tasks", {{"id", "q" + std::to_string(i)}, {"status", "queued"}, {"agentId", "a" + std::to_string(i)},
                       {"conversationId", "c" + std::to_string(i)}, {"createdAt", 1000 + i}, {"logs", Json::array()},
                       {"executionMode", "chat"}, {"dependsOn", {"pending"}}});
  }
  for (auto _ : state) req::start_queued_tasks(ws.services);
}
BENCHMARK(BM_StartPassThousandWaiting)->Unit(benchmark::kMillisecond);

// 1,000 queued tasks of one agent whose run is active: each is skipped at
// the agent hold.
void BM_StartPassThousandHeld(benchmark::State& state) {
  Workspace ws;
  // The active run needs both halves: the stored task marked as running and, below, its key among
  // the registered work.
  ws.write("tasks", {{"id", "live"}, {"status", "running"}, {"agentId", "a"}, {"conversationId", "c"}});
  (void)ws.services->tasks->register_work(req::run_key("live"));
  for (int i = 0; i < 1000; ++i) {
    // The tasks share agent "a" with the live run, but none uses its chat "c" and none has a
    // dependency, so the agent alone holds them.
    ws.write("tasks", {{"id", "q" + std::to_string(i)}, {"status", "queued"}, {"agentId", "a"},
                       {"conversationId", "c" + std::to_string(i)}, {"createdAt", 1000 + i}, {"logs", Json::array()},
                       {"executionMode", "chat"}, {"dependsOn", Json::array()}});
  }
  for (auto _ : state) req::start_queued_tasks(ws.services);
}
BENCHMARK(BM_StartPassThousandHeld)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
