#pragma once
// The main function of a benchmark program that works in a scratch folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <system_error>

namespace velmar::bench {

// Runs the benchmarks the command line names, then removes the folder that
// `scratch()` gives (the program's scratch folder).
template <typename Scratch>
int run_benchmarks_then_remove(int argc, char** argv, Scratch&& scratch) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(scratch(), ec);
  return 0;
}

}  // namespace velmar::bench
