// One `execute` of /bin/true through the confinement against the same
// program started unconfined through the process helper: the cost the
// sandbox adds to each approved-program call.
#include <benchmark/benchmark.h>

#include "platform/process.h"
#include "platform/program_policy.h"
#include "workfolders/work_programs.h"

namespace fs = std::filesystem;
using namespace velmar;

namespace {

// Times running /bin/true through the sandbox and through the plain process helper, 50 runs each
// on the wall clock, so the difference between the two results is the cost of confinement.
// BenchPolicy makes a work folder and a home folder under the build folder, approves one program
// under the name "true", and removes the folders when it goes out of scope. Only the confined
// benchmark needs it; the two share no state and can run alone or in either order.
struct BenchPolicy {
  fs::path base = fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "work-programs";
  workfolders::ProgramPolicy policy;
  BenchPolicy() {
    fs::remove_all(base);
    fs::create_directories(base / "work");
    fs::create_directories(base / "data/work-programs/0b0e6a36-2f7c-4c7e-9d3e-8d2c1c1f0a11");
    // The folders must exist by now: each canonical path is dereferenced without a check.
    policy.root = *platform::canonical_program_path(base / "work");
    policy.home = *platform::canonical_program_path(base / "data/work-programs/0b0e6a36-2f7c-4c7e-9d3e-8d2c1c1f0a11");
    policy.programs["true"] = {platform::canonical_program_path("/bin/true")->string(), {}};
  }
  ~BenchPolicy() { fs::remove_all(base); }
};

void BM_ExecuteTrueInTheSandbox(benchmark::State& state) {
  if (auto reason = workfolders::sandbox_unavailable_reason()) {
    state.SkipWithError(reason->c_str());
    return;
  }
  // Built before the loop, so making the folders is not part of the measured time.
  BenchPolicy bench;
  const nlohmann::json call = {{"program", "true"}, {"args", nlohmann::json::array()}};
  for (auto _ : state) {
    auto result = workfolders::execute_approved_program(bench.policy, call);
    if (!result || (*result)["exitCode"] != 0) state.SkipWithError("execute failed");
  }
}
BENCHMARK(BM_ExecuteTrueInTheSandbox)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

void BM_RunTrueUnconfined(benchmark::State& state) {
  platform::ProcessSpec spec{.program = "/bin/true", .environment = platform::Environment{}};
  for (auto _ : state) {
    auto result = platform::run_process(spec);
    if (!result || !result->succeeded()) state.SkipWithError("run failed");
  }
}
BENCHMARK(BM_RunTrueUnconfined)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
