#include "app/commands/work_program_commands.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/skills_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "requests/prepare_request.h"
#include "workfolders/environment_actions.h"
#include "workfolders/work_programs.h"

namespace velmar::app {
namespace {
using nlohmann::json;

// Whether approved programs can run confined here; with `program`, also the
// name the agent stores and the executable a run starts for that name, so
// the window approves exactly what runs. Runs look a name up on the system
// path, so a file chosen elsewhere is refused rather than silently swapped.
Result<json> work_program_status(health::WorkspaceServices& services, const std::optional<std::string>& program) {
  json report = workfolders::work_program_status_report(services.root);
  if (!program) return report;
  VELMAR_TRY(chosen, workfolders::resolve_approved_program(*program));
  // The name the agent calls it by: what was typed, or the chosen file's own name.
  const std::string typed = std::filesystem::path(*program).filename().string();
  VELMAR_TRY(names, requests::parse_allowed_programs(json::array({typed})));
  const std::string& name = names->front();
  VELMAR_TRY(runs, workfolders::resolve_approved_program(name));
  if (*runs != *chosen) return fail("Runs start " + name + " from " + runs->string() + ", not from the file chosen here");
  report["name"] = name;
  report["path"] = runs->string();
  return report;
}

}  // namespace

void register_work_program_commands(Dispatcher& d) {
  d.bind(
      "environment_action",
      [](health::WorkspaceServices& services, const std::string& action, const json& payload) {
        return workfolders::run_environment_action(services.store, action, payload, skill_environment_operation);
      },
      Services{}, Arg<std::string>{"action"}, Arg<json>{"payload"});
  d.bind("work_program_status", &work_program_status, Services{}, Arg<std::optional<std::string>>{"program"});
}

}  // namespace velmar::app
