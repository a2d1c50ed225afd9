// The usage accumulator runs on every JSON line an agent program prints;
// lines without usage must cost a couple of comparisons and no allocation.
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "providers/accounts/endpoints.h"
#include "providers/accounts/token_usage.h"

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

}  // namespace

BENCHMARK_MAIN();
