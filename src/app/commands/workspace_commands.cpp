#include "app/commands/workspace_commands.h"

#include <atomic>

#include "app/window/application_config.h"
#include "base/stop_switches.h"
#include "health/db_health.h"
#include "health/portable_backup.h"
#include "workspace/workspace_call.h"
#include "requests/services.h"

namespace velmar::app {
namespace {

// The one portable backup at a time, as the window asks about it.
WatchedJob& portable_job() {
  static WatchedJob job;
  return job;
}

// What the one running is doing, beside its counts.
std::atomic<health::PortableStage>& portable_stage() {
  static std::atomic<health::PortableStage> stage{health::PortableStage::records};
  return stage;
}

std::string_view stage_name(health::PortableStage stage) {
  switch (stage) {
    case health::PortableStage::unpacking:
      return "unpacking";
    case health::PortableStage::compressing:
      return "compressing";
    case health::PortableStage::copying:
      return "copying";
    case health::PortableStage::compacting:
      return "compacting";
    case health::PortableStage::checking:
      return "checking";
    case health::PortableStage::records:
      break;
  }
  return "records";
}

// Besides "export" and "import": "progress" -> {active, done, total, stage:
// "unpacking" or "compressing" (bytes), "records" (values), "copying"
// (pages), "compacting" or "checking" (total 0: of no known size)} of the
// one running, "cancel" -> {cancelled}, both at once.
Result<Json> portable_backup(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  if (action == "progress") {
    const WatchedJob::Snapshot now = portable_job().snapshot();
    return Json{{"active", now.active}, {"done", now.done}, {"total", now.total},
                {"stage", stage_name(portable_stage().load())}};
  }
  if (action == "cancel") return Json{{"cancelled", portable_job().stop()}};
  const auto text = [&](const char* key) {
    return payload.is_object() && payload.contains(key) && payload[key].is_string() ? payload[key].get<std::string>()
                                                                                   : std::string();
  };
  try {
    const WatchedJob::Run watched(portable_job());
    portable_stage().store(health::PortableStage::records);
    return health::portable_backup_worker(services, action, text("path"), text("password"), window::kVersion,
                                          [&](uint64_t done, uint64_t total, health::PortableStage stage) {
                                            portable_stage().store(stage);
                                            return watched.report(done, total);
                                          });
  } catch (...) {
    return fail("The backup failed");
  }
}

}  // namespace

void register_workspace_commands(Dispatcher& d) {
  d.set_body("workspace_call", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(payload, call.arg<Json>("payload"));
    auto requests = call.app().state().try_get<requests::RequestServices>();
    return imports::workspace_call(services->get(), *action, *payload, window::kVersion,
                                   requests ? requests->tasks.get() : nullptr);
  });
  // Recovery works from the start-up status, also when the gate refused.
  d.set_body("db_health", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(status, call.startup_status());
    VELMAR_TRY(action, call.arg<std::string>("action"));
    const bool running = call.app().state().try_get<health::WorkspaceServices>() != nullptr;
    return health::db_health(*action, status->get().root, running, [] { health::restart_app(); });
  });
  d.bind("portable_backup", &portable_backup, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

}  // namespace velmar::app
