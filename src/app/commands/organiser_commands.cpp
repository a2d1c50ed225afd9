#include "app/commands/organiser_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "organiser/ideas.h"
#include "organiser/journal.h"
#include "organiser/organiser_text.h"
#include "organiser/todos.h"
#include "schedules/records.h"
#include "store/entities.h"

namespace velmar::app {
namespace {

organiser::TodoNeighbours todo_neighbours() {
  organiser::TodoNeighbours n;
  n.list_agent_plans = [](store::WorkspaceStore& store) -> Result<Json> {
    auto settings = store::list_entities(store, store::EntityKind::settings);
    if (!settings) return std::unexpected(settings.error());
    Json plans = Json::array();
    for (const Json& r : *settings) {
      if (organiser::string_of(r, "kind") == "agent-plan") plans.push_back(r);
    }
    return plans;
  };
  n.is_schedule_record = [](const Json& r) { return schedules::is_schedule_record(r); };
  n.background_conversation_ids = [](store::WorkspaceStore&) -> Result<Json> {
    return std::unexpected(Error("Report chats of schedules are not available yet"));
  };
  return n;
}

Result<Json> todo_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  auto guard = store::lock_workspace(services.store);
  if (!guard) return std::unexpected(guard.error());
  return organiser::todo_action(guard->store(), action, payload, todo_neighbours());
}

Result<Json> journal_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  auto guard = store::lock_workspace(services.store);
  if (!guard) return std::unexpected(guard.error());
  return organiser::journal_action(guard->store(), action, payload);
}

Result<Json> ideas_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  return organiser::ideas_action(*services.store, action, payload, organiser::default_shared_ideas_transport());
}

}  // namespace

void register_organiser_commands(Dispatcher& d) {
  d.bind("todo_action", &todo_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("journal_action", &journal_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("ideas_action", &ideas_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

}  // namespace velmar::app
