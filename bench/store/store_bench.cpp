// Store benchmarks: sealed entity writes and reads against plain SQLite of
// the same rows, full-text search over 10,000, 100,000 and 1,000,000 messages
// beside the plain FTS5 match, the background index rebuild with its longest
// lock hold beside a bare FTS5 build of the same rows,
// start-up with the index file present beside an empty workspace's (time
// and memory), the commit of a large staged import (and finishing a 5,000-conversation
// import with its longest lock hold and memory peak), deleting a much-referenced agent,
// and the chat list's titles of untitled chats beside opening their first messages.
// Housekeeping: the storage report over a workspace folder of 100,000 files,
// and how long the start-up trim and the stale-file sweep keep other users
// of the workspace waiting for its lock (a probe thread takes the lock over
// and over and records its longest wait).
// The data key comes from a key file in a scratch folder, never the keyring.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/keystore.h"
#include "store/sealed_vfs.h"
#include "store/store.h"
#include "store/upkeep/backup_copies.h"
#include "store/upkeep/run_trim.h"
#include "store/upkeep/stale_sweep.h"
#include "store/upkeep/storage_space.h"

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

// `conversations` chats of 50 messages each, through the store's own writes.
std::filesystem::path make_search_workspace(const std::string& name, int conversations) {
  use_scratch_key();
  auto dir = scratch(name);
  auto store = *open_workspace_store(dir / "workspace.sqlite3");
  (void)write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}});
  std::mt19937 rng(42);
  auto sentence = [&](int words) {
    std::string s;
    for (int w = 0; w < words; ++w) s += std::string(w ? " " : "") + kWords[rng() % 26] + std::to_string(rng() % 50);
    return s;
  };
  for (int c = 0; c < conversations; ++c) {
    (void)begin_immediate(store);
    auto chat = create_native_chat(store, "acc", "", "");
    (void)update_conversation_organization(store, *chat, json{{"title", "Chat " + sentence(3)}});
    for (int m = 0; m < 50; ++m) (void)append_chat_message(store, *chat, m % 2 ? "assistant" : "user", sentence(20), nullptr);
    (void)commit_transaction(store);
  }
  return dir / "workspace.sqlite3";
}

std::filesystem::path search_workspace() {
  static std::filesystem::path path = make_search_workspace("search", 2000);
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

// The next open makes the index anew, as a first start (or a damaged or
// foreign index file) does.
void drop_index_file(const std::filesystem::path& workspace) {
  std::filesystem::remove(workspace.parent_path() / kSearchIndexFileName);
  std::filesystem::remove(workspace.parent_path() / (std::string(kSearchIndexFileName) + "-journal"));
}

double percentile(std::vector<double>& v, size_t pct) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * pct / 100)];
}

struct IndexRow {
  std::string id, kind, text;
};

// What a rebuild put in the index, read back in its order.
std::vector<IndexRow> index_rows(const WorkspaceStoreHandle& handle) {
  std::vector<IndexRow> rows;
  auto guard = lock_workspace(handle);
  auto statement = guard->store().prepare("SELECT id,kind,text FROM search.idx ORDER BY rowid");
  while (statement) {
    auto row = statement->step();
    if (!row || !*row) break;
    rows.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2)});
  }
  return rows;
}

// The floor of a rebuild: the same rows, already in the clear and in
// memory, inserted into a bare FTS5 table of the same columns and tokenizer
// in one transaction, in a file with the index's page size, cache and
// (absent) syncs; in ms. With `sealed`, the file goes through the same
// sealed layer as the index, which shows what sealing alone costs.
double plain_fts5_build_ms(const std::vector<IndexRow>& rows, bool sealed) {
  auto dir = scratch(sealed ? "fts5-anchor-sealed" : "fts5-anchor-plain");
  std::array<unsigned char, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i * 37 + 11);
  auto vfs = *SealedVfs::create(key);
  std::string name = (dir / "anchor.sqlite3").string();
  if (sealed) name = sealed_file_uri(name, vfs->name());
  double ms = 0;
  {
    auto connection = *Connection::open(name, OpenMode::read_write_create);
    (void)connection.exec(
        "PRAGMA page_size=4096; PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=OFF; PRAGMA cache_size=-32768;"
        "CREATE VIRTUAL TABLE idx USING fts5(id UNINDEXED,kind UNINDEXED,text, tokenize='unicode61 "
        "remove_diacritics 2');");
    auto started = std::chrono::steady_clock::now();
    (void)connection.exec("BEGIN");
    auto insert = connection.prepare("INSERT INTO idx(id,kind,text) VALUES(?1,?2,?3)");
    for (const auto& row : rows) {
      insert->reset();
      if (!insert->bind_text(1, row.id) || !insert->bind_text(2, row.kind) || !insert->bind_text(3, row.text) ||
          !insert->run())
        return -1;
    }
    insert->reset();
    (void)connection.exec("COMMIT");
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  std::filesystem::remove_all(dir);
  return ms;
}

