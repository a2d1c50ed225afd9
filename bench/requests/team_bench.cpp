// The stage driver's own work for one stage of a three-worker team: reading
// the finished stage task, recording its result in the run and creating the
// next stage task with its chat, approval and frozen request. The agents do
// not run: each stage task is marked finished with a scripted answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/store.h"
#include "support/request_workspace.h"
#include "teams/briefs.h"
#include "teams/driver.h"
#include "teams/scope.h"
#include "teams/stage_tasks.h"

namespace {

using velmar::requests::Json;
namespace store = velmar::store;
namespace teams = velmar::teams;

// Picks one real sample by nearest rank, without interpolation, from a sorted copy, so the
// caller's order stays. With 200 values, p = 0.5 gives 0.5 * 199 + 0.5 = 100 and p = 0.95 gives
// 189.55, cut to index 189. The list must not be empty: size() - 1 would wrap round.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void BM_TeamDriverPerStage(benchmark::State& state) {
  velmar::bench::RequestWorkspace ws("teams");
  ws.write("accounts", {{"id", "codex-1"}, {"alias", "Codex"}, {"method", "codex"}, {"status", "connected"},
                        {"provider", "openai"}, {"models", {"model-a"}}});
  for (const char* id : {"lead", "w0", "w1", "w2"})
    ws.write("agents", {{"id", id}, {"name", std::string("Agent ") + id}, {"accountId", "codex-1"}, {"model", "model-a"}});
  Json scope;
  {
    auto guard = store::lock_workspace(ws.services->store);
    auto built = teams::build_team_scope(ws.services->neighbours, guard->store(),
                                         {{"objective", "Write, check and polish a launch note"},
                                          {"leadAgentId", "lead"},
                                          {"workerAgentIds", {"w0", "w1", "w2"}}},
                                         ws.dir);
    if (!built) throw std::runtime_error(built.error().message);
    // Copied out so that the scope outlives the lock, which the loop takes again.
    scope = *built;
  }
  // Scripted answer of the planning stage; its agent ids must be those of the scope's workers.
  const std::string plan =
      R"({"assignments":[{"agentId":"w0","task":"Draft it"},{"agentId":"w1","task":"Check it"},)"
      R"({"agentId":"w2","task":"Polish it"}],"review":{"tools":[]}})";
  const teams::DriverContext context{ws.services->neighbours, ""};
  std::vector<double> micros;
  for (auto _ : state) {
    state.PauseTiming();
    auto guard = store::lock_workspace(ws.services->store);
    store::WorkspaceStore& s = guard->store();
    // A fresh run for each iteration, kept in this variable: advance_team_run changes it in place,
    // and the later reads of activeTaskId and status depend on that.
    Json run = {{"id", "team-run:bench"}, {"kind", "team-run"}, {"status", "running"}, {"snapshot", scope},
                {"taskIds", Json::array()}, {"workerOutputs", Json::array()}};
    auto first = teams::create_team_stage_task(context.neighbours, s, run, scope["lead"], teams::kPlanning,
                                               teams::first_planning_brief(scope, ""));
    if (!first) throw std::runtime_error(first.error().message);
    Json task = *first;
    std::string answer = plan;
    // Five rounds take the run from planning through three workers to its end; the status check
    // after the loop fails if that number no longer fits.
    for (int stage = 0; stage < 5; ++stage) {
      task["status"] = "completed";
      task["output"] = answer;
      state.ResumeTiming();
      // A clock of its own, since the library only gives the time of a whole iteration, which is
      // five stages.
      const auto start = std::chrono::steady_clock::now();
      auto moved = teams::advance_team_run(context, s, run, task);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      state.PauseTiming();
      if (!moved) throw std::runtime_error(moved.error().message);
      // The last round leaves no next task to load, hence the bound of 4.
      if (stage < 4) task = **store::read_entity(s, "tasks", run["activeTaskId"].get<std::string>());
      answer = "A result of some length. " + std::string(2000, 'x');
    }
    if (run["status"] != "completed") throw std::runtime_error("the team did not complete");
    // The library stops the timer itself after the last pass, so it has to be running when the
    // body ends.
    state.ResumeTiming();
  }
  if (!micros.empty()) {
    state.counters["stage_median_us"] = percentile(micros, 0.5);
    state.counters["stage_p95_us"] = percentile(micros, 0.95);
  }
}
BENCHMARK(BM_TeamDriverPerStage)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
