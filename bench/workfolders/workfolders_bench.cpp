// Restore points of a large work folder (10,000 files, 200 MB) and the
// change listing after a run changed 100 of them; the unpacking of a ZIP
// bomb against the 1 GiB budget. Folders are made in the build folder and
// removed afterwards.
#include <benchmark/benchmark.h>

#include <archive.h>
#include <archive_entry.h>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

#include "files/attachments.h"
#include "workfolders/checkpoint.h"

namespace fs = std::filesystem;
using namespace velmar;

namespace {

// Measures how long it takes to make, compare and revert restore points, and to refuse a ZIP that
// unpacks past the budget. Four benchmarks share one large generated folder, built on first use;
// each empties the restore point storage before it measures, so none builds on another's points.
// The two that edit the shared files also revert them, which leaves the generated contents for
// whatever runs next. The small-project and ZIP benchmarks make and remove folders of their own.
constexpr int kFiles = 10'000;
constexpr size_t kFileBytes = 20'971;  // 10,000 x 20,971 B ~ 200 MB

struct BenchFolder {
  fs::path root = fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "workfolders";
  fs::path data = root / "data";
  fs::path folder = root / "work";
  BenchFolder() {
    fs::remove_all(root);
    fs::create_directories(data);
    // A fixed seed gives the same file contents on every run, so results can be compared. Random
    // letters also keep the files different from each other and hard to compress, so storing them
    // costs real work.
    std::mt19937_64 rng(42);
    std::string chunk(kFileBytes, ' ');
    for (int i = 0; i < kFiles; ++i) {
      // 100 files go to each folder: file 300 lands in dir3, because 300 / 100 = 3. The folder is
      // made at its first file (i % 100 == 0), before anything is written into it. The edit loops
      // below rely on this layout.
      fs::path dir = folder / ("dir" + std::to_string(i / 100));
      if (i % 100 == 0) fs::create_directories(dir);
      for (auto& c : chunk) c = static_cast<char>('a' + rng() % 26);
      std::ofstream(dir / ("file" + std::to_string(i) + ".txt"), std::ios::binary) << chunk;
    }
  }
  ~BenchFolder() {
    workfolders::wait_for_restore_point_compaction();
    fs::remove_all(root);
    std::error_code ec;
    fs::remove(root.parent_path(), ec);  // only when nothing else is left there
  }
  // Deletes all restore points but keeps the work files, so the next point is a first one again.
  // Compaction has to finish before the delete, or it could still be working in the folder being
  // removed; the destructor waits for the same reason.
  void reset_storage() {
    workfolders::wait_for_restore_point_compaction();
    fs::remove_all(data);
    fs::create_directories(data);
  }
};

// The static is built at the first call and destroyed at program exit, so the 10,000 files are
// written once, and not at all when a filter leaves out every benchmark that uses them.
BenchFolder& bench_folder() {
  static BenchFolder folder;
  return folder;
}

void BM_FirstRestorePoint(benchmark::State& state) {
  auto& b = bench_folder();
  for (auto _ : state) {
    state.PauseTiming();
    b.reset_storage();
    state.ResumeTiming();
    auto id = workfolders::create_restore_point(b.data, b.folder, "Before Velmar run bench");
    if (!id) state.SkipWithError(id.error().message.c_str());
  }
  // Counts the bytes of the work folder, not what ends up in storage: 3 iterations x 10,000 x
  // 20,971 B is about 629 MB. The iteration count is 64 bits wide, so the product does not
  // overflow an int.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * static_cast<int64_t>(kFileBytes));
}
BENCHMARK(BM_FirstRestorePoint)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The untimed first point fills the storage; each timed one then finds the same files unchanged,
// so this shows what a point costs when there is nothing new to keep.
void BM_NextRestorePointUnchanged(benchmark::State& state) {
  auto& b = bench_folder();
  b.reset_storage();
  (void)workfolders::create_restore_point(b.data, b.folder, "first");
  for (auto _ : state) {
    auto id = workfolders::create_restore_point(b.data, b.folder, "again");
    if (!id) state.SkipWithError(id.error().message.c_str());
  }
}
BENCHMARK(BM_NextRestorePointUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The restore point a work-mode run makes before it starts, in a project of
// 200 small files where the previous run changed one: what create_run waits
// for. Each point's compaction check runs before the next point, as it would.
void BM_RunRestorePointSmallProject(benchmark::State& state) {
  fs::path root = fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "workfolders-small";
  fs::remove_all(root);
  fs::path data = root / "data", folder = root / "work";
  fs::create_directories(data);
  for (int i = 0; i < 200; ++i) {
    fs::create_directories(folder / ("src" + std::to_string(i / 20)));
    std::ofstream(folder / ("src" + std::to_string(i / 20)) / ("f" + std::to_string(i) + ".ts")) << "export const x = " << i << ";\n";
  }
  (void)workfolders::create_restore_point(data, folder, "first");
  // Each call is also timed by hand, because the library reports one average for the loop while
  // the counters below need the single values.
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    workfolders::wait_for_restore_point_compaction();
    // The counter makes the contents new every time: f0.ts starts with 0, then gets 1, 2 and so
    // on, so each timed point sees exactly one changed file. The write stays outside the timed
    // part.
    std::ofstream(folder / "src0" / "f0.ts") << "export const x = " << ++n << ";\n";
    state.ResumeTiming();
    auto started = std::chrono::steady_clock::now();
    auto id = workfolders::create_restore_point(data, folder, "Before Velmar run " + std::to_string(n));
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!id) state.SkipWithError(id.error().message.c_str());
  }
  workfolders::wait_for_restore_point_compaction();
  fs::remove_all(root);
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    // Both are picked by index from the sorted samples. With 40 samples the median is samples[20]
    // and the 95th percentile samples[38] (40 * 95 / 100), the second slowest; the min keeps the
    // index inside the vector.
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p95_ms"] = samples[std::min(samples.size() - 1, samples.size() * 95 / 100)];
  }
}
BENCHMARK(BM_RunRestorePointSmallProject)->Unit(benchmark::kMillisecond)->Iterations(40)->UseRealTime();

