#include "import/import_jobs.h"

#include <algorithm>
#include <thread>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <sqlite3.h>

#include "base/text.h"
#include "base/threads.h"
#include "import/export_envelope.h"
#include "import/export_inspection.h"
#include "import/import_limits.h"
#include "import/staging_batch.h"
#include "import/wal_checkpoints.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/upkeep/backup_copies.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kManagerUnavailable = "Import manager unavailable";
constexpr std::string_view kNotRegistered = "Import is not ready; analyze it again";

bool is_import_provider(std::string_view p) {
  for (std::string_view known : {"openai", "anthropic", "gemini", "velmar", "codex", "claude-code"})
    if (p == known) return true;
  return false;
}

std::string expected_account_provider(std::string_view provider) {
  if (provider == "codex") return "openai";
  if (provider == "claude-code") return "anthropic";
  return std::string(provider);
}

Result<void> write_job(health::WorkspaceServices& services, const json& job) {
  VELMAR_TRY(locked, store::lock_workspace(services.store));
  return store::write_entity(locked->store(), store::EntityKind::import_jobs, job);
}

// While an import finishes, the store connection's commits leave their
// checkpoints to the finish, which takes them between batches with the lock
// let go: a checkpoint inside a commit flushes the disk twice with the
// workspace held. The commits only note the WAL's length; should it pass
// kCheckpointFramesLimit all the same, a commit checkpoints by itself again.
constexpr int kCheckpointFrames = 1'000;
constexpr int kCheckpointFramesLimit = 20'000;

// The WAL's length after the latest commit made on this thread.
thread_local int t_wal_frames = 0;

