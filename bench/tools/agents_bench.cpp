// Agents working with agents: applying a run's request log of 1,000 lines
// after the run, and one ask from its request line to the asked agent's
// task being started. Each benchmark reports median_us and p95_us counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "agents/apply.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "support/request_workspace.h"
#include "tools/agent_tools_folder.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Times two steps of the agents' collaboration against a real workspace store and hands the
// samples to report(), which sorts them in place. Collab sets up the account, the two agents and
// the chat, and its run() plants a finished task together with its request log. Each benchmark
// calls run() before starting its own clock, so only apply_agent_requests() and, for an ask, the
// wait for the asked task are counted. Each iteration uses a new task id, while the workspace is
// shared by all iterations of a benchmark.
void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["median_us"] = us[us.size() / 2];
  // With 20 samples 20 * 95 / 100 is index 19, the slowest one; integer division keeps small runs
  // at the top end.
  state.counters["p95_us"] = us[std::min(us.size() - 1, us.size() * 95 / 100)];
}

// ws is declared first and so destroyed last: services lets go of its handle before the workspace
// closes the store and deletes the folder.
struct Collab {
  velmar::bench::RequestWorkspace ws{"agents"};
  std::string chat;
  velmar::agents::AgentServices services;

  Collab() {
    ws.write("accounts", {{"id", "acc"}, {"alias", "Acc"}, {"method", "api"}, {"provider", "local"},
                          {"status", "connected"}, {"capabilities", {"chat"}}, {"models", {"m"}}});
    ws.write("agents", {{"id", "ada"}, {"name", "Ada"}, {"accountId", "acc"}});
    ws.write("agents", {{"id", "bob"}, {"name", "Bob"}, {"accountId", "acc"}, {"autoApprove", true}, {"model", "m"}});
    // write() takes the workspace lock itself, so this guard comes only after the last write.
    auto guard = velmar::store::lock_workspace(ws.services->store);
    chat = *velmar::store::create_native_chat(guard->store(), "acc", "ada", "");
    services.requests = ws.services;
  }
  Json run(const std::string& id, const std::string& log) {
    Json task = {{"id", id}, {"agentId", "ada"}, {"accountId", "acc"}, {"conversationId", chat}, {"status", "completed"}, {"output", "ok"}};
    ws.write("tasks", task);
    const fs::path folder = *velmar::tools::agent_tools_folder_path(ws.dir, id);
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the log is on disk before it is
    // applied.
    std::ofstream(folder / "requests.jsonl") << log;
    return task;
  }
};

void BM_ApplyThousandRequestLines(benchmark::State& state) {
  Collab c;
  std::string log;
  for (int i = 0; i < 1000; ++i) {
    // Odd lines are plans and even ones notes. As i is odd here, i % 10 gives only 1, 3, 5, 7 and
    // 9: 500 plans share five titles, so titles repeat with new text.
    Json line = i % 2 ? Json{{"kind", "plan"}, {"title", "Plan " + std::to_string(i % 10)}, {"text", "Text " + std::to_string(i)}}
                      : Json{{"kind", "note"}, {"text", "Fact number " + std::to_string(i)}};
    log += line.dump() + "\n";
  }
  std::vector<double> us;
  int n = 0;
  for (auto _ : state) {
    Json task = c.run("apply-" + std::to_string(n++), log);
    const auto start = Clock::now();
    auto applied = velmar::agents::apply_agent_requests(c.services, task);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!applied) state.SkipWithError(applied.error().message.c_str());
  }
  report(state, us);
}
BENCHMARK(BM_ApplyThousandRequestLines)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AskRoundTrip(benchmark::State& state) {
  Collab c;
  const std::string log = Json{{"kind", "ask"}, {"agent", "Bob"}, {"agentId", "bob"}, {"message", "Price?"}}.dump() + "\n";
  std::vector<double> us;
  int n = 0;
  for (auto _ : state) {
    Json task = c.run("ask-" + std::to_string(n++), log);
    const auto start = Clock::now();
    auto applied = velmar::agents::apply_agent_requests(c.services, task);
    // The asked task is started once the queue has marked it running.
    Json started;
    // Polls without sleeping. The guard lives for one pass, which leaves the workspace unlocked
    // between passes for whoever marks the task running.
    for (;;) {
      auto guard = velmar::store::lock_workspace(c.ws.services->store);
      auto tasks = velmar::store::list_entities(guard->store(), "tasks");
      if (!tasks) break;
      for (const Json& t : *tasks) {
        // Earlier iterations set their asked task to completed, so a running task of bob's belongs
        // to this one.
        if (t.value("agentId", "") == "bob" && t.value("status", "") == "running") started = t;
      }
      if (!started.is_null()) break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!applied) state.SkipWithError(applied.error().message.c_str());
    // Done, so the active-ask limit never fills.
    started["status"] = "completed";
    c.ws.write("tasks", started);
    (void)c.ws.services->tasks->remove_work("run:" + started.value("id", ""));
  }
  report(state, us);
}
BENCHMARK(BM_AskRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

// A plain main is enough, as each Collab removes its own folder when its benchmark returns.
BENCHMARK_MAIN();
