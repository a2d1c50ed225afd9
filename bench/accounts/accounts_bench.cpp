// The usage accumulator runs on every JSON line an agent program prints;
// lines without usage must cost a couple of comparisons and no allocation.
// The usage report over 100,000 usage records (sealed task records in a real
// workspace file), first and repeated, each beside the raw SQL aggregate of
// the same records kept unsealed in a plain table of the same file.
// The data key comes from a key file in a scratch folder, never the keyring.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/keystore.h"
#include "accounts/endpoints.h"
#include "accounts/token_usage.h"
#include "accounts/usage_report.h"
#include "store/store.h"
#include "support/bench_main.h"

namespace {

std::atomic<size_t> g_allocations{0};

}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using velmar::accounts::json;

void BM_AccumulateEventWithoutUsage(benchmark::State& state) {
  const json event = json::parse(R"({"type":"item.completed","item":{"id":"item_3","type":"agent_message","text":"Working on it"}})");
  velmar::accounts::UsageAccumulator acc;
  const size_t before = g_allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(velmar::accounts::accumulate_stream_usage(acc, "codex", event));
  state.counters["allocs_per_line"] =
      benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AccumulateEventWithoutUsage);

void BM_AccumulateClaudeAssistantUsage(benchmark::State& state) {
  const json event = json::parse(
      R"({"type":"assistant","message":{"id":"msg_1","usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":20,"output_tokens":5}}})");
  velmar::accounts::UsageAccumulator acc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmar::accounts::accumulate_stream_usage(acc, "claude-code", event));
    benchmark::DoNotOptimize(velmar::accounts::finish_usage_snapshot(acc, "claude-code"));
  }
}
BENCHMARK(BM_AccumulateClaudeAssistantUsage);

void BM_CollectModelIds500(benchmark::State& state) {
  json answer = {{"data", json::array()}};
  for (int i = 0; i < 600; ++i) answer["data"].push_back({{"id", "models/model-" + std::to_string(i)}});
  for (auto _ : state) benchmark::DoNotOptimize(velmar::accounts::collect_model_ids(answer));
}
BENCHMARK(BM_CollectModelIds500);

// ---- The usage report -------------------------------------------------------

namespace fs = std::filesystem;
namespace store = velmar::store;

constexpr int kUsageRecords = 100'000;
constexpr std::uint64_t kDay = 86'400;

fs::path bench_root() { return fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "accounts"; }

// One finished run with its usage as the engine records it: 8 accounts, 20
// agents, 3 models, spread over 90 days; every tenth run has an earlier
// attempt on another account.
json usage_task(int n, std::uint64_t now) {
  velmar::accounts::UsageAccumulator acc;
  const json event = {{"type", "turn.completed"},
                      {"usage", {{"input_tokens", 1000 + n % 977}, {"cached_input_tokens", n % 300}, {"output_tokens", 50 + n % 113}}}};
  velmar::accounts::accumulate_stream_usage(acc, "codex", event);
  const json usage = velmar::accounts::to_json(*velmar::accounts::finish_usage_snapshot(acc, "codex"));
  json task = {{"id", "t" + std::to_string(n)},
               {"accountId", "account-" + std::to_string(n % 8)},
               {"accountSnapshot", {{"method", "codex"}}},
               {"agentId", "agent-" + std::to_string(n % 20)},
               {"model", "model-" + std::to_string(n % 3)},
               {"status", n % 50 == 0 ? "failed" : "completed"},
               {"createdAt", now - (static_cast<std::uint64_t>(n) % 90) * kDay - static_cast<std::uint64_t>(n % 997)},
               {"usage", usage},
               {"prompt", "Look at the numbers of the week and tell me what changed"},
               {"output", std::string(400, 'o')}};
  if (n % 10 == 0) {
    task["attempts"] = json::array({{{"accountId", "account-" + std::to_string((n + 1) % 8)},
                                     {"model", "model-0"},
                                     {"usage", usage},
                                     {"accountSnapshot", {{"method", "codex"}}}}});
  }
  return task;
}

// The workspace file with the records, sealed in `tasks` and plain in
// `plain_tasks`; made once per program run.
const fs::path& usage_workspace() {
  static const fs::path file = [] {
    const fs::path dir = bench_root() / "usage-report";
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir / "workspace.sqlite3");
    if (!opened) std::abort();
    store::WorkspaceStore& s = *opened;
    (void)s.exec("CREATE TABLE plain_tasks(id TEXT PRIMARY KEY,payload TEXT NOT NULL)");
    const std::uint64_t now = store::unix_now_secs();
    (void)store::begin_immediate(s);
    for (int n = 0; n < kUsageRecords; ++n) {
      const json task = usage_task(n, now);
      if (!store::write_entity(s, "tasks", task)) std::abort();
      auto insert = s.prepare("INSERT INTO plain_tasks(id,payload) VALUES(?1,?2)");
      if (!insert || !insert->bind_text(1, task["id"].get<std::string>()) || !insert->bind_text(2, task.dump()) ||
          !insert->run())
        std::abort();
    }
    (void)store::commit_transaction(s);
    return dir / "workspace.sqlite3";
  }();
  return file;
}

