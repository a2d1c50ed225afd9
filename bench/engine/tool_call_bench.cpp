// create_run to the agent's first tool call answered by one of Velmar's
// own tool servers: a fake Codex starts the files server the run hands it
// (the real Velmar executable in its tool-server mode, inside the run's
// confinement) and calls list_attachments.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "run_workspace.h"

namespace {

namespace fs = std::filesystem;
using velmar::bench::RunWorkspace;

const fs::path kFakeCodex = fs::path(VELMAR_BENCH_DIR) / "engine" / "tool_call" / "codex";

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void BM_CreateRunToFirstToolAnswer(benchmark::State& state) {
  RunWorkspace ws("tool-call", VELMAR_BINARY);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ws.add_codex_account("codex-1", kFakeCodex);
  const fs::path started = ws.home / "started";
  const fs::path answered = ws.home / "answered";
  ::setenv("BENCH_START_FILE", started.c_str(), 1);
  ::setenv("BENCH_ANSWER_FILE", answered.c_str(), 1);
  const fs::path attached = ws.home / "quarterly-report.txt";
  RunWorkspace::write_text(attached, "numbers\n");
  double to_start_ms = 0, to_answer_ms = 0;
  for (auto _ : state) {
    std::error_code ec;
    fs::remove(started, ec);
    fs::remove(answered, ec);
    auto [agent, chat] = ws.new_agent_and_chat("codex-1", false);
    const auto begun = RunWorkspace::Clock::now();
    const std::string id = ws.create_run("codex-1", agent, chat, {{"attachments", {attached.string()}}});
    const auto program = RunWorkspace::wait_for_file(started);
    const auto answer = RunWorkspace::wait_for_file(answered);
    state.SetIterationTime(velmar::bench::milliseconds(answer - begun) / 1000.0);
    to_start_ms += velmar::bench::milliseconds(program - begun);
    to_answer_ms += velmar::bench::milliseconds(answer - program);
    ws.wait_completed(id);
    ws.join();
    // The server's own answer, not an error line.
    if (read_text(answered).find("quarterly-report.txt") == std::string::npos) {
      throw std::runtime_error("unexpected answer: " + read_text(answered));
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["to_program_start_ms"] = to_start_ms / n;
  state.counters["start_to_tool_answer_ms"] = to_answer_ms / n;
  ::unsetenv("BENCH_START_FILE");
  ::unsetenv("BENCH_ANSWER_FILE");
}
BENCHMARK(BM_CreateRunToFirstToolAnswer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
