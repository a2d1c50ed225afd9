// Building the memory block of a run's prompt over a workspace of 10,000
// memory records (user notes, agent notes, imports and run digests across
// ten projects) and 200 documents of ten passages each. The data key comes
// from a key file in a scratch folder, never the keyring.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "organiser/shared_memory.h"
#include "platform/keystore.h"
#include "store/store.h"

using namespace velmar;
using nlohmann::json;

namespace {

// The question in BM_MemoryContext10k also uses warehouse, supplier and invoice, so it shares
// words with the generated notes and passages.
const char* kWords[] = {"router", "invoice", "shipping", "friday", "backup", "website", "newsletter", "pricing",
                        "customer", "warehouse", "supplier", "campaign", "deploy", "firmware", "schedule", "report"};

// Joins `words` random picks with single spaces; the space goes before every word but the first,
// so zero words give an empty string.
std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) out += std::string(i ? " " : "") + kWords[rng() % std::size(kWords)];
  return out;
}

struct Workspace {
  std::filesystem::path dir;
  std::optional<store::WorkspaceStore> store;
};

// The static is built on the first call and reused afterwards, so repeated runs of the benchmark
// share one filled store.
Workspace& workspace() {
  static Workspace w = [] {
    Workspace made;
    made.dir = std::filesystem::path(VELMAR_BUILD_DIR) / "bench-tmp" / "memory";
    std::filesystem::remove_all(made.dir);
    std::filesystem::create_directories(made.dir);
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (made.dir / "data.key").c_str(), 1);
    // Drops any key cached earlier in the process, which must happen after the variable is set and
    // before the store is opened.
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(made.dir / "workspace.sqlite3");
    if (!opened) std::abort();
    made.store.emplace(std::move(*opened));
    // A fixed seed gives the same texts on every run, so timings and prompt_bytes stay comparable.
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
      json item = {{"id", "m" + std::to_string(i)}, {"projectId", "p" + std::to_string(i % 10)}};
      // Each kind gets 2,500 records. Project p3 takes the numbers ending in 3, which are odd, so
      // its own records are agent notes (13) and run digests (3), 500 of each.
      switch (i % 4) {
        case 0: item["text"] = sentence(rng, 40); break;
        case 1: item["text"] = sentence(rng, 30), item["source"] = "agent"; break;
        case 2: item["text"] = sentence(rng, 20), item["importedFrom"] = "other-app"; break;
        default:
          item["generated"] = true, item["kind"] = "run-digest";
          item["text"] = "Agent (model) on 2026-12-01 10:00 UTC: asked: " + sentence(rng, 12) +
                         " | answered: " + sentence(rng, 60);
      }
      // 17 shares no factor with 4 or 10, so the 589 shared records spread over every kind and
      // project.
      if (i % 17 == 0) item["scope"] = "shared";
      if (!store::write_entity(*made.store, "memory", item)) std::abort();
    }
    for (int d = 0; d < 200; ++d) {
      json passages = json::array();
      for (int p = 0; p < 10; ++p) passages.push_back(sentence(rng, 150));
      json doc = {{"id", "doc" + std::to_string(d)}, {"kind", "document"}, {"projectId", "p" + std::to_string(d % 10)},
                  {"title", "Document " + std::to_string(d)}, {"passages", passages}};
      if (!store::write_entity(*made.store, "attachments", doc)) std::abort();
    }
    return made;
  }();
  return w;
}

void BM_MemoryContext10k(benchmark::State& state) {
  Workspace& w = workspace();
  size_t bytes = 0;
  for (auto _ : state) {
    auto context = organiser::build_memory_context(*w.store, "p3", "When does the warehouse ship the supplier invoice?",
                                                   "chat-1");
    if (!context) state.SkipWithError(context.error().message.c_str());
    // Holds the size from the latest iteration, or 0 if that build failed.
    bytes = context ? context->size() : 0;
    benchmark::DoNotOptimize(context);
  }
  state.counters["prompt_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MemoryContext10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
