/*
 * Turns an action name and a JSON payload into a checked call of an operation handed in by the
 * caller, or into a direct change of one settings record. The account record is read and checked
 * first, under the workspace lock, which stays held until the result is returned. Disabling and
 * the two reuse actions then branch off early, because they need fewer fields. The other actions
 * fill an EnvironmentRequest, and the operation runs only after their checks have passed.
 */
#include "workfolders/environment_actions.h"

#include "store/entities.h"

namespace velmar::workfolders {
namespace {
using nlohmann::json;

// The pointer leads into the payload, so it is valid only while that object lives unchanged. Null
// stands for a missing key, a value that is not text, or a payload that is no object.
const json* string_member(const json& payload, const char* key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? &*it : nullptr;
}

std::string text_or_empty(const json& payload, const char* key) {
  const json* value = string_member(payload, key);
  return value ? value->get<std::string>() : std::string();
}

Result<json> disable_binding(store::WorkspaceStore& ws, const std::string& account_id, const json& payload) {
  const json* id = string_member(payload, "id");
  if (!id) return fail("Choose a binding");
  VELMAR_TRY(record, store::read_entity(ws, "settings", id->get<std::string>()));
  if (!*record) return fail("Binding not found");
  json binding = std::move(**record);
  // The id prefix is tested before the record's fields, and is_object before value(), which throws
  // on anything but an object. A missing field reads as null, which equals no string, so an
  // incomplete record is refused.
  const bool ours = id->get_ref<const std::string&>().starts_with("environment-binding:") && binding.is_object() &&
                    binding.value("accountId", json()) == json(account_id) &&
                    binding.value("kind", json()) == json("environment-binding");
  if (!ours) return fail("Binding belongs to another account");
  binding["enabled"] = false;
  VELMAR_TRY_VOID(store::write_entity(ws, "settings", binding));
  return json(true);
}

}  // namespace

Result<json> run_environment_action(const store::WorkspaceStoreHandle& handle, std::string_view action,
                                    const json& payload, const EnvironmentOperation& operation) {
  const json* account_id = string_member(payload, "accountId");
  if (!account_id) return fail("Choose an account");
  VELMAR_TRY(guard, store::lock_workspace(handle));
  store::WorkspaceStore& ws = guard->store();
  VELMAR_TRY(account, store::read_entity(ws, "accounts", account_id->get<std::string>()));
  if (!*account) return fail("Account not found");
  const std::string method = (**account).is_object() ? text_or_empty(**account, "method") : std::string();
  if (method != "claude-code" && method != "codex") return fail("Choose an official CLI account");

  if (action == "disable") return disable_binding(ws, account_id->get<std::string>(), payload);

  EnvironmentRequest request;
  request.account = **account;
  request.payload = payload;
  if (action == "reuse-native" || action == "preview-reuse-native") {
    request.operation = "reuse_native_skill_package";
    request.apply = action == "reuse-native";
    return operation(ws, request);
  }
  // An empty string passes here; only a missing or non-text value is refused.
  if (!string_member(payload, "directory")) return fail("Choose directory");
  if (!string_member(payload, "path")) return fail("Choose item");
  request.directory = text_or_empty(payload, "directory");
  request.path = text_or_empty(payload, "path");
  request.digest = text_or_empty(payload, "digest");
  request.agent_id = text_or_empty(payload, "agentId");
  request.project_id = text_or_empty(payload, "projectId");
  // The payload is known to be an object by now, since accountId was found in it. Only a JSON true
  // confirms; 1 or "true" counts as false.
  auto confirmed = payload.find("confirmed");
  request.confirmed = confirmed != payload.end() && confirmed->is_boolean() && confirmed->get<bool>();
  if (action == "apply" && !string_member(payload, "digest")) return fail("Preview first");
  if (action == "apply-native" && !string_member(payload, "digest")) return fail("Preview the package first");
  if (action == "preview") {
    request.operation = "inspect_inventory_item";
  } else if (action == "apply") {
    request.operation = "assign_reviewed_binding";
  } else if (action == "preview-native") {
    request.operation = "inspect_skill_package";
  } else if (action == "apply-native") {
    request.operation = "activate_native_skill";
  } else {
    return fail("Unsupported environment action");
  }
  return operation(ws, request);
}

}  // namespace velmar::workfolders
