// A vision board of 400 cards in the real window under Xvfb (driven through
// WebDriver, --automation, with the window's own web process settings),
// beside the same on a bare WebKitGTK page (MiniBrowser) in the same run:
//   - open: from the click on the board in the board list to the first frame
//     painted with all 400 cards laid out: once the cards are in the DOM, a
//     requestAnimationFrame, and from it a posted message, which runs after
//     that frame's rendering. The bare page appends 400 divs with the same
//     places and titles, absolutely positioned in a box of the same size.
//     Five opens (another board is opened between them), the median and the
//     first; and the time until every card's picture has loaded.
//   - drag: one card dragged for 2 s by pointer events, one move each
//     animation frame (a mouse's moves reach a page at most once a frame),
//     frame times from requestAnimationFrame: frames per second, the share
//     of frames over 16.7 ms (a frame late at 60 Hz) and over 25 ms (a frame
//     missed), the worst frame. The bare page moves one of its divs by the
//     same moves, setting its style in the move handler.
// The ratios (window / bare page) are counters of the window's benchmark.
// Xvfb has no GPU and the window paints on the CPU here (as by default).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boards/cards.h"
#include "boards/picture_maker.h"
#include "boards/pictures.h"
#include "boards/records.h"
#include "store/workspace_store.h"
#include "support/bench_main.h"
#include "window_under_xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using velmar::bench::Environment;
using velmar::bench::WindowHome;

constexpr int kCards = 400;
constexpr int kPictures = 40;
constexpr int kOpens = 5;
// The bare page's box: the window's board canvas at its default size (the
// window's benchmark reports the width it has).
constexpr int kBoxWidth = 1008;

fs::path bench_root() {
  static fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("velmar-vision-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

// The 400 places and titles, the same in the window and on the bare page.
struct Place {
  double x, y, w, rot;
  std::string title;
};

const std::vector<Place>& places() {
  static const std::vector<Place> all = [] {
    std::vector<Place> out;
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24);
    };
    for (int i = 0; i < kCards; ++i) {
      Place p{next() * 100, next() * 100, 12 + next() * 12, -8 + next() * 16, "Card " + std::to_string(i + 1)};
      out.push_back(std::move(p));
    }
    return out;
  }();
  return all;
}

// The board's cards, of every kind the window draws differently; every
// tenth a stored picture (eight different ones, each stored as its own file).
json board_cards(const fs::path& root) {
  static const char* kinds[] = {"note", "goal", "quote", "word", "link", "colors", "video", "note", "goal"};
  json cards = json::array();
  int picture = 0;
  for (int i = 0; i < kCards; ++i) {
    const Place& p = places()[static_cast<size_t>(i)];
    json input{{"title", p.title}, {"x", p.x}, {"y", p.y}, {"w", p.w}, {"rot", p.rot}};
    if (i % (kCards / kPictures) == 0) {
      const int shade = 40 + (picture++ % 8) * 25;
      const std::string bytes = velmar::boards::testing::make_picture(".jpg", 1200, 800, {double(shade), 120, 200},
                                                                      {200, double(shade), 90});
      auto name = velmar::boards::check_board_image(root, bytes);
      if (!name) {
        std::fprintf(stderr, "cannot store a picture: %s\n", name.error().message.c_str());
        std::exit(1);
      }
      input = velmar::boards::add_card_palette(root, *name, std::move(input));
      input["note"] = "A picture of the garden";
    } else {
      const std::string kind = kinds[i % std::size(kinds)];
      input["kind"] = kind;
      input["note"] = "What this card is about, in a line or two of text as people write them.";
      input["tags"] = json::array({"bench", kind});
      if (kind == "goal") {
        input["progress"] = (i * 7) % 100;
        input["due"] = "2027-06-30";
        input["next"] = "The next step";
      }
      if (kind == "link" || kind == "video") input["url"] = "https://example.org/page/" + std::to_string(i);
      if (kind == "colors") input["colors"] = json::array({"#224466", "#88aacc", "#ddeeff", "#aa5522"});
    }
    auto card = velmar::boards::parse_board_card(input);
    if (!card) {
      std::fprintf(stderr, "card %d refused: %s\n", i, card.error().message.c_str());
      std::exit(1);
    }
    cards.push_back(std::move(*card));
  }
  return cards;
}

struct Boards {
  std::string big;
  std::string small;
};

