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
// And the window's memory against its floor, in the same run: a bare
// WebKitGTK page (bare_page.cpp: one GTK window, one web view, the window's
// web-process settings) idle, the same page with the built interface and no
// backend, then the window idle, and (through WebDriver) on its first
// screen, with its chat list shown, after 20 chats opened one after another
// and after the same 20 again (each round sampled 35 s after it, past one
// check of the web process's memory-pressure levels), with a new chat after
// them, and after their
// messages are read once more without being shown; then the window
// without automation on the same chats, driven by real input on its display
// (XTEST clicks and wheel steps at the places the driven window laid its
// rows out), on its first screen, its chat list, after the 20 chats and
// after them again, each chat known opened once the picture shows its
// timeline and holds still; what the window adds
// above the floor is printed by process and by cause (program, libraries,
// heap, painted buffers, files), from each process's smaps, beside what the
// page holds, the data the chat screen reads and the page's JavaScript heap
// (alive, and garbage not yet collected) from JavaScriptCore's own log.
// Xvfb has no GPU: "acceleration=always" composites with Mesa's software GL
// (llvmpipe) here, which says nothing of a machine with a GPU.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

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

using Mappings = std::map<velmar::bench::MappingUse, long>;

// The process's part in the window: its own process, the web process, the
// network process (another child is named as it is).
std::string role_of(const std::string& process) {
  if (process.ends_with("(forked copy)")) return "guard";
  if (process == "velmar" || process.starts_with("velmar_bare")) return "window";
  if (process.starts_with("WebKitWebProces")) return "web";
  if (process.starts_with("WebKitNetworkPr")) return "network";
  return process;
}

// PSS by role, kind and name; the process names give way to their roles so
// that the window and the bare page line up.
Mappings by_role(const Mappings& mappings) {
  Mappings out;
  for (const auto& [use, kib] : mappings) out[{role_of(use.process), use.kind, use.name}] += kib;
  return out;
}

long sum_where(const Mappings& mappings, const std::string& role, const std::string& kind = "") {
  long kib = 0;
  for (const auto& [use, value] : mappings)
    if ((role.empty() || use.process == role) && (kind.empty() || use.kind == kind)) kib += value;
  return kib;
}

// The pages the process has touched of cairo's pool for X shared-memory
// images: the most image area alive at one time so far (it never shrinks).
long painted_pool_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  bool pool = false;
  long kib = 0;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const auto space = line.find(' ');
    if (colon == std::string::npos || space < colon) {
      pool = line.find(" /SYSV") != std::string::npos;
      continue;
    }
    if (pool && line.starts_with("Rss:")) kib += std::stol(line.substr(4));
  }
  return kib;
}

// "5400 x3, 10456 x17": the pool's size after each chat, its steps counted.
std::string steps_text(const std::vector<long>& sizes) {
  std::string out;
  for (size_t i = 0; i < sizes.size();) {
    size_t j = i;
    while (j < sizes.size() && sizes[j] == sizes[i]) ++j;
    out += (out.empty() ? "" : ", ") + std::to_string(sizes[i]) + " x" + std::to_string(j - i);
    i = j;
  }
  return out;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void print_line(const char* label, const Mappings& sample, long floor_kib) {
  const long total = sum_where(sample, "");
  std::printf("  %-44s %7.1f MiB  (window %5.1f, guard %4.1f, web %6.1f [heap %5.1f], network %5.1f)  %.2f x floor, "
              "%+6.1f MiB\n",
              label, mib(total), mib(sum_where(sample, "window")), mib(sum_where(sample, "guard")),
              mib(sum_where(sample, "web")), mib(sum_where(sample, "web", "heap")), mib(sum_where(sample, "network")),
              static_cast<double>(total) / static_cast<double>(floor_kib), mib(total - floor_kib));
}

// What `sample` holds above `base` in one role, by kind of pages; for the
// libraries and files, those that only `sample` maps are named with their
// PSS (when both are whole samples, not differences).
void print_causes(const std::string& role, const Mappings& sample, const Mappings& base, bool name_files = true) {
  static const std::vector<std::pair<std::string, std::string>> kinds = {
      {"program", "its own program and modules"},
      {"library", "libraries"},
      {"heap", "heap and anonymous memory"},
      {"shared", "shared buffers (painted surfaces)"},
      {"gpu", "GL device mappings"},
      {"file", "mapped files (fonts, caches)"},
      {"stack", "main stack"},
      {"kernel", "kernel pages"}};
  for (const auto& [kind, label] : kinds) {
    const long delta = sum_where(sample, role, kind) - sum_where(base, role, kind);
    if (std::abs(delta) < 256) continue;
    std::string detail;
    if (name_files && kind == "shared") {
      // Few names, each with many buffers: both sides, name by name.
      std::map<std::string, std::pair<long, long>> names;
      for (const auto& [use, kib] : sample)
        if (use.process == role && use.kind == kind) names[use.name].first += kib;
      for (const auto& [use, kib] : base)
        if (use.process == role && use.kind == kind) names[use.name].second += kib;
      for (const auto& [name, both] : names) {
        char item[200];
        std::snprintf(item, sizeof item, "%s%s %.1f against %.1f", detail.empty() ? ": " : ", ", name.c_str(),
                      mib(both.first), mib(both.second));
        detail += item;
      }
    } else if (name_files && (kind == "library" || kind == "program" || kind == "file")) {
      std::vector<std::pair<long, std::string>> only;
      long both = 0;
      for (const auto& [use, kib] : sample) {
        if (use.process != role || use.kind != kind) continue;
        const auto other = base.find(use);
        if (other == base.end())
          only.emplace_back(kib, use.name);
        else
          both += kib - other->second;
      }
      std::sort(only.rbegin(), only.rend());
      long only_kib = 0;
      for (const auto& [kib, name] : only) only_kib += kib;
      if (!only.empty() && kind != "program") {
        detail = ": " + std::to_string(only.size()) + " only here, " + std::to_string(only_kib / 1024) + " MiB (";
        for (size_t i = 0; i < only.size() && i < 8; ++i) {
          char item[160];
          std::snprintf(item, sizeof item, "%s%s %.1f", i ? ", " : "", only[i].second.c_str(), mib(only[i].first));
          detail += item;
        }
        detail += only.size() > 8 ? ", ...)" : ")";
        char rest[96];
        std::snprintf(rest, sizeof rest, "; more pages of those both map %+.1f MiB", mib(both));
        detail += rest;
      } else if (kind == "program") {
        for (size_t i = 0; i < only.size(); ++i) {
          char item[160];
          std::snprintf(item, sizeof item, "%s%s %.1f", i ? ", " : ": ", only[i].second.c_str(), mib(only[i].first));
          detail += item;
        }
      }
    }
    std::printf("    %-8s %-36s %+7.1f MiB%s\n", role.c_str(), label.c_str(), mib(delta), detail.c_str());
  }
}

constexpr const char* kOpenNextChat = R"JS(
  const seen = window.__benchOpened || (window.__benchOpened = new Set());
  const list = document.querySelector('.chat-list');
  const rows = [...document.querySelectorAll('.chat-list .chat-row-main')];
  const next = rows.find((row) => !seen.has(row.dataset.chat));
  if (!next) { if (list) list.scrollTop += 300; return null; }
  seen.add(next.dataset.chat);
  next.scrollIntoView({block: 'nearest'});
  next.click();
  return next.dataset.chat;
)JS";