// The reference: the grouping of the report (runs and tokens per account,
// agent and model, and per day and account) as SQL over the plain records,
// last attempts included. Returns the groups it found.
std::size_t raw_sql_aggregate(store::WorkspaceStore& s, std::uint64_t since) {
  // Each run of the report: a task's last attempt, then the task itself.
  static const std::string kRuns =
      "WITH runs(account,agent,model,at,status,total) AS ("
      " SELECT json_extract(payload,'$.accountId'),json_extract(payload,'$.agentId'),json_extract(payload,'$.model'),"
      " json_extract(payload,'$.createdAt'),json_extract(payload,'$.status'),json_extract(payload,'$.usage.totalTokens')"
      " FROM plain_tasks UNION ALL"
      " SELECT json_extract(a.value,'$.accountId'),json_extract(t.payload,'$.agentId'),json_extract(a.value,'$.model'),"
      " json_extract(t.payload,'$.createdAt'),json_extract(t.payload,'$.status'),json_extract(a.value,'$.usage.totalTokens')"
      " FROM plain_tasks t, json_each(t.payload,'$.attempts') a)"
      " SELECT %s,count(*),sum(total) FROM runs WHERE at>=?1 AND status NOT IN ('queued','rejected','waiting-approval')"
      " GROUP BY %s";
  auto query = [](const std::string& columns) {
    std::string sql = kRuns;
    for (int i = 0; i < 2; ++i) sql.replace(sql.find("%s"), 2, columns);
    return sql;
  };
  const std::string queries[] = {query("account,agent,model"), query("date(at,'unixepoch'),account")};
  std::size_t groups = 0;
  for (const std::string& sql : queries) {
    auto statement = s.prepare(sql);
    if (!statement || !statement->bind_int64(1, static_cast<std::int64_t>(since))) std::abort();
    for (;;) {
      auto row = statement->step();
      if (!row) std::abort();
      if (!*row) break;
      ++groups;
    }
  }
  return groups;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// `fresh`: each report on a newly opened store, so every record is opened
// (the first report after start-up); otherwise one store whose report keeps
// the projections of unchanged records (the window asking again).
void usage_report_beside_sql(benchmark::State& state, bool fresh) {
  const fs::path& file = usage_workspace();
  const std::uint64_t since = store::unix_now_secs() - 30 * kDay;
  auto kept = store::open_workspace_store(file);
  if (!kept) std::abort();
  if (!fresh) (void)velmar::accounts::build_usage_report(*kept, since);
  std::vector<double> report_ms, sql_ms;
  std::uint64_t opened = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<store::WorkspaceStore> own;
    if (fresh) {
      auto reopened = store::open_workspace_store(file);
      if (!reopened) std::abort();
      own.emplace(std::move(*reopened));
    }
    store::WorkspaceStore& s = fresh ? *own : *kept;
    const std::uint64_t opened_before = velmar::accounts::usage_report_payloads_opened();
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    auto report = velmar::accounts::build_usage_report(s, since);
    report_ms.push_back(ms_since(started));
    state.PauseTiming();
    if (!report) state.SkipWithError("the report failed");
    else rows = (*report)["rows"].size() + (*report)["days"].size();
    opened = velmar::accounts::usage_report_payloads_opened() - opened_before;
    const auto sql_started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(raw_sql_aggregate(s, since));
    sql_ms.push_back(ms_since(sql_started));
    state.ResumeTiming();
  }
  state.counters["records"] = kUsageRecords;
  state.counters["report_median_ms"] = median(report_ms);
  state.counters["raw_sql_median_ms"] = median(sql_ms);
  state.counters["payloads_opened"] = static_cast<double>(opened);
  state.counters["groups"] = static_cast<double>(rows);
}

void BM_UsageReport100kFirst(benchmark::State& state) { usage_report_beside_sql(state, true); }
BENCHMARK(BM_UsageReport100kFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UsageReport100kRepeated(benchmark::State& state) { usage_report_beside_sql(state, false); }
BENCHMARK(BM_UsageReport100kRepeated)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, bench_root); }