// A sealed workspace with a collage board of 400 cards and a board of one.
Boards make_board_workspace(const WindowHome& home) {
  velmar::bench::make_workspace(home, 0);
  auto store = velmar::store::open_workspace_store(home.workspace() / "workspace.sqlite3");
  if (!store) {
    std::fprintf(stderr, "cannot open the workspace: %s\n", store.error().message.c_str());
    std::exit(1);
  }
  auto small = velmar::boards::upsert_vision_board(
      *store, {{"name", "Small board"}, {"view", "collage"}, {"cards", json::array({{{"kind", "note"}, {"title", "One"}}})}});
  auto big = velmar::boards::upsert_vision_board(*store, {{"name", "Big board"}, {"view", "collage"}});
  if (!small || !big) {
    std::fprintf(stderr, "cannot create the boards\n");
    std::exit(1);
  }
  json board = *big;
  board["cards"] = board_cards(home.workspace());
  if (auto saved = velmar::boards::save_vision_board(*store, board); !saved) {
    std::fprintf(stderr, "cannot save the board: %s\n", saved.error().message.c_str());
    std::exit(1);
  }
  return {(*big)["id"].get<std::string>(), (*small)["id"].get<std::string>()};
}

// Runs after `condition` holds: the first frame painted from then, in ms
// since `t0` (a variable of the script).
constexpr const char* kAfterPaint = R"JS(
  const painted = (then) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => then(performance.now() - t0);
    channel.port2.postMessage(0);
  });
  const whenTrue = (condition, then) => {
    if (condition()) return then();
    const observer = new MutationObserver(() => {
      if (!condition()) return;
      observer.disconnect();
      then();
    });
    observer.observe(document.body, {childList: true, subtree: true});
  };
)JS";

std::string open_board_script() {
  return std::string("const done = arguments[arguments.length - 1];\n") + "let t0 = 0;\n" + kAfterPaint + R"JS(
  const row = document.querySelector('[data-vision-board="ID"]');
  if (!row) { done(null); return; }
  const cards = () => document.querySelectorAll('.vision-canvas .vision-card').length >= COUNT;
  const pictures = () => [...document.querySelectorAll('.vision-canvas .vision-card img')];
  t0 = performance.now();
  row.click();
  whenTrue(cards, () => {
    const dom_ms = performance.now() - t0;
    const width = document.querySelector('.vision-canvas').getBoundingClientRect().width;
    painted((ms) => {
      const wait = () => {
        const images = pictures();
        if (images.length && images.every((i) => i.complete)) done({ms, dom_ms, width, pictures_ms: performance.now() - t0});
        else if (performance.now() - t0 > 30000) done({ms, dom_ms, width, pictures_ms: null});
        else requestAnimationFrame(wait);
      };
      wait();
    });
  });
)JS";
}

std::string with(std::string script, const std::string& name, const std::string& value) {
  for (size_t at = script.find(name); at != std::string::npos; at = script.find(name, at + value.size()))
    script.replace(at, name.size(), value);
  return script;
}

// The drag, given `target` (the element to drag) and the page's own setup.
constexpr const char* kDragScript = R"JS(
  const done = arguments[arguments.length - 1];
  const target = TARGET;
  if (!target) { done(null); return; }
  target.scrollIntoView({block: 'center'});
  const before = target.getBoundingClientRect();
  const cx = before.left + before.width / 2, cy = before.top + before.height / 2;
  const send = (type, x, y) => target.dispatchEvent(new PointerEvent(type, {
    bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse', isPrimary: true,
    button: type === 'pointermove' ? -1 : 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y}));
  const frames = [];
  let start = 0, last = 0;
  const step = (now) => {
    if (last) frames.push(now - last);
    else start = now;
    last = now;
    const t = (now - start) / 1000;
    send('pointermove', cx + 180 * Math.sin(t * 3), cy + 90 * Math.sin(t * 5));
    if (now - start < 2000) { requestAnimationFrame(step); return; }
    send('pointerup', cx, cy);
    const after = target.getBoundingClientRect();
    const moved = Math.abs(after.left - before.left) + Math.abs(after.top - before.top);
    const seconds = frames.reduce((a, b) => a + b, 0) / 1000;
    done({frames: frames.length, seconds, late: frames.filter((f) => f > 16.7).length,
          missed: frames.filter((f) => f > 25).length, worst: Math.max(...frames), moved});
  };
  // The frame that draws the press is not counted: the 2 s start after it.
  requestAnimationFrame(() => {
    send('pointerdown', cx, cy);
    requestAnimationFrame(step);
  });
)JS";