// One pass of the worker over the whole set, on a freshly opened store.
// Rebuilds the index of the workspace at `path`: its batches, longest hold
// of the lock and total time, beside the bare FTS5 build of the same rows
// (in a plain file and in a sealed one), measured after each rebuild so that
// both meet the same load of the machine; the medians are compared.
void rebuild_bench(benchmark::State& state, const std::filesystem::path& path) {
  SearchRebuildReport report;
  std::vector<IndexRow> rows;
  std::vector<double> totals, plain, sealed;
  std::chrono::nanoseconds longest{0};
  for (auto _ : state) {
    state.PauseTiming();
    drop_index_file(path);
    auto handle = make_workspace_handle(*open_workspace_store(path));
    state.ResumeTiming();
    report = run_search_index_rebuild(handle);
    if (search_index_status() != SearchIndexStatus::ready) state.SkipWithError("rebuild failed");
    state.PauseTiming();
    totals.push_back(std::chrono::duration<double, std::milli>(report.total).count());
    longest = std::max(longest, report.longest_hold);
    if (rows.empty()) rows = index_rows(handle);
    plain.push_back(plain_fts5_build_ms(rows, false));
    sealed.push_back(plain_fts5_build_ms(rows, true));
    state.ResumeTiming();
  }
  if (totals.empty()) return;
  const double total = percentile(totals, 50), plain_ms = percentile(plain, 50), sealed_ms = percentile(sealed, 50);
  state.counters["batches"] = static_cast<double>(report.batches);
  state.counters["longest_lock_hold_ms"] = std::chrono::duration<double, std::milli>(longest).count();
  state.counters["rebuild_total_ms"] = total;
  state.counters["fts5_build_ms"] = plain_ms;
  state.counters["fts5_sealed_build_ms"] = sealed_ms;
  state.counters["ratio_to_fts5"] = plain_ms > 0 ? total / plain_ms : 0;
  state.counters["ratio_to_sealed_fts5"] = sealed_ms > 0 ? total / sealed_ms : 0;
  state.counters["rows"] = static_cast<double>(rows.size());
}

// 1,000,000 messages in 20,000 conversations, written straight into the
// tables (sealed as the store seals them) to keep the set-up short.
std::filesystem::path million_workspace() {
  static std::filesystem::path path = [] {
    use_scratch_key();
    auto dir = scratch("search-1m");
    auto store = *open_workspace_store(dir / "workspace.sqlite3");
    (void)write_entity(store, "accounts", json{{"id", "acc"}, {"provider", "openai"}});
    std::mt19937 rng(7);
    auto sentence = [&](int words) {
      std::string s;
      for (int w = 0; w < words; ++w) s += std::string(w ? " " : "") + kWords[rng() % 26] + std::to_string(rng() % 50);
      return s;
    };
    for (int c = 0; c < 20'000; ++c) {
      (void)begin_immediate(store);
      auto chat = create_native_chat(store, "acc", "", "");
      auto insert = store.prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)");
      for (int m = 0; m < 50; ++m) {
        const std::string id = *chat + "-" + std::to_string(m);
        auto sealed = seal_json_value(json{{"id", id}, {"role", m % 2 ? "assistant" : "user"}, {"text", sentence(20)}});
        insert->reset();
        (void)(insert->bind_text(1, id) && insert->bind_text(2, *chat) && insert->bind_int64(3, m) &&
               insert->bind_blob(4, *sealed) && insert->run());
      }
      (void)commit_transaction(store);
    }
    return dir / "workspace.sqlite3";
  }();
  return path;
}

// The start-up rebuild at 1,000,000 messages: its longest hold of the lock
// beside its total time.
void BM_IndexRebuild1M(benchmark::State& state) { rebuild_bench(state, million_workspace()); }

void BM_IndexRebuild100k(benchmark::State& state) { rebuild_bench(state, search_workspace()); }

// A finished word and the word being typed, e.g. "budget17 orchid".
std::string typed_query(std::mt19937& rng) {
  return std::string(kWords[rng() % 26]) + std::to_string(rng() % 50) + " " + kWords[rng() % 26];
}

// One search as a command runs it, the wait for the lock included; in ms.
double timed_search(benchmark::State& state, const WorkspaceStoreHandle& handle, const SearchFilter& filter) {
  auto started = std::chrono::steady_clock::now();
  auto guard = lock_workspace(handle);
  auto result = search_conversations(guard->store(), filter);
  guard->unlock();
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!result) state.SkipWithError("search failed");
  benchmark::DoNotOptimize(result);
  return ms;
}

