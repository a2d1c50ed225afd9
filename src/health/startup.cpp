#include "health/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "health/automatic_backups.h"
#include "health/db_files.h"
#include "health/workspace_services.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/preferences.h"
#include "store/search_index.h"
#include "store/upkeep/run_trim.h"
#include "store/upkeep/stale_sweep.h"
#include "store/workspace_store.h"

namespace velmar::health {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kIntegrityRefused =
    "The workspace failed its startup integrity check; original data was not reset";

std::mutex g_check_mutex;
std::optional<nlohmann::json> g_last_check;

void note_database_check() {
  std::lock_guard lock(g_check_mutex);
  g_last_check = nlohmann::json{{"status", "ok"}, {"at", store::unix_now_secs()}};
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void move_back(const std::vector<std::pair<fs::path, fs::path>>& moved) {
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) ::rename(it->second.c_str(), it->first.c_str());
}

// Puts a prepared repair in place when its manifest still matches the live
// files and the copy checks out; the damaged files move to backups/damaged-*.
Result<void> install_prepared_repair(const fs::path& root) {
  const fs::path manifest_path = root / kRepairManifestName;
  const fs::path copy = root / kRepairedFileName;
  if (!is_regular(manifest_path) || !is_regular(copy)) return {};
  std::string bytes;
  {
    FILE* f = std::fopen(manifest_path.c_str(), "rb");
    if (!f) return fail("Cannot read the repair manifest");
    char buffer[4096];
    size_t n = 0;
    bool error = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    error = std::ferror(f) != 0;
    std::fclose(f);
    if (error) return fail("Cannot read the repair manifest");
  }
  const json manifest = json::parse(bytes, nullptr, false);
  if (manifest.is_discarded()) return fail("The repair manifest is outdated; prepare a new repair before restarting");
  VELMAR_TRY(digest, sha256_file(copy));
  const json* candidate = manifest.is_object() && manifest.contains("candidate") ? &manifest["candidate"] : nullptr;
  if (!candidate || !candidate->is_string() || candidate->get_ref<const std::string&>() != *digest)
    return fail("Database files changed after repair preparation; original files were kept");
  VELMAR_TRY(live, fingerprint_workspace_files(root));
  const json source = manifest.is_object() && manifest.contains("source") ? manifest["source"] : json(nullptr);
  if (source != *live) {
    const fs::path stale = root / ("workspace.repair-stale-" + store::new_uuid() + ".json");
    if (::rename(manifest_path.c_str(), stale.c_str()) != 0)
      return fail("Cannot set aside the stale repair manifest; original data was kept");
    return {};
  }
  {
    VELMAR_TRY(check, open_database_for_check(copy));
    auto rows = integrity_rows(*check, "PRAGMA integrity_check");
    if (!rows) return fail("Cannot verify the repaired database");
    if (rows->size() != 1 || (*rows)[0] != "ok")
      return fail("The repaired database failed verification; original files were kept");
  }
  if (repaired_copy_has_log(root))
    return fail("The repaired database is not a standalone snapshot; original files were kept");
  const fs::path damaged = root / kBackupsFolder /
                           ("damaged-" + std::to_string(store::unix_now_secs()) + "-" + store::new_uuid());
  std::error_code ec;
  fs::create_directories(damaged, ec);
  if (ec) return fail("Cannot keep the damaged database aside");
  std::vector<std::pair<fs::path, fs::path>> moved;
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string name = "workspace.sqlite3" + std::string(suffix);
    struct stat st {};
    if (::lstat((root / name).c_str(), &st) != 0) continue;
    if (::rename((root / name).c_str(), (damaged / name).c_str()) != 0) {
      move_back(moved);
      return fail("Cannot move the damaged database aside; installation stopped");
    }
    moved.emplace_back(root / name, damaged / name);
  }
  if (::rename(copy.c_str(), (root / "workspace.sqlite3").c_str()) != 0) {
    move_back(moved);
    return fail("Cannot put the repaired database in place; original files were restored where possible");
  }
  fs::remove(manifest_path, ec);
  return {};
}

