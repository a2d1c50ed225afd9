#include "health/startup.h"

#include <mutex>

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

std::mutex g_check_mutex;
std::optional<nlohmann::json> g_last_check;

void note_database_check() {
  std::lock_guard lock(g_check_mutex);
  g_last_check = nlohmann::json{{"status", "ok"}, {"at", store::unix_now_secs()}};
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

// The background work, in start-up order: the index rebuild first, then the
// run-record trim and the stale-file sweep (then, as they are built, the
// other workers), each with its own clone. None of them holds the workspace
// lock for more than one step; the sweep takes it not at all.
void start_background_work(const WorkspaceServices& services) {
  store::start_search_index_rebuild(services.store);
  store::spawn_run_trim_thread(services.store);
  store::spawn_workspace_sweep_thread(services.root, list_agent_ids(services));
}

}  // namespace

std::optional<nlohmann::json> last_database_check() {
  std::lock_guard lock(g_check_mutex);
  return g_last_check;
}

Result<void> prepare_workspace_at_startup(const std::filesystem::path& root, gtk::AppHandle& app, bool& recoverable) {
  auto preferences = store::open_preferences_db(root / store::kPreferencesFileName);
  if (!preferences) return std::unexpected(preferences.error());
  // A store registered earlier stays; the new connection is closed.
  app.state().manage(std::make_shared<store::PreferencesStore>(std::move(*preferences)));
  recoverable = true;

  auto workspace = store::open_workspace_store(root / store::kWorkspaceFileName);
  if (!workspace) return std::unexpected(workspace.error());
  note_database_check();

  auto services = std::make_shared<WorkspaceServices>(new_workspace_services(std::move(*workspace), root));
  start_background_work(*services);
  app.state().manage(services);
  return {};
}

}  // namespace velmar::health
