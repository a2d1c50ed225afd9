#pragma once
// Peak resident memory of the work a benchmark measures: this process's
// high-water mark growth, or the largest child's peak for a command run as
// the anchor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace velmar::bench {

inline double status_mib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  return 0;
}
// The growth of this process's peak resident memory over what it held at
// the reset: what the work itself needed.
inline double reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_mib("VmRSS:");
}
inline double peak_growth_mib(double baseline) { return status_mib("VmHWM:") - baseline; }

// Runs the command under a small Python that reports its largest child's
// peak memory (forking this process would count its own pages in the
// child); `peak` keeps the largest seen.
inline bool run_with_child_peak(benchmark::State& state, const std::vector<std::string>& command, double& peak) {
  velmar::platform::ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c",
               "import resource, subprocess, sys\n"
               "subprocess.run(sys.argv[1:], check=True)\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"};
  spec.args.insert(spec.args.end(), command.begin(), command.end());
  spec.timeout = std::chrono::minutes(10);
  auto out = velmar::platform::run_process(spec);
  if (!out || !out->succeeded()) {
    state.SkipWithError(out ? out->standard_error.c_str() : out.error().message.c_str());
    return false;
  }
  peak = std::max(peak, std::stod(out->standard_output) / 1024.0);
  return true;
}

}  // namespace velmar::bench