// The same MATCH text straight on the index, as the plain full-text query
// of a search; in ms.
double raw_fts5_ms(const WorkspaceStoreHandle& handle, const std::string& query) {
  auto reference = lock_workspace(handle);
  auto started = std::chrono::steady_clock::now();
  auto statement = reference->store().prepare("SELECT DISTINCT id FROM search.idx WHERE idx MATCH ?1 LIMIT 20000");
  size_t ids = 0;
  if (statement && statement->bind_text(1, *build_fts_query(query)))
    while (true) {
      auto row = statement->step();
      if (!row || !*row) break;
      ++ids;
    }
  benchmark::DoNotOptimize(ids);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Each search beside its reference (raw_*): the same MATCH text straight on
// the index, without the filters, the ordering and opening the page. The
// two take turns at going first: the first to read a query's pages pays
// for bringing them into the caches (and at 1,000,000 messages for opening
// the sealed blocks the page cache does not hold), the second finds them
// there.
void search_latency_bench(benchmark::State& state, const WorkspaceStoreHandle& handle) {
  std::mt19937 rng(9);
  std::vector<double> samples, raw;
  bool raw_first = false;
  for (auto _ : state) {
    SearchFilter filter;
    filter.query = typed_query(rng);
    if (raw_first) {
      state.PauseTiming();
      raw.push_back(raw_fts5_ms(handle, filter.query));
      state.ResumeTiming();
    }
    samples.push_back(timed_search(state, handle, filter));
    if (!raw_first) {
      state.PauseTiming();
      raw.push_back(raw_fts5_ms(handle, filter.query));
      state.ResumeTiming();
    }
    raw_first = !raw_first;
  }
  if (!samples.empty()) {
    state.counters["median_ms"] = percentile(samples, 50);
    state.counters["p95_ms"] = percentile(samples, 95);
    state.counters["raw_fts5_median_ms"] = percentile(raw, 50);
    state.counters["raw_fts5_p95_ms"] = percentile(raw, 95);
    state.counters["ratio_to_raw_fts5"] = percentile(samples, 50) / percentile(raw, 50);
  }
}

void BM_SearchLatency100k(benchmark::State& state) { search_latency_bench(state, search_fixture().handle); }

// The same at 10,000 messages in 200 conversations.
void BM_SearchLatency10k(benchmark::State& state) {
  static WorkspaceStoreHandle handle = [] {
    auto opened = make_workspace_handle(*open_workspace_store(make_search_workspace("search-10k", 200)));
    (void)run_search_index_rebuild(opened);
    return opened;
  }();
  search_latency_bench(state, handle);
}

// The store of the 1,000,000 messages, on the index file the 1M rebuild
// left; one for every bench, since a second store would keep its index in
// memory.
const WorkspaceStoreHandle& million_handle() {
  static WorkspaceStoreHandle handle = [] {
    auto opened = make_workspace_handle(*open_workspace_store(million_workspace()));
    (void)run_search_index_rebuild(opened);
    return opened;
  }();
  return handle;
}

// The same at 1,000,000 messages.
void BM_SearchLatency1M(benchmark::State& state) { search_latency_bench(state, million_handle()); }

// Deleting one chat of 40 messages from a workspace with its index, beside
// deleting a chat of the same shape from the same workspace with the same
// statements but no index work (the anchor), the two taken in turn; the
// ratio of the medians stays flat from 100,000 to 1,000,000 messages when
// the index's part costs what the chat holds. Each pair of chats is written
// first (untimed), so the workspace keeps its size.
void delete_conversation_bench(benchmark::State& state, const WorkspaceStoreHandle& handle) {
  std::mt19937 rng(11);
  auto sentence = [&](int words) {
    std::string s;
    for (int w = 0; w < words; ++w) s += std::string(w ? " " : "") + kWords[rng() % 26] + std::to_string(rng() % 50);
    return s;
  };
  std::vector<double> indexed, bare;
  size_t turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto guard = lock_workspace(handle);
    WorkspaceStore& store = guard->store();
    std::string chats[2];
    for (auto& chat : chats) {
      (void)begin_immediate(store);
      chat = *create_native_chat(store, "acc", "", "");
      for (int m = 0; m < 40; ++m) (void)append_chat_message(store, chat, m % 2 ? "assistant" : "user", sentence(20), nullptr);
      (void)commit_transaction(store);
    }
    auto with_index = [&] {
      const auto started = std::chrono::steady_clock::now();
      state.ResumeTiming();
      if (!delete_conversation(store, chats[0])) state.SkipWithError("delete failed");
      state.PauseTiming();
      indexed.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    };
    std::vector<int64_t> bare_rows;
    {
      auto rows = store.prepare("SELECT rowid FROM messages WHERE conversation_id=?1");
      if (rows && rows->bind_text(1, chats[1]))
        (void)rows->for_each_row([&] { bare_rows.push_back(rows->column_int64(0)); });
    }
    auto without_index = [&] {
      const auto started = std::chrono::steady_clock::now();
      bool ok = static_cast<bool>(store.exec("BEGIN IMMEDIATE"));
      for (const char* sql : {"DELETE FROM messages WHERE conversation_id=?1", "DELETE FROM organization WHERE conversation_id=?1",
                              "DELETE FROM source_records WHERE conversation_id=?1", "DELETE FROM conversations WHERE id=?1"}) {
        auto statement = store.prepare(sql);
        ok = ok && statement && statement->bind_text(1, chats[1]) && statement->run();
      }
      ok = ok && store.exec("COMMIT");
      if (!ok) state.SkipWithError("bare delete failed");
      bare.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    };
    if (turn++ % 2) {
      without_index();
      with_index();
    } else {
      with_index();
      without_index();
    }
    // The anchor's chat leaves its rows in the index: they go untimed.
    (void)unindex_messages(store, bare_rows);
    (void)remove_search_slot(store, chats[1], "conversation");
    state.ResumeTiming();
  }
  if (indexed.empty()) return;
  state.counters["delete_ms"] = percentile(indexed, 50);
  state.counters["bare_delete_ms"] = percentile(bare, 50);
  state.counters["ratio_to_bare"] = percentile(indexed, 50) / std::max(percentile(bare, 50), 1e-6);
}

void BM_DeleteConversation100k(benchmark::State& state) { delete_conversation_bench(state, search_fixture().handle); }
void BM_DeleteConversation1M(benchmark::State& state) { delete_conversation_bench(state, million_handle()); }

