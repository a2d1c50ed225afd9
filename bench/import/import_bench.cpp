// Chat import of a large export: 10,000 conversations with 20 messages each,
// or 50,000 with 4 (200,000 messages either way), in one chat-service JSON
// file, through the three phases of a job: the file analysis, the staging
// run (read, normalise, stage) and the commit with its safety copy. Each
// phase is timed on its own, the staging beside one pass of the reader over
// the same file; the peak resident memory of the process is reported after
// each, so a reader that held the whole file would show here.
// The data key comes from a key file in a scratch folder, never the keyring.
#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "health/workspace_services.h"
#include "import/chat_files.h"
#include "import/export_envelope.h"
#include "import/import_analysis.h"
#include "import/import_jobs.h"
#include "import/local_work.h"
#include "import/session_lines.h"
#include "platform/keystore.h"
#include "store/store.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

fs::path scratch(const std::string& name) {
  auto dir = fs::path(VELMAR_BUILD_DIR) / "bench-tmp" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A new empty workspace in `folder` (what was there removed), its search
// index ready, with the account "acc" of provider "openai".
velmar::Result<std::shared_ptr<velmar::health::WorkspaceServices>> fresh_workspace(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto opened = velmar::store::open_workspace_store(folder / "workspace.sqlite3");
  if (!opened) return std::unexpected(opened.error());
  velmar::store::set_search_index_status(velmar::store::SearchIndexStatus::ready);
  auto services = std::make_shared<velmar::health::WorkspaceServices>(
      velmar::health::new_workspace_services(std::move(*opened), folder));
  auto locked = velmar::store::lock_workspace(services->store);
  if (!locked) return std::unexpected(locked.error());
  if (auto written = velmar::store::write_entity(locked->store(), "accounts", {{"id", "acc"}, {"provider", "openai"}});
      !written)
    return std::unexpected(written.error());
  return services;
}

// Written record by record, so the benchmark itself never holds the file.
// The plain way of storing imported messages: a fresh WAL file with a table
// of conversations, one of messages and an FTS5 index over their text, no
// sealing, no change log, no journal. Its transactions hold as many
// conversations as the commit's batches do here (some 300 messages, the
// commit's 5 ms of work) and like those need not wait for the disk; the last
// one waits, with the workspace's own setting.
constexpr int kPlainBatchConversations = 8;

class PlainStore {
 public:
  static velmar::Result<std::unique_ptr<PlainStore>> open(const fs::path& file, int64_t workspace_sync) {
    namespace store = velmar::store;
    fs::remove(file);
    fs::remove(file.string() + "-wal");
    fs::remove(file.string() + "-shm");
    VELMAR_TRY(db, store::Connection::open(file.string(), store::OpenMode::read_write_create));
    auto plain = std::unique_ptr<PlainStore>(new PlainStore(std::move(*db), workspace_sync));
    VELMAR_TRY_VOID(plain->db_.exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE conversations(id TEXT PRIMARY KEY, title TEXT NOT NULL, time TEXT);"
        "CREATE TABLE messages(id TEXT PRIMARY KEY, conversation TEXT NOT NULL REFERENCES conversations(id), "
        "role TEXT NOT NULL, text TEXT NOT NULL, time TEXT);"
        "CREATE VIRTUAL TABLE message_text USING fts5(text, tokenize='unicode61 remove_diacritics 2');"));
    return plain;
  }

  velmar::Result<void> add(const velmar::store::Conversation& c) {
    if (held_ == 0) VELMAR_TRY_VOID(db_.exec("BEGIN"));
    VELMAR_TRY(conversation_insert, db_.prepare("INSERT INTO conversations(id,title,time) VALUES(?1,?2,?3)"));
    VELMAR_TRY_VOID(conversation_insert->bind_text(1, c.id));
    VELMAR_TRY_VOID(conversation_insert->bind_text(2, c.title));
    VELMAR_TRY_VOID(conversation_insert->bind_text(3, time_text(c.timestamp)));
    VELMAR_TRY_VOID(conversation_insert->run());
    VELMAR_TRY(message_insert,
               db_.prepare("INSERT INTO messages(id,conversation,role,text,time) VALUES(?1,?2,?3,?4,?5)"));
    VELMAR_TRY(text_insert, db_.prepare("INSERT INTO message_text(rowid,text) VALUES(?1,?2)"));
    for (const velmar::store::Message& m : c.messages) {
      VELMAR_TRY_VOID(message_insert->bind_text(1, m.id));
      VELMAR_TRY_VOID(message_insert->bind_text(2, c.id));
      VELMAR_TRY_VOID(message_insert->bind_text(3, m.role));
      VELMAR_TRY_VOID(message_insert->bind_text(4, m.text));
      VELMAR_TRY_VOID(message_insert->bind_text(5, time_text(m.timestamp)));
      VELMAR_TRY_VOID(message_insert->run());
      message_insert->reset();
      VELMAR_TRY_VOID(text_insert->bind_int64(1, db_.last_insert_rowid()));
      VELMAR_TRY_VOID(text_insert->bind_text(2, m.text));
      VELMAR_TRY_VOID(text_insert->run());
      text_insert->reset();
    }
    if (++held_ == kPlainBatchConversations) {
      held_ = 0;
      VELMAR_TRY_VOID(db_.exec("COMMIT"));
    }
    return {};
  }

  // What is written waits for the disk once, as the workspace's last
  // transaction would, with its own setting.
  velmar::Result<void> finish() {
    if (held_ > 0) VELMAR_TRY_VOID(db_.exec("COMMIT"));
    held_ = 0;
    VELMAR_TRY_VOID(db_.exec("PRAGMA synchronous=" + std::to_string(workspace_sync_)));
    return db_.exec(
        "BEGIN; UPDATE conversations SET time=time WHERE rowid=(SELECT max(rowid) FROM conversations); COMMIT");
  }

 private:
  PlainStore(velmar::store::Connection db, int64_t workspace_sync) : db_(std::move(db)), workspace_sync_(workspace_sync) {}
  static std::string time_text(const json& t) { return t.is_string() ? t.get<std::string>() : t.dump(); }

  velmar::store::Connection db_;
  int64_t workspace_sync_;
  int held_ = 0;
};

