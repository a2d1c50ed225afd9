// Store benchmarks: sealed entity writes and reads against plain SQLite of
// the same rows, full-text search over 100,000 messages in 2,000
// conversations, the background index rebuild with its longest lock hold,
// the commit of a large staged import, and deleting a much-referenced agent.
// The data key comes from a key file in a scratch folder, never the keyring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/keystore.h"
#include "store/store.h"

using namespace velmar::store;
using nlohmann::json;

namespace {

std::filesystem::path scratch(const std::string& name) {
  auto dir = std::filesystem::path(VELMAR_BUILD_DIR) / "bench-tmp" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void use_scratch_key() {
  static bool done = false;
  if (done) return;
  auto dir = scratch("key");
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  reset_data_key_cache_for_tests();
  done = true;
}

std::string rid(int64_t n) {
  std::string id = "r";
  id += std::to_string(n);
  return id;
}

// A 1 KiB record (its compact JSON text is 1024 bytes).
json record(int64_t n) {
  json doc{{"id", rid(n)}, {"kind", "bench"}, {"n", n}, {"text", ""}};
  size_t base = doc.dump().size();
  doc["text"] = std::string(1024 - base, 'x');
  return doc;
}

constexpr int kRowsPerTransaction = 100;

struct Fixture {
  WorkspaceStore store;
  explicit Fixture(const std::string& name) : store(*open_workspace_store(scratch(name) / "workspace.sqlite3")) {
    (void)store.exec("CREATE TABLE plain(id TEXT PRIMARY KEY,payload BLOB NOT NULL)");
  }
};

void BM_SealedEntityWrite(benchmark::State& state) {
  use_scratch_key();
  Fixture f("sealed-write");
  int64_t n = 0;
  for (auto _ : state) {
    (void)begin_immediate(f.store);
    for (int i = 0; i < kRowsPerTransaction; ++i)
      if (!write_entity(f.store, "settings", record(n++))) state.SkipWithError("write failed");
    (void)commit_transaction(f.store);
  }
  state.SetItemsProcessed(state.iterations() * kRowsPerTransaction);
}

void BM_PlainSqliteInsert(benchmark::State& state) {
  use_scratch_key();
  Fixture f("plain-write");
  int64_t n = 0;
  for (auto _ : state) {
    (void)begin_immediate(f.store);
    for (int i = 0; i < kRowsPerTransaction; ++i) {
      json doc = record(n++);
      auto statement = f.store.prepare(
          "INSERT INTO plain(id,payload) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET payload=excluded.payload");
      std::string text = doc.dump();
      if (!statement || !statement->bind_text(1, doc["id"].get<std::string>()) || !statement->bind_blob(2, text) ||
          !statement->run())
        state.SkipWithError("insert failed");
    }
    (void)commit_transaction(f.store);
  }
  state.SetItemsProcessed(state.iterations() * kRowsPerTransaction);
}

constexpr int kReadRows = 10'000;

void fill(Fixture& f) {
  (void)begin_immediate(f.store);
  for (int i = 0; i < kReadRows; ++i) {
    json doc = record(i);
    (void)write_entity(f.store, "settings", doc);
    auto statement = f.store.prepare("INSERT INTO plain(id,payload) VALUES(?1,?2)");
    std::string text = doc.dump();
    (void)(statement && statement->bind_text(1, doc["id"].get<std::string>()) && statement->bind_blob(2, text) &&
           statement->run());
  }
  (void)commit_transaction(f.store);
}

// Every read decrypts: the payload cache is emptied before each one.
void BM_SealedEntityReadUncached(benchmark::State& state) {
  use_scratch_key();
  static Fixture f("sealed-read");
  static bool filled = (fill(f), true);
  (void)filled;
  std::mt19937 rng(7);
  for (auto _ : state) {
    f.store.payload_cache = PayloadCache{};
    auto doc = read_entity(f.store, "settings", rid(rng() % kReadRows));
    if (!doc || !doc->has_value()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations());
}

// Repeated reads of unchanged records: one hash of the stored bytes, no decryption.
void BM_SealedEntityReadCached(benchmark::State& state) {
  use_scratch_key();
  static Fixture f("sealed-read-cached");
  static bool filled = (fill(f), true);
  (void)filled;
  std::mt19937 rng(7);
  for (auto _ : state) {
    auto doc = read_entity(f.store, "settings", rid(rng() % kReadRows));
    if (!doc || !doc->has_value()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainSqliteSelect(benchmark::State& state) {
  use_scratch_key();
  static Fixture f("plain-read");
  static bool filled = (fill(f), true);
  (void)filled;
  std::mt19937 rng(7);
  for (auto _ : state) {
    auto statement = f.store.prepare("SELECT payload FROM plain WHERE id=?1");
    (void)statement->bind_text(1, rid(rng() % kReadRows));
    auto row = statement->step();
    if (!row || !*row) state.SkipWithError("select failed");
    json doc = json::parse(statement->column_blob_view(0));
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(state.iterations());
}

// ---- Search over 100,000 messages in 2,000 conversations -------------------

const char* const kWords[] = {"alpha", "budget", "cactus", "delta", "ember", "falcon", "garden", "harbor", "island",
                              "jigsaw", "kernel", "lantern", "meadow", "nebula", "orchid", "pepper", "quartz",
                              "river", "saffron", "timber", "umbra", "velvet", "willow", "xenon", "yonder", "zephyr"};

std::filesystem::path search_workspace() {
  static std::filesystem::path path = [] {
    use_scratch_key();
    auto dir = scratch("search");
    auto store = *open_workspace_store(dir / "workspace.sqlite3");
    (void)write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}});
    std::mt19937 rng(42);
    auto sentence = [&](int words) {
      std::string s;
      for (int w = 0; w < words; ++w) s += std::string(w ? " " : "") + kWords[rng() % 26] + std::to_string(rng() % 50);
      return s;
    };
    for (int c = 0; c < 2000; ++c) {
      (void)begin_immediate(store);
      auto chat = create_native_chat(store, "acc", "", "");
      (void)update_conversation_organization(store, *chat, json{{"title", "Chat " + sentence(3)}});
      for (int m = 0; m < 50; ++m) (void)append_chat_message(store, *chat, m % 2 ? "assistant" : "user", sentence(20), nullptr);
      (void)commit_transaction(store);
    }
    return dir / "workspace.sqlite3";
  }();
  return path;
}

struct SearchFixture {
  WorkspaceStoreHandle handle;
  SearchRebuildReport report;
  SearchFixture() {
    handle = make_workspace_handle(*open_workspace_store(search_workspace()));
    set_search_index_status(SearchIndexStatus::building);
    report = run_search_index_rebuild(handle);
  }
};

SearchFixture& search_fixture() {
  static SearchFixture f;
  return f;
}

// One pass of the worker over the whole set, on a freshly opened store.
void BM_IndexRebuild100k(benchmark::State& state) {
  auto path = search_workspace();
  SearchRebuildReport report;
  for (auto _ : state) {
    state.PauseTiming();
    auto handle = make_workspace_handle(*open_workspace_store(path));
    state.ResumeTiming();
    report = run_search_index_rebuild(handle);
    if (search_index_status() != SearchIndexStatus::ready) state.SkipWithError("rebuild failed");
  }
  state.counters["batches"] = static_cast<double>(report.batches);
  state.counters["longest_lock_hold_ms"] = std::chrono::duration<double, std::milli>(report.longest_hold).count();
  state.counters["rebuild_total_ms"] = std::chrono::duration<double, std::milli>(report.total).count();
}

void BM_SearchLatency100k(benchmark::State& state) {
  auto& f = search_fixture();
  std::mt19937 rng(9);
  std::vector<double> samples;
  for (auto _ : state) {
    SearchFilter filter;
    filter.query = std::string(kWords[rng() % 26]) + std::to_string(rng() % 50) + " " + kWords[rng() % 26];
    auto started = std::chrono::steady_clock::now();
    auto guard = lock_workspace(f.handle);
    auto result = search_conversations(guard->store(), filter);
    guard->unlock();
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!result) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(result);
  }
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  }
}

// The listing without a query still walks every conversation header.
void BM_SearchNoQuery100k(benchmark::State& state) {
  auto& f = search_fixture();
  for (auto _ : state) {
    auto guard = lock_workspace(f.handle);
    auto result = search_conversations(guard->store(), SearchFilter{});
    benchmark::DoNotOptimize(result);
  }
}

}  // namespace

// A staged import of 2,000 conversations with 25 messages each (50,000),
// committed in one transaction under the workspace lock; the lock is held for
// the whole commit, so its hold is the commit time.
void BM_StagedImportCommit2k(benchmark::State& state) {
  use_scratch_key();
  set_search_index_status(SearchIndexStatus::ready);
  double longest_hold_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto opened = open_workspace_store(scratch("import-commit") / "workspace.sqlite3");
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    auto handle = make_workspace_handle(std::move(*opened));
    {
      auto guard = lock_workspace(handle);
      (void)write_entity(guard->store(), "import_jobs", json{{"id", "job"}, {"status", "committing"}});
      for (int c = 0; c < 2000; ++c) {
        Conversation conversation;
        conversation.id = "conv-" + std::to_string(c);
        conversation.source_id = conversation.id;
        conversation.provider = "chatgpt";
        conversation.account_id = "acc";
        conversation.title = "Imported chat " + std::to_string(c);
        conversation.timestamp = 1'700'000'000 + c;
        conversation.raw = json{{"id", conversation.id}, {"mapping", json::object()}};
        for (int m = 0; m < 25; ++m) {
          std::string id = conversation.id + "-" + std::to_string(m);
          conversation.messages.push_back(Message{id, id, std::nullopt, m % 2 ? "assistant" : "user",
                                                  "message " + std::to_string(m) + " about topic " + std::to_string(c),
                                                  1'700'000'000 + m, nullptr});
        }
        (void)stage_import_conversation(guard->store(), "job", conversation);
      }
    }
    state.ResumeTiming();
    auto held_from = std::chrono::steady_clock::now();
    {
      auto guard = lock_workspace(handle);
      std::atomic<bool> cancel{false};
      auto counts = commit_import_job(guard->store(), "job", "", cancel);
      if (!counts || (*counts)["newMessages"] != 50'000) {
        state.SkipWithError("commit failed");
        return;
      }
    }
    longest_hold_ms = std::max(
        longest_hold_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - held_from).count());
  }
  state.counters["longest_lock_hold_ms"] = longest_hold_ms;
}

// Deleting an agent that 1,000 conversations and 100 other agents refer to.
void BM_DeleteAgentReferencedBy1k(benchmark::State& state) {
  use_scratch_key();
  for (auto _ : state) {
    state.PauseTiming();
    auto opened = open_workspace_store(scratch("delete-agent") / "workspace.sqlite3");
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    WorkspaceStore& store = *opened;
    (void)store.exec("BEGIN IMMEDIATE");
    (void)write_entity(store, "agents", json{{"id", "target"}, {"name", "Target"}});
    for (int a = 0; a < 100; ++a)
      (void)write_entity(store, "agents", json{{"id", "a" + std::to_string(a)}, {"juniors", {"target", "x"}}, {"advisorId", "target"}});
    for (int c = 0; c < 1000; ++c) {
      auto sealed = seal_json_value(json{{"id", c}, {"agentId", "target"}, {"title", "Chat"}});
      auto insert = store.prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,'acc','openai',?2)");
      (void)(insert && insert->bind_text(1, "c" + std::to_string(c)) && insert->bind_blob(2, *sealed) && insert->run());
    }
    (void)store.exec("COMMIT");
    state.ResumeTiming();
    if (!delete_workspace_record(store, "agents", "target")) {
      state.SkipWithError("delete failed");
      return;
    }
  }
}

BENCHMARK(BM_SealedEntityWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealedEntityReadUncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealedEntityReadCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSqliteSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexRebuild100k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SearchLatency100k)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchNoQuery100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagedImportCommit2k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DeleteAgentReferencedBy1k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