// Whether the quick check runs: a missing database is simply created, but
// an empty or missing one is refused when backups or log files show that
// data existed, so a lost file is never silently replaced by a new workspace.
Result<bool> guard_empty_database(const fs::path& root) {
  struct stat st {};
  if (::stat((root / "workspace.sqlite3").c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("Cannot check database files");
    st.st_size = -1;
  } else if (st.st_size != 0) {
    return true;
  }
  const bool missing = st.st_size < 0;
  std::error_code ec;
  fs::directory_iterator it(root / kBackupsFolder, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return fail("Cannot inspect historical backups; original data was kept");
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail("Cannot inspect historical backups; original data was kept");
      if (is_backup_candidate_name(it->path().filename().string())) return fail(std::string(kIntegrityRefused));
    }
    if (ec) return fail("Cannot inspect historical backups; original data was kept");
  }
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    struct stat side {};
    const fs::path path = root / ("workspace.sqlite3" + std::string(suffix));
    if (::stat(path.c_str(), &side) != 0) {
      if (errno != ENOENT) return fail("Cannot verify database recovery files");
      continue;
    }
    if (side.st_size != 0) return fail(std::string(kIntegrityRefused));
  }
  return !missing;
}

Result<void> quick_check(const fs::path& root) {
  VELMAR_TRY(connection, open_database_for_check(root / "workspace.sqlite3"));
  auto statement = connection->prepare_uncached("PRAGMA quick_check(20)");
  if (!statement) return fail("Cannot check the database");
  std::vector<std::string> rows;
  if (!statement->for_each_row([&] { rows.push_back(statement->column_text(0)); }))
    return fail("The database check could not finish");
  if (rows.size() != 1 || rows[0] != "ok") return fail(std::string(kIntegrityRefused));
  return {};
}

// The agents' ids for the stale-file sweep; nothing when they cannot be
// listed (the sweep then keeps every browser profile).
std::optional<std::vector<std::string>> list_agent_ids(const WorkspaceServices& services) {
  auto guard = store::lock_workspace(services.store);
  if (!guard) return std::nullopt;
  auto agents = store::list_entities(guard->store(), store::EntityKind::agents);
  if (!agents) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& agent : *agents)
    if (agent.is_object() && agent.contains("id") && agent["id"].is_string()) ids.push_back(agent["id"].get<std::string>());
  return ids;
}

// The background work that exists in this build, in start-up order: the
// index rebuild first, then the run-record trim and the stale-file sweep,
// then the automatic backups; phone access, problem
// reports, schedules and account refresh join in their places as their
// subsystems land. None of them holds the workspace lock for more than one
// step; the sweep takes it only for one record read per old run folder.
void start_background_work(const WorkspaceServices& services) {
  store::start_search_index_rebuild(services.store);
  store::spawn_run_trim_thread(services.store);
  store::spawn_workspace_sweep_thread(services.root, list_agent_ids(services), services.store);
  start_automatic_backups(services);
}

}  // namespace

std::optional<nlohmann::json> last_database_check() {
  std::lock_guard lock(g_check_mutex);
  return g_last_check;
}

Result<void> prepare_workspace_at_startup(const std::filesystem::path& root, platform::AppHandle& app, bool& recoverable,
                                          const OpenedStoreWork& name_older_conversations) {
  VELMAR_TRY(preferences, store::open_preferences_db(root / store::kPreferencesFileName));
  // A store registered earlier stays; the new connection is closed.
  app.state().manage(std::make_shared<store::PreferencesStore>(std::move(*preferences)));
  recoverable = true;

  if (auto installed = install_prepared_repair(root); !installed) return installed;
  VELMAR_TRY(check, guard_empty_database(root));
  if (*check) {
    if (auto checked = quick_check(root); !checked) return checked;
  }

  VELMAR_TRY(workspace, store::open_workspace_store(root / store::kWorkspaceFileName));
  // Before the index rebuild and the background work share the store.
  if (name_older_conversations) name_older_conversations(*workspace);
  note_database_check();

  auto services = std::make_shared<WorkspaceServices>(new_workspace_services(std::move(*workspace), root));
  start_background_work(*services);
  app.state().manage(services);
  return {};
}

}  // namespace velmar::health
