// Readers on the inputs that once took seconds or gigabytes: a 2.7 MB page
// of many script elements, and workbooks that stop at a limit. Each should
// take milliseconds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "files/document_text.h"
#include "files/spreadsheet.h"
#include "office_bombs.h"

namespace {

namespace fs = std::filesystem;

void BM_HtmlManyScripts(benchmark::State& state) {
  std::string html;
  while (html.size() < 2'700'000) html += "<script>var a = 1;</script><style>p{}</style><p>some text</p>";
  for (auto _ : state) benchmark::DoNotOptimize(velmar::files::html_to_text(html));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}

void BM_WorkbookAtItsLimit(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("velmar-files-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / (state.range(0) == 0 ? "corners.xlsx" : "repeated.xls");
  if (state.range(0) == 0) {
    velmar::files::testing::write_far_corners_xlsx(file);
  } else {
    std::ofstream(file, std::ios::binary) << velmar::files::testing::repeated_sheet_xls();
  }
  for (auto _ : state) benchmark::DoNotOptimize(velmar::files::read_spreadsheet_text(file));
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_HtmlManyScripts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkbookAtItsLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
