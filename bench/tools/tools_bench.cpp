// Tool-server latency through the real executable: one tools/call round trip
// on a running server, and a server's start-up to its first answer.
// Each benchmark reports median_us and p95_us counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/bench_main.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs servers as child processes and times them from outside, over their standard input and
// output. Requests are single lines of JSON written by write_line(), and answers come back through
// read_line(), whose buffer must stay with one child. Some benchmarks keep one server running
// across all iterations, while the start-up ones spawn a new child in each. Every measured time
// goes into a vector that report() turns into counters. A child is ended by closing its input and
// then waiting for it. The files the servers read are made under this folder, once per process.
fs::path scratch() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("velmar-tools-bench-" + std::to_string(::getpid()));
    fs::create_directories(d / "base" / "app" / "src");
    // 4,096 letters and a newline: the file behind read_file_4k.
    std::ofstream(d / "base" / "app" / "src" / "main.rs") << std::string(4096, 'x') << "\n";
    // These 200 files give the list_files benchmark its listing, next to the src folder.
    for (int i = 0; i < 200; ++i) std::ofstream(d / "base" / "app" / ("f" + std::to_string(i) + ".txt")) << "text";
    return d;
  }();
  return dir;
}

// The caller owns the child and has to close its input and wait for it. A failed spawn aborts the
// whole program.
velmar::platform::ChildProcess start(const std::vector<std::string>& args) {
  velmar::platform::ProcessSpec spec;
  spec.program = VELMAR_BINARY;
  spec.args = args;
  auto child = velmar::platform::spawn_process(spec);
  if (!child) std::abort();
  return std::move(*child);
}

