#pragma once
// The one rule for desktop notices about runs: none while the user is looking
// at Velmar, none when run notices are switched off in the settings.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/workspace_lock.h"

namespace velmar::prompts {

using RunNotifier =
    std::function<void(const std::string& title, const std::string& body, const nlohmann::json& target)>;

// Shows the notice through `notify` unless `window_focused` says the main
// window has the focus (empty: not focused) or the settings record
// "run-notifications" has `enabled` false. A store that cannot be read
// leaves notices on.
void send_run_notification(const store::WorkspaceStoreHandle& store, const RunNotifier& notify,
                           const std::function<bool()>& window_focused, const std::string& title,
                           const std::string& body, const nlohmann::json& target);

}  // namespace velmar::prompts
