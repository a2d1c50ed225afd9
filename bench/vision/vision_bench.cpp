// Board pictures: twelve 10 MiB photographs imported one after the other,
// beside storing the same bytes without decoding them. The decode limits and
// shrink-on-load keep the peak memory near one reduced picture, not near a
// full decode of each (peak resident growth is reported as a counter).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vips/vips8>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boards/pictures.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kLimit = 10'485'760;

// A noisy JPEG (it compresses like a photograph) just under 10 MiB.
const std::string& photo() {
  static const std::string bytes = [] {
    if (VIPS_INIT("velmar-bench") != 0) return std::string();
    for (int side = 4200; side > 1000; side -= 200) {
      vips::VImage noise = vips::VImage::gaussnoise(side, side * 3 / 4).cast(VIPS_FORMAT_UCHAR);
      vips::VImage colour = noise.bandjoin(noise.flip(VIPS_DIRECTION_HORIZONTAL)).bandjoin(noise.flip(VIPS_DIRECTION_VERTICAL));
      colour = colour.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
      void* buffer = nullptr;
      size_t length = 0;
      colour.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 95));
      std::string out(static_cast<const char*>(buffer), length);
      g_free(buffer);
      if (out.size() <= kLimit) return out;
    }
    return std::string();
  }();
  return bytes;
}

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

fs::path fresh_root(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("velmar-vision-bench-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_Import12Pictures10MiB(benchmark::State& state) {
  const std::string& bytes = photo();
  if (bytes.empty()) return state.SkipWithError("no photograph");
  const long before = peak_kib();
  for (auto _ : state) {
    const fs::path root = fresh_root("import");
    for (int i = 0; i < 12; ++i) {
      auto name = velmar::boards::check_board_image(root, bytes);
      if (!name) return state.SkipWithError(name.error().message.c_str());
      benchmark::DoNotOptimize(velmar::boards::add_card_palette(root, *name, nlohmann::json::object()));
    }
  }
  state.counters["photo_MiB"] = static_cast<double>(bytes.size()) / 1'048'576.0;
  state.counters["peak_growth_MiB"] = static_cast<double>(peak_kib() - before) / 1024.0;
  fs::remove_all(fs::temp_directory_path() / ("velmar-vision-bench-" + std::to_string(::getpid())));
}

// The anchor: the same twelve files written without being looked at.
void BM_Store12Pictures10MiB_BytesOnlyReference(benchmark::State& state) {
  const std::string& bytes = photo();
  if (bytes.empty()) return state.SkipWithError("no photograph");
  for (auto _ : state) {
    const fs::path root = fresh_root("bytes");
    for (int i = 0; i < 12; ++i) std::ofstream(root / (std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
  }
  fs::remove_all(fs::temp_directory_path() / ("velmar-vision-bench-" + std::to_string(::getpid())));
}

}  // namespace

BENCHMARK(BM_Store12Pictures10MiB_BytesOnlyReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Import12Pictures10MiB)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