// The bare page: a box of 400 absolutely positioned divs, as the board's.
std::string bare_open_script() {
  json list = json::array();
  for (const Place& p : places()) list.push_back({p.x, p.y, p.w, p.rot, p.title});
  return std::string("const done = arguments[arguments.length - 1];\n") + "const places = " + list.dump() +
         ";\nlet t0 = 0;\n" + kAfterPaint + with(R"JS(
  document.body.style.margin = '0';
  document.body.style.font = '14px sans-serif';
  document.getElementById('box')?.remove();
  t0 = performance.now();
  const box = document.createElement('div');
  box.id = 'box';
  box.style.cssText = 'position: relative; width: WIDTHpx; height: 66rem; border: 1px dashed #999; overflow: hidden';
  for (const [x, y, w, rot, title] of places) {
    const card = document.createElement('div');
    card.className = 'card';
    card.style.cssText = `position: absolute; box-sizing: border-box; padding: 8px; background: #fff;
      border: 1px solid #ccc; border-radius: 8px; left: ${(x * (100 - w)) / 100}%; top: ${y * 0.5}rem;
      width: ${w}%; transform: rotate(${rot}deg)`;
    card.textContent = title;
    box.appendChild(card);
  }
  document.body.appendChild(box);
  painted((ms) => done({ms}));
)JS",
                                                                 "WIDTH", std::to_string(kBoxWidth));
}

// The bare page's drag: the move handler sets the dragged div's place.
constexpr const char* kBareDragSetup = R"JS(
  (() => {
    const card = document.querySelector('#box .card:last-child');
    let from = null;
    card.addEventListener('pointerdown', (e) => { from = {x: e.clientX, y: e.clientY, left: card.offsetLeft, top: card.offsetTop}; });
    card.addEventListener('pointermove', (e) => {
      if (!from) return;
      card.style.left = `${from.left + e.clientX - from.x}px`;
      card.style.top = `${from.top + e.clientY - from.y}px`;
    });
    card.addEventListener('pointerup', () => { from = null; });
    return card;
  })()
)JS";

// The board's command alone, as the screen sends it: the part of an open
// spent before the page draws anything.
constexpr const char* kFetchBoardScript = R"JS(
  const done = arguments[arguments.length - 1];
  const t0 = performance.now();
  window.webkit.messageHandlers.velmar
    .postMessage({name: 'vision_action', args: {action: 'board', payload: {id: 'ID'}}})
    .then((board) => done(board && board.cards && board.cards.length ? performance.now() - t0 : null), () => done(null));
)JS";

// The same drag of a window's card done outside the interface's handlers:
// what drawing the board costs when one card moves.
constexpr const char* kDirectDragSetup = R"JS(
  (() => {
    const card = document.querySelector('.vision-canvas .vision-card:last-child');
    const canvas = card.parentElement;
    let from = null;
    const own = (e) => e.target === card;
    canvas.addEventListener('pointerdown', (e) => { if (!own(e)) return; e.stopPropagation(); from = {x: e.clientX, y: e.clientY, left: card.offsetLeft, top: card.offsetTop}; }, true);
    canvas.addEventListener('pointermove', (e) => {
      if (!own(e) || !from) return;
      e.stopPropagation();
      card.style.left = `${from.left + e.clientX - from.x}px`;
      card.style.top = `${from.top + e.clientY - from.y}px`;
    }, true);
    canvas.addEventListener('pointerup', (e) => { if (own(e)) { e.stopPropagation(); from = null; } }, true);
    return card;
  })()
)JS";

struct Figures {
  double open_ms = 0;
  double fps = 0;
};
std::optional<Figures> bare_figures;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Opens (kOpens times) and a drag; the figures as counters, or a message.
struct Run {
  std::vector<double> opens;
  std::vector<double> fetches;
  std::vector<double> in_dom;
  std::vector<double> pictures;
  json drag;
};

void report(benchmark::State& state, const Run& run) {
  state.counters["open_median_ms"] = median(run.opens);
  state.counters["open_first_ms"] = run.opens.front();
  if (!run.pictures.empty()) state.counters["pictures_loaded_ms"] = median(run.pictures);
  if (!run.fetches.empty()) state.counters["board_fetch_ms"] = median(run.fetches);
  if (!run.in_dom.empty()) state.counters["cards_in_dom_ms"] = median(run.in_dom);
  const double seconds = run.drag["seconds"].get<double>();
  const double frames = run.drag["frames"].get<double>();
  state.counters["drag_fps"] = frames / seconds;
  state.counters["drag_late_share"] = run.drag["late"].get<double>() / frames;
  state.counters["drag_missed_share"] = run.drag["missed"].get<double>() / frames;
  state.counters["drag_worst_ms"] = run.drag["worst"].get<double>();
}

// The window's settings as a user has them (automation alone would turn
// GPU compositing on); the bare browser is told the same through WebKit's
// own variables.
const Environment kWindowSettings{{"VELMAR_WEB_PROCESS", "acceleration=never,cache=viewer"}};
const Environment kBareSettings{
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"GDK_GL", "disable"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}};