// The chat with this id shown, its messages laid out.
std::string chat_shown(const std::string& id) {
  return "document.querySelector('.chat-row-main[aria-current=true]')?.dataset.chat === '" + id +
         "' && document.querySelectorAll('.timeline .message').length > 0 && "
         "!document.querySelector('.timeline.loading')";
}

// The page's JavaScript heap, from JavaScriptCore's own log of its
// collections (JSC_logGC=1 in the window's environment): what the last full
// collection found alive and how large the heap had grown before it. The
// page cannot run the collector itself, and WebKit has no
// performance.memory; this is what tells objects the page keeps from
// garbage not yet collected and the engine's own memory.
struct JsHeap {
  long live_kib = -1;    // alive after the last full collection
  long before_kib = -1;  // the heap's size when that collection started
  long last_kib = -1;    // the heap's size when the last collection of any kind started
  long largest_kib = -1;  // and the largest it has been at a collection
  int collections = 0;
  int full_collections = 0;
};

std::uintmax_t log_size(const fs::path& log) {
  std::error_code error;
  const auto size = fs::file_size(log, error);
  return error ? 0 : size;
}

JsHeap js_heap(const fs::path& log, std::uintmax_t from) {
  std::ifstream in(log);
  in.seekg(static_cast<std::streamoff>(from));
  std::map<std::string, JsHeap> by_heap;
  std::string active;
  bool full = false;
  long before = 0, live = -1;
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find("[GC<"); at != std::string::npos) {
      const auto end = line.find('>', at);
      const auto start = line.find(": START M ", at);
      if (end != std::string::npos && start != std::string::npos) {
        active = line.substr(at + 4, end - at - 4);
        full = line.find("FullCollection", start) != std::string::npos;
        before = std::atol(line.c_str() + start + 10);
        live = -1;
        JsHeap& heap = by_heap[active];
        heap.collections++;
        heap.last_kib = before;
        heap.largest_kib = std::max(heap.largest_kib, before);
      }
    }
    // Each step of a collection logs the bytes it has visited so far.
    for (auto v = line.find(" v="); v != std::string::npos; v = line.find(" v=", v + 3))
      live = std::atol(line.c_str() + v + 3);
    if (line.find("GC END!") != std::string::npos && full && live >= 0 && !active.empty()) {
      by_heap[active].live_kib = live;
      by_heap[active].before_kib = before;
      by_heap[active].full_collections++;
      full = false;
    }
  }
  // The page's heap is the largest: the window's own and WebKit's other
  // heaps stay at a few hundred KiB.
  JsHeap page;
  for (const auto& [name, heap] : by_heap)
    if (heap.largest_kib > page.largest_kib) page = heap;
  return page;
}

std::string js_heap_text(const JsHeap& heap) {
  if (heap.live_kib < 0) return "no full collection yet";
  char text[200];
  std::snprintf(text, sizeof text, "%.1f alive at the last full collection (of %.1f), %.1f at the last of %d, %.1f at most",
                mib(heap.live_kib), mib(heap.before_kib), mib(heap.last_kib), heap.collections, mib(heap.largest_kib));
  return text;
}

// Where the chat screen's parts are in the driven window, in the page's
// pixels, with the list at its top and a chat shown: the same interface at
// the same window size lays them out alike in the window without
// automation, which nothing can ask.
constexpr const char* kChatLayout = R"JS(
  const done = arguments[arguments.length - 1];
  const box = (el) => { if (!el) return null; const r = el.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
  const list = document.querySelector('.chat-list');
  if (!list) { done(null); return; }
  list.scrollTop = 0;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const row = list.querySelector('.vrow');
    done({width: innerWidth, height: innerHeight, ratio: devicePixelRatio,
          rail: box(document.querySelector('.rail-item[data-view=chats]')), list: box(list),
          row: row ? row.getBoundingClientRect().height : 0, rows: list.querySelector('.vspace').offsetHeight,
          timeline: box(document.querySelector('.timeline'))});
  }));
)JS";

