// What happens between two runs of one task: the move to the next account
// after a usage limit, and applying a work copy's changes to the folder.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "requests/run_results.h"
#include "run_workspace.h"
#include "workfolders/checkpoint.h"

namespace {

namespace fs = std::filesystem;
using velmar::bench::RunWorkspace;
using Json = RunWorkspace::Json;

const fs::path kFakeAgents = fs::path(VELMAR_FIXTURES_DIR) / "agents";

constexpr const char* kCodexDone = R"(out {"type":"thread.started","thread_id":"th-2"}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Finished on the second account."}}
out {"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"output_tokens":5,"reasoning_output_tokens":0}}
)";

// The limit answer of the first account's program to the start of the next
// account's program: the failure read, the fallback account chosen, the
// hand-over prompt built and the second program started. Chat mode (0) and
// work mode (1).
void BM_FallbackToNextProcessStart(benchmark::State& state) {
  RunWorkspace ws("fallback");
  const bool work_mode = state.range(0) == 1;
  ::setenv("PATH", (kFakeAgents.string() + ":/usr/bin:/bin").c_str(), 1);
  ws.add_codex_account("codex-1", kFakeAgents / "codex");
  ws.add_codex_account("codex-2", kFakeAgents / "codex");
  const fs::path starts = ws.home / "starts";
  const fs::path limited = ws.home / "limit-answered";
  const fs::path second = ws.home / "second-started";
  // The first start writes its marker just before the limit answer and
  // ends; the second writes its own at once and finishes the task.
  RunWorkspace::write_text(ws.home / "scenario.txt", "start " + starts.string() + "\n" +
                                                         "on 1 write " + limited.string() + " x\n" +
                                                         "on 1 err You've hit your usage limit. Try again at 5pm.\n" +
                                                         "on 1 exit 1\n" +
                                                         "on 2 write " + second.string() + " x\n" + kCodexDone);
  ::setenv("FAKE_AGENT_SCENARIO", (ws.home / "scenario.txt").c_str(), 1);
  double total_ms = 0;
  for (auto _ : state) {
    std::error_code ec;
    for (const fs::path& file : {starts, limited, second}) fs::remove(file, ec);
    auto [agent, chat] = ws.new_agent_and_chat("codex-1", work_mode, {{"fallbackAccounts", {"codex-1", "codex-2"}}});
    const std::string id = ws.create_run("codex-1", agent, chat);
    const auto answered = RunWorkspace::wait_for_file(limited);
    const auto started = RunWorkspace::wait_for_file(second);
    const double ms = velmar::bench::milliseconds(started - answered);
    state.SetIterationTime(ms / 1000.0);
    total_ms += ms;
    ws.wait_completed(id);
    ws.join();
    if (ws.task(id).value("accountId", "") != "codex-2") throw std::runtime_error("the run did not move to codex-2");
  }
  state.counters["limit_to_next_start_ms"] = total_ms / static_cast<double>(state.iterations());
  ::unsetenv("FAKE_AGENT_SCENARIO");
}
BENCHMARK(BM_FallbackToNextProcessStart)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// merge_run applying a work copy in which 1,000 files changed (900 edited,
// 50 added, 50 deleted) to a folder of 1,200 files, against a real restore
// point: the conflict check, the safety restore point and the copy.
void BM_MergeWorkCopy(benchmark::State& state) {
  RunWorkspace ws("merge");
  constexpr int kFiles = 1'200, kEdited = 900, kDeleted = 50, kAdded = 50;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = "t-merge-" + std::to_string(++round);
    const fs::path folder = ws.home / ("folder-" + std::to_string(round));
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = folder / ("dir" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".txt");
      fs::create_directories(file.parent_path());
      RunWorkspace::write_text(file, "line one of file " + std::to_string(i) + "\nline two\n");
    }
    auto point = velmar::workfolders::create_restore_point(ws.dir, folder, "Before a Velmar run");
    if (!point) throw std::runtime_error(point.error().message);
    const fs::path copy = ws.dir / "work-copies" / id;
    if (auto made = velmar::workfolders::create_work_copy(ws.dir, folder, *point, copy); !made) {
      throw std::runtime_error(made.error().message);
    }
    for (int i = 0; i < kEdited + kDeleted; ++i) {
      const fs::path file = copy / ("dir" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".txt");
      if (i < kEdited) RunWorkspace::write_text(file, "line one changed by the run " + std::to_string(i) + "\n");
      else fs::remove(file);
    }
    for (int i = 0; i < kAdded; ++i) RunWorkspace::write_text(copy / ("new" + std::to_string(i) + ".txt"), "new\n");
    ws.write("tasks", {{"id", id},
                       {"status", "completed"},
                       {"executionMode", "work"},
                       {"sandbox", copy.string()},
                       {"pendingMerge", true},
                       {"checkpoint", *point},
                       {"workingFolderCanonical", folder.string()}});
    state.ResumeTiming();
    auto merged = velmar::requests::merge_run(*ws.services, id, true);
    state.PauseTiming();
    if (!merged) throw std::runtime_error(merged.error().message);
    if ((*merged)["mergedFiles"] != kEdited + kDeleted + kAdded) {
      throw std::runtime_error("merged " + (*merged)["mergedFiles"].dump() + " files");
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    state.ResumeTiming();
  }
  state.counters["changed_files"] = kEdited + kDeleted + kAdded;
}
BENCHMARK(BM_MergeWorkCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
