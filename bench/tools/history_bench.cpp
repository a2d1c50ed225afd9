// The agents' history search over a workspace of 10,000, 100,000 and
// 1,000,000 messages
// (chats of 20 messages, texts drawn from a vocabulary of 5,000 words):
// through the server's word index (its first call, which builds the index,
// then calls on an unchanged workspace, then calls with words not asked
// before, whose results' texts the server has not kept yet, then calls that
// each follow a new message), the search that reads every conversation, and
// beside them a raw FTS5 match on the same texts, all timed in the same run
// (the indexed search and the match in alternating rounds, each its median
// round; the calls after a write and their anchor likewise). Two more
// anchors stand beside that one, each named for what it does on top of the
// match: the match ranked, with snippet() of the ten rows it shows; and the
// match on a copy of the texts in a file, by a connection
// of its own, right after another connection added a row (as the server
// reads the workspace right after the window wrote a message).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

#include "platform/keystore.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/bench_main.h"
#include "tools/history_tool.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using clock_type = std::chrono::steady_clock;

fs::path scratch() {
  static fs::path dir = fs::temp_directory_path() / ("velmar-history-bench-" + std::to_string(::getpid()));
  return dir;
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double ms_since(clock_type::time_point t0) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::vector<std::string> vocabulary() {
  std::mt19937 random(5);
  std::vector<std::string> words;
  for (int i = 0; i < 5'000; ++i) {
    std::string word;
    const int length = 3 + static_cast<int>(random() % 8);
    for (int c = 0; c < length; ++c) word += static_cast<char>('a' + random() % 26);
    words.push_back(word);
  }
  return words;
}

// The history search without its index: every visible conversation read.
class ScanOnly final : public velmar::tools::HistoryStore {
 public:
  explicit ScanOnly(HistoryStore& inner) : inner_(inner) {}
  velmar::Result<json> read_conversation_organization(const std::string& id) override {
    return inner_.read_conversation_organization(id);
  }
  velmar::Result<std::optional<json>> read_conversation_payload(const std::string& id) override {
    return inner_.read_conversation_payload(id);
  }
  velmar::Result<json> load_conversation_messages(const std::string& id) override {
    return inner_.load_conversation_messages(id);
  }
  velmar::Result<std::vector<std::string>> list_conversation_ids_newest_first() override {
    return inner_.list_conversation_ids_newest_first();
  }
  velmar::Result<std::optional<json>> read_project(const std::string& id) override { return inner_.read_project(id); }

 private:
  HistoryStore& inner_;
};

void BM_HistorySearch(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0)), per_chat = 20;
  const fs::path dir = scratch() / std::to_string(messages);
  fs::create_directories(dir);
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  const auto words = vocabulary();
  std::mt19937 random(11);
  auto text = [&] {
    std::string t;
    for (int w = 0; w < 12; ++w) t += (w ? " " : "") + words[random() % words.size()];
    return t;
  };
  auto opened = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  velmar::store::WorkspaceStore& ws = *opened;
  (void)velmar::store::write_entity(ws, velmar::store::EntityKind::accounts, json{{"id", "acc"}, {"provider", "openai"}});
  auto fts = velmar::store::Connection::open(":memory:", velmar::store::OpenMode::read_write_create);
  if (!fts || !fts->exec("CREATE VIRTUAL TABLE t USING fts5(conversation UNINDEXED, text, tokenize='unicode61 "
                         "remove_diacritics 2'); BEGIN")) {
    state.SkipWithError("no FTS5");
    return;
  }
  auto insert = fts->prepare("INSERT INTO t(conversation, text) VALUES(?1, ?2)");
  std::string last_chat;
  for (int c = 0; c < messages / per_chat; ++c) {
    auto written = velmar::store::with_transaction(ws, [&]() -> velmar::Result<void> {
      VELMAR_TRY(chat, velmar::store::create_native_chat(ws, "acc", "", ""));
      last_chat = *chat;
      for (int m = 0; m < per_chat; ++m) {
        const std::string body = text();
        VELMAR_TRY_VOID(velmar::store::append_chat_message(ws, *chat, m % 2 ? "assistant" : "user", body, json::object()));
        insert->reset();
        VELMAR_TRY_VOID(insert->bind_text(1, *chat));
        VELMAR_TRY_VOID(insert->bind_text(2, body));
        VELMAR_TRY_VOID(insert->run());
      }
      return {};
    });
    if (!written) {
      state.SkipWithError(written.error().message.c_str());
      return;
    }
  }
  auto history = velmar::tools::open_history_store(dir / "workspace.sqlite3");
  if (!history) {
    state.SkipWithError(history.error().message.c_str());
    return;
  }
  // The match on a file, read by one connection and written by another.
  const fs::path fts_file = dir / "fts.sqlite3";
  if (!fts->exec("COMMIT; VACUUM INTO '" + fts_file.string() + "'")) {
    state.SkipWithError("no FTS5 file");
    return;
  }
  auto fts_writer = velmar::store::Connection::open(fts_file.string(), velmar::store::OpenMode::read_write_create);
  if (!fts_writer || !fts_writer->exec("PRAGMA journal_mode=WAL")) {
    state.SkipWithError("no FTS5 file");
    return;
  }
  auto fts_reader = velmar::store::Connection::open(fts_file.string(), velmar::store::OpenMode::read_only);
  if (!fts_reader) {
    state.SkipWithError("no FTS5 file");
    return;
  }
  auto file_insert = fts_writer->prepare_uncached("INSERT INTO t(conversation, text) VALUES(?1, ?2)");
  auto file_match = fts_reader->prepare_uncached("SELECT DISTINCT conversation FROM t WHERE t MATCH ?1");
  ScanOnly scan(**history);
  std::vector<std::string> queries;
  for (int q = 0; q < 20; ++q) queries.push_back(words[random() % words.size()]);
  // Words none of the timed searches asked for before.
  std::mt19937 fresh_random(17);
  std::vector<std::string> fresh;
  while (fresh.size() < 100) {
    const std::string& word = words[fresh_random() % words.size()];
    if (std::find(queries.begin(), queries.end(), word) == queries.end() &&
        std::find(fresh.begin(), fresh.end(), word) == fresh.end())
      fresh.push_back(word);
  }
  auto search = [&](velmar::tools::HistoryStore& store, const std::string& query) {
    auto found = velmar::tools::search_history_tool(store, "", json{{"query", query}}, "");
    benchmark::DoNotOptimize(found);
    return found ? *found : std::string();
  };
  auto count_rows = [](velmar::store::Statement& statement, const std::string& query) {
    statement.reset();
    (void)statement.bind_text(1, "\"" + query + "\"");
    size_t rows = 0;
    (void)statement.for_each_row([&] { ++rows; });
    benchmark::DoNotOptimize(rows);
  };
  double index_mib = 0;
  double first_ms = 0, indexed_ms = 0, fresh_ms = 0, after_write_ms = 0, scan_ms = 0, fts_ms = 0;
  double fts_snippets_ms = 0, fts_after_write_ms = 0;
  for (auto _ : state) {
    const long rss_before = peak_rss_kib();
    auto t0 = clock_type::now();
    search(**history, queries[0]);
    first_ms = ms_since(t0);
    index_mib = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
    // The indexed search and the FTS5 match take turns, round by round, and
    // each reports its median round: the machine's load touches both alike.
    auto match = fts->prepare("SELECT DISTINCT conversation FROM t WHERE t MATCH ?1");
    auto snippets = fts->prepare(
        "SELECT conversation, snippet(t, 1, '', '', '', 48) FROM t WHERE t MATCH ?1 ORDER BY rank LIMIT 10");
    std::vector<double> indexed_rounds, fts_rounds, snippet_rounds;
    for (int round = 0; round < 15; ++round) {
      t0 = clock_type::now();
      for (const auto& q : queries) search(**history, q);
      indexed_rounds.push_back(ms_since(t0) / static_cast<double>(queries.size()));
      t0 = clock_type::now();
      for (const auto& q : queries) count_rows(*match, q);
      fts_rounds.push_back(ms_since(t0) / static_cast<double>(queries.size()));
      t0 = clock_type::now();
      for (const auto& q : queries) count_rows(*snippets, q);
      snippet_rounds.push_back(ms_since(t0) / static_cast<double>(queries.size()));
    }
    indexed_ms = median(indexed_rounds);
    fts_ms = median(fts_rounds);
    fts_snippets_ms = median(snippet_rounds);
    t0 = clock_type::now();
    for (const auto& q : fresh) search(**history, q);
    fresh_ms = ms_since(t0) / static_cast<double>(fresh.size());
    // Each search and each match after a write of its own, in turns; each
    // reports its median round.
    std::vector<double> write_rounds, file_write_rounds;
    for (int round = 0; round < 5; ++round) {
      double writes = 0, file_writes = 0;
      for (const auto& q : queries) {
        (void)velmar::store::append_chat_message(ws, last_chat, "user", text(), json::object());
        t0 = clock_type::now();
        search(**history, q);
        writes += ms_since(t0);
        file_insert->reset();
        (void)file_insert->bind_text(1, last_chat);
        (void)file_insert->bind_text(2, text());
        (void)file_insert->run();
        t0 = clock_type::now();
        count_rows(*file_match, q);
        file_writes += ms_since(t0);
      }
      write_rounds.push_back(writes / static_cast<double>(queries.size()));
      file_write_rounds.push_back(file_writes / static_cast<double>(queries.size()));
    }
    after_write_ms = median(write_rounds);
    fts_after_write_ms = median(file_write_rounds);
    const size_t scanned = std::min<size_t>(queries.size(), messages > 200'000 ? 1 : messages > 20'000 ? 3 : queries.size());
    t0 = clock_type::now();
    for (size_t q = 0; q < scanned; ++q)
      if (search(scan, queries[q]) != search(**history, queries[q])) state.SkipWithError("results differ");
    scan_ms = ms_since(t0) / static_cast<double>(scanned);
  }
  state.counters["first_call_ms"] = first_ms;
  // The growth of the peak resident size while the index was built.
  state.counters["index_peak_MiB"] = index_mib;
  state.counters["indexed_ms"] = indexed_ms;
  state.counters["new_words_ms"] = fresh_ms;
  state.counters["after_write_ms"] = after_write_ms;
  // The scan figure includes one indexed search per query, for the check.
  state.counters["full_scan_ms"] = scan_ms - indexed_ms;
  state.counters["raw_fts5_ms"] = fts_ms;
  state.counters["ratio_indexed"] = indexed_ms / fts_ms;
  state.counters["ratio_new_words"] = fresh_ms / fts_ms;
  state.counters["ratio_after_write"] = after_write_ms / fts_ms;
  // Beside the anchors that do more than the match.
  state.counters["raw_fts5_ranked_snippets_ms"] = fts_snippets_ms;
  state.counters["ratio_indexed_to_ranked_snippets"] = indexed_ms / fts_snippets_ms;
  state.counters["ratio_new_words_to_ranked_snippets"] = fresh_ms / fts_snippets_ms;
  state.counters["raw_fts5_file_after_write_ms"] = fts_after_write_ms;
  state.counters["ratio_after_write_to_file_after_write"] = after_write_ms / fts_after_write_ms;
}
BENCHMARK(BM_HistorySearch)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
