#include "app/commands/run_commands.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "followups/summaries.h"
#include "requests/commands.h"
#include "requests/run_results.h"

namespace velmar::app {
namespace {

using Texts = std::vector<std::string>;

// Checks one argument with the dispatcher's strict decoding, so these
// commands refuse malformed arguments with the same texts as every other.
template <typename T>
Result<void> check(const CommandContext& call, std::string_view key) {
  VELMAR_TRY(value, call.arg<T>(key));
  return {};
}

// create_run's parameters in their order; the request side decodes them again.
Result<void> check_create_run_args(const CommandContext& call) {
  for (auto key : {"conversationId", "accountId", "agentId", "model", "prompt"})
    if (auto r = check<std::string>(call, key); !r) return r;
  if (auto r = check<bool>(call, "includeContext"); !r) return r;
  if (auto r = check<std::optional<std::string>>(call, "branch"); !r) return r;
  if (auto r = check<std::optional<Texts>>(call, "dependsOn"); !r) return r;
  if (auto r = check<std::optional<std::string>>(call, "routeRole"); !r) return r;
  if (auto r = check<std::optional<bool>>(call, "includeHistory"); !r) return r;
  if (auto r = check<std::optional<Texts>>(call, "attachments"); !r) return r;
  if (auto r = check<std::optional<std::string>>(call, "effort"); !r) return r;
  if (auto r = check<std::optional<bool>>(call, "quick"); !r) return r;
  if (auto r = check<std::optional<Texts>>(call, "plugins"); !r) return r;
  if (auto r = check<std::optional<bool>>(call, "forTask"); !r) return r;
  if (auto r = check<std::optional<bool>>(call, "continued"); !r) return r;
  if (auto r = check<std::optional<std::string>>(call, "language"); !r) return r;
  if (auto r = check<std::optional<std::string>>(call, "continueFrom"); !r) return r;
  return {};
}

}  // namespace

Result<requests::ServicesHandle> Requests::decode(CommandContext& call) const {
  auto services = call.app().state().try_get<requests::RequestServices>();
  if (!services) return fail(state_not_managed_error(call.command(), "services"));
  return services;
}

void register_run_commands(Dispatcher& d) {
  d.set_body("create_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY_VOID(check_create_run_args(call));
    return requests::create_run_command(*services, call.args());
  });
  d.set_body("decide_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY_VOID(check<std::string>(call, "id"));
    VELMAR_TRY_VOID(check<bool>(call, "approve"));
    return requests::decide_run_command(*services, call.args());
  });
  d.set_body("cancel_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY_VOID(check<std::string>(call, "id"));
    return requests::cancel_run_command(*services, call.args());
  });
  d.set_body("generated_image", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY(id, call.arg<std::string>("id"));
    VELMAR_TRY(index, call.arg<std::uint64_t>("index"));
    VELMAR_TRY(image, requests::generated_image(**services, *id, *index));
    return Json(std::move(*image));
  });
  d.set_body("merge_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY(id, call.arg<std::string>("id"));
    VELMAR_TRY(apply, call.arg<bool>("apply"));
    return requests::merge_run(**services, *id, *apply);
  });
  // The command already runs on the runtime's pool, where blocking git work may wait.
  d.set_body("revert_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY(id, call.arg<std::string>("id"));
    VELMAR_TRY(undo, call.arg<std::optional<bool>>("undo"));
    try {
      return requests::revert_run_folder_blocking(**services, *id, undo->value_or(false));
    } catch (...) {
      return fail("Folder restore failed; the safety restore point was kept");
    }
  });
  d.set_body("context_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY(conversation, call.arg<std::string>("conversation"));
    VELMAR_TRY(action, call.arg<std::string>("action"));
    return followups::context_action(*services, *conversation, *action, static_cast<uint64_t>(std::time(nullptr)));
  });
}

}  // namespace velmar::app
