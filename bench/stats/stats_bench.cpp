// stats_action over 365 days of a workspace with many finished tasks (runs
// of several agents, models and accounts in a few hundred conversations),
// beside its anchor in the same run: the one read of every task summary the
// statistics start with. Reported: the time of each, their ratio, and how
// much the process's peak memory grew over the first computation.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "insights/usage_statistics.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "support/bench_main.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace store = velmar::store;

fs::path scratch() { return fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "stats"; }

constexpr uint64_t kNow = 1'772'884'800;  // 2026-03-07 12:00 UTC

// The high-water mark of resident memory, in KiB on Linux; it never falls, so a difference shows
// only growth beyond the earlier peak.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A workspace of `count` tasks spread over the last two years.
store::WorkspaceStore seeded(int64_t count) {
  // Each count gets a folder of its own, while the key file sits one level up and survives the
  // clearing.
  const fs::path dir = scratch() / std::to_string(count);
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (scratch() / "data.key").c_str(), 1);
  store::reset_data_key_cache_for_tests();
  auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) throw std::runtime_error(opened.error().message);
  store::WorkspaceStore s = std::move(*opened);
  // The fixed seed gives the same workspace in every run. One more or one fewer draw in the loop
  // below changes every later task.
  std::mt19937_64 random(42);
  (void)s.exec("BEGIN");
  for (int i = 0; i < 20; ++i) (void)store::write_entity(s, "agents", Json{{"id", "a" + std::to_string(i)}, {"name", "Agent " + std::to_string(i)}});
  for (int i = 0; i < 6; ++i) (void)store::write_entity(s, "accounts", Json{{"id", "acc" + std::to_string(i)}, {"alias", "Account " + std::to_string(i)}});
  const char* sources[] = {"codex official CLI", "claude-code official CLI", "http"};
  const char* models[] = {"gpt-6.1-sol", "claude-sonnet", "gpt-6-luna", "local-model"};
  for (int64_t i = 0; i < count; ++i) {
    // A moment in the two years (63,072,000 seconds) up to and including kNow, so about half the
    // tasks fall in the 365 days asked for. createdAt lies at most 3,599 seconds earlier, never
    // later.
    const uint64_t finished = kNow - random() % (2 * 365 * 86'400ULL);
    Json task{{"id", "t" + std::to_string(i)},
              {"status", random() % 10 == 0 ? "failed" : "completed"},
              {"createdAt", finished - random() % 3600},
              {"finishedAt", finished},
              {"conversationId", "c" + std::to_string(random() % 500)},
              {"agentId", "a" + std::to_string(random() % 20)},
              {"accountId", "acc" + std::to_string(random() % 6)},
              {"model", models[random() % 4]},
              {"chatPrompt", "Please look at the failing build and fix what breaks it, then run the tests."},
              {"usage", {{"totalTokens", random() % 50'000}, {"source", sources[random() % 3]}}}};
    if (auto written = store::write_entity(s, "tasks", task); !written) throw std::runtime_error(written.error().message);
  }
  (void)s.exec("COMMIT");
  return s;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_StatsAction365Days(benchmark::State& state) {
  store::WorkspaceStore s = seeded(state.range(0));
  // Ignores the moment it is asked about and answers 3600 each time, so the days do not depend on
  // the machine's time zone.
  const auto offset = [](int64_t) { return std::optional<int64_t>(3600); };
  // Read after seeding, so memory the seeding needed is not counted as growth.
  const long rss_before = peak_rss_kib();
  double stats_ms = 0, read_ms = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    // The anchor: the plain read every computation starts with.
    auto start = std::chrono::steady_clock::now();
    auto tasks = store::load_task_summaries(s);
    read_ms += ms_since(start);
    if (!tasks || static_cast<int64_t>(tasks->size()) != state.range(0)) {
      state.SkipWithError("the tasks could not be read");
      break;
    }
    // Lets go of the summaries before the statistics read their own, or the peak would hold both.
    tasks->clear();
    start = std::chrono::steady_clock::now();
    auto answer = velmar::insights::build_usage_statistics(s, 365, kNow, offset);
    stats_ms += ms_since(start);
    if (!answer || (*answer)["days"].size() != 365) {
      state.SkipWithError("the statistics failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
    ++rounds;
  }
  // Counts finished rounds only, so nothing is divided by zero when the first one fails.
  if (rounds > 0) {
    state.counters["stats_ms"] = stats_ms / static_cast<double>(rounds);
    state.counters["read_ms"] = read_ms / static_cast<double>(rounds);
    // Both sums cover the same rounds, so their quotient is also that of the means; 1.0 would mean
    // the statistics cost no more than the plain read.
    state.counters["ratio"] = stats_ms / read_ms;
    state.counters["peak_growth_mib"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
  }
}
// The library's own time per iteration holds the read and the statistics together; the counters
// part them.
BENCHMARK(BM_StatsAction365Days)->Arg(20'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