using Rect = velmar::bench::DisplayInput::Rect;

std::string escape_html(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

// The chats of a workspace of `chats` chats of `messages` messages as plain
// HTML, for the bare page that shows the same content: one chat a line, each
// as a JavaScript string of its messages, a paragraph each (the workspace's
// messages are plain text: no code blocks, no lists).
void write_chats_page_file(const fs::path& file, int chats, int messages) {
  std::ofstream out(file, std::ios::trunc);
  for (int chat = 0; chat < chats; ++chat) {
    std::string html;
    for (int m = 0; m < messages; ++m) {
      const auto message = velmar::bench::workspace_message(chat, m);
      html += "<article class=" + message.role + "><h2>" + (message.role == "user" ? "You" : "Assistant") +
              "</h2><p>" + escape_html(message.text) + "</p></article>";
    }
    out << nlohmann::json(html).dump() << '\n';
  }
}

// How many lines of the bare page's output start with `word`.
int lines_starting(const fs::path& log, const std::string& word) {
  std::ifstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(word)) ++count;
  return count;
}

bool wait_for_lines(const fs::path& log, const std::string& word, int count, std::chrono::seconds limit) {
  for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(20ms))
    if (lines_starting(log, word) >= count) return true;
  return false;
}

// The pixels of `area` that are not its most common colour: the text and
// lines drawn on its background.
long ink(const std::vector<unsigned>& window_pixels, const Rect& window, const Rect& area) {
  std::map<unsigned, long> colours;
  std::vector<unsigned> inside;
  for (int y = area.y; y < area.y + area.height && y < window.height; ++y)
    for (int x = area.x; x < area.x + area.width && x < window.width; ++x) {
      const unsigned pixel = window_pixels[static_cast<size_t>(y) * static_cast<size_t>(window.width) + x];
      ++colours[pixel];
      inside.push_back(pixel);
    }
  long most = 0;
  for (const auto& [colour, count] : colours) most = std::max(most, count);
  return static_cast<long>(inside.size()) - most;
}

// The window's picture has stopped changing: ten grabs in a row, a tenth
// of a second apart, each within a caret's blink of the one before.
bool settled(velmar::bench::DisplayInput& input, const Rect& window, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto last = input.grab(window);
  for (int still = 0; std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    auto now = input.grab(window);
    still = velmar::bench::pixels_changed(last, now) < 100 ? still + 1 : 0;
    if (still >= 10) return true;
    last = std::move(now);
  }
  return false;
}



