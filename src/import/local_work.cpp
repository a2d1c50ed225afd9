#include "import/local_work.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>

#include "base/json_limits.h"
#include "base/utf8.h"
#include "import/export_envelope.h"
#include "import/import_limits.h"
#include "import/json_members.h"
#include "import/session_lines.h"
#include "import/staging_batch.h"
#include "import/wal_checkpoints.h"
#include "accounts/account_commands.h"
#include "store/entities.h"
#include "store/import_staging.h"
#include "store/upkeep/backup_copies.h"
#include "store/workspace_lock.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The WAL's length past which the adoption asks for a checkpoint. Each batch
// of its commit rewrites pages of the message indexes all over (the ids are
// hashes): a WAL of a few thousand frames copies a page that many batches
// wrote only once.
constexpr int kAdoptCheckpointFrames = 4'000;

std::string strip_trailing_separators(std::string text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  return text;
}

std::string normalise_folder(std::string text) {
  constexpr std::string_view kLongPrefix = "\\\\?\\";
  while (text.starts_with(kLongPrefix)) text.erase(0, kLongPrefix.size());
  return strip_trailing_separators(std::move(text));
}

// The working folder a session ran in, from its first lines.
std::optional<std::string> session_folder(const fs::path& path, bool codex) {
  auto source = FileSource::open(path, kMaxFolderBytes);
  if (!source) return std::nullopt;
  LineReader lines(*source);
  std::string line;
  for (std::size_t n = 0; n < kMaxFolderLines; ++n) {
    auto more = lines.next(line, kMaxFolderBytes);
    if (!more || !*more) return std::nullopt;
    json value = parse_outside_json(line, kMaxSessionLineDepth);
    if (value.is_discarded()) continue;
    const json& cwd = codex ? member(member(value, "payload"), "cwd") : member(value, "cwd");
    if (cwd.is_string() && !cwd.get_ref<const std::string&>().empty()) return normalise_folder(cwd.get<std::string>());
  }
  return std::nullopt;
}

std::uint64_t modified_seconds(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtime < 0) return 0;
  return static_cast<std::uint64_t>(info.st_mtime);
}

// A folder that is itself a link is no store: its files may lie anywhere.
bool plain_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

std::optional<fs::path> local_work_home() {
  if (const char* own = std::getenv("HALYX_LOCAL_WORK_HOME")) return fs::path(own);
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  return std::nullopt;
}

void collect_jsonl_files(const fs::path& folder, int depth, std::vector<fs::path>& found, Clock::time_point deadline) {
  std::error_code ec;
  fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec || found.size() >= kMaxScannedSessionFiles || Clock::now() > deadline) return;
    const fs::path path = it->path();
    const auto type = it->symlink_status(ec).type();
    if (ec) {
      ec.clear();
      continue;
    }
    if (type == fs::file_type::directory) {
      if (depth > 0) collect_jsonl_files(path, depth - 1, found, deadline);
      continue;
    }
    if (type != fs::file_type::regular) continue;
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) continue;
    if (ascii_lower(name.substr(dot + 1)) == "jsonl") found.push_back(path);
  }
}

std::vector<LocalWorkFolder> scan_cli_session_stores(const fs::path& home) {
  const auto deadline = Clock::now() + kMaxSessionScanTime;
  std::vector<fs::path> codex, claude;
  for (const char* store : {"sessions", "archived_sessions"})
    if (const fs::path folder = home / ".codex" / store; plain_folder(folder))
      collect_jsonl_files(folder, 6, codex, deadline);
  if (const fs::path folder = home / ".claude" / "projects"; plain_folder(folder))
    collect_jsonl_files(folder, 1, claude, deadline);

  std::map<std::string, LocalWorkFolder> groups;  // by lower-cased folder
  auto add = [&](const std::vector<fs::path>& files, bool is_codex) {
    for (const fs::path& file : files) {
      if (Clock::now() > deadline) return;
      auto folder = session_folder(file, is_codex);
      if (!folder) continue;
      auto [at, fresh] = groups.try_emplace(unicode_lower(*folder));
      if (fresh) at->second.folder = *folder;
      at->second.last = std::max(at->second.last, modified_seconds(file));
      (is_codex ? at->second.codex : at->second.claude).push_back(file);
    }
  };
  add(codex, true);
  add(claude, false);
  std::vector<LocalWorkFolder> ordered;
  ordered.reserve(groups.size());
  for (auto& [key, group] : groups) ordered.push_back(std::move(group));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const LocalWorkFolder& a, const LocalWorkFolder& b) { return a.last > b.last; });
  return ordered;
}

