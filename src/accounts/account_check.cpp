/*
 * Checks one account in three stages: the record and its key are read under the workspace lock,
 * the connection is tried with that lock released, and the lock is taken again to store the
 * outcome. The outcome is stored only if the binding digest and the key are still what the first
 * stage read. A gate per account is held across all stages, and a stop switch under the account id
 * lets another thread end the check. The account's method picks the trial; for ACP it is a
 * function registered from outside.
 */
#include "accounts/account_check.h"

#include <memory>
#include <mutex>
#include <utility>

#include "base/json_members.h"
#include "base/stop_switches.h"
#include "accounts/account_commands.h"
#include "accounts/account_identity.h"
#include "accounts/account_records.h"
#include "accounts/endpoints.h"
#include "accounts/official_status.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;

namespace {

constexpr std::string_view kProfileChanged =
    "Account profile changed during its connection check. Check the new profile separately.";

std::mutex& acp_check_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Read or replace the slot only while holding acp_check_mutex. Being a local static, it exists
// from first use, so registration does not depend on initialisation order.
AcpAgentCheck& acp_check_slot() {
  static AcpAgentCheck check;
  return check;
}

// The stop switches of the checks that are running, by account id; one
// check per account runs at a time (the account gate), so the id is the key.
StopSwitches& running_checks() {
  static StopSwitches checks;
  return checks;
}

// Decides in check_account whether the key is loaded, handed to the check and compared again
// afterwards; these must agree on the method.
bool method_uses_key(std::string_view method) { return method == "api" || method == "gemini-cli"; }

// Which checks only read a local sign-in rather than reach the model service.
bool method_checks_sign_in_only(std::string_view method) {
  return method == "codex" || method == "claude-code" || method == "acp";
}

// For the remaining methods the record keeps the model lists it had, whatever the result carries.
bool method_copies_models(std::string_view method) {
  return method == "gemini-cli" || method == "ollama" || method == "api" || method == "acp";
}

Result<json> read_account(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::accounts, id));
  if (!*record || !(*record)->is_object()) return fail("Account not found");
  return std::move(**record);
}

Result<AccountCheckResult> check_api_account(const json& account, const std::optional<std::string>& key) {
  VELMAR_TRY(endpoint, resolve_provider_endpoint(account));
  auto result = check_api_key_connection(account, key);
  // A failed check returns before its value is touched, so an identity group is added to
  // successful results only; without a key the group is null.
  if (!result) return result;
  (*result)["identityGroup"] = key ? api_key_identity_group(endpoint->text, *key) : json(nullptr);
  return result;
}

}  // namespace

void set_acp_agent_check(AcpAgentCheck check) {
  std::lock_guard lock(acp_check_mutex());
  acp_check_slot() = std::move(check);
}

Result<AccountCheckResult> check_account_connection(std::string_view method, const json& account,
                                                    const std::optional<std::string>& key,
                                                    const AccountServices& services,
                                                    const std::function<bool()>& stop) {
  if (method == "api") return check_api_account(account, key);
  if (method == "codex" || method == "claude-code") return check_official_cli_status(account, services, stop);
  if (method == "gemini-cli") return check_gemini_cli_account(account, key, services, stop);
  if (method == "ollama") return check_ollama_connection(account);
  if (method == "tavren") return deferred_tavren_result();
  if (method == "acp") {
    // Copied under the mutex but called after it is released, so a long agent run blocks neither a
    // new registration nor another account's check. The copy also keeps the function alive if the
    // slot is replaced meanwhile.
    AcpAgentCheck check;
    {
      std::lock_guard lock(acp_check_mutex());
      check = acp_check_slot();
    }
    // Calling an empty std::function would throw, so a missing registration becomes an ordinary
    // error.
    if (!check) return fail("ACP agents cannot be checked in this version");
    return check(account, services, stop);
  }
  return fail("Unsupported account method");
}

