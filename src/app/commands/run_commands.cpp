#include "app/commands/run_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "providers/requests/commands.h"

namespace velmar::app {
namespace {

using Texts = std::vector<std::string>;

// Checks one argument with the dispatcher's strict decoding, so these
// commands refuse malformed arguments with the same texts as every other.
template <typename T>
Result<void> check(const CommandContext& call, std::string_view key) {
  auto value = call.arg<T>(key);
  if (!value) return std::unexpected(value.error());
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
    auto services = Requests{}.decode(call);
    if (!services) return std::unexpected(services.error());
    if (auto checked = check_create_run_args(call); !checked) return std::unexpected(checked.error());
    return requests::create_run_command(*services, call.args());
  });
  d.set_body("decide_run", [](CommandContext& call) -> Result<Json> {
    auto services = Requests{}.decode(call);
    if (!services) return std::unexpected(services.error());
    if (auto r = check<std::string>(call, "id"); !r) return std::unexpected(r.error());
    if (auto r = check<bool>(call, "approve"); !r) return std::unexpected(r.error());
    return requests::decide_run_command(*services, call.args());
  });
  d.set_body("cancel_run", [](CommandContext& call) -> Result<Json> {
    auto services = Requests{}.decode(call);
    if (!services) return std::unexpected(services.error());
    if (auto r = check<std::string>(call, "id"); !r) return std::unexpected(r.error());
    return requests::cancel_run_command(*services, call.args());
  });
}

}  // namespace velmar::app