// The newline ends the message, so the line itself may hold none; dump() without indentation
// escapes those inside strings.
void write_line(int fd, const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  while (done < data.size()) {
    // A pipe may take only part of the data, so the rest is sent from where the last write
    // stopped.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A signal arrived before anything was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
}

// Bytes after the newline stay in the buffer for the next call: if one read brings "A\nB", this
// returns A and keeps B. A new buffer for the same child would lose them.
std::string read_line(int fd, std::string& buffer) {
  for (;;) {
    // The buffer is searched before reading, since a read could block although a full answer is
    // already here.
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    char chunk[65536];
    // One read may bring just a piece of a line. A 1 MiB answer needs at least 16 rounds with this
    // 64 KiB chunk.
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the child closed its output, so the awaited line can no longer be completed.
    if (n <= 0) std::abort();
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  // 500 samples give index 475 and 30 samples give index 28; the min() keeps the index inside the
  // vector.
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// One server answers all iterations. The request is serialized once before the loop, so the
// samples hold only the write, the server's work and the read.
void BM_ToolCallRoundTrip(benchmark::State& state, const char* tool, nlohmann::json arguments) {
  auto child = start({"--projects-mcp", (scratch() / "base").string(), "app", "-"});
  std::string buffer;
  nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                            {"params", {{"name", tool}, {"arguments", arguments}}}};
  const std::string line = request.dump();
  write_line(child.stdin_fd(), line);  // warm up
  // This answer has to be taken out here; left in the pipe, it would make each timed read return
  // the answer to the request before.
  read_line(child.stdout_fd(), buffer);
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = Clock::now();
    write_line(child.stdin_fd(), line);
    benchmark::DoNotOptimize(read_line(child.stdout_fd(), buffer));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // The end of its input tells the server to finish; waiting with the pipe still open could block
  // forever.
  child.close_stdin();
  child.wait();
  report(state, micros);
}
BENCHMARK_CAPTURE(BM_ToolCallRoundTrip, read_file_4k, "read_file",
                  nlohmann::json{{"project", "app"}, {"path", "src/main.rs"}})
    ->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK_CAPTURE(BM_ToolCallRoundTrip, list_files_200, "list_files", nlohmann::json{{"project", "app"}})
    ->Unit(benchmark::kMicrosecond)->Iterations(200);

// The 1 MiB text the attachment reads take, made once.
fs::path one_mib_text() {
  fs::path folder = scratch() / "attachments";
  // Returns the folder rather than the file, as the servers are started on a folder. An existing
  // file is reused by later callers.
  if (fs::exists(folder / "notes.txt")) return folder;
  fs::create_directories(folder);
  std::ofstream out(folder / "notes.txt", std::ios::binary);
  // 16,384 lines of 63 letters and a newline make exactly 1,048,576 bytes.
  for (int i = 0; i < (1 << 20) / 64; ++i) out << std::string(63, static_cast<char>('a' + i % 26)) << '\n';
  return folder;
}

// The official Node filesystem server, or nothing when it is not installed.
std::optional<std::pair<std::string, std::string>> node_reference(benchmark::State& state) {
  const fs::path server = VELMAR_NODE_FS_SERVER;
  auto node = velmar::platform::find_program_on_path("node");
  if (node && fs::exists(server)) return std::pair{node->string(), server.string()};
  state.SkipWithError("the Node reference server is not installed (npm ci in bench/tools/reference)");
  // The state is already marked as skipped, so this loop runs no iteration; callers return as soon
  // as they get nullopt.
  for (auto _ : state) {}
  return std::nullopt;
}

const std::string kHello =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";
// A notification carries no id and gets no answer, so no read may follow it.
const std::string kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

// A 1 MiB text attachment read whole, page after page (each answer names the
// next offset), on one running files server.
void BM_ReadAttachment1MiBAllPages(benchmark::State& state) {
  // The server outlives the iterations, while each iteration starts again at offset 0. Building
  // the requests and parsing the answers count towards the time here, because each page's offset
  // comes from the answer before.
  auto child = start({"--files-mcp", one_mib_text().string()});
  std::string buffer;
  std::vector<double> micros;
  int id = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    size_t offset = 0;
    for (;;) {
      nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                                {"params", {{"name", "read_attachment"},
                                            {"arguments", {{"path", "notes.txt"}, {"offset", offset}}}}}};
      write_line(child.stdin_fd(), request.dump());
      // With exceptions turned off, a malformed answer becomes a discarded value; its text is then
      // empty and the paging stops.
      auto answer = nlohmann::json::parse(read_line(child.stdout_fd(), buffer), nullptr, false);
      std::string text = answer.is_discarded() ? "" : answer["result"]["content"][0].value("text", "");
      // Searching from the end finds the server's closing hint even if the page's own text
      // contains the same words.
      auto next = text.rfind("read again with offset ");
      if (next == std::string::npos) break;
      // The phrase is 23 characters long and stoul stops at the first non-digit, so "read again
      // with offset 65536." gives 65536.
      offset = std::stoul(text.substr(next + 23));
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  child.close_stdin();
  child.wait();
  report(state, micros);
}
BENCHMARK(BM_ReadAttachment1MiBAllPages)->Unit(benchmark::kMillisecond)->Iterations(20);

// The reference for the read above: the same file in one read_text_file call
// on the running Node server (it has no pages).
void BM_ReadFile1MiB_NodeFilesystemReference(benchmark::State& state) {
  auto reference = node_reference(state);
  if (!reference) return;
  // The server's folder and the requested path are both built from this resolved path, so they
  // agree even if the temporary directory is a symbolic link.
  const fs::path folder = fs::canonical(one_mib_text());
  velmar::platform::ProcessSpec spec;
  spec.program = reference->first;
  spec.args = {reference->second, folder.string()};
  auto child = velmar::platform::spawn_process(spec);
  if (!child) {
    state.SkipWithError("the Node reference server did not start");
    for (auto _ : state) {}
    return;
  }
  std::string buffer;
  // The handshake is done once, ahead of the loop, so the samples cover calls on a server that is
  // already up.
  write_line(child->stdin_fd(), kHello);
  read_line(child->stdout_fd(), buffer);
  write_line(child->stdin_fd(), kInitialized);
  std::vector<double> micros;
  // The handshake used id 1, so the calls count on from 2.
  int id = 1;
  for (auto _ : state) {
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"},
                              {"params", {{"name", "read_text_file"},
                                          {"arguments", {{"path", (folder / "notes.txt").string()}}}}}};
    auto t0 = Clock::now();
    write_line(child->stdin_fd(), request.dump());
    auto answer = nlohmann::json::parse(read_line(child->stdout_fd(), buffer), nullptr, false);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // A JSON-RPC error has no "result" member. Leaving the loop by break still lets the child be
    // closed and waited for below.
    if (answer.is_discarded() || !answer.contains("result")) {
      state.SkipWithError("the Node reference server did not read the file");
      break;
    }
  }
  child->close_stdin();
  child->wait();
  report(state, micros);
}
BENCHMARK(BM_ReadFile1MiB_NodeFilesystemReference)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StartToFirstAnswer(benchmark::State& state) {
  std::vector<double> micros;
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";
  for (auto _ : state) {
    // The clock starts before the spawn, so process creation and loading are part of the sample.
    auto t0 = Clock::now();
    auto child = start({"--work-folder-mcp", (scratch() / "base" / "app").string()});
    std::string buffer;
    write_line(child.stdin_fd(), ping);
    benchmark::DoNotOptimize(read_line(child.stdout_fd(), buffer));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // The sample is already stored; pausing keeps the shutdown out of the library's own time as
    // well.
    state.PauseTiming();
    child.close_stdin();
    child.wait();
    state.ResumeTiming();
  }
  report(state, micros);
}
BENCHMARK(BM_StartToFirstAnswer)->Unit(benchmark::kMillisecond)->Iterations(40);

// Start to the answered tools/list, the whole handshake a client makes before
// its first call: ours against the official Node filesystem server, in one run.
std::vector<double> start_to_tools_list(benchmark::State& state, const std::string& program,
                                        const std::vector<std::string>& args) {
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = Clock::now();
    velmar::platform::ProcessSpec spec;
    spec.program = program;
    spec.args = args;
    auto child = velmar::platform::spawn_process(spec);
    // The samples taken so far are still returned, and report() adds no counters if there are
    // none.
    if (!child) {
      state.SkipWithError("the server did not start");
      break;
    }
    std::string buffer;
    write_line(child->stdin_fd(), kHello);
    read_line(child->stdout_fd(), buffer);
    write_line(child->stdin_fd(), kInitialized);
    // Sent right behind the notification without waiting, so the next line read is the answer to
    // this request.
    write_line(child->stdin_fd(), list);
    benchmark::DoNotOptimize(read_line(child->stdout_fd(), buffer));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    state.PauseTiming();
    child->close_stdin();
    child->wait();
    state.ResumeTiming();
  }
  return micros;
}

