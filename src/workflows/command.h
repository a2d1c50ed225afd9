#pragma once
// The window command `workflow_action`: save, start, stop, approve, delete,
// export and import. Record work runs under the workspace lock; the file
// dialogs run without it. Every successful change tells the window with
// halyx:task-progress {id, status "workflow-updated"}.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"
#include "workflows/files.h"

namespace velmar::workflows {

using Json = nlohmann::json;

inline constexpr std::string_view kWorkflowUpdated = "workflow-updated";

struct WorkflowDialogs {
  ChoosePath save;  // the save dialog, given the proposed file name
  ChoosePath open;  // the open dialog
};

Result<Json> workflow_action(schedules::ScheduleServices& services, const WorkflowDialogs& dialogs,
                             std::string_view action, const Json& payload);

// Installs the workflow side into the schedule services and the run engine:
// the dispatcher's workflow phase and the step completion after every task.
void install_workflows(const schedules::ScheduleHandle& services);

}  // namespace velmar::workflows
