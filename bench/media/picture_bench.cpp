// The picture work's costs, each beside the `vips` command-line tool doing
// the same decode, crop, resize and encode in one run of a shell: a
// carousel of ten 24-megapixel photos filled to portrait, a collage of
// nine, and cleaning one 12-megapixel product photo. Time and peak memory
// (peakMiB: how far this process's high-water mark rose for the work in
// Velmar, the largest command's peak for the anchor). Compare the ratios, not the figures.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips8>

#include <filesystem>
#include <string>
#include <vector>

#include "media/picture_ops.h"
#include "media/product_photo.h"
#include "platform/process.h"
#include "support/peak_memory.h"

namespace {

namespace fs = std::filesystem;
using velmar::media::PictureSize;

fs::path folder() {
  static const fs::path dir = [] {
    fs::path made = fs::temp_directory_path() / ("velmar-picture-bench-" + std::to_string(::getpid()));
    fs::create_directories(made);
    return made;
  }();
  return dir;
}

// `count` smooth 6000 x 4000 JPEGs with some texture (small files, real decoding).
std::vector<fs::path> photos(int count, int width, int height, const std::string& stem) {
  (void)VIPS_INIT("velmar-bench");
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i) {
    fs::path path = folder() / (stem + std::to_string(i) + ".jpg");
    if (!fs::exists(path)) {
      vips::VImage xy = vips::VImage::xyz(width, height);
      vips::VImage wave = (xy[0] * (0.01 + 0.001 * i)).sin() * 60 + (xy[1] * 0.013).cos() * 60 + 128;
      vips::VImage noise = vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 6.0));
      vips::VImage grey = (wave + noise - 128).cast(VIPS_FORMAT_UCHAR);
      grey.bandjoin({grey, (grey * 0.8).cast(VIPS_FORMAT_UCHAR)})
          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
          .write_to_file((path.string() + "[Q=90]").c_str());
    }
    out.push_back(path);
  }
  return out;
}

using velmar::bench::peak_growth_mib;
using velmar::bench::reset_peak;

// The script's peak memory (its largest command's).
bool run_shell(benchmark::State& state, const std::string& script, double& peak) {
  return velmar::bench::run_with_child_peak(state, {"sh", "-c", script}, peak);
}

// The crop and resize of one fill, as `vips` commands.
std::string vips_fill(const fs::path& source, const fs::path& output, PictureSize target) {
  auto header = velmar::media::open_picture_checked(source);
  const auto box = velmar::media::fill_crop_box(header->upright, target, 0.5, 0.5);
  const fs::path crop = output.string() + ".v";
  return "vips crop '" + source.string() + "' '" + crop.string() + "' " + std::to_string(box.left) + " " +
         std::to_string(box.top) + " " + std::to_string(box.width) + " " + std::to_string(box.height) +
         " && vips resize '" + crop.string() + "' '" + output.string() + "[Q=90,strip]' " +
         std::to_string(static_cast<double>(target.width) / box.width) +
         " --vscale " + std::to_string(static_cast<double>(target.height) / box.height) +
         " --kernel lanczos3 --gap 0 && rm '" + crop.string() + "'\n";
}

void BM_Carousel10x24MP(benchmark::State& state) {
  auto sources = photos(10, 6000, 4000, "big");
  const double baseline = reset_peak();
  for (auto _ : state) {
    for (size_t i = 0; i < sources.size(); ++i) {
      auto made = velmar::media::fill_crop_picture(sources[i], folder() / ("portrait-" + std::to_string(i) + ".jpg"),
                                                   {1080, 1920}, 0.5, 0.5);
      if (!made) state.SkipWithError(made.error().message.c_str());
    }
  }
  state.counters["peakMiB"] = peak_growth_mib(baseline);
}

void BM_Carousel10x24MP_VipsCliAnchor(benchmark::State& state) {
  auto sources = photos(10, 6000, 4000, "big");
  std::string script = "set -e\n";
  for (size_t i = 0; i < sources.size(); ++i)
    script += vips_fill(sources[i], folder() / ("cli-portrait-" + std::to_string(i) + ".jpg"), {1080, 1920});
  double peak = 0;
  for (auto _ : state)
    if (!run_shell(state, script, peak)) break;
  state.counters["peakMiB"] = peak;
}

void BM_Collage9(benchmark::State& state) {
  auto sources = photos(9, 6000, 4000, "big");
  const fs::path work = folder() / "collage";
  fs::create_directories(work);
  const double baseline = reset_peak();
  for (auto _ : state) {
    auto made = velmar::media::build_collage(work, sources, folder() / "collage.jpg", {1080, 1080}, 0.5, 0.5,
                                             nlohmann::json::object());
    if (!made) state.SkipWithError(made.error().message.c_str());
  }
  state.counters["peakMiB"] = peak_growth_mib(baseline);
}

void BM_Collage9_VipsCliAnchor(benchmark::State& state) {
  auto sources = photos(9, 6000, 4000, "big");
  // Nine cells of 352 x 352 with gaps of 12, as the grid lays them out.
  std::string script = "set -e\n";
  std::string cells;
  for (size_t i = 0; i < sources.size(); ++i) {
    const fs::path cell = folder() / ("cli-cell-" + std::to_string(i) + ".jpg");
    script += vips_fill(sources[i], cell, {352, 352});
    cells += cell.string() + " ";
  }
  script += "vips arrayjoin '" + cells + "' '" + (folder() / "cli-collage.jpg").string() +
            "[Q=75,strip]' --across 3 --shim 12 --background 255\n";
  double peak = 0;
  for (auto _ : state)
    if (!run_shell(state, script, peak)) break;
  state.counters["peakMiB"] = peak;
}

void BM_CleanProductPhoto12MP(benchmark::State& state) {
  auto source = photos(1, 4000, 3000, "product").front();
  const double baseline = reset_peak();
  for (auto _ : state) {
    // A busy test picture is refused after the whole measure: the work is done either way.
    auto made = velmar::media::clean_product_photo_file(source, folder() / "clean.jpg", {255, 255, 255}, 80);
    benchmark::DoNotOptimize(made);
  }
  state.counters["peakMiB"] = peak_growth_mib(baseline);
}

void BM_CleanProductPhoto12MP_VipsCliAnchor(benchmark::State& state) {
  auto source = photos(1, 4000, 3000, "product").front();
  const std::string script = "vips resize '" + source.string() + "' '" + (folder() / "cli-clean.jpg").string() +
                             "[Q=75,strip]' 0.5 --kernel lanczos3 --gap 0\n";
  double peak = 0;
  for (auto _ : state)
    if (!run_shell(state, script, peak)) break;
  state.counters["peakMiB"] = peak;
}

}  // namespace

BENCHMARK(BM_Carousel10x24MP)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Carousel10x24MP_VipsCliAnchor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Collage9)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Collage9_VipsCliAnchor)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CleanProductPhoto12MP)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CleanProductPhoto12MP_VipsCliAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);
