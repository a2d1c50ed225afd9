/*
 * Exposes the life of an agent run to the window: creating, deciding, cancelling, merging and
 * reverting it, fetching its images and acting on a conversation's context. The bodies first fetch
 * the registered request services, then decode or check their arguments, and then delegate.
 * Creation decodes into a typed structure, while deciding and cancelling check the fields and
 * forward the raw JSON. A call made while no request services are registered therefore fails with
 * the state error even if its arguments are malformed too.
 */
#include "app/commands/run_commands.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "followups/summaries.h"
#include "requests/commands.h"
#include "requests/run_intake.h"
#include "requests/run_results.h"

namespace velmar::app {
namespace {

using Texts = std::vector<std::string>;

// Checks one argument with the dispatcher's strict decoding, so these
// commands refuse malformed arguments with the same texts as every other.
template <typename T>
Result<void> check(const CommandContext& call, std::string_view key) {
  // The decoded value is dropped on purpose; the call matters for the error it returns when the
  // key is missing or has the wrong type.
  VELMAR_TRY(value, call.arg<T>(key));
  return {};
}

// create_run's arguments decoded once, with the dispatcher's strict texts.
Result<requests::CreateRunArgs> decode_create_run(const CommandContext& call) {
  // Decoding stops at the first bad argument, so the order of these lines decides which error the
  // window sees when several are wrong. The fields are filled after the last decode has succeeded.
  requests::CreateRunArgs out;
  VELMAR_TRY(conversation, call.arg<std::string>("conversationId"));
  VELMAR_TRY(account, call.arg<std::string>("accountId"));
  VELMAR_TRY(agent, call.arg<std::string>("agentId"));
  VELMAR_TRY(model, call.arg<std::string>("model"));
  VELMAR_TRY(prompt, call.arg<std::string>("prompt"));
  VELMAR_TRY(include_context, call.arg<bool>("includeContext"));
  VELMAR_TRY(branch, call.arg<std::optional<std::string>>("branch"));
  VELMAR_TRY(depends_on, call.arg<std::optional<Texts>>("dependsOn"));
  VELMAR_TRY(route_role, call.arg<std::optional<std::string>>("routeRole"));
  VELMAR_TRY(include_history, call.arg<std::optional<bool>>("includeHistory"));
  VELMAR_TRY(attachments, call.arg<std::optional<Texts>>("attachments"));
  VELMAR_TRY(effort, call.arg<std::optional<std::string>>("effort"));
  VELMAR_TRY(quick, call.arg<std::optional<bool>>("quick"));
  VELMAR_TRY(plugins, call.arg<std::optional<Texts>>("plugins"));
  VELMAR_TRY(for_task, call.arg<std::optional<bool>>("forTask"));
  VELMAR_TRY(continued, call.arg<std::optional<bool>>("continued"));
  VELMAR_TRY(language, call.arg<std::optional<std::string>>("language"));
  VELMAR_TRY(continue_from, call.arg<std::optional<std::string>>("continueFrom"));
  out.conversation_id = std::move(*conversation);
  out.account_id = std::move(*account);
  out.agent_id = std::move(*agent);
  out.model = std::move(*model);
  out.prompt = std::move(*prompt);
  out.include_context = *include_context;
  out.branch = std::move(*branch);
  out.depends_on = std::move(*depends_on);
  out.route_role = std::move(*route_role);
  // An absent flag becomes false and absent attachments become an empty list. Fields such as
  // branch, dependsOn and plugins stay optional instead, so the request code can still tell "not
  // given" from an empty value.
  out.include_history = include_history->value_or(false);
  out.attachments = attachments->value_or(Texts{});
  out.effort = std::move(*effort);
  out.quick = quick->value_or(false);
  out.plugins = std::move(*plugins);
  out.for_task = for_task->value_or(false);
  out.continued = continued->value_or(false);
  out.language = std::move(*language);
  out.continue_from = std::move(*continue_from);
  return out;
}

}  // namespace

// Takes the command's own name from the call, so the state error names the command that was
// invoked.
Result<requests::ServicesHandle> Requests::decode(CommandContext& call) const {
  auto services = call.app().state().try_get<requests::RequestServices>();
  if (!services) return fail(state_not_managed_error(call.command(), "services"));
  return services;
}

void register_run_commands(Dispatcher& d) {
  d.set_body("create_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY(args, decode_create_run(call));
    return requests::create_run_request(*services, *args);
  });
  d.set_body("decide_run", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    // These checks run before the raw arguments are forwarded, so a malformed id or approve is
    // refused here with the dispatcher's text.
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
    // The first star unwraps the Result and the second follows the handle to the services object;
    // create_run_request and similar calls take the handle itself.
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
    // A returned error keeps its own text. An exception is turned into a message telling the user
    // that the safety restore point remains.
    try {
      // A missing undo means false, so a plain call reverts the run.
      return requests::revert_run_folder_blocking(**services, *id, undo->value_or(false));
    } catch (...) {
      return fail("Folder restore failed; the safety restore point was kept");
    }
  });
  d.set_body("context_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, Requests{}.decode(call));
    VELMAR_TRY(conversation, call.arg<std::string>("conversation"));
    VELMAR_TRY(action, call.arg<std::string>("action"));
    // The current time goes in as whole Unix seconds, so the action is handed its clock reading by
    // the caller.
    return followups::context_action(*services, *conversation, *action, static_cast<uint64_t>(std::time(nullptr)));
  });
}

}  // namespace velmar::app
