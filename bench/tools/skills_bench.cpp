// The project folder walk over a large tree, and imported-history passages
// over a large search index. Each reports the wall time and the growth of the
// process's peak resident memory while it ran.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/keystore.h"
#include "store/store.h"
#include "support/bench_main.h"
#include "tools/history_passages.h"
#include "tools/project_tools.h"

namespace {

namespace fs = std::filesystem;

// Lays out two large fixtures, a folder tree and a store with a filled search index, and times
// repeated calls over them. Each fixture sits behind a function-local static, so it is built on
// first use and reused when the library enters the benchmark function again. The benchmarks fetch
// their fixture before reading the memory baseline, which keeps the building out of both the time
// and the growth figure. Both fixtures live under scratch(), which main passes to the runner.
constexpr int kWalkFiles = 100'000;         // 500,000 empty files take minutes to lay out on this disk
constexpr int kIndexedMessages = 1'000'000;
// Messages are dealt out in turn, so each chat gets 1,000,000 / 1,000 = 1,000 of them.
constexpr int kImportedChats = 1'000;

// Only names the folder, with the process id keeping parallel runs apart; whoever writes there
// first has to create it.
fs::path scratch() {
  static fs::path dir = fs::temp_directory_path() / ("velmar-skills-bench-" + std::to_string(::getpid()));
  return dir;
}

// The peak covers the whole life of the process and never falls, so a benchmark that stays below
// an earlier peak reports a growth of 0. Linux gives ru_maxrss in KiB.
long peak_rss_kib() {
  rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

fs::path project_tree() {
  static fs::path root = [] {
    fs::path r = scratch() / "project";
    for (int i = 0; i < kWalkFiles; ++i) {
      // File 12,345 goes to d12/e3/f12345.txt: 100 files in a folder, ten such folders under each
      // of 100 parents.
      fs::path folder = r / ("d" + std::to_string(i / 1000)) / ("e" + std::to_string((i / 100) % 10));
      // A folder is new only at each hundredth file, which saves 99 of 100 directory calls.
      if (i % 100 == 0) fs::create_directories(folder);
      std::ofstream(folder / ("f" + std::to_string(i) + ".txt"));
    }
    fs::create_directories(r / "node_modules" / "x");
    return fs::canonical(r);
  }();
  return root;
}

void BM_ProjectFolderWalk(benchmark::State& state) {
  fs::path root = project_tree();
  long before = peak_rss_kib();
  size_t found = 0;
  for (auto _ : state) {
    auto entries = velmar::tools::walk_project_files(root, root, 500'000);
    found = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = static_cast<double>(found);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
}
BENCHMARK(BM_ProjectFolderWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store is allocated once and never deleted, so the returned reference stays valid until the
// process ends. A failed setup step aborts, as timings over a partial index would mean nothing.
velmar::store::WorkspaceStore& large_index() {
  static velmar::store::WorkspaceStore* store = [] {
    ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (scratch() / "data.key").c_str(), 1);
    fs::create_directories(scratch());
    auto opened = velmar::store::open_workspace_store(scratch() / "workspace.sqlite3");
    if (!opened) std::abort();
    auto* s = new velmar::store::WorkspaceStore(std::move(*opened));
    if (!velmar::store::write_entity(*s, "projects", nlohmann::json{{"id", "p1"}, {"name", "Alpha"}})) std::abort();
    // One transaction spans all the inserts; without it SQLite would commit each of the million
    // rows separately.
    if (!s->connection.exec("BEGIN")) std::abort();
    for (int c = 0; c < kImportedChats; ++c) {
      std::string id = "imported-" + std::to_string(c);
      auto sealed = velmar::store::seal_json_value({{"id", id}, {"type", "imported"}, {"title", "Chat " + id}});
      auto row = s->prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,'a','openai',?2)");
      if (!row || !row->bind_text(1, id) || !row->bind_blob(2, *sealed) || !row->run()) std::abort();
      // Odd chats belong to p1 and even ones to no project, so half of the messages lie outside
      // the project that is asked about.
      if (!velmar::store::write_conversation_organization(*s, id, {{"projectId", c % 2 ? "p1" : ""}, {"archived", false}})) {
        std::abort();
      }
    }
    const char* words[] = {"gateway", "deploy", "invoice", "customer", "release", "kubernetes", "budget", "meeting"};
    for (int m = 0; m < kIndexedMessages; ++m) {
      // The word pairs repeat every 64 messages. Message 1 reads "deploy and gateway" and goes to
      // imported-1, a chat of p1. As p1's chats hold only odd m, "gateway" and "budget" occur
      // there only as the second word.
      std::string text = std::string("message ") + std::to_string(m) + " about the " + words[m % 8] + " and " +
                         words[(m / 8) % 8] + " with some ordinary filler words around it";
      auto row = s->prepare("INSERT INTO search.idx(id,kind,text) VALUES(?1,'message',?2)");
      if (!row || !row->bind_text(1, "imported-" + std::to_string(m % kImportedChats)) || !row->bind_text(2, text) ||
          !row->run()) {
        std::abort();
      }
    }
    if (!s->connection.exec("COMMIT")) std::abort();
    return s;
  }();
  return *store;
}

void BM_ImportedHistoryPassages(benchmark::State& state) {
  auto& store = large_index();
  long before = peak_rss_kib();
  int64_t count = 0;
  for (auto _ : state) {
    auto found = velmar::tools::imported_history_passages(store, "p1", "How did the gateway deploy go with the budget?",
                                                          "own");
    if (!found) std::abort();
    count = found->second;
    benchmark::DoNotOptimize(found);
  }
  state.counters["messages"] = kIndexedMessages;
  state.counters["passages"] = static_cast<double>(count);
  state.counters["peak_rss_growth_kib"] = static_cast<double>(peak_rss_kib() - before);
}
BENCHMARK(BM_ImportedHistoryPassages)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
