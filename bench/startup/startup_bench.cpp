// Time from process start to the first answered command of the real window,
// for an empty workspace and for one holding 10,000 conversations: velmar
// on an Xvfb display of its own, HOME, XDG folders and the data key in a
// scratch folder. The figure is the window's own record: the bootstrap
// call, the first command the page sends, writes the time since main() to
// the settings record "startup-times". Each iteration clears that record,
// starts a fresh window on the same workspace, waits until the record
// appears, ends the window (SIGTERM, and waits for it and its web
// processes), and reads the record back with the store library.
#include <benchmark/benchmark.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/bench_main.h"
#include "window_under_xvfb.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velmar::bench::WindowHome;

fs::path bench_root() {
  static fs::path root = [] {
    fs::path p = fs::temp_directory_path() / ("velmar-startup-bench-" + std::to_string(::getpid()));
    fs::create_directories(p);
    return p;
  }();
  return root;
}

WindowHome home_with(const std::string& name, int conversations) {
  WindowHome home{bench_root() / name};
  velmar::bench::make_workspace(home, conversations);
  return home;
}

bool exec_sql(const fs::path& file, const char* sql, int flags) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, flags, nullptr) == SQLITE_OK;
  if (ok) {
    sqlite3_busy_timeout(db, 5000);
    ok = sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return ok;
}

bool record_written(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM settings WHERE id='startup-times'", -1, &statement, nullptr) != SQLITE_OK)
    return false;
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

std::optional<double> recorded_ms(const WindowHome& home) {
  ::setenv("VELMAR_DATA_KEY_FILE", home.data_key().c_str(), 1);
  auto store = velmar::store::open_workspace_store_read_only(home.workspace() / "workspace.sqlite3");
  if (!store) return std::nullopt;
  auto record = velmar::store::read_entity(*store, velmar::store::EntityKind::settings, "startup-times");
  if (!record || !*record) return std::nullopt;
  const auto& recent = (**record)["recent"];
  if (!recent.is_array() || recent.empty()) return std::nullopt;
  return recent.back()["ms"].get<double>();
}

// One start: the record's figure, and the time from fork until the record
// was seen from outside (which adds the loader before main and the poll).
struct Start {
  double recorded_ms = 0;
  double seen_ms = 0;
};

std::optional<Start> start_window_once(const WindowHome& home, const velmar::bench::Environment& env) {
  const fs::path file = home.workspace() / "workspace.sqlite3";
  if (!exec_sql(file, "DELETE FROM settings WHERE id='startup-times'", SQLITE_OPEN_READWRITE)) return std::nullopt;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return std::nullopt;
  const auto begin = std::chrono::steady_clock::now();
  const pid_t pid = velmar::bench::start_program(velmar::bench::velmar_program(), {}, env, home.root / "window.log");
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() - begin < 60s) {
    std::this_thread::sleep_for(2ms);
    seen = record_written(db);
  }
  const auto seen_at = std::chrono::steady_clock::now();
  sqlite3_close(db);
  velmar::bench::end_process(pid);
  if (!seen) return std::nullopt;
  auto ms = recorded_ms(home);
  if (!ms) return std::nullopt;
  return Start{*ms, std::chrono::duration<double, std::milli>(seen_at - begin).count()};
}

void run_window(benchmark::State& state, const WindowHome& home, const velmar::bench::Environment& extra = {}) {
  const auto env = home.environment(velmar::bench::bench_display(), extra);
  // The first start of a workspace makes the web view's folders and caches.
  if (!start_window_once(home, env)) {
    state.SkipWithError("the window did not answer (see its window.log)");
    return;
  }
  double seen = 0;
  std::vector<double> recorded;
  for (auto _ : state) {
    auto start = start_window_once(home, env);
    if (!start) {
      state.SkipWithError("the window did not answer (see its window.log)");
      break;
    }
    seen += start->seen_ms;
    recorded.push_back(start->recorded_ms);
    state.SetIterationTime(start->recorded_ms / 1000.0);
  }
  if (state.iterations() > 0) state.counters["seen_after_fork_ms"] = seen / static_cast<double>(state.iterations());
  // The mean above carries the odd slow start of a shared machine; the
  // median says what a start usually takes.
  if (!recorded.empty()) {
    std::sort(recorded.begin(), recorded.end());
    state.counters["median_ms"] = recorded[recorded.size() / 2];
  }
}

void BM_WindowFirstCommandEmpty(benchmark::State& state) { run_window(state, home_with("empty", 0)); }
// The web process as WebKit sets it up by itself, for comparison.
void BM_WindowFirstCommandEmptyWebKitDefaults(benchmark::State& state) {
  run_window(state, home_with("webkit-defaults", 0), {{"VELMAR_WEB_PROCESS", "acceleration=always,cache=browser"}});
}
void BM_WindowFirstCommand10kConversations(benchmark::State& state) {
  run_window(state, home_with("conversations-10k", 10'000));
}

// The user's own login shell with their start-up files (copied into the
// scratch home), asked for PATH while the window is built.
void BM_WindowFirstCommandEmptyWithLoginShell(benchmark::State& state) {
  WindowHome home = home_with("login-shell", 0);
  std::string shell = "/bin/sh";
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_shell != nullptr)
    shell = entry->pw_shell;
  if (const char* real_home = std::getenv("HOME")) {
    for (const char* name : {".profile", ".bash_profile", ".bash_login", ".bashrc", ".zprofile", ".zshrc"}) {
      std::error_code ec;
      fs::copy_file(fs::path(real_home) / name, home.root / name, fs::copy_options::overwrite_existing, ec);
    }
  }
  state.SetLabel(shell);
  run_window(state, home, {{"SHELL", shell}});
}

BENCHMARK(BM_WindowFirstCommandEmpty)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WindowFirstCommandEmptyWebKitDefaults)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WindowFirstCommand10kConversations)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_WindowFirstCommandEmptyWithLoginShell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, bench_root); }
