// The window's memory and the smoothness of its chat list, for each choice
// of the web process's settings, in one run. For each candidate:
//   - idle: the window on an empty workspace, 12 s after its start, total PSS
//     of the window process and every descendant (web and network
//     processes), the web process's and the window process's share, and
//     the private pages of them all (USS, which no other program shares);
//   - scroll: the window (driven through WebDriver, --automation) on a
//     workspace of 2,000 chats with the chat list open, scrolled for 5 s by a
//     requestAnimationFrame loop in the page (48 px a frame, turning at the
//     ends); frames per second, frames longer than 25 ms (a missed frame at
//     60 Hz), the worst frame, and the total PSS after the scroll.
// Xvfb has no GPU: "acceleration=always" composites with Mesa's software GL
// (llvmpipe) here, which says nothing of a machine with a GPU.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/bench_main.h"
#include "window_under_xvfb.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmar::bench::Environment;
using velmar::bench::WindowHome;

fs::path bench_root() {
  static fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("velmar-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

constexpr const char* kScrollScript = R"JS(
  const done = arguments[arguments.length - 1];
  const list = document.querySelector('.chat-list');
  if (!list) { done(null); return; }
  let start = 0, last = 0, frames = 0, long = 0, worst = 0, direction = 1;
  const step = (now) => {
    if (frames > 0) {
      const frame = now - last;
      worst = Math.max(worst, frame);
      if (frame > 25) long++;
    }
    last = now;
    frames++;
    const before = list.scrollTop;
    list.scrollTop = before + direction * 48;
    if (list.scrollTop === before) direction = -direction;
    if (now - start < 5000) requestAnimationFrame(step);
    else done({frames: frames - 1, seconds: (now - start) / 1000, long, worst});
  };
  requestAnimationFrame((now) => { start = last = now; requestAnimationFrame(step); });
)JS";

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

long web_process_kib(const std::map<std::string, long>& by_process) {
  long kib = 0;
  for (const auto& [name, value] : by_process)
    if (name.rfind("WebKitWebProces", 0) == 0) kib += value;
  return kib;
}

void measure(benchmark::State& state, Environment settings) {
  const WindowHome idle_home{bench_root() / "empty"};
  const WindowHome chats_home{bench_root() / "chats-2000"};
  velmar::bench::make_workspace(idle_home, 0);
  velmar::bench::make_workspace(chats_home, 2000);
  for (auto _ : state) {
    // Idle, as the user starts it.
    const auto& display = velmar::bench::bench_display();
    const pid_t window = velmar::bench::start_program(velmar::bench::velmar_program(), {},
                                                      idle_home.environment(display, settings),
                                                      idle_home.root / "window.log");
    std::this_thread::sleep_for(12s);
    const auto idle = velmar::bench::pss_by_process(window);
    const auto idle_private = velmar::bench::private_by_process(window);
    velmar::bench::end_process(window);

    // The chat list of 2,000 chats, scrolled.
    velmar::bench::WindowDriver driver;
    if (!driver.start(chats_home.environment(display, settings), chats_home.root / "driver.log")) {
      state.SkipWithError("no WebDriver session on the window");
      return;
    }
    if (!driver.wait_for("document.querySelector('.rail-item[data-view=chats]')", 60s)) {
      std::fprintf(stderr, "the page shows: %s\n",
                   driver.execute("return document.body ? document.body.innerText.slice(0, 400) : location.href;")
                       .dump()
                       .c_str());
      state.SkipWithError("the window showed no chats entry");
      return;
    }
    driver.execute("document.querySelector('.rail-item[data-view=chats]').click(); return true;");
    if (!driver.wait_for("document.querySelectorAll('.chat-list .vrow').length > 5", 60s)) {
      state.SkipWithError("the chat list did not fill");
      return;
    }
    std::this_thread::sleep_for(5s);
    const auto scroll = driver.execute(kScrollScript, true, 60);
    const auto after = velmar::bench::pss_by_process(driver.window_pid());
    driver.stop();
    if (!scroll.is_object()) {
      state.SkipWithError("the scroll script failed");
      return;
    }
    state.counters["idle_total_MiB"] = mib(velmar::bench::total_kib(idle));
    state.counters["idle_web_MiB"] = mib(web_process_kib(idle));
    state.counters["idle_window_MiB"] = mib(idle.count("velmar") ? idle.at("velmar") : 0);
    state.counters["idle_private_MiB"] = mib(velmar::bench::total_kib(idle_private));
    state.counters["scrolled_total_MiB"] = mib(velmar::bench::total_kib(after));
    state.counters["fps"] = scroll["frames"].get<double>() / scroll["seconds"].get<double>();
    state.counters["long_frames"] = scroll["long"].get<double>();
    state.counters["worst_frame_ms"] = scroll["worst"].get<double>();
  }
}

// WebKit's own defaults, as the window had them.
void BM_WebKitDefaults(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=browser"}});
}
void BM_CacheViewer(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=viewer"}});
}
void BM_MemoryLimit100(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=viewer,memory-limit=100"}});
}
void BM_AccelerationNever(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=never,cache=browser"}});
}
// The window's defaults.
void BM_AccelerationNeverCacheViewer(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=never,cache=viewer"}});
}
void BM_AccelerationNeverCacheViewerLimit100(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=never,cache=viewer,memory-limit=100"}});
}
BENCHMARK(BM_WebKitDefaults)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CacheViewer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_MemoryLimit100)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AccelerationNever)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AccelerationNeverCacheViewer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AccelerationNeverCacheViewerLimit100)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, bench_root); }
