// Publishing's waits, each beside its anchor in the same run: planning over
// 10,000 posts and 50 channels against the plain listing of the same
// records, and the media digest of 640 MiB of post media against sha256sum
// of the same files. Compare the ratios, not the figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support/bench_main.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "publishing/driver.h"
#include "publishing/post_media.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path scratch() { return fs::temp_directory_path() / ("velmar-publishing-bench-" + std::to_string(::getpid())); }

// A sealed workspace with 50 channels and 10,000 posts of all statuses.
std::optional<velmar::store::WorkspaceStoreHandle> workspace(benchmark::State& state) {
  const fs::path dir = scratch() / "plan";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  auto opened = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return std::nullopt;
  }
  auto handle = velmar::store::make_workspace_handle(std::move(*opened));
  auto locked = velmar::store::lock_workspace(handle);
  auto& s = locked->store();
  (void)s.exec("BEGIN");
  for (int c = 0; c < 50; ++c)
    (void)velmar::store::write_entity(s, velmar::store::EntityKind::settings,
                                      {{"id", "publish-channel:c" + std::to_string(c)}, {"kind", "publish-channel"},
                                       {"name", "Channel"}, {"platform", "discord"}, {"enabled", true},
                                       {"mode", "auto"}, {"dailyLimit", 10}, {"sendTime", "09:30"},
                                       {"credentials", {{"webhook", "https://discord.com/api/webhooks/1/x"}}}});
  const char* statuses[] = {"draft", "approved", "sent", "failed", "rejected"};
  for (int p = 0; p < 10'000; ++p)
    (void)velmar::store::write_entity(s, velmar::store::EntityKind::attachments,
                                      {{"id", "post-" + std::to_string(p)}, {"kind", "post"},
                                       {"channelId", "publish-channel:c" + std::to_string(p % 50)},
                                       {"status", statuses[p % 5]}, {"text", std::string(200, 'x')},
                                       {"at", 1'799'000'000 + p}, {"sentAt", 1'799'050'000 + p},
                                       {"media", json::array()}, {"mediaDigest", ""}, {"createdAt", p}});
  (void)s.exec("COMMIT");
  return handle;
}

void BM_Plan10000Posts50Channels(benchmark::State& state) {
  auto handle = workspace(state);
  if (!handle) return;
  for (auto _ : state) {
    auto locked = velmar::store::lock_workspace(*handle);
    benchmark::DoNotOptimize(velmar::publishing::plan_due_posts(locked->store(), 1'799'100'000));
  }
}

void BM_Plan10000Posts50Channels_ListingAnchor(benchmark::State& state) {
  auto handle = workspace(state);
  if (!handle) return;
  for (auto _ : state) {
    auto locked = velmar::store::lock_workspace(*handle);
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::attachments));
    benchmark::DoNotOptimize(velmar::store::list_entities(locked->store(), velmar::store::EntityKind::settings));
  }
}

// 640 MiB in the two files the limits allow (512 + 128 MiB), written with
// real bytes so that neither side reads holes.
std::vector<std::string> media_files(benchmark::State& state) {
  const fs::path dir = scratch() / "media";
  fs::create_directories(dir);
  std::vector<std::string> paths{(dir / "a.mp4").string(), (dir / "b.mp4").string()};
  const uint64_t sizes[] = {velmar::publishing::kMaxMediaFileBytes, 128ull << 20};
  std::string block(1 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  for (int f = 0; f < 2; ++f) {
    if (fs::exists(paths[f]) && fs::file_size(paths[f]) == sizes[f]) continue;
    const int fd = ::open(paths[f].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    for (uint64_t written = 0; fd >= 0 && written < sizes[f]; written += block.size())
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    if (fd < 0 || ::close(fd) != 0 || fs::file_size(paths[f]) != sizes[f]) state.SkipWithError("cannot write the media files");
  }
  return paths;
}

void BM_HashPostMedia640MiB(benchmark::State& state) {
  auto paths = media_files(state);
  for (auto _ : state) benchmark::DoNotOptimize(velmar::publishing::compute_post_media_digest(paths));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (640ll << 20));
}

void BM_HashPostMedia640MiB_Sha256sumAnchor(benchmark::State& state) {
  auto paths = media_files(state);
  velmar::platform::ProcessSpec spec;
  spec.program = "sha256sum";
  spec.args = paths;
  spec.timeout = std::chrono::minutes(5);
  for (auto _ : state) benchmark::DoNotOptimize(velmar::platform::run_process(spec));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (640ll << 20));
}

}  // namespace

BENCHMARK(BM_Plan10000Posts50Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plan10000Posts50Channels_ListingAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashPostMedia640MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HashPostMedia640MiB_Sha256sumAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch); }
