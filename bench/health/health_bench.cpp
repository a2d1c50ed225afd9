// Database health benchmarks: the start-up gate on a ~200 MB workspace (the
// quick check is every start's cost), an automatic backup of it, and the
// portable export and import of 100,000 messages. The data key comes from a
// key file in a scratch folder, never the keyring.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "../support/bench_main.h"
#include "health/automatic_backups.h"
#include "health/portable_backup.h"
#include "health/startup.h"
#include "health/workspace_services.h"
#include "platform/keystore.h"
#include "platform/process.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/search_index.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace velmar;

namespace {

// Both scratch() and main use this root, so whatever the benchmarks write through scratch() lies
// under the one folder handed over for removal.
fs::path scratch_root() { return fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / "health"; }

// Returns an empty folder and deletes what an earlier call with the same name left there. A name
// whose contents must last, such as "large", "messages" or "key", may therefore be asked for only
// once in a process.
fs::path scratch(const std::string& name) {
  auto dir = scratch_root() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Both workspace builders call this, and whichever comes first makes the key folder. Without the
// flag the second call would empty that folder through scratch("key") and take away the key file
// the first workspace was written with.
void use_scratch_key() {
  static bool done = false;
  if (done) return;
  auto dir = scratch("key");
  ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  // This comes after the variable is set, so that the next store to open looks for its key at the
  // new path.
  store::reset_data_key_cache_for_tests();
  done = true;
}

// The least of an application that the start-up gate can be given: it holds managed state, drops
// events and window titles, and names no data folder.
class BenchApp : public platform::AppHandle {
 public:
  platform::ManagedState& state() override { return state_; }
  void emit(const std::string&, const platform::Json&) override {}
  // There is no main loop here, so the work runs at once on whichever thread asks, and the call
  // returns when it is done.
  void run_on_main_thread(std::function<void()> fn) override { fn(); }
  fs::path app_data_dir() const override { return {}; }
  void set_main_window_title(const std::string&) override {}

 private:
  platform::ManagedState state_;
};

constexpr int64_t kLargeRecords = 190'000;  // about 200 MB of 1 KiB sealed records

// One large workspace, made once, with automatic backups switched off so
// the gate's own background thread stays idle.
const fs::path& large_workspace() {
  // The static runs this builder on the first call only, so both large benchmarks share one
  // folder. The local store ends with the lambda, before a benchmark opens the same file.
  static fs::path root = [] {
    use_scratch_key();
    fs::path dir = scratch("large");
    auto store = store::open_workspace_store(dir / "workspace.sqlite3");
    (void)store::write_entity(*store, store::EntityKind::settings,
                              json{{"enabled", false}, {"id", "automatic-backups"}, {"intervalHours", 12}, {"keep", 6}});
    // 190,000 records of 900 characters are 171 MB of text; the ids, the other fields and the
    // storage around them bring the file to its size.
    const std::string text(900, 'x');
    (void)store->exec("BEGIN");
    for (int64_t i = 0; i < kLargeRecords; ++i) {
      (void)store::write_entity(*store, store::EntityKind::attachments,
                                json{{"id", "a" + std::to_string(i)}, {"kind", "bench"}, {"text", text}});
      // Commits after records 4,999, 9,999 and so on, which keeps a single transaction from
      // growing to the whole workspace. The last of the 38 falls on record 189,999, so the COMMIT
      // after the loop closes an empty transaction.
      if (i % 5000 == 4999) (void)store->exec("COMMIT; BEGIN");
    }
    (void)store->exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    return dir;
  }();
  return root;
}

void BM_StartupGateLargeWorkspace(benchmark::State& state) {
  const fs::path& root = large_workspace();
  // The main file alone gives the size because the builder ended with a truncating checkpoint,
  // which moved the records out of the write-ahead log.
  state.counters["MB"] = static_cast<double>(fs::file_size(root / "workspace.sqlite3")) / 1e6;
  for (auto _ : state) {
    auto app = std::make_unique<BenchApp>();
    bool recoverable = false;
    auto r = health::prepare_workspace_at_startup(root, *app, recoverable);
    if (!r) state.SkipWithError(r.error().message.c_str());
    state.PauseTiming();
    // The gate can return while the search index is still building. Waiting here, off the clock,
    // keeps that work from running into the next iteration and lets it end before the app is
    // destroyed.
    while (store::search_index_status() == store::SearchIndexStatus::building)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.reset();
    state.ResumeTiming();
  }
}
// Wall time is what counts, since waits for the disk and work on other threads do not show in this
// thread's CPU time. The fixed count keeps the library from repeating so long a run.
BENCHMARK(BM_StartupGateLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_AutomaticBackupLargeWorkspace(benchmark::State& state) {
  const fs::path& root = large_workspace();
  auto opened = store::open_workspace_store(root / "workspace.sqlite3");
  health::WorkspaceServices services = health::new_workspace_services(std::move(*opened), root);
  {
    // The guard is confined to this block so that the workspace is unlocked again before the
    // backup pass gets the same services.
    auto guard = store::lock_workspace(services.store);
    (void)store::write_entity(guard->store(), store::EntityKind::settings,
                              json{{"enabled", true}, {"id", "automatic-backups"}, {"intervalHours", 12}, {"keep", 1}});
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A backup from the iteration before would be only moments old against an interval of 12
    // hours, so each pass starts with none.
    fs::remove_all(root / "backups");
    state.ResumeTiming();
    auto pass = health::run_automatic_backup_pass(services, store::unix_now_secs());
    if (pass.failed) state.SkipWithError(pass.status.dump().c_str());
    state.counters["archiveMB"] = pass.status.value("bytes", 0.0) / 1e6;
  }
  // The workspace is shared, so its settings go back to what the builder wrote; left enabled, they
  // would give the start-up benchmark's background thread backups to make.
  auto guard = store::lock_workspace(services.store);
  (void)store::write_entity(guard->store(), store::EntityKind::settings,
                            json{{"enabled", false}, {"id", "automatic-backups"}, {"intervalHours", 12}, {"keep", 6}});
}
BENCHMARK(BM_AutomaticBackupLargeWorkspace)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

constexpr int kMessages = 100'000;

// Builds the message workspace on first use and keeps it for the rest of the process, so the
// reference stays valid for both the export and the import benchmark.
health::WorkspaceServices& message_workspace() {
  static health::WorkspaceServices* services = [] {
    use_scratch_key();
    fs::path dir = scratch("messages");
    auto store = store::open_workspace_store(dir / "workspace.sqlite3");
    (void)store->exec("BEGIN");
    std::string conversation;
    for (int i = 0; i < kMessages; ++i) {
      // Message 0 opens the first conversation, so there is one before anything is appended. A new
      // one follows every 100 messages, 1,000 in all, with even numbers from the user and odd ones
      // from the assistant.
      if (i % 100 == 0) conversation = *store::create_native_chat(*store, "lmstudio-local", "", "");
      (void)store::append_chat_message(*store, conversation, i % 2 ? "assistant" : "user",
                                       "message " + std::to_string(i) + " with some ordinary text in it", json::object());
      if (i % 5000 == 4999) (void)store->exec("COMMIT; BEGIN");
    }
    (void)store->exec("COMMIT");
    return new health::WorkspaceServices(health::new_workspace_services(std::move(*store), dir));
  }();
  return *services;
}

void BM_PortableExport100kMessages(benchmark::State& state) {
  auto& services = message_workspace();
  const fs::path out = scratch("export");
  for (auto _ : state) {
    state.PauseTiming();
    // Emptied off the clock, so that each export writes into a fresh folder.
    fs::remove_all(out);
    fs::create_directories(out);
    state.ResumeTiming();
    auto r = health::portable_backup_worker(services, "export", out.string(), "a long bench password", "bench");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_PortableExport100kMessages)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_PortableImport100kMessages(benchmark::State& state) {
  auto& services = message_workspace();
  const fs::path out = scratch("import-source");
  // One untimed export supplies the file for all iterations. It is imported into the same
  // workspace it came from, so this does not measure an import into an empty one.
  auto exported = health::portable_backup_worker(services, "export", out.string(), "a long bench password", "bench");
  if (!exported) {
    state.SkipWithError(exported.error().message.c_str());
    return;
  }
  const std::string file = (*exported)["path"];
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(services.root / "backups");
    state.ResumeTiming();
    auto r = health::portable_backup_worker(services, "import", file, "a long bench password", "bench");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_PortableImport100kMessages)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The password key of a portable backup beside the reference `argon2` tool
// with the same parameters, in one run; the tool's time includes its start.
void BM_PortablePasswordKey_VsArgon2Tool(benchmark::State& state) {
  const std::string password = "a long bench password", salt = "bench salt 16 by";
  platform::ProcessSpec tool;
  tool.program = "argon2";
  // Argon2id with 2 passes, 19,456 KiB (19 MiB) of memory, one lane and a 32-byte key, printed as
  // bare hex by -r. The salt is exactly 16 bytes; the password goes in on standard input without a
  // newline, which would otherwise count as part of it.
  tool.args = {salt, "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"};
  tool.stdin_data = password;
  double ours_ms = 0, tool_ms = 0;
  bool same = true;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto key = health::portable_password_key(password, salt);
    const auto t1 = std::chrono::steady_clock::now();
    auto reference = platform::run_process(tool);
    const auto t2 = std::chrono::steady_clock::now();
    if (!key || !reference || !reference->succeeded()) {
      state.SkipWithError("the key or the argon2 tool failed (is the argon2 package installed?)");
      return;
    }
    std::string hex;
    for (unsigned char c : *key) {
      // Two digits and the terminating null; a byte of 10 becomes "0a", so 32 bytes give 64
      // digits.
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    // Compared as a prefix because the tool ends its line with a newline. One mismatch keeps the
    // result false for the rest of the run.
    same = same && reference->standard_output.starts_with(hex);
    ours_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    tool_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["argon2_tool_ms"] = tool_ms / n;
  // Both totals cover the same iterations, so their quotient equals that of the averages; below 1
  // means our key was quicker.
  state.counters["ratio"] = ours_ms / tool_ms;
  state.counters["same_key"] = same ? 1 : 0;
}
BENCHMARK(BM_PortablePasswordKey_VsArgon2Tool)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

// The workspaces outlive single benchmarks, so the scratch root can go only after the last one has
// run.
int main(int argc, char** argv) { return velmar::bench::run_benchmarks_then_remove(argc, argv, scratch_root); }
