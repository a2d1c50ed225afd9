#include "app/commands/work_program_commands.h"

#include <optional>
#include <string>

#include "app/commands/skills_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "workfolders/environment_actions.h"
#include "workfolders/work_programs.h"

namespace velmar::app {
namespace {
using nlohmann::json;

// Whether approved programs can run confined here; with `program`, also the
// executable that name or path resolves to, so the window shows what is
// approved before it is stored.
Result<json> work_program_status(health::WorkspaceServices& services, const std::optional<std::string>& program) {
  json report = workfolders::work_program_status_report(services.root);
  if (!program) return report;
  VELMAR_TRY(resolved, workfolders::resolve_approved_program(*program));
  report["path"] = resolved->string();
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