// The same searches, each after a write to the workspace (a setting, which
// changes no result): the search cannot reuse the last one's walk of the
// conversations and reads every conversation record again.
void BM_SearchAfterWrite100k(benchmark::State& state) {
  auto& f = search_fixture();
  std::mt19937 rng(9);
  std::vector<double> samples;
  int64_t writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto guard = lock_workspace(f.handle);
      if (!write_entity(guard->store(), "settings", json{{"id", "bench-touch"}, {"n", ++writes}}))
        state.SkipWithError("write failed");
    }
    SearchFilter filter;
    filter.query = typed_query(rng);
    state.ResumeTiming();
    samples.push_back(timed_search(state, f.handle, filter));
  }
  if (!samples.empty()) {
    state.counters["median_ms"] = percentile(samples, 50);
    state.counters["p95_ms"] = percentile(samples, 95);
  }
}

// The listing without a query: every conversation passes the words, and the
// first hundred are opened.
void BM_SearchNoQuery100k(benchmark::State& state) {
  auto& f = search_fixture();
  for (auto _ : state) {
    auto guard = lock_workspace(f.handle);
    auto result = search_conversations(guard->store(), SearchFilter{});
    benchmark::DoNotOptimize(result);
  }
}

// ---- Housekeeping ---------------------------------------------------------

namespace fs = std::filesystem;

void small_file(const fs::path& path, size_t bytes) { std::ofstream(path, std::ios::binary) << std::string(bytes, 'x'); }