void BM_StartToToolsList_Velmar(benchmark::State& state) {
  // Gets the same folder as the Node server below, so the two start-ups can be compared.
  auto micros = start_to_tools_list(state, VELMAR_BINARY, {"--work-folder-mcp", (scratch() / "base" / "app").string()});
  report(state, micros);
}
BENCHMARK(BM_StartToToolsList_Velmar)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_StartToToolsList_NodeFilesystemReference(benchmark::State& state) {
  auto reference = node_reference(state);
  if (!reference) return;
  auto micros =
      start_to_tools_list(state, reference->first, {reference->second, (scratch() / "base" / "app").string()});
  report(state, micros);
}
BENCHMARK(BM_StartToToolsList_NodeFilesystemReference)->Unit(benchmark::kMillisecond)->Iterations(30);

// The floors under the start-up above, in the same run: start to exit of an
// empty program, alone and linked with every shared library velmar loads.
void start_to_exit(benchmark::State& state, const char* program) {
  std::vector<double> micros;
  for (auto _ : state) {
    auto t0 = Clock::now();
    velmar::platform::ProcessSpec spec;
    spec.program = program;
    auto child = velmar::platform::spawn_process(spec);
    if (!child) {
      state.SkipWithError("the empty program did not start");
      break;
    }
    child->close_stdin();
    // Here the wait belongs to the sample, unlike in the start-up benchmarks above, since an empty
    // program gives no answer to stop the clock on.
    child->wait();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, micros);
}
void BM_StartToExit_EmptyProgram(benchmark::State& state) { start_to_exit(state, VELMAR_EMPTY_PROGRAM); }
void BM_StartToExit_EmptyProgramWithVelmarsLibraries(benchmark::State& state) {
  start_to_exit(state, VELMAR_EMPTY_PROGRAM_LINKED);
}
BENCHMARK(BM_StartToExit_EmptyProgram)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_StartToExit_EmptyProgramWithVelmarsLibraries)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
