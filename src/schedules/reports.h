#pragma once
// Scheduled runs report in conversations of their own. Background
// conversations are the ones schedules created or report into and in which
// the user never ran an ordinary task; lists of an agent's own chats leave
// them out. When a scheduled run ends, a short pointer to its report goes
// into the agent's first own chat.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

// The caller holds the workspace lock for these three.
Result<std::set<std::string>> collect_background_conversation_ids(store::WorkspaceStore& store);
Result<std::optional<std::string>> list_agent_native_chats(store::WorkspaceStore& store, std::string_view agent_id);
Result<void> post_schedule_report_link(store::WorkspaceStore& store, const Json& task, const Json& schedule);

// The hook after a finished task: a scheduled run posts its report pointer.
void post_report_after_run(ScheduleServices& services, const Json& task);

}  // namespace velmar::schedules
