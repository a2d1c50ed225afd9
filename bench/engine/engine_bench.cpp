// The run engine: time from create_run to the agent program's start, and
// how many stream events one run (and six runs at once) can take, with a
// fake Codex that prints a prepared stream as fast as it can.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runs/engine.h"
#include "runs/stream_events.h"
#include "requests/commands.h"
#include "store/store.h"
#include "run_workspace.h"

namespace {

using velmar::requests::Json;
namespace fs = std::filesystem;

const fs::path kFakeCodex = fs::path(VELMAR_FIXTURES_DIR) / "engine" / "stream" / "codex";

// One Codex account whose program is the stream fake.
struct Workspace : velmar::bench::RunWorkspace {
  Workspace() : RunWorkspace("engine") { add_codex_account("codex-1", kFakeCodex); }
  std::pair<std::string, std::string> new_agent_and_chat(bool work_mode) {
    return RunWorkspace::new_agent_and_chat("codex-1", work_mode);
  }
  std::string create_run(const std::string& agent, const std::string& chat) {
    return RunWorkspace::create_run("codex-1", agent, chat);
  }
  void wait_final(const std::string& id) { wait_completed(id); }
};

void write_stream(const fs::path& path, size_t events) {
  std::ofstream out(path, std::ios::trunc);
  out << R"({"type":"thread.started","thread_id":"th-bench"})" << "\n";
  for (size_t i = 0; i < events; ++i) {
    if (i % 2 == 0) {
      out << R"({"type":"item.started","item":{"id":"c)" << i << R"(","type":"command_execution","command":"ls -la src"}})" << "\n";
    } else {
      out << R"({"type":"item.completed","item":{"id":"m)" << i
          << R"(","type":"agent_message","text":"Checked the folder and found what the request needs."}})" << "\n";
    }
  }
  out << R"({"type":"turn.completed","usage":{"input_tokens":1200,"output_tokens":80}})" << "\n";
}

// create_run until the fake program has started (chat mode, and work mode
// with its restore point).
void BM_CreateRunToProcessStart(benchmark::State& state) {
  Workspace ws;
  const bool work_mode = state.range(0) == 1;
  write_stream(ws.home / "stream.jsonl", 2);
  ::setenv("ENGINE_STREAM_FILE", (ws.home / "stream.jsonl").c_str(), 1);
  const fs::path marker = ws.home / "started";
  ::setenv("ENGINE_START_FILE", marker.c_str(), 1);
  std::vector<double> samples, threads_end;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove(marker, ec);
    auto [agent, chat] = ws.new_agent_and_chat(work_mode);
    state.ResumeTiming();
    const auto started = velmar::bench::RunWorkspace::Clock::now();
    std::string id = ws.create_run(agent, chat);
    samples.push_back(velmar::bench::milliseconds(ws.wait_for_file(marker) - started));
    state.PauseTiming();
    ws.wait_final(id);
    // Once the run is over, its threads (the run and the watcher of its
    // tool requests) end with it.
    const auto ended = velmar::bench::RunWorkspace::Clock::now();
    ws.join();
    threads_end.push_back(velmar::bench::milliseconds(velmar::bench::RunWorkspace::Clock::now() - ended));
    state.ResumeTiming();
  }
  ::unsetenv("ENGINE_START_FILE");
  // The mean hides the slow runs the goal is about: the median and p95 too
  // (nearest rank over the iterations).
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ms"] = samples[(samples.size() - 1) / 2];
    state.counters["p95_ms"] = samples[(samples.size() * 95 + 99) / 100 - 1];
    std::sort(threads_end.begin(), threads_end.end());
    state.counters["threads_end_max_ms"] = threads_end.back();
  }
}
BENCHMARK(BM_CreateRunToProcessStart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// Stream events taken by `runs` concurrent runs of 10,000 events each.
void BM_StreamEvents(benchmark::State& state) {
  Workspace ws;
  const size_t runs = static_cast<size_t>(state.range(0));
  const size_t events = 10'000;
  write_stream(ws.home / "stream.jsonl", events);
  ::setenv("ENGINE_STREAM_FILE", (ws.home / "stream.jsonl").c_str(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i < runs; ++i) pairs.push_back(ws.new_agent_and_chat(false));
    state.ResumeTiming();
    std::vector<std::string> ids;
    for (auto& [agent, chat] : pairs) ids.push_back(ws.create_run(agent, chat));
    for (const std::string& id : ids) ws.wait_final(id);
    ws.join();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * runs * (events + 2)));
  state.counters["window_events"] = benchmark::Counter(static_cast<double>(ws.emitted.load()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StreamEvents)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The engine's own work per event (line parse, stream steps, window event),
// without the pipe: a Codex command start and an agent message in turn.
void BM_HandleStreamEvent(benchmark::State& state) {
  Workspace ws;
  velmar::engine::RunContext context{ws.services, {}};
  velmar::engine::StreamState stream;
  stream.method = "codex";
  Json task = {{"id", "t-bench"}, {"status", "running"}};
  const std::string lines[2] = {
      R"({"type":"item.started","item":{"id":"c1","type":"command_execution","command":"ls -la src"}})",
      R"({"type":"item.completed","item":{"id":"m1","type":"agent_message","text":"Checked the folder and found what the request needs."}})"};
  size_t i = 0;
  for (auto _ : state) {
    Json event = Json::parse(lines[i++ & 1]);
    auto handled = velmar::engine::handle_stream_event(context, task, stream, event);
    benchmark::DoNotOptimize(handled);
    if (stream.output.size() > 1'000'000) stream.output.clear();  // stay under the answer limit
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HandleStreamEvent);

}  // namespace

BENCHMARK_MAIN();