// The workspace's own synchronous setting, which the plain store's last
// write takes.
velmar::Result<int64_t> workspace_synchronous(velmar::health::WorkspaceServices& services) {
  VELMAR_TRY(locked, velmar::store::lock_workspace(services.store));
  VELMAR_TRY(setting, locked->store().connection.prepare_uncached("PRAGMA synchronous"));
  VELMAR_TRY(row, setting->step());
  if (!*row) return velmar::fail("the workspace's synchronous setting cannot be read");
  return setting->column_int64(0);
}

void write_export(const fs::path& path, int conversations, int messages) {
  std::ofstream out(path, std::ios::binary);
  out << "[";
  for (int c = 0; c < conversations; ++c) {
    json mapping = json::object();
    std::string parent;
    for (int m = 0; m < messages; ++m) {
      const std::string key = "n" + std::to_string(m);
      mapping[key] = {{"parent", parent.empty() ? json(nullptr) : json(parent)},
                      {"message",
                       {{"author", {{"role", m % 2 ? "assistant" : "user"}}},
                        {"create_time", 1.7e9 + c * 100 + m},
                        {"content", {{"parts", {"Message " + key + " of conversation " + std::to_string(c) +
                                                " with a sentence or two of ordinary chat text in it."}}}}}}};
      parent = key;
    }
    json record = {{"id", "conv-" + std::to_string(c)},
                   {"title", "Conversation " + std::to_string(c)},
                   {"create_time", 1.7e9 + c * 100},
                   {"current_node", parent},
                   {"mapping", std::move(mapping)}};
    out << (c ? "," : "") << record.dump();
  }
  out << "]";
}

