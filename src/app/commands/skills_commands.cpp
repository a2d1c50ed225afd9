#include "app/commands/skills_commands.h"

#include <optional>

#include "app/dispatcher/dispatcher.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/skill_packages.h"

namespace velmar::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string* text_member(const json& object, const char* key) {
  auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string text_or_empty(const json& object, const char* key) {
  const std::string* text = text_member(object, key);
  return text ? *text : std::string();
}

Result<json> disable_binding(store::WorkspaceStore& ws, const std::string& account_id, const json& payload) {
  const std::string* id = text_member(payload, "id");
  if (!id) return fail("Choose a binding");
  auto record = store::read_entity(ws, "settings", *id);
  if (!record) return std::unexpected(record.error());
  if (!*record) return fail("Binding not found");
  json binding = **record;
  if (!id->starts_with("environment-binding:") || text_or_empty(binding, "accountId") != account_id ||
      text_or_empty(binding, "kind") != "environment-binding") {
    return fail("Binding belongs to another account");
  }
  binding["enabled"] = false;
  if (auto written = store::write_entity(ws, "settings", binding); !written) return std::unexpected(written.error());
  return json(true);
}

Result<json> environment_action(health::WorkspaceServices& services, const std::string& action, const json& payload) {
  const std::string* account_id = text_member(payload, "accountId");
  if (!account_id) return fail("Choose an account");
  auto guard = store::lock_workspace(services.store);
  if (!guard) return std::unexpected(guard.error());
  store::WorkspaceStore& ws = guard->store();
  auto account = store::read_entity(ws, "accounts", *account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return fail("Account not found");
  std::string method = text_or_empty(**account, "method");
  if (method != "claude-code" && method != "codex") return fail("Choose an official CLI account");

  if (action == "disable") return disable_binding(ws, *account_id, payload);
  if (action == "reuse-native" || action == "preview-reuse-native") {
    return tools::reuse_native_skill_package(ws, **account, payload, action == "reuse-native");
  }
  const std::string* directory = text_member(payload, "directory");
  if (!directory) return fail("Choose directory");
  const std::string* path = text_member(payload, "path");
  if (!path) return fail("Choose item");
  bool confirmed = payload.is_object() && payload.value("confirmed", json()) == true;
  if (action == "preview-native") return tools::inspect_skill_package(method, *directory, *path, confirmed);
  if (action == "apply-native") {
    const std::string* digest = text_member(payload, "digest");
    if (!digest) return fail("Preview the package first");
    return tools::activate_native_skill(ws, *account_id, *directory, *path, *digest, text_or_empty(payload, "agentId"),
                                        text_or_empty(payload, "projectId"), confirmed);
  }
  // Reviewed instruction files of the profile are a later part of this command.
  if (action == "preview" || action == "apply") {
    if (action == "apply" && !text_member(payload, "digest")) return fail("Preview first");
    return fail("Reviewed instruction files are not built yet in this version of Velmar");
  }
  return fail("Unsupported environment action");
}

}  // namespace

void register_skills_commands(Dispatcher& d) {
  d.bind(
      "environment_action",
      [](health::WorkspaceServices& services, const std::string& action, const std::optional<json>& payload) {
        return environment_action(services, action, payload.value_or(json::object()));
      },
      Services{}, Arg<std::string>{"action"}, Arg<std::optional<json>>{"payload"});
}

}  // namespace velmar::app
