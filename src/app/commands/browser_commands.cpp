/*
 * Binds the three browser commands. The pane command goes through one registry shared by the whole
 * process, which is built on first use and wired to the window's child views: new tabs and
 * finished downloads come back through the handlers set there. The other two commands never touch
 * that registry; they run on the workspace root or on the locked store.
 */
#include "app/commands/browser_commands.h"

#include <memory>
#include <mutex>

#include "app/dispatcher/dispatcher.h"
#include "base/threads.h"
#include "browser/agent_chrome.h"
#include "browser/downloads.h"
#include "browser/pane.h"
#include "platform/child_views.h"
#include "store/workspace_lock.h"

namespace velmar::app {
namespace {
using nlohmann::json;

// The one pane registry of the window, made on first use with the window's
// child views and its event emitter.
Result<std::shared_ptr<browser::BrowserPanes>> window_panes(gtk::AppHandle& app) {
  // Held for the whole set-up, so two first calls at once cannot build two registries. A failed
  // attempt leaves panes empty, and the next call tries again.
  static std::mutex mutex;
  static std::shared_ptr<browser::BrowserPanes> panes;
  std::lock_guard lock(mutex);
  if (panes) return panes;
  auto views = app.state().try_get<platform::ChildViews>();
  if (!views) return fail("Main window not found");
  gtk::AppHandle* handle = &app;
  panes = std::make_shared<browser::BrowserPanes>(
      views, [handle](const std::string& event, const json& payload) { handle->emit(event, payload); });
  // The registry is given the views, and the views are given the handlers. A strong pointer in a
  // handler could close that ring and keep them all alive.
  std::weak_ptr<browser::BrowserPanes> weak = panes;
  platform::ChildViewHandlers handlers;
  handlers.new_window = [weak](const std::string& agent_id, const std::string& url) {
    // Opened off the window thread; the result (the tab limit too) is dropped.
    (void)start_detached_thread("opening a browser tab", [weak, agent_id, url] {
      if (auto owner = weak.lock()) (void)owner->open_tab(agent_id, url);
    });
  };
  handlers.download_destination = [](const std::string&, const std::string& proposed) {
    return browser::decide_download_destination(proposed);
  };
  // The path is optional; without one the event carries a null path beside the success flag.
  handlers.download_finished = [handle](const std::string& agent_id, const std::optional<std::filesystem::path>& path,
                                        bool success) {
    handle->emit("halyx:browser-download",
                 {{"agentId", agent_id}, {"path", path ? json(path->string()) : json(nullptr)}, {"success", success}});
  };
  views->set_handlers(std::move(handlers));
  return panes;
}

Result<json> browser_pane(health::WorkspaceServices& services, gtk::AppHandle& app, const std::string& action,
                          const json& payload) {
  VELMAR_TRY(panes, window_panes(app));
  if (action == "show") {
    // The download handler reads the folder remembered here, never the store.
    if (auto guard = store::lock_workspace(services.store)) (void)browser::browser_downloads_folder(guard->store());
  }
  return (*panes)->action(services.root, action, payload);
}

}  // namespace

void register_browser_commands(Dispatcher& d) {
  d.bind("browser_pane", &browser_pane, Services{}, App{}, Arg<std::string>{"action"}, Arg<json>{"payload"});
  d.bind(
      "browser_action",
      [](health::WorkspaceServices& services, const std::string& action, const json& payload) {
        return browser::run_browser_action(services.root, action, payload);
      },
      Services{}, Arg<std::string>{"action"}, Arg<json>{"payload"});
  d.bind(
      "browser_downloads",
      [](health::WorkspaceServices& services, const std::string& action, const json& payload) -> Result<json> {
        // The lock's own error is replaced by a fixed message, and the guard covers the whole
        // downloads action.
        auto guard = store::lock_workspace(services.store);
        if (!guard) return fail("Workspace unavailable");
        return browser::run_browser_downloads(guard->store(), action, payload);
      },
      Services{}, Arg<std::string>{"action"}, Arg<json>{"payload"});
}

}  // namespace velmar::app
