#pragma once
// Velmar's own words in a run's conversation (conversation notes: assistant
// messages marked velmarNote) and desktop notices about runs with the place
// the window opens when the notice is clicked.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "requests/services.h"
#include "store/workspace_store.h"

namespace velmar::agents {

using Json = nlohmann::json;

// Title, body and click target of a desktop notice.
using Notifier = std::function<void(const std::string& title, const std::string& body, const Json& target)>;

struct AgentServices {
  requests::ServicesHandle requests;
  Notifier notify;  // empty: notices dropped
};

// For callers holding the workspace lock; a failed append is disregarded.
void write_conversation_note(store::WorkspaceStore& store, const Json& task, const std::string& text);
// Takes the lock itself; nothing happens when it cannot be taken.
void add_conversation_note(const AgentServices& services, const Json& task, const std::string& text);
// A notice unless the window has the focus or run notices are switched off.
void send_run_notification(const AgentServices& services, const std::string& title, const std::string& body,
                           const Json& target);

}  // namespace velmar::agents