int note_wal_frames(void*, sqlite3* db, const char* schema, int frames) {
  t_wal_frames = frames;
  if (frames >= kCheckpointFramesLimit)
    (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

// Takes over the store connection's checkpoints for its life.
class WalWatch {
 public:
  explicit WalWatch(store::Connection& connection) : connection_(connection) {
    auto read = connection.prepare_uncached("PRAGMA wal_autocheckpoint");
    if (!read) return;
    if (auto row = read->step(); !row || !*row) return;
    previous_ = static_cast<int>(read->column_int64(0));
    t_wal_frames = 0;
    sqlite3_wal_hook(connection.raw(), &note_wal_frames, nullptr);
  }
  ~WalWatch() {
    if (previous_) sqlite3_wal_autocheckpoint(connection_.raw(), *previous_);
  }
  WalWatch(const WalWatch&) = delete;
  WalWatch& operator=(const WalWatch&) = delete;
  bool active() const { return previous_.has_value(); }
  // The WAL's length after this thread's latest commit on the connection.
  int frames() const { return t_wal_frames; }
  // Once the lock is lost the connection is not this one's to touch: the
  // hook, which keeps no state of its own, stays on it.
  void dismiss() { previous_.reset(); }

 private:
  store::Connection& connection_;
  std::optional<int> previous_;
};

// Lets the store connection's commits not wait for the disk while it is
// resumed (a WAL database only: elsewhere such a commit may damage the file).
class FlushLater {
 public:
  explicit FlushLater(store::Connection& connection) : connection_(connection) {
    auto mode = connection.prepare_uncached("PRAGMA journal_mode");
    if (!mode) return;
    if (auto row = mode->step(); !row || !*row || mode->column_text(0) != "wal") return;
    auto setting = connection.prepare_uncached("PRAGMA synchronous");
    if (!setting) return;
    if (auto row = setting->step(); !row || !*row) return;
    setting_ = setting->column_int64(0);
    resume();
  }
  ~FlushLater() { pause(); }
  FlushLater(const FlushLater&) = delete;
  FlushLater& operator=(const FlushLater&) = delete;
  // Before the lock is let go (or a commit that must wait).
  void pause() {
    if (relaxed_ && !connection_.exec("PRAGMA synchronous=" + std::to_string(*setting_))) setting_.reset();
    relaxed_ = false;
  }
  // Once the lock is held again.
  void resume() {
    if (setting_ && !relaxed_) relaxed_ = static_cast<bool>(connection_.exec("PRAGMA synchronous=NORMAL"));
  }

 private:
  store::Connection& connection_;
  std::optional<int64_t> setting_;
  bool relaxed_ = false;
};

// Flushes the database's WAL to disk; frames already copied out of it were
// flushed by the checkpoint that copied them.
bool flush_wal(const fs::path& database) {
  const int fd = ::open((database.string() + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  const bool flushed = ::fdatasync(fd) == 0;
  ::close(fd);
  return flushed;
}

void emit(const ImportEnvironment& env, const json& payload) {
  if (env.emit) env.emit(std::string(kImportProgressEvent), payload);
}

// The per-record step of a staging run. The reader only hands each record
// over; the batch's sealers convert it, and its writer hands the outcomes
// here in record order, so the counts, warnings and progress records are
// the writer's until the batch is stopped.
struct Staging {
  const ImportEnvironment& env;
  ImportJobs::Active& active;
  json& job;
  std::string provider;
  std::string account_id;
  std::string account_provider;
  uint64_t count = 0;
  uint64_t messages = 0;
  uint64_t skipped = 0;
  json warnings = json::array();
  // Records came as text: a step's message stops the envelope's read, whose
  // failure is the one reported.
  bool texts = false;
  StagingBatch batch{env.services->store, job["id"].get<std::string>()};
  std::string id = job["id"].get<std::string>();

  void start() {
    batch.set_records({[this](json record) { return normalize_export_conversation(provider, account_id, std::move(record)); },
                       [this](const RecordOutcome& outcome, StagingBatch::Also& also) { return account(outcome, also); }});
  }

  std::optional<std::string> operator()(json record) {
    if (active.cancel.load()) return "Cancelled";
    if (auto added = batch.add_record(std::move(record)); !added) return added.error().message;
    return std::nullopt;
  }

  std::optional<std::string> text(std::string& record, std::size_t max_depth) {
    texts = true;
    if (active.cancel.load()) return "Cancelled";
    if (auto added = batch.add_record(record, max_depth); !added) return added.error().message;
    return std::nullopt;
  }

  // The writer's, in record order.
  std::optional<std::string> account(const RecordOutcome& outcome, StagingBatch::Also& also) {
    const auto stop = [&](std::string_view message) { return std::string(texts ? kImportJsonFailed : message); };
    switch (outcome.kind) {
      case RecordOutcome::Kind::failed:
        return "Import failed";
      case RecordOutcome::Kind::unreadable:
        return std::string(kImportJsonFailed);
      case RecordOutcome::Kind::converted: {
        if (provider == "velmar" && outcome.provider != account_provider)
          return stop("The export holds a conversation of another provider");
        if (!outcome.has_id) return stop("Invalid conversation");
        messages += outcome.messages;
        if (warnings.size() < kMaxWarningLines) {
          const uint64_t n = count + skipped + 1;
          for (const std::string& w : outcome.warnings) warnings.push_back("Record " + std::to_string(n) + ": " + w);
        }
        ++count;
        break;
      }
      case RecordOutcome::Kind::skipped:
        ++skipped;
        if (warnings.size() < kMaxWarningLines)
          warnings.push_back("Record " + std::to_string(count + skipped) + " skipped: " + outcome.reason);
        break;
    }
    if ((count + skipped) % kProgressEvery == 0) {
      // The record goes with the batch holding this row, whose rows it
      // counts, and need not wait for the disk: at the next open an
      // analysing job is marked interrupted whatever its counts.
      copy_counts();
      // A copy: the record goes on changing here while the batch is written.
      also = [record = job](store::WorkspaceStore& ws) {
        return store::write_entity(ws, store::EntityKind::import_jobs, record);
      };
      emit(env, {{"id", id}, {"count", count}});
    }
    return std::nullopt;
  }

  void copy_counts() {
    job["count"] = count;
    job["messages"] = messages;
    job["skipped"] = skipped;
  }
};

}  // namespace

std::shared_ptr<ImportJobs::Active> ImportJobs::find(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = active_.find(id);
  return it == active_.end() ? nullptr : it->second;
}

void ImportJobs::forget(const ImportEnvironment& env, const std::string& id) {
  (void)env.tasks->remove_work(id);
  std::lock_guard lock(mutex_);
  active_.erase(id);
}

Result<std::string> ImportJobs::begin(const ImportEnvironment& env, const std::string& path,
                                      const std::string& provider, const std::string& account_id,
                                      const std::optional<std::vector<std::string>>& session_entries) {
  if (!is_import_provider(provider)) return fail("Choose a supported export provider");
  std::error_code ec;
  if (path.find('\0') != std::string::npos) return fail("The selected file no longer exists");
  const fs::path canonical = fs::canonical(fs::path(path), ec);
  if (ec) return fail("The selected file no longer exists");
  if (!fs::is_regular_file(canonical, ec) || ec) return fail("Select an export file");
  const std::string lower = ascii_lower(canonical.filename().string());
  for (std::string_view refused : {"auth.json", "config.json", "settings.json", "credentials.json", ".credentials.json"})
    if (lower == refused) return fail("Authentication and configuration files cannot be imported");
  std::string account_provider;
  {
    VELMAR_TRY(locked, store::lock_workspace(env.services->store));
    VELMAR_TRY(account, store::read_entity(locked->store(), store::EntityKind::accounts, account_id));
    if (!*account) return fail("Choose a source account");
    auto p = (*account)->find("provider");
    if (p != (*account)->end() && p->is_string()) account_provider = p->get<std::string>();
  }
  if (provider != "velmar" && account_provider != expected_account_provider(provider))
    return fail("The source account belongs to a different provider");
  const std::string id = store::new_uuid();
  json job = {{"id", id},
              {"accountId", account_id},
              {"provider", provider},
              {"filename", utf8_lossy(canonical.filename().native())},
              {"status", "analyzing"},
              {"count", 0},
              {"messages", 0},
              {"skipped", 0},
              {"warnings", json::array()},
              {"createdAt", store::unix_now_secs()}};
  auto active = std::make_shared<Active>();
  {
    auto held = env.tasks->lock();
    if (!held) return fail(std::string(kManagerUnavailable));
    if (!held->entries().empty()) return fail("Finish or cancel the current import first");
    held->entries()[id] = std::make_shared<prompts::RunStopFlag>();
    std::lock_guard lock(mutex_);
    active_[id] = active;
  }
  if (auto written = write_job(*env.services, job); !written) {
    forget(env, id);
    return std::unexpected(written.error());
  }
  auto work = [this, env, canonical, active, job, account_provider, session_entries]() mutable {
    stage(env, canonical, active, std::move(job), account_provider, session_entries);
  };
  if (env.spawn) {
    env.spawn(std::move(work));
  } else if (auto started = start_detached_thread("an import", std::move(work)); !started) {
    job["status"] = "failed";
    job["error"] = started.error().message;
    (void)write_job(*env.services, job);
    forget(env, id);
    return std::unexpected(started.error());
  }
  return id;
}

void ImportJobs::stage(ImportEnvironment env, fs::path path, std::shared_ptr<Active> active, json job,
                       std::string account_provider, std::optional<std::vector<std::string>> session_entries) {
  const std::string id = job["id"].get<std::string>();
  Staging staging{env, *active, job, job["provider"].get<std::string>(), job["accountId"].get<std::string>(),
                  std::move(account_provider)};
  staging.start();
  Result<void> read = [&]() -> Result<void> {
    try {
      auto texts = [&](std::string& record, std::size_t max_depth) { return staging.text(record, max_depth); };
      auto inspected = inspect_session_export(path, staging.provider, std::ref(staging),
                                              [&] { return active->cancel.load(); }, session_entries, texts);
      if (!inspected || active->cancel.load()) {
        // Every record read before the end is counted, as it was read.
        staging.batch.drain();
        return inspected;
      }
      return staging.batch.flush();
    } catch (...) {
      return fail("Import failed");
    }
  }();
  // Its rows stop reaching the store before they are discarded below.
  staging.batch.stop();
  // A record that ended the staging came before whatever the reader met
  // after handing it over.
  if (auto stopped = staging.batch.stopped()) read = fail(*stopped);
  staging.copy_counts();
  job["warnings"] = staging.warnings;
  std::string status = active->cancel.load() ? "cancelled" : read && staging.count > 0 ? "ready" : "failed";
  if (!read)
    job["error"] = read.error().message;
  else if (staging.count == 0)
    job["error"] = "No compatible conversations found; no data was imported";
  job["status"] = status;
  {
    auto locked = store::lock_workspace(env.services->store);
    if (locked) {
      if (status != "ready") (void)store::discard_staged_import(locked->store(), id);
      if (auto written = store::write_entity(locked->store(), store::EntityKind::import_jobs, job);
          !written && status == "ready") {
        // A ready job that is not on record could never be finished or
        // cancelled, and would block every import and run until restart.
        (void)store::discard_staged_import(locked->store(), id);
        status = "failed";
      }
    } else if (status == "ready") {
      status = "failed";
    }
  }
  if (status != "ready") forget(env, id);
  emit(env, {{"id", id}, {"status", status}});
}

Result<void> ImportJobs::cancel(const ImportEnvironment& env, const std::string& id) {
  {
    auto held = env.tasks->lock();
    if (!held) return fail(std::string(kManagerUnavailable));
    if (auto active = find(id)) active->cancel.store(true);
  }
  VELMAR_TRY(locked, store::lock_workspace(env.services->store));
  VELMAR_TRY(job, store::read_entity(locked->store(), store::EntityKind::import_jobs, id));
  if (!*job || (**job).value("status", "") != "ready") return {};
  if (auto dropped = store::discard_staged_import(locked->store(), id); !dropped) return dropped;
  (**job)["status"] = "cancelled";
  if (auto written = store::write_entity(locked->store(), store::EntityKind::import_jobs, **job); !written)
    return written;
  forget(env, id);
  return {};
}

Result<json> ImportJobs::finish(const ImportEnvironment& env, const std::string& id,
                                const std::optional<std::string>& project_id) {
  std::shared_ptr<Active> active;
  {
    auto held = env.tasks->lock();
    if (!held) return fail(std::string(kManagerUnavailable));
    active = find(id);
    if (!active || !held->entries().contains(id)) return fail(std::string(kNotRegistered));
  }
  VELMAR_TRY(locked, store::lock_workspace(env.services->store));
  store::WorkspaceStore& ws = locked->store();
  VELMAR_TRY(read, store::read_entity(ws, store::EntityKind::import_jobs, id));
  if (!*read) return fail("Unknown import");
  json job = **read;
  if (job.value("status", "") != "ready") return fail("Import is not ready for confirmation");
  // The copy and the commit work in batches and let the window's commands in
  // between; once the lock could not be taken back, nothing here touches the
  // store again (an interrupted commit is taken back at the next open).
  bool lock_lost = false;
  // The commit's pages leave the WAL through a checkpoint of a connection of
  // its own, run between two batches with the lock let go (see WalWatch).
  auto checkpoints = store::Connection::open(ws.path.string(), store::OpenMode::read_write);
  // Its one write changes nothing: it need not wait for the disk itself.
  // (Without it the commits checkpoint by themselves: the finish goes on.)
  if (checkpoints)
    if (auto relaxed = checkpoints->exec("PRAGMA synchronous=NORMAL"); !relaxed)
      checkpoints = std::unexpected(relaxed.error());
  std::optional<WalWatch> wal;
  if (checkpoints) wal.emplace(ws.connection);
  bool copying = true;
  // No commit of the finish waits for the disk, its commit point included:
  // the WAL is flushed once, with the lock let go, before the finish reports
  // success (a power cut before that takes the whole commit back at the next
  // open, as for a commit cut short). Other commands' commits between the
  // batches wait for the disk as always.
  FlushLater flush_later(ws.connection);
  const auto lose_lock = [&] {
    lock_lost = true;
    if (wal) wal->dismiss();
  };
  const store::BetweenBatches between = [&]() -> Result<void> {
    flush_later.pause();
    if (!checkpoints || !wal || !wal->active() || wal->frames() < kCheckpointFrames) {
      auto handed = locked->hand_over();
      if (!handed) {
        lose_lock();
        return handed;
      }
      flush_later.resume();
      return {};
    }
    locked->unlock();
    if (auto copied = checkpoint_wal(*checkpoints, !copying); !copied) checkpoints = std::unexpected(copied.error());
    store::hand_over_workspace(*env.services->store);
    auto again = store::lock_workspace(env.services->store);
    if (!again) {
      lose_lock();
      return std::unexpected(again.error());
    }
    locked.emplace(std::move(*again));
    if (!checkpoints) wal.reset();  // the commits checkpoint by themselves again
    flush_later.resume();
    return {};
  };
  VELMAR_TRY(backup, store::backup_workspace_snapshot(ws, std::nullopt, between));
  copying = false;
  job["status"] = "committing";
  job["backup"] = *backup;
  VELMAR_TRY_VOID(store::write_entity(ws, store::EntityKind::import_jobs, job));
  auto report = store::commit_import_job(ws, id, project_id.value_or(""), active->cancel, between);
  if (lock_lost) {
    forget(env, id);
    return report;
  }
  if (!report) {
    job["status"] = active->cancel.load() ? "cancelled" : "failed";
    job["error"] = report.error().message;
  }
  (void)store::discard_staged_import(ws, id, between);
  if (lock_lost) {
    forget(env, id);
    return report;
  }
  flush_later.pause();
  if (!report) {
    VELMAR_TRY_VOID(store::write_entity(ws, store::EntityKind::import_jobs, job));
    forget(env, id);
    return report;
  }
  forget(env, id);
  locked->unlock();
  if (flush_wal(ws.path)) return report;
  // The WAL could not be flushed beside: it is, with the lock.
  VELMAR_TRY(again, store::lock_workspace(env.services->store));
  auto flushed = again->store().connection.prepare_uncached("PRAGMA wal_checkpoint(FULL)");
  if (!flushed) return std::unexpected(flushed.error());
  VELMAR_TRY_VOID(flushed->step());
  return report;
}

}  // namespace velmar::imports