std::string folder_leaf_name(std::string_view folder) {
  std::string_view last;
  size_t start = 0;
  while (start <= folder.size()) {
    size_t end = folder.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = folder.size();
    if (end > start) last = folder.substr(start, end - start);
    start = end + 1;
  }
  return last.empty() ? std::string(folder) : std::string(last);
}

Result<std::optional<json>> find_project_by_folder(store::WorkspaceStore& store, std::string_view folder) {
  VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
  const std::string wanted = unicode_lower(folder);
  for (json& project : *projects) {
    const json& own = member(project, "folder");
    if (!own.is_string()) continue;
    if (unicode_lower(strip_trailing_separators(own.get<std::string>())) == wanted)
      return std::optional<json>(std::move(project));
  }
  return std::optional<json>();
}

Result<json> list_local_work(health::WorkspaceServices& services) {
  auto home = local_work_home();
  if (!home) return fail(std::string(kNoUserFolder));
  const auto groups = scan_cli_session_stores(*home);
  VELMAR_TRY(locked, store::lock_workspace(services.store));
  json listing = json::array();
  for (const LocalWorkFolder& group : groups) {
    VELMAR_TRY(project, find_project_by_folder(locked->store(), group.folder));
    std::error_code ec;
    const json& name = *project ? member(**project, "name") : json();
    listing.push_back({{"folder", group.folder},
                       {"name", folder_leaf_name(group.folder)},
                       {"exists", fs::is_directory(fs::path(group.folder), ec)},
                       {"codex", group.codex.size()},
                       {"claude", group.claude.size()},
                       {"last", group.last},
                       {"project", name.is_string() ? name : json(nullptr)}});
  }
  return listing;
}