Result<json> check_account(const AccountServices& services, std::string_view id) {
  if (!services.key_locks) return fail("Account check unavailable");
  // One operation per account at a time; held to the end, also on failures.
  const std::shared_ptr<std::mutex> gate = services.key_locks->get(std::string(id));
  // The gate pointer is declared before this lock, so it is destroyed after it and the mutex
  // outlives its own unlocking.
  std::lock_guard gate_lock(*gate);
  // Registered only once the gate is held, so a cancel reaches the check that is running and not
  // one still waiting its turn.
  const StopSwitches::Registration registration(running_checks(), std::string(id));

  json before;
  std::string binding, method;
  std::optional<std::string> key;
  {
    // The guard ends with this block, which frees the workspace before the slow part starts.
    // Whatever the check needs later must be moved into the locals above.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(account, read_account(guard->store(), id));
    before = std::move(*account);
    binding = account_binding_digest(before);
    method = text_field(before, "method");
    if (method_uses_key(method)) {
      VELMAR_TRY(saved, read_api_key(guard->store(), id));
      key = std::move(*saved);
    }
  }

  // The network request or child program runs with the gate alone.
  const Result<AccountCheckResult> outcome = check_account_connection(
      method, before, method_uses_key(method) ? key : std::nullopt, services, registration.asked());
  // The user stopped it: what the account was stays as it was.
  if (registration.stopped()) return fail(std::string(kCheckCancelled));

  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  // Read afresh and not taken from the earlier copy, so edits made during the check that leave the
  // binding digest unchanged are kept when the record is written.
  VELMAR_TRY(current, read_account(store, id));
  json record = std::move(*current);
  if (account_binding_digest(record) != binding) return fail(std::string(kProfileChanged));
  // The key lives in a settings record of its own, and save_api_key does not take the gate, so it
  // can change while the check runs. Comparing the optionals also catches a key that was added or
  // removed.
  if (method_uses_key(method)) {
    VELMAR_TRY(saved, read_api_key(store, id));
    if (*saved != key) return fail(std::string(kProfileChanged));
  }

  // A failed check is still an answer to store: the error text becomes the diagnostics, while the
  // model lists and lastSuccess keep their earlier values.
  if (!outcome || !outcome->is_object()) {
    record["status"] = "disconnected";
    record["diagnostics"] = outcome ? std::string("Invalid check result") : outcome.error().message;
    record["capabilities"] = json::array();
    record.erase("checkScope");
  } else {
    const json& result = *outcome;
    record_identity_email(record, json_member_or_null(result, "identityEmail"));
    record["status"] = json_member_or_null(result, "status");
    if (method_copies_models(method)) {
      // Each field is judged alone. A result with models but no modelEfforts replaces the first
      // and leaves the old second in place.
      for (const char* field : {"models", "modelEfforts"}) {
        const json value = json_member_or_null(result, field);
        if (!value.is_null()) record[field] = value;
      }
    }
    record["capabilities"] = json_member_or_null(result, "capabilities");
    record["diagnostics"] = json_member_or_null(result, "diagnostics");
    // What a "connected" check verified: the window tells a local sign-in
    // apart from an answer of the service. Older records lack the field.
    if (text_field(record, "status") == "connected") {
      const json scope = json_member_or_null(result, "checkScope");
      // A scope named by the result wins; otherwise the method decides, so "codex" gives "sign-in"
      // and "ollama" gives "service".
      record["checkScope"] = scope.is_string() ? scope
                             : method_checks_sign_in_only(method) ? json("sign-in")
                                                                   : json("service");
    } else {
      record.erase("checkScope");
    }
    if (text_field(record, "status") == "connected") {
      json group = json_member_or_null(result, "identityGroup");
      // When the check itself names no group, the identity verified earlier is used, or null if
      // there is none.
      if (!group.is_string()) {
        VELMAR_TRY(verified, read_verified_identity(store, record));
        group = verified->is_object() ? json_member_or_null(*verified, "identityGroup") : json(nullptr);
      }
      VELMAR_TRY_VOID(reconcile_account_identity(store, record, group));
      // Status is tested again after reconciling, so lastSuccess moves only if the account is
      // still connected at that point.
      if (text_field(record, "status") == "connected") record["lastSuccess"] = store::unix_now_secs();
    }
  }
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::accounts, record));
  // The window gets the copy it may see, like every other account answer.
  bool has_key = key.has_value();
  // Methods that use no key skipped the lookup above, yet a key record may exist for the account,
  // so its presence is read here for the window's copy.
  if (!method_uses_key(method)) {
    VELMAR_TRY(saved, read_api_key(store, id));
    has_key = saved->has_value();
  }
  return account_for_window(record, has_key);
}

// Takes neither the gate nor the workspace lock; waiting for the gate would mean waiting for the
// very check it should stop.
json cancel_account_check(std::string_view id) { return json{{"cancelled", running_checks().stop(id)}}; }

}  // namespace velmar::accounts
