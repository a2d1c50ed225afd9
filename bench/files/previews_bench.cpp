// The composer's preview of a large photograph and the files view over a
// project folder of 10,000 files: both are waited for by the window.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/files_view.h"
#include "files/previews.h"
#include "platform/keystore.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;

// The process id in the path keeps two runs at once apart. The photo and view folders share that
// parent, and each benchmark ends by removing the whole parent, so a benchmark must ask for its
// folder anew instead of counting on an earlier one.
fs::path bench_dir(const char* name) {
  fs::path dir = fs::temp_directory_path() / ("velmar-previews-bench-" + std::to_string(::getpid())) / name;
  fs::create_directories(dir);
  return dir;
}

// A 6000 x 4000 (24 megapixel) JPEG of noise, which compresses poorly like
// a real photograph.
void BM_ImagePreview24Megapixels(benchmark::State& state) {
  const fs::path dir = bench_dir("photo");
  const fs::path photo = dir / "photo.jpg";
  if (VIPS_INIT("velmar-bench") != 0) {
    state.SkipWithError("libvips did not start");
    return;
  }
  // libvips works on demand: these lines only describe the picture, and the pixels are computed
  // when write_to_file asks for them, before the timed loop starts.
  vips::VImage noise = vips::VImage::gaussnoise(6000, 4000).cast(VIPS_FORMAT_UCHAR);
  // The noise, its left-right mirror and its top-bottom mirror become the three bands, so the
  // channels differ without generating noise three times.
  vips::VImage colour = noise.bandjoin(noise.flip(VIPS_DIRECTION_HORIZONTAL)).bandjoin(noise.flip(VIPS_DIRECTION_VERTICAL));
  colour = colour.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  colour.write_to_file(photo.c_str(), vips::VImage::option()->set("Q", 90));
  for (auto _ : state) {
    auto preview = velmar::files::image_preview(photo);
    if (!preview) state.SkipWithError("no preview");
    benchmark::DoNotOptimize(preview);
  }
  fs::remove_all(dir.parent_path());
}

void BM_FilesViewOver10000Files(benchmark::State& state) {
  const fs::path dir = bench_dir("view");
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  // The key path has just changed, so a key cached earlier in the process has to go before the
  // store is opened.
  velmar::store::reset_data_key_cache_for_tests();
  auto opened = velmar::store::open_workspace_store(dir / "workspace.sqlite3");
  if (!opened) {
    state.SkipWithError(opened.error().message.c_str());
    return;
  }
  velmar::store::SharedWorkspaceStore shared(std::move(*opened));
  {
    // The lock lasts for this block only and is released before the listing is given the same
    // store.
    auto locked = velmar::store::lock_workspace(shared);
    (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::settings,
                                      {{"id", "files-root"}, {"path", (dir / "files").string()}});
    (void)velmar::store::write_entity(locked->store(), velmar::store::EntityKind::projects,
                                      {{"id", "p1"}, {"name", "Big"}});
  }
  // 100 folders of 100 files make the 10,000, the last being Big/part-99/file-99.txt. The tree
  // sits under the files-root path stored above, in a folder with the project's name.
  for (int folder = 0; folder < 100; ++folder) {
    const fs::path sub = dir / "files" / "Big" / ("part-" + std::to_string(folder));
    fs::create_directories(sub);
    for (int file = 0; file < 100; ++file) std::ofstream(sub / ("file-" + std::to_string(file) + ".txt")) << "x";
  }
  for (auto _ : state) {
    auto listed = velmar::files::run_files_action(shared, dir / "ws", "list", nlohmann::json::object());
    if (!listed) state.SkipWithError(listed.error().message.c_str());
    benchmark::DoNotOptimize(listed);
  }
  fs::remove_all(dir.parent_path());
}

}  // namespace

// With no fixed iteration count the library may call the function several times while it settles
// on one, so the set-up must bear repeating.
BENCHMARK(BM_ImagePreview24Megapixels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesViewOver10000Files)->Unit(benchmark::kMillisecond);