// A chat-service export of `conversations` × `messages`: staged, then
// finished (safety copy and commit). Beside it in the same run, two floors:
// one pass of the reader over the file (for the staging), and the same
// records read, made conversations and stored the plain way (for the whole
// import); and the longest a window command waited for the workspace.
void BM_ImportLargeExport(benchmark::State& state) {
  const int conversations = static_cast<int>(state.range(0)), messages = static_cast<int>(state.range(1));
  const fs::path dir = scratch("import");
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  const fs::path file = dir / "conversations.json";
  write_export(file, conversations, messages);
  for (auto _ : state) {
    auto fresh = fresh_workspace(dir / "ws");
    if (!fresh) {
      state.SkipWithError(fresh.error().message.c_str());
      return;
    }
    auto services = std::move(*fresh);
    std::mutex mutex;
    std::condition_variable done;
    std::string status;
    velmar::imports::ImportEnvironment env;
    env.services = services;
    env.tasks = std::make_shared<velmar::requests::TaskManager>();
    env.emit = [&](const std::string&, const json& payload) {
      if (!payload.contains("status")) return;
      std::lock_guard lock(mutex);
      status = payload["status"].get<std::string>();
      done.notify_all();
    };
    velmar::imports::ImportJobs jobs;
    using clock = std::chrono::steady_clock;

    // The floor: one pass of the reader over the file, every record parsed
    // and handed over, nothing done with it.
    {
      const auto started = clock::now();
      auto source = velmar::imports::FileSource::open(file, fs::file_size(file) + 1);
      uint64_t records = 0;
      auto read = source ? velmar::imports::read_import_json(*source, [&](json) -> std::optional<std::string> {
        ++records;
        return std::nullopt;
      })
                         : velmar::Result<void>(std::unexpected(source.error()));
      if (!read || records != static_cast<uint64_t>(conversations)) {
        state.SkipWithError("the reading pass failed");
        return;
      }
      state.counters["read_pass_ms"] = std::chrono::duration<double, std::milli>(clock::now() - started).count();
    }
    // The natural floor of the whole import: the same records read, made
    // conversations and stored the plain way.
    {
      auto sync_setting = workspace_synchronous(*services);
      if (!sync_setting) {
        state.SkipWithError(sync_setting.error().message.c_str());
        return;
      }
      fs::create_directories(dir / "plain");
      ::sync();
      const auto started = clock::now();
      auto plain = PlainStore::open(dir / "plain" / "messages.sqlite3", *sync_setting);
      auto source = velmar::imports::FileSource::open(file, fs::file_size(file) + 1);
      velmar::Result<void> stored = !plain    ? velmar::Result<void>(std::unexpected(plain.error()))
                                    : !source ? velmar::Result<void>(std::unexpected(source.error()))
                                              : velmar::Result<void>{};
      if (stored)
        stored = velmar::imports::read_import_json(*source, [&](json record) -> std::optional<std::string> {
          auto c = velmar::imports::normalize_export_conversation("openai", "acc", std::move(record));
          if (!c) return c.error().message;
          if (auto added = (*plain)->add(*c); !added) return added.error().message;
          return std::nullopt;
        });
      if (stored) stored = (*plain)->finish();
      if (!stored) {
        state.SkipWithError(("the plain store: " + stored.error().message).c_str());
        return;
      }
      state.counters["plain_store_ms"] = std::chrono::duration<double, std::milli>(clock::now() - started).count();
      ::sync();
    }
    auto t0 = clock::now();
    auto analysis = velmar::imports::analyse_import_files({file.string()});
    auto t1 = clock::now();
    state.counters["inspect_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();

    // The staging's hold of the workspace, seen as the finish's is below.
    std::atomic<bool> staging{true};
    double stage_wait_ms = 0;
    std::thread stage_probe([&] {
      while (staging.load()) {
        const auto asked = clock::now();
        {
          auto locked = velmar::store::lock_workspace(services->store);
          if (!locked) break;
          stage_wait_ms = std::max(stage_wait_ms, std::chrono::duration<double, std::milli>(clock::now() - asked).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto id = jobs.begin(env, file.string(), "openai", "acc", std::nullopt);
    if (!id) {
      staging.store(false);
      stage_probe.join();
      state.SkipWithError(id.error().message.c_str());
      return;
    }
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return !status.empty(); });
    }
    auto t2 = clock::now();
    staging.store(false);
    stage_probe.join();
    state.counters["stage_longest_hold_ms"] = stage_wait_ms;
    state.counters["stage_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    state.counters["stage_per_read_pass"] = state.counters["stage_ms"] / state.counters["read_pass_ms"];
    state.counters["stage_peak_rss_MiB"] = peak_rss_mib();
    if (status != "ready") {
      state.SkipWithError(("staging ended " + status).c_str());
      return;
    }
    // A window command's view of the finish: another thread takes the
    // workspace lock again and again while the safety copy and the commit
    // run, and the longest it waited is the longest the finish held it. The
    // job's record tells the two apart: it is "ready" until the copy is made.
    std::atomic<bool> finishing{true};
    double copy_wait_ms = 0, commit_wait_ms = 0;
    uint64_t probes = 0;
    std::thread probe([&] {
      while (finishing.load()) {
        const auto asked = clock::now();
        bool copying = false;
        {
          auto locked = velmar::store::lock_workspace(services->store);
          if (!locked) break;
          const double waited = std::chrono::duration<double, std::milli>(clock::now() - asked).count();
          auto job = velmar::store::read_entity(locked->store(), velmar::store::EntityKind::import_jobs, *id);
          copying = job && *job && (**job).value("status", "") == "ready";
          double& longest = copying ? copy_wait_ms : commit_wait_ms;
          longest = std::max(longest, waited);
        }
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    auto report = jobs.finish(env, *id, std::nullopt);
    auto t3 = clock::now();
    finishing.store(false);
    probe.join();
    state.counters["copy_longest_hold_ms"] = copy_wait_ms;
    state.counters["commit_longest_hold_ms"] = commit_wait_ms;
    state.counters["commit_lock_probes"] = static_cast<double>(probes);
    if (!report || (*report)["newMessages"] != conversations * messages) {
      state.SkipWithError(report ? report->dump().c_str() : report.error().message.c_str());
      return;
    }
    state.counters["commit_ms"] = std::chrono::duration<double, std::milli>(t3 - t2).count();
    state.counters["import_per_plain_store"] =
        (state.counters["stage_ms"] + state.counters["commit_ms"]) / state.counters["plain_store_ms"];
    state.counters["commit_peak_rss_MiB"] = peak_rss_mib();
    state.counters["export_MiB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
  }
}
BENCHMARK(BM_ImportLargeExport)
    ->Args({10'000, 20})
    ->Args({50'000, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The attached files of a ChatGPT export ZIP: `files` files of 8 KiB, four
// to a conversation, stored in the archive in an order unrelated to the
// conversations that name them. Beside it, the floor: one libarchive pass
// over the same archive reading every entry's header (as a listing does)
// and one reading every entry's data, timed in the same run.
void write_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_set_options(a, "zip:compression-level=1");
  archive_write_open_filename(a, path.c_str());
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_entry_set_mtime(e, 1'700'000'000, 0);
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// One pass over the archive; with `data`, every entry's bytes are read too.
double libarchive_pass_ms(const fs::path& path, bool data) {
  const auto t0 = std::chrono::steady_clock::now();
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  archive_read_open_filename(a, path.c_str(), 1 << 16);
  archive_entry* entry = nullptr;
  char buffer[1 << 16];
  while (archive_read_next_header(a, &entry) == ARCHIVE_OK)
    if (data)
      while (archive_read_data(a, buffer, sizeof buffer) > 0) {
      }
  archive_read_free(a);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Imports a JSON export under account "acc" through an import job, waited for.
velmar::Result<void> import_conversations(const std::shared_ptr<velmar::health::WorkspaceServices>& services,
                                          const fs::path& file) {
  std::mutex mutex;
  std::condition_variable done;
  std::string status;
  velmar::imports::ImportEnvironment env;
  env.services = services;
  env.tasks = std::make_shared<velmar::requests::TaskManager>();
  env.emit = [&](const std::string&, const json& payload) {
    if (!payload.contains("status")) return;
    std::lock_guard lock(mutex);
    status = payload["status"].get<std::string>();
    done.notify_all();
  };
  velmar::imports::ImportJobs jobs;
  auto id = jobs.begin(env, file.string(), "openai", "acc", std::nullopt);
  if (!id) return std::unexpected(id.error());
  {
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return !status.empty(); });
  }
  if (status != "ready") return velmar::fail("staging ended " + status);
  auto report = jobs.finish(env, *id, std::nullopt);
  if (!report) return std::unexpected(report.error());
  return {};
}

void BM_ChatFilesOfExport(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0)), per_chat = 4;
  const fs::path dir = scratch("chat-files-" + std::to_string(files));
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  json chats = json::array();
  std::vector<std::pair<std::string, std::string>> entries;
  std::mt19937 random(7);
  for (int c = 0; c < files / per_chat; ++c) {
    json mapping = json::object();
    for (int m = 0; m < per_chat; ++m) {
      const std::string node = "n" + std::to_string(m), file_id = "file-" + std::to_string(c * per_chat + m);
      mapping[node] = {{"parent", m ? json("n" + std::to_string(m - 1)) : json(nullptr)},
                       {"message",
                        {{"author", {{"role", "user"}}},
                         {"create_time", 1.7e9 + c * 100 + m},
                         {"metadata", {{"attachments", {{{"id", file_id}, {"name", "picture.png"}}}}}},
                         {"content", {{"parts", {"A picture of conversation " + std::to_string(c)}}}}}}};
      std::string bytes(8192, '\0');
      for (char& b : bytes) b = static_cast<char>(random() % 64);
      entries.push_back({file_id + "-picture.png", std::move(bytes)});
    }
    chats.push_back({{"id", "conv-" + std::to_string(c)},
                     {"title", "Conversation " + std::to_string(c)},
                     {"create_time", 1.7e9 + c * 100},
                     {"current_node", "n" + std::to_string(per_chat - 1)},
                     {"mapping", std::move(mapping)}});
  }
  std::shuffle(entries.begin(), entries.end(), random);
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(entries.size() / 2), {"conversations.json", chats.dump()});
  const fs::path zip = dir / "export.zip";
  write_zip(zip, entries);
  {
    std::ofstream out(dir / "conversations.json", std::ios::binary);
    out << chats.dump();
  }
  auto fresh = fresh_workspace(dir / "ws");
  if (!fresh) {
    state.SkipWithError(fresh.error().message.c_str());
    return;
  }
  auto services = std::move(*fresh);
  if (auto imported = import_conversations(services, dir / "conversations.json"); !imported) {
    state.SkipWithError(imported.error().message.c_str());
    return;
  }
  // Rounds of the floor and the import in turn, each figure the median of
  // its rounds, so that a burst of load on the machine moves both alike.
  constexpr int kRounds = 5;
  std::vector<double> list_ms, read_ms, import_ms;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      fs::remove_all(dir / "ws" / "attachments");
      // The import makes its files durable with flushes of the file system:
      // what the set-up and the round before wrote is flushed first, so that
      // it is not counted.
      ::sync();
      list_ms.push_back(libarchive_pass_ms(zip, false));
      read_ms.push_back(libarchive_pass_ms(zip, true));
      const auto t0 = std::chrono::steady_clock::now();
      auto report = velmar::imports::import_chatgpt_files(*services, zip.string());
      import_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!report || (*report)["stored"] != files) {
        state.SkipWithError(report ? report->dump().c_str() : report.error().message.c_str());
        return;
      }
    }
  }
  state.counters["import_ms"] = median(import_ms);
  state.counters["libarchive_list_ms"] = median(list_ms);
  state.counters["libarchive_read_ms"] = median(read_ms);
  state.counters["ratio_to_list"] = median(import_ms) / median(list_ms);
  state.counters["ratio_to_read"] = median(import_ms) / median(read_ms);
}
BENCHMARK(BM_ChatFilesOfExport)->Arg(500)->Arg(1'000)->Arg(2'000)->Arg(4'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scan behind "Import agent-program sessions" over a home folder with
// 5,000 session logs (4,000 of Codex in dated folders, 1,000 of Claude Code)
// in 50 working folders, each log some 40 lines long: only the first lines
// of each are read for the working folder.
void BM_ScanSessionHome(benchmark::State& state) {
  const fs::path home = scratch("session-home");
  const std::string filler =
      R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":"A line of ordinary answer text."}})";
  for (int i = 0; i < 5'000; ++i) {
    const std::string folder = "/home/u/work/project-" + std::to_string(i % 50);
    const bool codex = i < 4'000;
    const fs::path file = codex ? home / ".codex/sessions/2026" / std::to_string(1 + i % 12) /
                                      std::to_string(1 + i % 28) / ("rollout-" + std::to_string(i) + ".jsonl")
                                : home / ".claude/projects" / ("-work-" + std::to_string(i % 50)) /
                                      (std::to_string(i) + ".jsonl");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << (codex ? json{{"type", "session_meta"}, {"payload", {{"id", std::to_string(i)}, {"cwd", folder}}}}
                  : json{{"type", "user"}, {"cwd", folder}, {"message", {{"role", "user"}, {"content", "Hi"}}}})
                  .dump()
        << "\n";
    for (int line = 0; line < 40; ++line) out << filler << "\n";
  }
  for (auto _ : state) {
    auto groups = velmar::imports::scan_cli_session_stores(home);
    if (groups.size() != 50) {
      state.SkipWithError(("found " + std::to_string(groups.size()) + " groups").c_str());
      return;
    }
    benchmark::DoNotOptimize(groups);
  }
  state.counters["files"] = 5'000;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_ScanSessionHome)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// "Adopt" of one working folder whose Codex session logs (41 lines each,
// 2,000 of them at the middle size) become conversations of a project: read,
// staged and committed. Beside it, in the same run, two floors: the same logs
// read and turned into conversations with nothing stored, and the same again
// with every message stored the plain way in a fresh SQLite file (see
// plain_store_ms). The sizes show whether the adoption grows with its input.
constexpr int kSessionLines = 40;

velmar::Result<void> store_plainly(const fs::path& file, const std::vector<fs::path>& logs, int64_t workspace_sync) {
  VELMAR_TRY(plain, PlainStore::open(file, workspace_sync));
  for (const fs::path& log : logs) {
    VELMAR_TRY(record, velmar::imports::read_session_file(log, "codex", [] { return false; }));
    VELMAR_TRY(c, velmar::imports::normalize_export_conversation("codex", "acc", std::move(*record)));
    VELMAR_TRY_VOID((*plain)->add(*c));
  }
  return (*plain)->finish();
}

void BM_AdoptLocalWork(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  const fs::path dir = scratch("adopt-" + std::to_string(sessions));
  const fs::path home = dir / "home";
  ::setenv(std::string(velmar::platform::kDataKeyFileVariable).c_str(), (dir / "data.key").c_str(), 1);
  ::setenv("HALYX_LOCAL_WORK_HOME", home.c_str(), 1);
  velmar::store::reset_data_key_cache_for_tests();
  const std::string folder = "/home/u/work/adopted";
  std::vector<fs::path> logs;
  for (int i = 0; i < sessions; ++i) {
    const fs::path file = home / ".codex/sessions/2026/5" / std::to_string(1 + i % 28) /
                          ("rollout-" + std::to_string(i) + ".jsonl");
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << json{{"type", "session_meta"}, {"payload", {{"id", "s" + std::to_string(i)}, {"cwd", folder}}}}.dump()
        << "\n";
    for (int line = 0; line < kSessionLines; ++line)
      out << json{{"type", "response_item"},
                  {"payload",
                   {{"type", "message"},
                    {"role", line % 2 ? "assistant" : "user"},
                    {"content", {{{"type", "input_text"}, {"text", "Line " + std::to_string(line) + " of a session."}}}}}}}
                 .dump()
          << "\n";
    logs.push_back(file);
  }
  using clock = std::chrono::steady_clock;
  const auto ms_since = [](clock::time_point t) { return std::chrono::duration<double, std::milli>(clock::now() - t).count(); };
  double read_ms = 0, plain_ms = 0, adopt_ms = 0, longest_hold_ms = 0, messages = 0;
  int64_t workspace_sync = 2;
  for (auto _ : state) {
    const auto t0 = clock::now();
    for (const fs::path& log : logs) {
      auto record = velmar::imports::read_session_file(log, "codex", [] { return false; });
      auto conversation = record ? velmar::imports::normalize_export_conversation("codex", "acc", std::move(*record))
                                 : velmar::Result<velmar::store::Conversation>(std::unexpected(record.error()));
      benchmark::DoNotOptimize(conversation);
    }
    read_ms = ms_since(t0);
    auto services = fresh_workspace(dir / "ws");
    if (!services) {
      state.SkipWithError(services.error().message.c_str());
      return;
    }
    auto sync_setting = workspace_synchronous(**services);
    if (!sync_setting) {
      state.SkipWithError(sync_setting.error().message.c_str());
      return;
    }
    workspace_sync = *sync_setting;
    fs::create_directories(dir / "plain");
    ::sync();
    const auto t1 = clock::now();
    if (auto stored = store_plainly(dir / "plain" / "messages.sqlite3", logs, workspace_sync); !stored) {
      state.SkipWithError(("the plain store: " + stored.error().message).c_str());
      return;
    }
    plain_ms = ms_since(t1);
    ::sync();
    // The longest a window command waited for the workspace meanwhile.
    std::atomic<bool> adopting{true};
    std::thread probe([&] {
      while (adopting.load()) {
        const auto asked = clock::now();
        {
          auto locked = velmar::store::lock_workspace((*services)->store);
          if (!locked) break;
          longest_hold_ms = std::max(longest_hold_ms, ms_since(asked));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const auto t2 = clock::now();
    auto adopted = velmar::imports::adopt_local_work(**services, folder, "Adopted");
    adopt_ms = ms_since(t2);
    adopting.store(false);
    probe.join();
    if (!adopted || (*adopted)["newConversations"] != sessions) {
      state.SkipWithError(adopted ? adopted->dump().c_str() : adopted.error().message.c_str());
      return;
    }
    messages = (*adopted)["newMessages"].get<double>();
  }
  state.counters["adopt_ms"] = adopt_ms;
  state.counters["read_ms"] = read_ms;
  state.counters["plain_store_ms"] = plain_ms;
  state.counters["adopt_per_read"] = adopt_ms / read_ms;
  state.counters["adopt_per_plain_store"] = adopt_ms / plain_ms;
  state.counters["adopt_us_per_message"] = adopt_ms * 1000 / messages;
  state.counters["longest_hold_ms"] = longest_hold_ms;
  state.counters["messages"] = messages;
  state.counters["workspace_synchronous"] = static_cast<double>(workspace_sync);
}
BENCHMARK(BM_AdoptLocalWork)
    ->Arg(500)
    ->Arg(2'000)
    ->Arg(8'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
