// Time from process start to the first answered window command, for an empty
// workspace and for one holding 10,000 conversations. Each iteration starts
// a fresh probe process on the same workspace (the previous one has ended,
// so the single-instance lock is free again).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/process.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/bench_main.h"

namespace {
namespace fs = std::filesystem;

fs::path bench_root() {
  static fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("velmar-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    ::setenv("VELMAR_DATA_KEY_FILE", (p / "data-key").c_str(), 1);
    return p;
  }();
  return root;
}

// A workspace with `count` conversations of one message each.
fs::path make_workspace(const std::string& name, int count) {
  fs::path dir = bench_root() / name;
  if (fs::exists(dir / "workspace.sqlite3")) return dir;
  fs::create_directories(dir);
  auto store = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  if (!store) {
    std::fprintf(stderr, "cannot create the workspace: %s\n", store.error().message.c_str());
    std::exit(1);
  }
  if (count > 0) {
    auto ok = velmar::store::write_entity(*store, "accounts",
                                          {{"id", "bench"}, {"provider", "openai"}, {"alias", "Bench"}});
    if (!ok) std::exit(1);
    (void)store->exec("BEGIN IMMEDIATE");
    for (int i = 0; i < count; ++i) {
      auto id = velmar::store::create_native_chat(*store, "bench", "", "");
      if (!id) {
        std::fprintf(stderr, "cannot add a conversation: %s\n", id.error().message.c_str());
        std::exit(1);
      }
      (void)velmar::store::append_chat_message(*store, *id, "user", "Conversation number " + std::to_string(i),
                                               nlohmann::json::object());
    }
    (void)store->exec("COMMIT");
  }
  return dir;
}

void run_probe(benchmark::State& state, const fs::path& dir, bool path_repair = false) {
  double in_process_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto out = velmar::platform::run_process(
        {.program = VELMAR_STARTUP_PROBE, .args = path_repair ? std::vector<std::string>{dir.string(), "--path-repair"}
                                   : std::vector<std::string>{dir.string()}, .timeout = std::chrono::seconds(60)});
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out || !out->succeeded() || out->standard_output.rfind("answered ", 0) != 0) {
      state.SkipWithError("the probe failed");
      break;
    }
    in_process_ms += std::stod(out->standard_output.substr(9));
    state.SetIterationTime(elapsed);
  }
  if (state.iterations() > 0)
    state.counters["ms_after_main"] = in_process_ms / static_cast<double>(state.iterations());
}

void BM_FirstCommandEmptyWorkspace(benchmark::State& state) { run_probe(state, make_workspace("empty", 0)); }
void BM_FirstCommand10kConversations(benchmark::State& state) {
  run_probe(state, make_workspace("conversations-10k", 10'000));
}

// With the login-shell probe the window runs first (the user's real shell).
void BM_FirstCommandEmptyWorkspaceWithPathRepair(benchmark::State& state) {
  run_probe(state, make_workspace("empty", 0), true);
}

BENCHMARK(BM_FirstCommandEmptyWorkspace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstCommand10kConversations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstCommandEmptyWorkspaceWithPathRepair)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, bench_root); }