void make_old(const fs::path& path, int days) {
  const auto at = std::chrono::duration_cast<std::chrono::seconds>(
                      (std::chrono::system_clock::now() - std::chrono::hours(24 * days)).time_since_epoch())
                      .count();
  timespec times[2] = {{at, 0}, {at, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// 100,000 files: 60,000 in browser caches of 20 profiles, 30,000 in 300
// restore points (half of them old), 10,000 elsewhere.
const fs::path& report_root() {
  static const fs::path root = [] {
    auto dir = scratch("upkeep-report");
    for (int p = 0; p < 20; ++p)
      for (int c = 0; c < 3; ++c) {
        auto folder = dir / "browser" / ("p" + std::to_string(p)) / "Default" / (c == 0 ? "Cache" : c == 1 ? "Code Cache/js" : "GPUCache");
        fs::create_directories(folder);
        for (int f = 0; f < 1000; ++f) small_file(folder / std::to_string(f), 64);
      }
    for (int r = 0; r < 300; ++r) {
      auto folder = dir / "checkpoints" / ("r" + std::to_string(r));
      fs::create_directories(folder / "objects");
      for (int f = 0; f < 99; ++f) small_file(folder / "objects" / std::to_string(f), 64);
      small_file(folder / "index", 64);
      if (r % 2 == 0) make_old(folder / "index", 40);
    }
    fs::create_directories(dir / "attachments");
    for (int f = 0; f < 10'000; ++f) small_file(dir / "attachments" / std::to_string(f), 64);
    return dir;
  }();
  return root;
}

void BM_StorageReport100kFiles(benchmark::State& state) {
  const auto& root = report_root();
  json report;
  for (auto _ : state) {
    report = build_storage_report(root, WallClock::now(), [](const std::string&) { return false; });  // no pane open
    benchmark::DoNotOptimize(report);
  }
  state.counters["files"] = 100'000;
  state.counters["freeable_items"] = static_cast<double>(report["kinds"]["browserCaches"]["items"].get<uint64_t>() +
                                                         report["kinds"]["oldRestorePoints"]["items"].get<uint64_t>());
}

// Takes the lock until told to stop; the longest wait in milliseconds.
struct LockProbe {
  std::atomic<bool> stop{false};
  double longest_ms = 0;
  std::vector<double> waits;
  std::thread thread;
  explicit LockProbe(WorkspaceStoreHandle handle) {
    thread = std::thread([this, handle] {
      while (!stop.load()) {
        auto asked = std::chrono::steady_clock::now();
        auto guard = lock_workspace(handle);
        const double waited = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count();
        longest_ms = std::max(longest_ms, waited);
        waits.push_back(waited);
        guard->unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  double finish() {
    stop = true;
    thread.join();
    return longest_ms;
  }
  double p99() {
    if (waits.empty()) return 0;
    std::sort(waits.begin(), waits.end());
    return waits[waits.size() * 99 / 100];
  }
};

// The start-up index rebuild beside a window command that asks for the lock
// every 200 µs: its longest wait is what the user feels.
void BM_IndexRebuild100kCommandWait(benchmark::State& state) {
  auto path = search_workspace();
  double longest = 0, p99 = 0;
  SearchRebuildReport report;
  for (auto _ : state) {
    state.PauseTiming();
    drop_index_file(path);
    auto handle = make_workspace_handle(*open_workspace_store(path));
    LockProbe probe(handle);
    state.ResumeTiming();
    report = run_search_index_rebuild(handle);
    state.PauseTiming();
    longest = std::max(longest, probe.finish());
    p99 = std::max(p99, probe.p99());
    if (search_index_status() != SearchIndexStatus::ready) state.SkipWithError("rebuild failed");
    state.ResumeTiming();
  }
  state.counters["longest_command_wait_ms"] = longest;
  state.counters["p99_command_wait_ms"] = p99;
  state.counters["longest_lock_hold_ms"] = std::chrono::duration<double, std::milli>(report.longest_hold).count();
  state.counters["rebuild_total_ms"] = std::chrono::duration<double, std::milli>(report.total).count();
}

// 2,000 finished task records 40 days old, each with 8 KiB of request
// material, trimmed by one pass while the probe keeps asking for the lock.
void BM_TrimPassLongestLockWait(benchmark::State& state) {
  use_scratch_key();
  double longest = 0, p99 = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = scratch("upkeep-trim");
    auto handle = make_workspace_handle(*open_workspace_store(dir / "workspace.sqlite3"));
    {
      auto guard = lock_workspace(handle);
      (void)begin_immediate(guard->store());
      const uint64_t old = unix_now_secs() - 40 * 86'400;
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
    p99 = std::max(p99, probe.p99());
    if (trimmed != 2000) state.SkipWithError("not every record was trimmed");
    state.ResumeTiming();
  }
  state.counters["longest_lock_wait_ms"] = longest;
  state.counters["p99_lock_wait_ms"] = p99;
}

// The sweep over 20,000 stale entries takes no lock: the probe's longest
// wait stays at the cost of an uncontended lock.
void BM_SweepLongestLockWait(benchmark::State& state) {
  use_scratch_key();
  double longest = 0;
  auto dir = scratch("upkeep-sweep");
  auto handle = make_workspace_handle(*open_workspace_store(dir / "workspace.sqlite3"));
  for (auto _ : state) {
    state.PauseTiming();
    for (int f = 0; f < 4; ++f) {
      auto folder = dir / (f % 2 ? "tool-approvals" : "skill-runs") / ("batch" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < 5000; ++i) small_file(folder / std::to_string(i), 16);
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

// Stages `conversations` conversations of `messages` messages under "job".
void stage_import(WorkspaceStore& store, int conversations, int messages) {
  (void)write_entity(store, "import_jobs", json{{"id", "job"}, {"status", "ready"}});
  (void)store.exec("BEGIN IMMEDIATE");
  for (int c = 0; c < conversations; ++c) {
    Conversation conversation;
    conversation.id = "conv-" + std::to_string(c);
    conversation.source_id = conversation.id;
    conversation.provider = "chatgpt";
    conversation.account_id = "acc";
    conversation.title = "Imported chat " + std::to_string(c);
    conversation.timestamp = 1'700'000'000 + c;
    conversation.raw = json{{"id", conversation.id}, {"mapping", json::object()}};
    for (int m = 0; m < messages; ++m) {
      std::string id = conversation.id + "-" + std::to_string(m);
      conversation.messages.push_back(Message{id, id, std::nullopt, m % 2 ? "assistant" : "user",
                                              "message " + std::to_string(m) + " about topic " + std::to_string(c) +
                                                  " with a sentence or two of ordinary chat text to index",
                                              1'700'000'000 + m, nullptr});
    }
    (void)stage_import_conversation(store, "job", conversation);
  }
  (void)store.exec("COMMIT");
}

double status_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
  return 0;
}

double pss_mib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.starts_with("Pss:")) return std::strtod(line.c_str() + 4, nullptr) / 1024.0;
  return 0;
}

// One start as the window makes it: the open (what the window waits for),
// then the background refill and a first search, each also on its own; the
// memory the open store holds then, beside what it held before.
struct StartFigures {
  double open_ms = 0, refill_ms = 0, first_search_ms = 0, settled_ms = 0, rss_mib = 0, pss_mib = 0;
  bool kept = false;
};

StartFigures start_once(const std::filesystem::path& path) {
  StartFigures figures;
  const double rss = status_mib("VmRSS:"), pss = pss_mib();
  auto started = std::chrono::steady_clock::now();
  auto handle = make_workspace_handle(*open_workspace_store(path));
  const auto opened = std::chrono::steady_clock::now();
  figures.open_ms = std::chrono::duration<double, std::milli>(opened - started).count();
  (void)run_search_index_rebuild(handle);
  const auto refilled = std::chrono::steady_clock::now();
  figures.refill_ms = std::chrono::duration<double, std::milli>(refilled - opened).count();
  {
    auto guard = lock_workspace(handle);
    figures.kept = guard->store().search_index_kept;
    SearchFilter filter;
    filter.query = "budget17 orchid";
    (void)search_conversations(guard->store(), filter);
  }
  const auto settled = std::chrono::steady_clock::now();
  figures.first_search_ms = std::chrono::duration<double, std::milli>(settled - refilled).count();
  figures.settled_ms = std::chrono::duration<double, std::milli>(settled - started).count();
  figures.rss_mib = status_mib("VmRSS:") - rss;
  figures.pss_mib = pss_mib() - pss;
  return figures;
}

// A workspace that was opened once and holds nothing: the anchor.
std::filesystem::path empty_workspace() {
  static std::filesystem::path path = [] {
    use_scratch_key();
    auto dir = scratch("empty");
    auto handle = make_workspace_handle(*open_workspace_store(dir / "workspace.sqlite3"));
    (void)run_search_index_rebuild(handle);
    return dir / "workspace.sqlite3";
  }();
  return path;
}

// Start-up with the index file present (left by the rebuild benches before)
// beside the start of an empty workspace, the two taken in turn; ratios of
// the medians, and the memory each start holds above the empty one's.
void start_up_bench(benchmark::State& state, const std::filesystem::path& path) {
  const auto empty = empty_workspace();
  std::vector<double> open, empty_open, refill, first_search, settled, empty_settled, rss, pss;
  bool kept = true;
  for (auto _ : state) {
    StartFigures anchor = start_once(empty);
    StartFigures full = start_once(path);
    kept = kept && full.kept;
    open.push_back(full.open_ms);
    refill.push_back(full.refill_ms);
    first_search.push_back(full.first_search_ms);
    empty_open.push_back(anchor.open_ms);
    settled.push_back(full.settled_ms);
    empty_settled.push_back(anchor.settled_ms);
    rss.push_back(full.rss_mib - anchor.rss_mib);
    pss.push_back(full.pss_mib - anchor.pss_mib);
  }
  if (!kept) state.SkipWithError("the index file was not kept");
  if (open.empty()) return;
  state.counters["open_ms"] = percentile(open, 50);
  state.counters["empty_open_ms"] = percentile(empty_open, 50);
  state.counters["open_ratio"] = percentile(open, 50) / std::max(percentile(empty_open, 50), 1e-3);
  state.counters["settled_ms"] = percentile(settled, 50);
  // What the settled start adds to the open: the kept index's small refill
  // and the first search, which costs what a search of that size does.
  state.counters["refill_ms"] = percentile(refill, 50);
  state.counters["first_search_ms"] = percentile(first_search, 50);
  state.counters["empty_settled_ms"] = percentile(empty_settled, 50);
  state.counters["settled_ratio"] = percentile(settled, 50) / std::max(percentile(empty_settled, 50), 1e-3);
  state.counters["rss_above_empty_mib"] = percentile(rss, 100);
  state.counters["pss_above_empty_mib"] = percentile(pss, 100);
}

void BM_StartUpWithIndex100k(benchmark::State& state) { start_up_bench(state, search_workspace()); }
void BM_StartUpWithIndex1M(benchmark::State& state) { start_up_bench(state, million_workspace()); }

// Another store of the workspace (a second window, a tool) writes 100
// messages, 10 in each of the 10 newest chats, while this one holds the
// index file: the next start takes in what the change log names. `edit`:
// it changes 100 of their messages instead, which has the start index those
// chats whole again.
void write_elsewhere(const std::filesystem::path& path, int round, bool edit) {
  auto holder = *open_workspace_store(path);
  auto other = *open_workspace_store(path);
  std::vector<std::string> chats;
  auto newest = other.prepare("SELECT id FROM conversations ORDER BY rowid DESC LIMIT 10");
  (void)newest->for_each_row([&] { chats.push_back(newest->column_text(0)); });
  newest->reset();
  (void)begin_immediate(other);
  auto change = other.prepare(
      "UPDATE messages SET payload=?2 WHERE rowid=(SELECT rowid FROM messages WHERE conversation_id=?1 ORDER BY "
      "position LIMIT 1 OFFSET ?3)");
  for (int m = 0; m < 100; ++m) {
    const std::string& chat = chats[static_cast<size_t>(m) % chats.size()];
    const std::string text = "written elsewhere round" + std::to_string(round) + " " + kWords[m % 26];
    if (!edit) {
      (void)append_chat_message(other, chat, "user", text, nullptr);
      continue;
    }
    auto sealed = seal_json_value(json{{"id", "edited"}, {"role", "user"}, {"text", text}});
    change->reset();
    (void)(change->bind_text(1, chat) && change->bind_blob(2, *sealed) && change->bind_int64(3, m / 10) &&
           change->run());
  }
  change->reset();
  (void)commit_transaction(other);
}

// The start of a workspace whose index is 100 changes behind, beside the
// start of the same workspace with its index current and of an empty one,
// taken in turn; ratios of the medians.
void start_behind_bench(benchmark::State& state, const std::filesystem::path& path) {
  const auto empty = empty_workspace();
  (void)start_once(path);  // the index file made and current
  std::vector<double> behind, current, empty_open, settled;
  bool kept = true;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write_elsewhere(path, ++round, state.range(0) == 1);
    state.ResumeTiming();
    StartFigures late = start_once(path);
    StartFigures anchor = start_once(path);
    StartFigures bare = start_once(empty);
    kept = kept && late.kept && anchor.kept;
    behind.push_back(late.open_ms);
    settled.push_back(late.settled_ms);
    current.push_back(anchor.open_ms);
    empty_open.push_back(bare.open_ms);
  }
  if (!kept) state.SkipWithError("the index file was not kept");
  if (behind.empty()) return;
  const double empty_ms = std::max(percentile(empty_open, 50), 1e-3);
  state.counters["behind_open_ms"] = percentile(behind, 50);
  state.counters["behind_settled_ms"] = percentile(settled, 50);
  state.counters["current_open_ms"] = percentile(current, 50);
  state.counters["empty_open_ms"] = percentile(empty_open, 50);
  state.counters["behind_to_current"] = percentile(behind, 50) / std::max(percentile(current, 50), 1e-3);
  state.counters["behind_to_empty"] = percentile(behind, 50) / empty_ms;
}

void BM_StartUpIndexBehind100k(benchmark::State& state) { start_behind_bench(state, search_workspace()); }
void BM_StartUpIndexBehind1M(benchmark::State& state) { start_behind_bench(state, million_workspace()); }

}  // namespace

// A staged import of 2,000 conversations with 25 messages each (50,000),
// committed with the workspace lock held throughout (no hand-over between
// the batches), so its hold is the commit time.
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
      stage_import(guard->store(), 2000, 25);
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


// Finishing a 5,000- or 50,000-conversation import (10 messages each) as the window
// does: the safety copy and the commit in batches that hand the lock over,
// while a window command asks for the lock every 200 µs. Reported beside the
// commit's total time: the longest hold of the lock by the import, the
// command's longest wait, and the memory the commit adds at its peak beside
// what stays added after it.
void BM_ImportFinishLockHolds(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0));
  use_scratch_key();
  set_search_index_status(SearchIndexStatus::ready);
  double longest_hold_ms = 0, longest_wait_ms = 0, copy_ms = 0, commit_ms = 0, peak_mib = 0, kept_mib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto opened = open_workspace_store(scratch("import-finish") / "workspace.sqlite3");
    if (!opened) {
      state.SkipWithError(opened.error().message.c_str());
      return;
    }
    auto handle = make_workspace_handle(std::move(*opened));
    {
      auto guard = lock_workspace(handle);
      stage_import(guard->store(), conversations, 10);
    }
    {
      std::ofstream("/proc/self/clear_refs") << "5";  // restarts the peak (VmHWM) from here
    }
    const double rss_before = status_mib("VmRSS:");
    LockProbe probe(handle);
    state.ResumeTiming();
    auto guard = lock_workspace(handle);
    auto held_from = std::chrono::steady_clock::now();
    const auto note_hold = [&] {
      longest_hold_ms = std::max(
          longest_hold_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - held_from).count());
    };
    const BetweenBatches between = [&]() -> velmar::Result<void> {
      note_hold();
      auto handed = guard->hand_over();
      held_from = std::chrono::steady_clock::now();
      return handed;
    };
    auto started = std::chrono::steady_clock::now();
    auto copy = backup_workspace_snapshot(guard->store(), std::nullopt, between);
    auto copied = std::chrono::steady_clock::now();
    std::atomic<bool> cancel{false};
    auto counts = commit_import_job(guard->store(), "job", "", cancel, between);
    auto committed = std::chrono::steady_clock::now();
    note_hold();
    guard->unlock();
    state.PauseTiming();
    longest_wait_ms = std::max(longest_wait_ms, probe.finish());
    if (!copy || !counts || (*counts)["newMessages"] != conversations * 10) {
      state.SkipWithError("finish failed");
      return;
    }
    copy_ms = std::max(copy_ms, std::chrono::duration<double, std::milli>(copied - started).count());
    commit_ms = std::max(commit_ms, std::chrono::duration<double, std::milli>(committed - copied).count());
    peak_mib = std::max(peak_mib, status_mib("VmHWM:") - rss_before);
    kept_mib = std::max(kept_mib, status_mib("VmRSS:") - rss_before);
    state.ResumeTiming();
  }
  state.counters["safety_copy_ms"] = copy_ms;
  state.counters["commit_total_ms"] = commit_ms;
  state.counters["longest_lock_hold_ms"] = longest_hold_ms;
  state.counters["longest_command_wait_ms"] = longest_wait_ms;
  state.counters["hold_per_commit"] = commit_ms > 0 ? longest_hold_ms / commit_ms : 0;
  state.counters["commit_peak_added_mib"] = peak_mib;
  // What stays after the commit: mostly the new rows in the in-memory index.
  state.counters["commit_kept_mib"] = kept_mib;
}

// Appending messages 100 to a transaction (as a batch of an import does)
// with the history change log filled by the connection's triggers, beside
// the same appends on a workspace whose connection dropped them: rounds of
// 2,000 messages taking turns, each side its median round, per message.
void BM_AppendMessagesChangeLog(benchmark::State& state) {
  use_scratch_key();
  auto logged = open_workspace_store(scratch("append-logged") / "workspace.sqlite3");
  auto bare = open_workspace_store(scratch("append-bare") / "workspace.sqlite3");
  if (!logged || !bare) {
    state.SkipWithError("cannot open the workspaces");
    return;
  }
  for (const char* subject : {"message", "conversation", "organization"})
    for (const char* change : {"added", "changed", "removed"})
      (void)bare->exec(std::string("DROP TRIGGER temp.history_") + subject + "_" + change);
  std::mt19937 random(7);
  auto text = [&] {
    std::string t;
    for (int w = 0; w < 12; ++w) t += (w ? " w" : "w") + std::to_string(random() % 5000);
    return t;
  };
  auto round = [&](WorkspaceStore& ws) -> double {
    auto t0 = std::chrono::steady_clock::now();
    for (int batch = 0; batch < 20; ++batch) {
      auto written = with_transaction(ws, [&]() -> velmar::Result<void> {
        VELMAR_TRY(chat, create_native_chat(ws, "acc", "", ""));
        for (int m = 0; m < 100; ++m) VELMAR_TRY_VOID(append_chat_message(ws, *chat, "user", text(), json::object()));
        return {};
      });
      if (!written) return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 2000.0;
  };
  double logged_us = 0, bare_us = 0;
  for (auto _ : state) {
    for (WorkspaceStore* ws : {&*logged, &*bare})
      if (!write_entity(*ws, "accounts", json{{"id", "acc"}, {"provider", "openai"}})) {
        state.SkipWithError("cannot write the account");
        return;
      }
    std::vector<double> with_log, without;
    for (int r = 0; r < 9; ++r) {
      with_log.push_back(round(*logged));
      without.push_back(round(*bare));
    }
    std::sort(with_log.begin(), with_log.end());
    std::sort(without.begin(), without.end());
    if (with_log.front() < 0 || without.front() < 0) {
      state.SkipWithError("append failed");
      return;
    }
    logged_us = with_log[with_log.size() / 2];
    bare_us = without[without.size() / 2];
  }
  state.counters["logged_us_per_message"] = logged_us;
  state.counters["unlogged_us_per_message"] = bare_us;
  state.counters["ratio"] = logged_us / bare_us;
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

// The chat list's titles for its 20 untitled chats (each opening with a
// machine-made message, the second one plain) beside the floor, opening
// those two messages of each, and the whole-history read the list used to
// make for them; at 40 and 4,000 messages a chat the ratio to the floor
// stays flat while the whole read grows with the history.
void BM_UntitledListTitles(benchmark::State& state) {
  use_scratch_key();
  const int per_chat = static_cast<int>(state.range(0));
  auto opened = open_workspace_store(scratch("list-titles-" + std::to_string(per_chat)) / "workspace.sqlite3");
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  WorkspaceStore& store = *opened;
  constexpr int kChats = 20;
  const auto chat = [](int c) { return "chat" + std::to_string(c); };
  (void)store.exec("BEGIN IMMEDIATE");
  for (int c = 0; c < kChats; ++c) {
    auto header = seal_json_value(json{{"id", chat(c)}, {"type", "native"}, {"title", "New conversation"}});
    auto row = store.prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES(?1,'acc','openai',?2)");
    (void)(header && row && row->bind_text(1, chat(c)) && row->bind_blob(2, *header) && row->run());
    for (int m = 0; m < per_chat; ++m) {
      const std::string text = m == 0 ? "<context>notes</context>" : "Message " + std::to_string(m) + " " + std::string(400, 'w');
      auto sealed = seal_json_value(json{{"id", m}, {"role", m % 2 ? "user" : "assistant"}, {"text", text}});
      auto insert = store.prepare("INSERT INTO messages(id,conversation_id,position,payload) VALUES(?1,?2,?3,?4)");
      (void)(sealed && insert && insert->bind_text(1, chat(c) + "-" + std::to_string(m)) && insert->bind_text(2, chat(c)) &&
             insert->bind_int64(3, m) && insert->bind_blob(4, *sealed) && insert->run());
    }
  }
  (void)store.exec("COMMIT");
  const auto timed = [](auto&& body) {
    const auto started = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };
  const auto titles_pass = [&] {
    for (int c = 0; c < kChats; ++c) {
      auto title = first_message_title(store, chat(c));
      if (!title || !*title) state.SkipWithError("no title");
    }
  };
  const auto floor_pass = [&] {
    for (int c = 0; c < kChats; ++c) {
      auto first = store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position,id LIMIT 2");
      (void)(first && first->bind_text(1, chat(c)));
      while (first && first->step().value_or(false)) benchmark::DoNotOptimize(open_json_value(first->column_blob_view(0)));
    }
  };
  const auto whole_pass = [&] {
    for (int c = 0; c < kChats; ++c) {
      auto whole = load_conversation_messages(store, chat(c));
      if (!whole) state.SkipWithError("no history");
      benchmark::DoNotOptimize(whole);
    }
  };
  // The whole reads apart, after: they would push the first pages out of the
  // page cache. The other two take turns going first.
  std::vector<double> titles_ms, floor_ms, whole_ms;
  bool titles_first = true;
  for (auto _ : state) {
    if (titles_first) titles_ms.push_back(timed(titles_pass));
    floor_ms.push_back(timed(floor_pass));
    if (!titles_first) titles_ms.push_back(timed(titles_pass));
    titles_first = !titles_first;
  }
  for (int i = 0; i < 3; ++i) whole_ms.push_back(timed(whole_pass));
  std::sort(titles_ms.begin(), titles_ms.end());
  std::sort(floor_ms.begin(), floor_ms.end());
  std::sort(whole_ms.begin(), whole_ms.end());
  const double titles = titles_ms[titles_ms.size() / 2], floor = floor_ms[floor_ms.size() / 2];
  state.counters["titles_ms"] = titles;
  state.counters["floor_ms"] = floor;
  state.counters["whole_history_ms"] = whole_ms[whole_ms.size() / 2];
  state.counters["ratio_to_floor"] = floor > 0 ? titles / floor : 0;
}

BENCHMARK(BM_SealedEntityWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSqliteInsert)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealedEntityReadUncached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealedEntityReadCached)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSqliteSelect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexRebuild100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IndexRebuild1M)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_IndexRebuild100kCommandWait)->Unit(benchmark::kMillisecond)->Iterations(2);
// After the rebuilds (which leave the index files) and before the searches
// (whose store keeps the 100k one open).
BENCHMARK(BM_StartUpWithIndex100k)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_StartUpWithIndex1M)->Unit(benchmark::kMillisecond)->Iterations(15);
// Arg 0: 100 new messages; 1: 100 changed ones.
BENCHMARK(BM_StartUpIndexBehind100k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StartUpIndexBehind1M)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SearchLatency10k)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchLatency100k)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchLatency1M)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_DeleteConversation100k)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_DeleteConversation1M)->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_SearchAfterWrite100k)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_SearchNoQuery100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StorageReport100kFiles)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TrimPassLongestLockWait)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SweepLongestLockWait)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StagedImportCommit2k)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportFinishLockHolds)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendMessagesChangeLog)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DeleteAgentReferencedBy1k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_UntitledListTitles)->Arg(40)->Arg(4'000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
