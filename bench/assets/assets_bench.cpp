// Time to answer a velmar://localhost/ request from the embedded interface:
// one perfect-hash probe, a fresh Brotli decompression, the page policy.
#include <benchmark/benchmark.h>

#include <string>

#include "app/window/application_config.h"
#include "platform/gtk/asset_protocol.h"

namespace {

using velmar::app::window::embedded_assets;

// Starts from the index page with size 0, so a build without any .js entry still yields a path to
// serve. The strict comparison keeps the first of several scripts of equal size.
std::string largest_script() {
  std::string best = "/index.html";
  std::size_t best_size = 0;
  for (const auto& entry : embedded_assets().assets.entries) {
    if (entry.path.ends_with(".js") && entry.size > best_size) {
      best = std::string(entry.path);
      best_size = entry.size;
    }
  }
  return best;
}

// The policy is built once before the loop, so its cost stays out of the timing. A path without an
// answer ends the benchmark with an error instead of timing failures.
void serve(benchmark::State& state, const std::string& path) {
  const std::string policy = velmar::app::window::release_policy();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto served = velmar::gtk::serve_asset(embedded_assets(), path, policy);
    if (!served) {
      state.SkipWithError("asset missing");
      return;
    }
    bytes = served->body.size();
    benchmark::DoNotOptimize(served->body.data());
  }
  // Each iteration serves the same path, so the last body's size stands for all of them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetLabel(path + " (" + std::to_string(bytes) + " bytes)");
}

void BM_ServeIndexPage(benchmark::State& state) { serve(state, "/index.html"); }
void BM_ServeLargestScript(benchmark::State& state) { serve(state, largest_script()); }
void BM_ServeRouteFallback(benchmark::State& state) { serve(state, "/chats/1234/settings"); }

void BM_LookupOnly(benchmark::State& state) {
  // Found before the loop, so the scan over the entries is not timed.
  const std::string path = largest_script();
  for (auto _ : state) benchmark::DoNotOptimize(embedded_assets().compressed(path));
}

BENCHMARK(BM_ServeIndexPage);
BENCHMARK(BM_ServeLargestScript);
BENCHMARK(BM_ServeRouteFallback);
BENCHMARK(BM_LookupOnly);

}  // namespace

BENCHMARK_MAIN();