void BM_Board400BarePageReference(benchmark::State& state) {
  const std::string browser = velmar::bench::bare_browser_program();
  if (browser.empty()) return state.SkipWithError("WebKitGTK's MiniBrowser is not installed");
  const WindowHome home{bench_root() / "bare"};
  for (auto _ : state) {
    velmar::bench::WindowDriver driver;
    if (!driver.start(home.environment(velmar::bench::bench_display(), kBareSettings), home.root / "driver.log",
                      browser, {"--automation"}))
      return state.SkipWithError("no WebDriver session on the bare browser");
    if (!driver.wait_for("document.body", 60s)) return state.SkipWithError("the bare page has no body");
    Run run;
    for (int i = 0; i < kOpens; ++i) {
      const json open = driver.execute(bare_open_script(), true, 60);
      if (!open.is_object()) return state.SkipWithError("the bare page's open failed");
      run.opens.push_back(open["ms"].get<double>());
    }
    run.drag = driver.execute(with(kDragScript, "TARGET", kBareDragSetup), true, 60);
    driver.stop();
    if (!run.drag.is_object() || run.drag["moved"].get<double>() < 1)
      return state.SkipWithError("the bare page's drag failed");
    report(state, run);
    bare_figures = Figures{median(run.opens), state.counters["drag_fps"]};
  }
}

void BM_Board400InWindow(benchmark::State& state) {
  const WindowHome home{bench_root() / "window"};
  const Boards boards = make_board_workspace(home);
  for (auto _ : state) {
    velmar::bench::WindowDriver driver;
    if (!driver.start(home.environment(velmar::bench::bench_display(), kWindowSettings), home.root / "driver.log"))
      return state.SkipWithError("no WebDriver session on the window");
    if (!driver.wait_for("document.querySelector('.rail-item[data-view=vision]')", 60s))
      return state.SkipWithError("the window showed no Vision entry");
    driver.execute("document.querySelector('.rail-item[data-view=vision]').click(); return true;");
    if (!driver.wait_for("document.querySelectorAll('[data-vision-board]').length === 2", 60s))
      return state.SkipWithError("the board list did not fill");
    Run run;
    const std::string small = with("document.querySelector('[data-vision-board=\"ID\"]').click(); return true;", "ID",
                                   boards.small);
    for (int i = 0; i < kOpens; ++i) {
      // Another board first, so that the big one is drawn anew.
      driver.execute(small);
      if (!driver.wait_for("document.querySelectorAll('.vision-canvas .vision-card').length === 1", 60s))
        return state.SkipWithError("the small board did not open");
      const json open =
          driver.execute(with(with(open_board_script(), "ID", boards.big), "COUNT", std::to_string(kCards)),
                         true, 90);
      if (!open.is_object()) return state.SkipWithError("the board did not open");
      run.opens.push_back(open["ms"].get<double>());
      run.in_dom.push_back(open["dom_ms"].get<double>());
      const json fetch = driver.execute(with(kFetchBoardScript, "ID", boards.big), true, 60);
      if (fetch.is_number()) run.fetches.push_back(fetch.get<double>());
      if (open["pictures_ms"].is_number()) run.pictures.push_back(open["pictures_ms"].get<double>());
      state.counters["canvas_width_px"] = open["width"].get<double>();
    }
    run.drag = driver.execute(
        with(kDragScript, "TARGET", "document.querySelector('.vision-canvas .vision-card:last-child')"), true, 60);
    const json direct = driver.execute(with(kDragScript, "TARGET", kDirectDragSetup), true, 60);
    driver.stop();
    if (direct.is_object() && direct["frames"].get<double>() > 0)
      state.counters["direct_drag_fps"] = direct["frames"].get<double>() / direct["seconds"].get<double>();
    if (!run.drag.is_object() || run.drag["moved"].get<double>() < 1)
      return state.SkipWithError("the card was not dragged");
    report(state, run);
    if (bare_figures) {
      state.counters["open_ratio"] = state.counters["open_median_ms"] / bare_figures->open_ms;
      state.counters["drag_fps_ratio"] = state.counters["drag_fps"] / bare_figures->fps;
    }
  }
}

// The reference first: the window's benchmark reports the ratios to it.
BENCHMARK(BM_Board400BarePageReference)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_Board400InWindow)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (const std::string missing = velmar::bench::missing_window_tools(); !missing.empty()) {
    std::printf("velmar_vision_window_bench skipped: the window benchmarks need Xvfb, a session bus and "
                "WebKitWebDriver (%s)\n",
                missing.c_str());
    return 0;
  }
  return velmar::bench::run_benchmarks_then_remove(argc, argv, bench_root);
}
