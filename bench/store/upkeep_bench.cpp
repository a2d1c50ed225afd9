// Housekeeping benchmarks: the storage report over a workspace folder of
// 100,000 files, and how long the start-up trim and the stale-file sweep
// keep other users of the workspace waiting for its lock (a probe thread
// takes the lock over and over and records its longest wait).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/bench_main.h"
#include "platform/keystore.h"
#include "store/store.h"
#include "store/upkeep/run_trim.h"
#include "store/upkeep/stale_sweep.h"
#include "store/upkeep/storage_space.h"

using namespace velmar::store;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Every folder the benchmarks use lies below this one, so the single removal that main arranges at
// the end clears them all.
fs::path scratch_root() { return fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "upkeep"; }

// Empties the folder before handing it out, so a second call with the same name destroys what the
// first one held. Nothing may still be using the earlier contents by then.
fs::path scratch(const std::string& name) {
  auto dir = scratch_root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Call this before opening a store. The variable is set before the cached key is dropped, so a key
// cached earlier cannot outlive the switch. It also has to run before a probe thread starts,
// because setenv is unsafe while another thread reads the environment.
void use_scratch_key() {
  static bool done = false;
  if (done) return;
  auto dir = scratch("key");
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  reset_data_key_cache_for_tests();
  done = true;
}

// The temporary stream closes at the end of the statement, so the data is written out before a
// caller changes the file's time.
void small_file(const fs::path& path, size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

void make_old(const fs::path& path, int days) {
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                      (std::chrono::system_clock::now() - std::chrono::hours(24 * days)).time_since_epoch())
                      .count();
  // The first entry is the access time, the second the modification time; both become the same
  // whole second.
  timespec times[2] = {{at, 0}, {at, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// 100,000 files: 60,000 in browser caches of 20 profiles, 30,000 in 300
// restore points (half of them old), 10,000 elsewhere.
const fs::path& report_root() {
  // Built on first use and kept for the rest of the process, so repeated runs share one tree.
  static const fs::path root = [] {
    auto dir = scratch("report");
    for (int p = 0; p < 20; ++p)
      for (int c = 0; c < 3; ++c) {
        auto folder = dir / "browser" / ("p" + std::to_string(p)) / "Default" / (c == 0 ? "Cache" : c == 1 ? "Code Cache/js" : "GPUCache");
        fs::create_directories(folder);
        for (int f = 0; f < 1000; ++f) small_file(folder / std::to_string(f), 64);
      }
    // Each restore point has 99 objects and one index, so 300 of them give 30,000 files.
    for (int r = 0; r < 300; ++r) {
      auto folder = dir / "checkpoints" / ("r" + std::to_string(r));
      fs::create_directories(folder / "objects");
      for (int f = 0; f < 99; ++f) small_file(folder / "objects" / std::to_string(f), 64);
      small_file(folder / "index", 64);
      // Only the index is aged, in the 150 even-numbered points; the objects keep their fresh
      // times. This has to follow the write, which would set the time to now again.
      if (r % 2 == 0) make_old(folder / "index", 40);
    }
    fs::create_directories(dir / "attachments");
    for (int f = 0; f < 10'000; ++f) small_file(dir / "attachments" / std::to_string(f), 64);
    return dir;
  }();
  return root;
}

void BM_StorageReport100kFiles(benchmark::State& state) {
  // Fetched before the loop so that creating the files is not timed.
  const auto& root = report_root();
  json report;
  for (auto _ : state) {
    report = build_storage_report(root, WallClock::now());
    benchmark::DoNotOptimize(report);
  }
  state.counters["files"] = 100'000;
  state.counters["freeable_items"] = static_cast<double>(report["kinds"]["browserCaches"]["items"].get<uint64_t>() +
                                                         report["kinds"]["oldRestorePoints"]["items"].get<uint64_t>());
}

// Takes the lock until told to stop; the longest wait in milliseconds.
struct LockProbe {
  std::atomic<bool> stop{false};
  // A plain double is enough: only the probe thread writes it, and finish() reads it after the
  // join.
  double longest_ms = 0;
  std::thread thread;
  explicit LockProbe(WorkspaceStoreHandle handle) {
    thread = std::thread([this, handle] {
      while (!stop.load()) {
        auto asked = std::chrono::steady_clock::now();
        auto guard = lock_workspace(handle);
        longest_ms = std::max(longest_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        // Released before the sleep; otherwise the probe would itself hold up the work it is
        // observing.
        guard->unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // Must be called exactly once before the probe is destroyed, since destroying a running
  // std::thread ends the program. A wait already under way is still completed and counted, because
  // the flag is only checked between rounds.
  double finish() {
    stop = true;
    thread.join();
    return longest_ms;
  }
};

// 2,000 finished task records 40 days old, each with 8 KiB of request
// material, trimmed by one pass while the probe keeps asking for the lock.
void BM_TrimPassLongestLockWait(benchmark::State& state) {
  use_scratch_key();
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = scratch("trim");
    auto handle = make_workspace_handle(*open_workspace_store(dir / "workspace.sqlite3"));
    {
      // This scope gives the lock back before the probe starts, so filling the store does not
      // count as a wait.
      auto guard = lock_workspace(handle);
      (void)begin_immediate(guard->store());
      const uint64_t old = unix_now_secs() - 40 * 86'400;
      // One transaction covers all the inserts, which spares 2,000 separate commits. The count
      // must match the one checked after the trim.
      for (int i = 0; i < 2000; ++i)
        (void)write_entity(guard->store(), "tasks",
                           json{{"id", "t" + std::to_string(i)}, {"status", "completed"}, {"finishedAt", old},
                                {"requestMessages", json::array({std::string(8192, 'r')})}});
      (void)commit_transaction(guard->store());
    }
    LockProbe probe(handle);
    state.ResumeTiming();
    auto trimmed = trim_finished_run_records(handle, unix_now_secs());
    state.PauseTiming();
    longest = std::max(longest, probe.finish());
    if (trimmed != 2000) state.SkipWithError("not every record was trimmed");
    state.ResumeTiming();
  }
  state.counters["longest_lock_wait_ms"] = longest;
}

// The sweep over 20,000 stale entries takes no lock: the probe's longest
// wait stays at the cost of an uncontended lock.
void BM_SweepLongestLockWait(benchmark::State& state) {
  use_scratch_key();
  double longest = 0;
  // The store is opened once for all iterations; only the stale folders are filled again each
  // time.
  auto dir = scratch("sweep");
  auto handle = make_workspace_handle(*open_workspace_store(dir / "workspace.sqlite3"));
  for (auto _ : state) {
    state.PauseTiming();
    for (int f = 0; f < 4; ++f) {
      auto folder = dir / (f % 2 ? "tool-approvals" : "skill-runs") / ("batch" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < 5000; ++i) small_file(folder / std::to_string(i), 16);
      // Comes after the files are written, because each new entry refreshes the folder's
      // modification time. The files inside stay new.
      make_old(folder, 5);
    }
    LockProbe probe(handle);
    state.ResumeTiming();
    sweep_stale_workspace_files(dir, std::vector<std::string>{}, WallClock::now());
    state.PauseTiming();
    longest = std::max(longest, probe.finish());
    state.ResumeTiming();
  }
  state.counters["longest_lock_wait_ms"] = longest;
}

}  // namespace

// The iteration counts are fixed because the library would otherwise choose them from the timed
// part alone, ignoring the long paused setup.
BENCHMARK(BM_StorageReport100kFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrimPassLongestLockWait)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SweepLongestLockWait)->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch_root); }
