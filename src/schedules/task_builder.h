#pragma once
// A due schedule's prepared agent task, built inside the runner's
// transaction, and whether it may start without asking the user.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"
#include "schedules/watch_check.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

using Json = nlohmann::json;

struct ScheduledTaskRequest {
  std::string account_id;
  std::string conversation_id;
  std::string message;
  Json agent;
  Json schedule;
  std::optional<std::vector<FetchedPage>> pages;
  uint64_t now = 0;
};

inline constexpr std::string_view kAgentGone = "The schedule's agent no longer exists";
inline constexpr std::string_view kAssignmentChanged =
    "The schedule's agent assignment changed while preparing; try again";

Result<Json> build_scheduled_task(const requests::RequestServices& services, store::WorkspaceStore& store,
                                  const ScheduledTaskRequest& request);
std::string choose_schedule_model(const Json& schedule, const Json& agent, const Json& account);
bool scheduled_run_preapproved(const Json& schedule, const Json& agent);

}  // namespace velmar::schedules