void BM_MemoryAgainstBarePage(benchmark::State& state) {
  constexpr int kChats = 20;
  constexpr auto kIdleAfter = 32s;
  // Each round of chats is sampled once the web process's memory-pressure
  // levels have surely been checked after it (WebKit checks every 30 s),
  // the same wait whatever the levels are.
  constexpr auto kAfterChats = 35s;
  // VELMAR_BENCH_WEB_PROCESS adds entries to the window's web-process
  // settings (and the floor's, which takes the same), so that a candidate is
  // measured in alternating runs of one build.
  const char* candidate = std::getenv("VELMAR_BENCH_WEB_PROCESS");
  const Environment settings{
      {"VELMAR_WEB_PROCESS", std::string("acceleration=never,cache=viewer") +
                                 (candidate != nullptr && *candidate != '\0' ? std::string(",") + candidate : "")}};
  if (candidate != nullptr) std::printf("Web-process settings: %s\n", settings.at("VELMAR_WEB_PROCESS").c_str());
  Environment window_settings = settings;
  window_settings["JSC_logGC"] = "1";
  const WindowHome bare_home{bench_root() / "bare"};
  const WindowHome idle_home{bench_root() / "empty"};
  const WindowHome chats_home{bench_root() / "chats-20"};
  // The same chats for the window a user drives, untouched by the others.
  const WindowHome user_home{bench_root() / "chats-20-user"};
  velmar::bench::make_workspace(idle_home, 0);
  velmar::bench::make_workspace(chats_home, kChats, 40);
  velmar::bench::make_workspace(user_home, kChats, 40);
  fs::create_directories(bare_home.root);
  const auto& display = velmar::bench::bench_display();
  // The floor and the page with the interface run beside the window all
  // through, and every sample of the window is taken with one of each: the
  // share of a library page depends on every process of the machine that
  // maps it, so only samples of one moment compare.
  // Each on a display of its own: a window that another one covers keeps no
  // painted copy of its page, which would take a few MiB off the floor.
  velmar::bench::XvfbDisplay floor_display, bundle_display, content_display;
  if (!floor_display.start() || !bundle_display.start() || !content_display.start()) {
    state.SkipWithError("no display for the bare pages");
    return;
  }
  const pid_t floor_pid = velmar::bench::start_program(velmar::bench::bare_page_program(), {},
                                                       bare_home.environment(floor_display, settings),
                                                       bare_home.root / "floor.log");
  const pid_t bundle_pid = velmar::bench::start_program(
      velmar::bench::bare_page_program(), {"--bundle", velmar::bench::interface_bundle()},
      bare_home.environment(bundle_display, settings), bare_home.root / "bundle.log");
  // The floor that shows the same chats as the user's window (the same
  // messages as plain HTML, one chat after another, each when the user's
  // window is given its click), started with that window; -1 before.
  pid_t content_pid = -1;
  const fs::path content_log = bare_home.root / "content.log";
  const fs::path chats_file = bare_home.root / "chats.txt";
  write_chats_page_file(chats_file, kChats, 40);
  struct Sample {
    Mappings window, floor, bundle, content;
    JsHeap js, content_js;
  };
  // What the page holds that the page itself can count: elements, text
  // nodes, pictures (and their decoded pixels) and drawn icons.
  const auto elements = [](velmar::bench::WindowDriver& driver) {
    const auto count = driver.execute(R"JS(
      let texts = 0;
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) texts++;
      let images = 0, pixels = 0;
      for (const image of document.images)
        if (image.naturalWidth) { images++; pixels += image.naturalWidth * image.naturalHeight; }
      return [document.getElementsByTagName('*').length, texts, images, pixels * 4 / 1024,
              document.getElementsByTagName('svg').length];
    )JS");
    char line[160] = "?";
    if (count.is_array() && count.size() == 5)
      std::snprintf(line, sizeof line, "%ld elements, %ld texts, %ld pictures (%.0f KiB decoded), %ld icons",
                    count[0].get<long>(), count[1].get<long>(), count[2].get<long>(), count[3].get<double>(),
                    count[4].get<long>());
    return std::string(line);
  };
  fs::path window_log;
  std::uintmax_t log_from = 0;
  const auto sample = [&](pid_t window) {
    return Sample{by_role(velmar::bench::pss_by_mapping(window)), by_role(velmar::bench::pss_by_mapping(floor_pid)),
                  by_role(velmar::bench::pss_by_mapping(bundle_pid)),
                  content_pid > 0 ? by_role(velmar::bench::pss_by_mapping(content_pid)) : Mappings{},
                  js_heap(window_log, log_from), content_pid > 0 ? js_heap(content_log, 0) : JsHeap{}};
  };
  const auto log_to = [&](const fs::path& log) {
    window_log = log;
    log_from = log_size(log);
  };
  struct EndPages {
    pid_t a, b;
    ~EndPages() {
      velmar::bench::end_process(a);
      velmar::bench::end_process(b);
    }
  } end_pages{floor_pid, bundle_pid};
  for (auto _ : state) {
    const std::string load_before = load_average();
    log_to(idle_home.root / "window.log");
    const pid_t idle_pid = velmar::bench::start_program(velmar::bench::velmar_program(), {},
                                                        idle_home.environment(display, window_settings),
                                                        idle_home.root / "window.log");
    // Idle as the window stays: after the start has given back its pages
    // and the snapshot's refresh every 15 s has run twice.
    std::this_thread::sleep_for(kIdleAfter);
    const Sample idle = sample(idle_pid);
    velmar::bench::end_process(idle_pid);
    // The same on the workspace of 20 chats, as the user starts it.
    log_to(chats_home.root / "window.log");
    const pid_t idle_chats_pid = velmar::bench::start_program(velmar::bench::velmar_program(), {},
                                                              chats_home.environment(display, window_settings),
                                                              chats_home.root / "window.log");
    std::this_thread::sleep_for(kIdleAfter);
    const Sample idle_chats = sample(idle_chats_pid);
    velmar::bench::end_process(idle_chats_pid);

    velmar::bench::WindowDriver driver;
    log_to(chats_home.root / "driver.log");
    if (!driver.start(chats_home.environment(display, window_settings), chats_home.root / "driver.log")) {
      state.SkipWithError("no WebDriver session on the window");
      return;
    }
    if (!driver.wait_for("document.querySelector('.rail-item[data-view=chats]')", 60s)) {
      state.SkipWithError("the window showed no chats entry");
      return;
    }
    std::this_thread::sleep_for(5s);
    const Sample first = sample(driver.window_pid());
    const std::string first_elements = elements(driver);
    // What the page was given at its start, as text: the workspace's
    // snapshot and the window's state.
    const auto given = driver.execute(R"JS(
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.velmar;
      Promise.all([handler.postMessage({name: 'workspace_call', args: {action: 'bootstrap', payload: {}}}),
                   handler.postMessage({name: 'load_state', args: {}})])
        .then(([snapshot, state]) => done([JSON.stringify(snapshot).length, JSON.stringify(state).length]))
        .catch(() => done(null));
    )JS", true);
    driver.execute("document.querySelector('.rail-item[data-view=chats]').click(); return true;");
    if (!driver.wait_for("document.querySelectorAll('.chat-list .chat-row-main').length > 5", 60s)) {
      state.SkipWithError("the chat list did not fill");
      return;
    }
    std::this_thread::sleep_for(5s);
    const Sample listed = sample(driver.window_pid());
    const std::string listed_elements = elements(driver);
    // The 20 chats one after another; then the same 20 again, which shows
    // whether what the first round added is held for good or was only room
    // the JavaScript heap had grown into.
    const auto open_all = [&]() {
      driver.execute("window.__benchOpened = new Set(); document.querySelector('.chat-list').scrollTop = 0; "
                     "return true;");
      int opened = 0;
      for (int attempt = 0; opened < kChats && attempt < kChats * 4; ++attempt) {
        const auto id = driver.execute(kOpenNextChat);
        if (!id.is_string()) continue;
        if (!driver.wait_for(chat_shown(id.get<std::string>()), 30s)) return false;
        ++opened;
      }
      std::this_thread::sleep_for(kAfterChats);
      return opened == kChats;
    };
    if (!open_all()) {
      state.SkipWithError("20 chats could not be opened");
      return;
    }
    const Sample chats = sample(driver.window_pid());
    const std::string chats_elements = elements(driver);
    if (!open_all()) {
      state.SkipWithError("20 chats could not be opened a second time");
      return;
    }
    const Sample again = sample(driver.window_pid());
    const std::string again_elements = elements(driver);
    // The last chat left for a new one: what the chat shown held is what
    // this gives back.
    driver.execute("document.querySelector('[data-action=new-chat]').click(); return true;");
    if (!driver.wait_for("!document.querySelector('.timeline') && !document.querySelector('.chat-row-main[aria-current=true]')",
                         30s)) {
      state.SkipWithError("the new chat did not show");
      return;
    }
    std::this_thread::sleep_for(5s);
    const Sample left = sample(driver.window_pid());
    const std::string left_elements = elements(driver);
    // The data the chat screen reads, as text: the list's page, each opened
    // chat (its whole history) and the list's titles of untitled chats.
    const auto read = driver.execute(R"JS(
      const done = arguments[arguments.length - 1];
      const handler = window.webkit.messageHandlers.velmar;
      const ask = (action, payload) => handler.postMessage({name: 'workspace_call', args: {action, payload}});
      ask('search', {offset: 0}).then(async (list) => {
        let chats = 0;
        for (const item of list.items) chats += JSON.stringify(await ask('conversation', {id: item.id})).length;
        const titles = JSON.stringify(await ask('firstMessageTitles', {ids: list.items.map((item) => item.id)})).length;
        done([JSON.stringify(list).length, list.items.length, chats, titles]);
      }).catch(() => done(null));
    )JS", true);
    std::this_thread::sleep_for(5s);
    const Sample reread = sample(driver.window_pid());
    // The layout the clicks below aim at, and how much a shown chat's
    // timeline draws, from this window's own screen.
    velmar::bench::DisplayInput input;
    if (!input.open(display)) {
      state.SkipWithError("no XTEST input on the display");
      return;
    }
    driver.execute("document.querySelector('.chat-list .chat-row-main').click(); return true;");
    const auto first_id = driver.execute("return document.querySelector('.chat-list .chat-row-main').dataset.chat;");
    if (!first_id.is_string() || !driver.wait_for(chat_shown(first_id.get<std::string>()), 30s)) {
      state.SkipWithError("a chat did not show again");
      return;
    }
    const auto layout = driver.execute(kChatLayout, true);
    const Rect driven_window = input.window_of(driver.window_pid());
    if (!layout.is_object() || layout["rail"].is_null() || layout["timeline"].is_null() ||
        layout["ratio"].get<double>() != 1.0 || layout["width"].get<int>() != driven_window.width ||
        !settled(input, driven_window, 30s)) {
      state.SkipWithError("the chat screen's layout could not be read");
      return;
    }
    const auto box = [&](const char* part) {
      const auto& b = layout[part];
      return Rect{static_cast<int>(b[0].get<double>()), static_cast<int>(b[1].get<double>()),
                  static_cast<int>(b[2].get<double>()), static_cast<int>(b[3].get<double>())};
    };
    const Rect rail = box("rail"), list = box("list"), timeline = box("timeline");
    const double row = layout["row"].get<double>();
    const double rows = layout["rows"].get<double>();
    const long timeline_ink = ink(input.grab(driven_window), driven_window, timeline);
    driver.stop();
    if (row <= 0 || std::abs(rows - row * kChats) > 1 || timeline_ink < 1000) {
      state.SkipWithError("the driven chat screen is not laid out as the clicks expect");
      return;
    }

    // The same chats opened in the window as a user opens them: no
    // automation, the pointer's clicks on the rows and its wheel on the list.
    log_to(user_home.root / "window.log");
    const pid_t user_pid = velmar::bench::start_program(velmar::bench::velmar_program(), {},
                                                        user_home.environment(display, window_settings),
                                                        user_home.root / "window.log");
    struct EndWindow {
      pid_t pid;
      ~EndWindow() {
        if (pid > 0) velmar::bench::end_process(pid);
      }
    } end_user{user_pid};
    // Its content floor, at the same moment, with a column as wide as the
    // driven window's timeline.
    Environment content_settings = settings;
    content_settings["JSC_logGC"] = "1";
    content_pid = velmar::bench::start_program(
        velmar::bench::bare_page_program(),
        {"--chats", chats_file.string(), "--column", std::to_string(timeline.width)},
        bare_home.environment(content_display, content_settings), content_log);
    EndWindow end_content{content_pid};
    if (!wait_for_lines(content_log, "ready", 1, 60s)) {
      state.SkipWithError("the bare page with the chats did not load");
      return;
    }
    int content_shown = 0;
    Rect window;
    // Shown once its chats entry is drawn and the picture holds still.
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(200ms)) {
      window = input.window_of(user_pid);
      if (window.width == driven_window.width && window.height == driven_window.height &&
          ink(input.grab(window), window, rail) > 20)
        break;
      window = {};
    }
    if (window.width == 0 || !settled(input, window, 60s)) {
      state.SkipWithError("the window without automation did not show");
      return;
    }
    std::this_thread::sleep_for(5s);
    const Sample user_first = sample(user_pid);
    const auto at = [&](double x, double y) { return std::pair<int, int>{window.x + static_cast<int>(x), window.y + static_cast<int>(y)}; };
    const auto click = [&](std::pair<int, int> point) { input.click(point.first, point.second); };
    click(at(rail.x + rail.width / 2.0, rail.y + rail.height / 2.0));
    // The chat list drawn (the window may open on it already, as it does
    // here on a workspace with chats).
    const auto list_drawn = [&]() {
      for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
           std::this_thread::sleep_for(100ms))
        if (ink(input.grab(window), window, list) > 2000) return settled(input, window, 30s);
      return false;
    };
    if (!list_drawn()) {
      state.SkipWithError("the chat list did not show in the window without automation");
      return;
    }
    std::this_thread::sleep_for(5s);
    const Sample user_listed = sample(user_pid);
    // Each chat is known opened once its row is marked, its timeline draws
    // about as much as the driven window's did, and the picture holds still.
    // How long each click took to show its chat (to the first grab that
    // shows it drawn, grabs 20 ms apart), by round.
    std::vector<std::vector<double>> shown_ms;
    // Where the painted images' pool grows: its size after each chat shown.
    std::vector<std::vector<long>> pool_kib;
    const auto opened = [&](const std::vector<unsigned>& from, std::chrono::steady_clock::time_point clicked) {
      for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;
           std::this_thread::sleep_for(20ms)) {
        const auto now = input.grab(window);
        if (velmar::bench::pixels_changed(from, now) > 1000 && ink(now, window, timeline) * 5 >= timeline_ink * 4) {
          shown_ms.back().push_back(
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - clicked).count());
          return settled(input, window, 30s);
        }
      }
      return false;
    };
    const auto list_point = at(list.x + list.width / 2.0, list.y + list.height / 2.0);
    const auto open_all_as_user = [&]() {
      // The list at its top, then its rows from the first; those below its
      // end once it is scrolled to the end.
      input.move(list_point.first, list_point.second);
      input.wheel(-40);
      if (!settled(input, window, 30s)) return false;
      const double scrolled_by = rows - list.height;
      bool scrolled = false;
      shown_ms.emplace_back();
      pool_kib.push_back({painted_pool_kib(user_pid)});
      for (int i = 0; i < kChats; ++i) {
        double y = list.y + row * i + row / 2.0;
        if (!scrolled && row * (i + 1) > list.height) {
          input.move(list_point.first, list_point.second);
          input.wheel(40);
          if (!settled(input, window, 30s)) return false;
          scrolled = true;
        }
        if (scrolled) y -= scrolled_by;
        const auto before = input.grab(window);
        // Left of the row's pin button.
        const auto clicked = std::chrono::steady_clock::now();
        click(at(list.x + list.width * 0.35, y));
        ::kill(content_pid, SIGUSR1);
        if (!opened(before, clicked)) return false;
        pool_kib.back().push_back(painted_pool_kib(user_pid));
        // The content floor has its chat in its page long before the
        // window's picture holds still; this only checks it did.
        if (!wait_for_lines(content_log, "shown", ++content_shown, 10s)) return false;
      }
      std::this_thread::sleep_for(kAfterChats);
      return true;
    };
    if (!open_all_as_user()) {
      state.SkipWithError("20 chats could not be opened in the window without automation");
      return;
    }
    const Sample user_chats = sample(user_pid);
    if (!open_all_as_user()) {
      state.SkipWithError("20 chats could not be opened a second time in the window without automation");
      return;
    }
    const Sample user_again = sample(user_pid);
    // VELMAR_BENCH_IDLE_AFTER=<seconds>: the user's window left alone that
    // long after, and how often the page's heap was collected meanwhile: a
    // memory-pressure level the idle page hovers about would show here as
    // collection after collection.
    const char* idle_after = std::getenv("VELMAR_BENCH_IDLE_AFTER");
    const long idle_after_seconds = idle_after != nullptr ? std::strtol(idle_after, nullptr, 10) : 0;
    std::optional<Sample> user_idle;
    if (idle_after_seconds > 0) {
      std::this_thread::sleep_for(std::chrono::seconds(idle_after_seconds));
      user_idle = sample(user_pid);
    }

    std::printf("\nThe window's memory against a bare WebKitGTK page, total PSS of all processes, each sample "
                "beside the floor taken at the same moment (load average %s before, %s after):\n",
                load_before.c_str(), load_average().c_str());
    const long floor_kib = sum_where(idle.floor, "");
    print_line("bare page (the floor)", idle.floor, floor_kib);
    print_line("bare page with the interface, no backend", idle.bundle, floor_kib);
    print_line("Velmar idle, empty workspace", idle.window, floor_kib);
    print_line("Velmar idle, workspace of 20 chats", idle_chats.window, sum_where(idle_chats.floor, ""));
    print_line("Velmar, first screen (WebDriver, 20 chats)", first.window, sum_where(first.floor, ""));
    print_line("Velmar, chat list shown (WebDriver)", listed.window, sum_where(listed.floor, ""));
    print_line("Velmar after opening 20 chats (WebDriver)", chats.window, sum_where(chats.floor, ""));
    print_line("Velmar after the same 20 chats again", again.window, sum_where(again.floor, ""));
    print_line("Velmar, a new chat after them (WebDriver)", left.window, sum_where(left.floor, ""));
    print_line("Velmar, the 20 chats' messages read once more", reread.window, sum_where(reread.floor, ""));
    print_line("Velmar, first screen (as a user, 20 chats)", user_first.window, sum_where(user_first.floor, ""));
    print_line("Velmar, chat list shown (as a user)", user_listed.window, sum_where(user_listed.floor, ""));
    print_line("Velmar after opening 20 chats (as a user)", user_chats.window, sum_where(user_chats.floor, ""));
    print_line("Velmar after the same 20 again (as a user)", user_again.window, sum_where(user_again.floor, ""));
    std::printf("  The bare page showing the same chats (plain HTML, all of a chat's messages, in a column of %d px "
                "as wide as the timeline, each chat when the user's window got its click), against the trivial floor "
                "of the same moment:\n",
                timeline.width);
    print_line("bare page with chats, its column empty", user_listed.content, sum_where(user_listed.floor, ""));
    print_line("bare page after showing the 20 chats", user_chats.content, sum_where(user_chats.floor, ""));
    print_line("bare page after the same 20 again", user_again.content, sum_where(user_again.floor, ""));
    std::printf("  The user's window against the floor showing the same chats:\n");
    print_line("Velmar, chat list shown (as a user)", user_listed.window, sum_where(user_listed.content, ""));
    print_line("Velmar after opening 20 chats (as a user)", user_chats.window, sum_where(user_chats.content, ""));
    print_line("Velmar after the same 20 again (as a user)", user_again.window, sum_where(user_again.content, ""));
    for (size_t round = 0; round < shown_ms.size(); ++round) {
      std::vector<double> times = shown_ms[round];
      if (times.empty()) continue;
      const double first = times.front();
      std::sort(times.begin(), times.end());
      std::printf("  As a user, round %zu: a chat shown %.0f ms after its click (median of %zu; the round's first "
                  "%.0f ms, its slowest %.0f ms)\n",
                  round + 1, times[times.size() / 2], times.size(), first, times.back());
      if (round < pool_kib.size())
        std::printf("    the window's pool of painted images (KiB touched) before the round, then after each chat: %s\n",
                    steps_text(pool_kib[round]).c_str());
    }
    if (user_idle) {
      print_line("Velmar left alone after them (as a user)", user_idle->window, sum_where(user_idle->floor, ""));
      std::printf("  Left alone %ld s: %d collections of the page's heap meanwhile, %d of them full\n",
                  idle_after_seconds, user_idle->js.collections - user_again.js.collections,
                  user_idle->js.full_collections - user_again.js.full_collections);
    }
    std::printf("  The page holds: first screen %s; chat list %s; after 20 chats %s; after them again %s; "
                "a new chat after them %s\n",
                first_elements.c_str(), listed_elements.c_str(), chats_elements.c_str(), again_elements.c_str(),
                left_elements.c_str());
    std::printf("  The page's JavaScript heap in MiB, from JavaScriptCore's log of its collections (what the last "
                "full one found alive of the heap's size then; the heap's size at the last collection of any kind and "
                "at its largest: what is above the live size is garbage not yet collected):\n"
                "    idle empty: %s\n    idle with 20 chats: %s\n    first screen: %s\n    chat list: %s\n"
                "    after 20 chats: %s\n    after them again: %s\n    a new chat after them: %s\n"
                "    their messages read once more: %s\n    as a user: first screen: %s\n    chat list: %s\n"
                "    after 20 chats: %s\n    after them again: %s\n",
                js_heap_text(idle.js).c_str(), js_heap_text(idle_chats.js).c_str(), js_heap_text(first.js).c_str(),
                js_heap_text(listed.js).c_str(), js_heap_text(chats.js).c_str(), js_heap_text(again.js).c_str(),
                js_heap_text(left.js).c_str(), js_heap_text(reread.js).c_str(), js_heap_text(user_first.js).c_str(),
                js_heap_text(user_listed.js).c_str(), js_heap_text(user_chats.js).c_str(),
                js_heap_text(user_again.js).c_str());
    std::printf("    the bare page showing the same chats: its column empty: %s\n    after 20 chats: %s\n"
                "    after them again: %s\n",
                js_heap_text(user_listed.content_js).c_str(), js_heap_text(user_chats.content_js).c_str(),
                js_heap_text(user_again.content_js).c_str());
    if (read.is_array() && read.size() == 4)
      std::printf("  The chat screen's data as JSON: the list of %ld chats %.1f KiB, those chats' messages %.1f KiB, "
                  "their titles from the first message %.1f KiB\n",
                  read[1].get<long>(), read[0].get<double>() / 1024.0, read[2].get<double>() / 1024.0,
                  read[3].get<double>() / 1024.0);
    if (given.is_array() && given.size() == 2)
      std::printf("  The page's start answers (20 chats): the workspace snapshot %.1f KiB of JSON, the window state "
                  "%.1f KiB\n",
                  given[0].get<double>() / 1024.0, given[1].get<double>() / 1024.0);
    std::printf("  What Velmar idle adds above the floor, by process and cause:\n");
    for (const char* role : {"window", "guard", "web", "network"}) print_causes(role, idle.window, idle.floor);
    std::printf("  Of the web process's share, the interface's code, styles and first screen "
                "(the page with the interface minus the floor):\n");
    print_causes("web", idle.bundle, idle.floor);
    // The later steps compare what the window holds above the floor of its
    // own moment, so that what other programs did meanwhile cancels out.
    // (Of the user's window, or of the floor showing the chats.)
    const auto over = [](const Sample& at, Mappings Sample::*page = &Sample::window) {
      Mappings out = at.*page;
      for (const auto& [use, kib] : at.floor) out[use] -= kib;
      return out;
    };
    const auto step = [&](const char* title, const Sample& after, const Sample& before) {
      std::printf("  %s:\n", title);
      for (const char* role : {"window", "guard", "web", "network"}) print_causes(role, over(after), over(before), false);
      // Of the web process's heap, the JavaScript heap's part: its objects
      // still alive, and the garbage it holds until its next collection.
      if (after.js.live_kib < 0 || before.js.live_kib < 0 || after.js.collections == before.js.collections) return;
      if (after.js.full_collections > before.js.full_collections)
        std::printf("    web      of which the JavaScript heap            %+7.1f MiB (objects alive %+.1f MiB, the rest "
                    "garbage not yet collected)\n",
                    mib(after.js.last_kib - before.js.last_kib), mib(after.js.live_kib - before.js.live_kib));
      else
        std::printf("    web      of which the JavaScript heap            %+7.1f MiB (no full collection between: "
                    "objects alive at the last one %.1f MiB)\n",
                    mib(after.js.last_kib - before.js.last_kib), mib(after.js.live_kib));
    };
    step("What a workspace of 20 chats adds to the idle window (against the empty one)", idle_chats, idle);
    step("What driving the window through WebDriver adds (its first screen against the idle window, 20 chats)",
         first, idle_chats);
    step("What showing the chat list adds to the first screen", listed, first);
    step("What 20 opened chats add to the shown chat list", chats, listed);
    step("What the same 20 chats opened again add", again, chats);
    step("What leaving the last chat for a new one gives back (negative: released)", left, again);
    step("What reading the 20 chats' messages once more adds (the answers alone, nothing shown)", reread, left);
    step("As a user: what the first screen adds to the idle window (20 chats)", user_first, idle_chats);
    step("As a user: what showing the chat list adds to the first screen", user_listed, user_first);
    step("As a user: what 20 opened chats add to the shown chat list", user_chats, user_listed);
    step("As a user: what the same 20 chats opened again add", user_again, user_chats);
    if (user_idle) step("As a user: what the window left alone after them changes", *user_idle, user_again);
    step("What WebDriver adds after 20 chats (driven against the user's window)", chats, user_chats);
    // The floor showing the chats: what showing them costs any WebKitGTK
    // page, and what the user's window holds beyond that.
    const auto content_step = [&](const char* title, const Sample& after, const Sample& before) {
      std::printf("  %s:\n", title);
      for (const char* role : {"window", "web", "network"})
        print_causes(role, over(after, &Sample::content), over(before, &Sample::content), false);
    };
    content_step("The bare page: what its empty column adds to the trivial floor", user_listed, Sample{});
    content_step("The bare page: what showing the 20 chats adds to its empty column", user_chats, user_listed);
    content_step("The bare page: what showing the same 20 again adds", user_again, user_chats);
    const auto beyond = [&](const char* title, const Sample& at) {
      std::printf("  %s:\n", title);
      for (const char* role : {"window", "guard", "web", "network"}) print_causes(role, at.window, at.content);
    };
    beyond("What the user's window after 20 chats adds above the floor showing them, by process and cause",
           user_chats);
    beyond("What the user's window after the same 20 again adds above the floor showing them", user_again);
    std::fflush(stdout);

    state.counters["floor_MiB"] = mib(floor_kib);
    state.counters["bundle_MiB"] = mib(sum_where(idle.bundle, ""));
    state.counters["idle_MiB"] = mib(sum_where(idle.window, ""));
    state.counters["idle_over_floor_MiB"] = mib(sum_where(idle.window, "") - floor_kib);
    state.counters["chats20_over_floor_MiB"] = mib(sum_where(chats.window, "") - sum_where(chats.floor, ""));
    state.counters["chats20_again_over_floor_MiB"] = mib(sum_where(again.window, "") - sum_where(again.floor, ""));
    state.counters["chats20_left_over_floor_MiB"] = mib(sum_where(left.window, "") - sum_where(left.floor, ""));
    state.counters["user_chats20_over_floor_MiB"] =
        mib(sum_where(user_chats.window, "") - sum_where(user_chats.floor, ""));
    state.counters["user_chats20_again_over_floor_MiB"] =
        mib(sum_where(user_again.window, "") - sum_where(user_again.floor, ""));
    state.counters["content_floor_chats20_over_floor_MiB"] =
        mib(sum_where(user_chats.content, "") - sum_where(user_chats.floor, ""));
    state.counters["user_chats20_over_content_floor_MiB"] =
        mib(sum_where(user_chats.window, "") - sum_where(user_chats.content, ""));
    state.counters["user_chats20_again_over_content_floor_MiB"] =
        mib(sum_where(user_again.window, "") - sum_where(user_again.content, ""));
  }
}
BENCHMARK(BM_MemoryAgainstBarePage)->Iterations(1)->Unit(benchmark::kSecond);

// WebKit's own memory-pressure levels (a share of the RAM) in place of the
// window's.
const std::string kWebKitPressure = "memory-limit=0,memory-conservative=0,memory-strict=0";

// WebKit's own defaults, as the window had them.
void BM_WebKitDefaults(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=browser," + kWebKitPressure}});
}
void BM_CacheViewer(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=viewer"}});
}
void BM_CacheViewerWebKitPressure(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=viewer," + kWebKitPressure}});
}
void BM_AccelerationNever(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=never,cache=browser"}});
}
// The window's defaults.
void BM_AccelerationNeverCacheViewer(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=never,cache=viewer"}});
}
void BM_AccelerationNeverCacheViewerWebKitPressure(benchmark::State& state) {
  measure(state, {{"VELMAR_WEB_PROCESS", "acceleration=never,cache=viewer," + kWebKitPressure}});
}
BENCHMARK(BM_WebKitDefaults)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CacheViewer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CacheViewerWebKitPressure)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AccelerationNever)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AccelerationNeverCacheViewer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AccelerationNeverCacheViewerWebKitPressure)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, bench_root); }
