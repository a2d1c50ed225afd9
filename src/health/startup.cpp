#include "health/startup.h"

#include <mutex>

#include "health/workspace_services.h"
#include "store/data_key.h"
#include "store/preferences.h"
#include "store/search_index.h"
#include "store/workspace_store.h"

namespace velmar::health {
namespace {

std::mutex g_check_mutex;
std::optional<nlohmann::json> g_last_check;

void note_database_check() {
  std::lock_guard lock(g_check_mutex);
  g_last_check = nlohmann::json{{"status", "ok"}, {"at", store::unix_now_secs()}};
}

// The background work that exists in this build, in start-up order: the
// index rebuild first, then (as they are built) the run-record trim, the
// stale-file sweep and the other workers, each with its own clone.
void start_background_work(const WorkspaceServices& services) {
  store::start_search_index_rebuild(services.store);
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