void BM_ChangesAfter100Edits(benchmark::State& state) {
  auto& b = bench_folder();
  b.reset_storage();
  auto id = workfolders::create_restore_point(b.data, b.folder, "before run");
  if (!id) {
    state.SkipWithError(id.error().message.c_str());
    return;
  }
  // Appends a line to the first file of each folder: i = 3 gives dir3/file300.txt. One edit before
  // the loop is enough, since listing the changes is repeated on the same state.
  for (int i = 0; i < 100; ++i) {
    std::ofstream(b.folder / ("dir" + std::to_string(i)) / ("file" + std::to_string(i * 100) + ".txt"),
                  std::ios::binary | std::ios::app)
        << "changed by the run\n";
  }
  size_t changes = 0, diff_bytes = 0;
  for (auto _ : state) {
    auto listed = workfolders::diff_folder_against_restore_point(b.data, b.folder, *id);
    if (!listed) {
      state.SkipWithError(listed.error().message.c_str());
      break;
    }
    changes = listed->changes.size();
    diff_bytes = listed->diff.size();
  }
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["diffBytes"] = static_cast<double>(diff_bytes);
  // Undoes the appended lines in the shared folder, also after a failed listing, since the break
  // above still leads here.
  auto reverted = workfolders::revert_folder_to_restore_point(b.data, b.folder, *id);
  if (!reverted) state.SkipWithError(reverted.error().message.c_str());
}
BENCHMARK(BM_ChangesAfter100Edits)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_RevertAfter100Edits(benchmark::State& state) {
  auto& b = bench_folder();
  b.reset_storage();
  auto id = workfolders::create_restore_point(b.data, b.folder, "before run");
  for (auto _ : state) {
    state.PauseTiming();
    // The edits are made again before each timed revert, because the previous revert took them
    // away; otherwise later iterations would have nothing to undo.
    for (int i = 0; i < 100; ++i) {
      std::ofstream(b.folder / ("dir" + std::to_string(i)) / ("file" + std::to_string(i * 100) + ".txt"),
                    std::ios::binary | std::ios::app)
          << "changed by the run\n";
    }
    state.ResumeTiming();
    auto reverted = workfolders::revert_folder_to_restore_point(b.data, b.folder, *id);
    if (!reverted) state.SkipWithError(reverted.error().message.c_str());
  }
}
BENCHMARK(BM_RevertAfter100Edits)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A ZIP of 1 GiB + 1 zero bytes (about 1 MB packed): unpacking must stop at
// the budget, write at most budget + 1 bytes, and leave no folder.
void BM_ZipBombAgainstBudget(benchmark::State& state) {
  fs::path root = fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "zip-bomb";
  fs::remove_all(root);
  fs::create_directories(root / "out");
  fs::path zip = root / "bomb.zip";
  {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, zip.c_str());
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname(e, "zeros.bin");
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(files::kMaxZipUnpackedBytes + 1));
    archive_write_header(a, e);
    std::string zeros(1 << 20, '\0');
    // Feeds the zeros from one 1 MiB buffer, so the full size is never in memory: 1024 full
    // blocks, then a last one of a single byte. The total must match the entry size declared in
    // the header.
    for (uint64_t left = files::kMaxZipUnpackedBytes + 1; left > 0;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
      archive_write_data(a, zeros.data(), n);
      left -= n;
    }
    archive_entry_free(e);
    // Closing writes the ZIP's central directory, so it has to happen before the archive is
    // unpacked.
    archive_write_close(a);
    archive_write_free(a);
  }
  for (auto _ : state) {
    auto r = files::unpack_zip_archive(zip, root / "out", "bomb");
    // Here success is the failure: a result means the whole entry was accepted, and an existing
    // folder means partial output was left behind.
    if (r || fs::exists(root / "out/bomb")) state.SkipWithError("the bomb was not stopped");
  }
  state.counters["packedBytes"] = static_cast<double>(fs::file_size(zip));
  fs::remove_all(root);
  std::error_code ec;
  fs::remove(root.parent_path(), ec);
}
BENCHMARK(BM_ZipBombAgainstBudget)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