Result<json> adopt_local_work(health::WorkspaceServices& services, std::string_view folder, std::string_view name) {
  auto home = local_work_home();
  if (!home) return fail(std::string(kNoUserFolder));
  const std::string wanted = unicode_lower(strip_trailing_separators(std::string(folder)));
  auto groups = scan_cli_session_stores(*home);
  auto group = std::find_if(groups.begin(), groups.end(),
                            [&](const LocalWorkFolder& g) { return unicode_lower(g.folder) == wanted; });
  if (group == groups.end()) return fail(std::string(kFolderGone));

  std::string project_id, codex_account, claude_account;
  bool created = false;
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    store::WorkspaceStore& store = locked->store();
    VELMAR_TRY_VOID(store::backup_workspace_snapshot(store));
    VELMAR_TRY(project, find_project_by_folder(store, group->folder));
    if (*project) {
      project_id = text_member(**project, "id").value_or("");
    } else {
      const std::string_view trimmed = trim_unicode(name);
      json record = {{"id", store::new_uuid()},
                     {"name", trimmed.empty() ? folder_leaf_name(group->folder) : std::string(trimmed)},
                     {"description", ""},
                     {"folder", group->folder},
                     {"instructions", ""}};
      VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::projects, record));
      project_id = record["id"].get<std::string>();
      created = true;
    }
    if (!group->codex.empty()) {
      VELMAR_TRY(account, accounts::ensure_import_account(store, "openai"));
      codex_account = *account;
    }
    if (!group->claude.empty()) {
      VELMAR_TRY(account, accounts::ensure_import_account(store, "anthropic"));
      claude_account = *account;
    }
  }

  const std::string job = "local-" + store::new_uuid();
  // Each log is read and converted on the staging's sealers, beside one
  // another: on this thread alone the reading took longer than all the rest
  // of the staging. A record is the log's place in `sessions`.
  struct Session {
    const fs::path* file;
    std::string_view provider;
    const std::string* account;
  };
  std::vector<Session> sessions;
  sessions.reserve(group->codex.size() + group->claude.size());
  for (const fs::path& file : group->codex) sessions.push_back({&file, "codex", &codex_account});
  for (const fs::path& file : group->claude) sessions.push_back({&file, "claude-code", &claude_account});
  // The writer's until the staging stops.
  std::uint64_t skipped = 0;
  // Staged rows go at the next open anyway; the commit below waits for the
  // disk for them.
  StagingBatch batch(services.store, job);
  // A session that cannot be read is skipped; a batch that cannot be written
  // ends the adoption (its rows go with the job's at the next open).
  batch.set_records({[&](json record) -> Result<store::Conversation> {
                       const Session& session = sessions.at(record.get<std::size_t>());
                       VELMAR_TRY(read, read_session_file(*session.file, session.provider, [] { return false; }));
                       return normalize_export_conversation(session.provider, *session.account, std::move(*read));
                     },
                     [&](const RecordOutcome& outcome, StagingBatch::Also&) -> std::optional<std::string> {
                       if (outcome.kind != RecordOutcome::Kind::converted || !outcome.has_id) ++skipped;
                       return std::nullopt;
                     }});
  for (std::size_t i = 0; i < sessions.size(); ++i) VELMAR_TRY_VOID(batch.add_record(json(i)));
  VELMAR_TRY_VOID(batch.flush());
  batch.stop();

  const std::atomic<bool> never{false};
  json counts;
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    // The commit's WAL checkpoints run beside it (WalCheckpointer),
    // asked for between its batches: one inside a batch's commit flushes the
    // disk twice while the window waits. The workspace connection's commits
    // meanwhile, the other commands' too, only note the WAL's length (past
    // kStagingCheckpointFramesLimit they checkpoint by themselves all the
    // same).
    std::unique_ptr<WalCheckpointer> checkpoints;
    std::unique_ptr<CommitFrames> frames;
    if (auto opened = store::Connection::open(locked->store().path.string(), store::OpenMode::read_write);
        opened && opened->exec("PRAGMA synchronous=NORMAL")) {  // its one write changes nothing
      checkpoints = std::make_unique<WalCheckpointer>(std::move(*opened));
      // Without a thread of its own a checkpoint would run inside the hold.
      if (checkpoints->beside())
        frames = std::make_unique<CommitFrames>(locked->store().connection, kStagingCheckpointFramesLimit);
      else
        checkpoints.reset();
    }
    // Once the lock is lost the connection is not this one's to touch: the
    // watch stays on it, its hook with it.
    const auto lose_lock = [&] { (void)frames.release(); };
    const store::BetweenBatches between = [&]() -> Result<void> {
      if (frames && checkpoints->copied()) {
        // What was written beside the checkpoint is copied, and the WAL
        // started over, with the workspace let go.
        locked->unlock();
        (void)checkpoints->catch_up();
        store::hand_over_workspace(*services.store);
        auto again = store::lock_workspace(services.store);
        if (!again) {
          lose_lock();
          return std::unexpected(again.error());
        }
        locked.emplace(std::move(*again));
      } else {
        if (frames && frames->frames().value_or(0) >= kAdoptCheckpointFrames) checkpoints->ask();
        if (auto handed = locked->hand_over(); !handed) {
          lose_lock();
          return handed;
        }
      }
      if (frames && checkpoints->failed()) frames.reset();  // the commits checkpoint by themselves again
      return {};
    };
    auto committed = store::commit_import_job(locked->store(), job, project_id, never, between);
    const int left = frames ? frames->frames().value_or(0) : 0;
    frames.reset();
    if (!committed) return std::unexpected(committed.error());
    counts = std::move(*committed);
    // What the commit left in the WAL is copied too, with the workspace let
    // go, rather than inside the next command's commit.
    if (checkpoints && left >= kStagingCheckpointFrames && locked) {
      locked->unlock();
      (void)checkpoints->catch_up(true);
    }
  }
  return json{{"projectId", project_id},
              {"created", created},
              {"skipped", skipped},
              {"newConversations", member(counts, "newConversations")},
              {"newMessages", member(counts, "newMessages")}};
}

}  // namespace velmar::imports
