/*
 * The focus check comes first, then the stored setting, and the notice goes out only if neither
 * forbids it.
 */
#include "prompts/run_notification.h"

#include "store/entities.h"

namespace velmar::prompts {

void send_run_notification(const store::WorkspaceStoreHandle& store, const RunNotifier& notify,
                           const std::function<bool()>& window_focused, const std::string& title,
                           const std::string& body, const nlohmann::json& target) {
  if (window_focused && window_focused()) return;
  // The guard's scope ends with this if, so it is gone before notify runs.
  if (auto guard = store::lock_workspace(store)) {
    auto setting = store::read_entity(guard->store(), store::EntityKind::settings, "run-notifications");
    if (setting && *setting && (*setting)->is_object()) {
      auto it = (*setting)->find("enabled");
      // Only a boolean false silences notices.
      if (it != (*setting)->end() && it->is_boolean() && !it->get<bool>()) return;
    }
  }
  if (notify) notify(title, body, target);
}

}  // namespace velmar::prompts
