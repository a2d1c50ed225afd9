/*
 * Moves a task from an account that can no longer serve it to another one by rewriting the task's
 * JSON. The choice comes first: it gathers the accounts already used, walks the backup list in
 * order and takes the first record that passes the filters, reading the store and leaving the task
 * alone. Only then are the old account's values kept as an attempt entry, the account fields
 * replaced and a switch entry logged. This split is what lets the early exits return none with the
 * task unchanged.
 */
#include "prompts/fallback.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "accounts/account_identity.h"
#include "prompts/text_util.h"
#include "store/entities.h"

namespace velmar::prompts {
namespace {

using Json = nlohmann::json;

long long now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

// The methods `ollama` and `api` qualify only when the task's `executionMode` is "chat"; the four
// methods in the first test qualify in any mode, and an unlisted method does not qualify.
bool may_take(std::string_view method, std::string_view mode) {
  if (method == "acp" || method == "codex" || method == "gemini-cli" || method == "claude-code") return true;
  return (method == "ollama" || method == "api") && mode == "chat";
}

// The phrase has to read well between two aliases, as in "Work is overloaded on the service's
// side; continuing on Home".
std::string_view reason_phrase(std::string_view trigger) {
  if (trigger == "sign-in") return "needs to sign in again";
  if (trigger == "overloaded") return "is overloaded on the service's side";
  return "hit its usage limit";
}

}  // namespace

Result<std::optional<Json>> choose_fallback_account(store::WorkspaceStore& store, Json& task, std::string_view trigger) {
  const bool team_step = text::member_string(task, "teamStage") != nullptr;
  const std::string agent_id = text::member_text(task, "agentId");
  if (agent_id.empty()) return std::optional<Json>();
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
  if (!*agent) return std::optional<Json>();
  // A run with native skills staged for its own account is never moved.
  if (const Json* skills = text::member(task, "nativeSkills"); skills != nullptr && skills->is_array() && !skills->empty())
    return std::optional<Json>();

  // Built as a copy and stored only once a choice is made. With `triedAccounts` ["a"] and
  // `accountId` "b" it becomes ["a", "b"], so the account being left cannot be picked again.
  Json tried = Json::array();
  if (const Json* list = text::member(task, "triedAccounts"); list != nullptr && list->is_array()) tried = *list;
  tried.push_back(text::member_text(task, "accountId"));
  const auto was_tried = [&](const Json& id) { return std::find(tried.begin(), tried.end(), id) != tried.end(); };

  std::vector<std::string> candidates;
  std::vector<Json> bindings;
  const Json* source = team_step ? text::member(task, "teamBackups") : text::member(**agent, "fallbackAccounts");
  if (source != nullptr && source->is_array()) {
    for (const Json& entry : *source) {
      const Json& id = team_step && entry.is_object() ? json_member_or_null(entry, "id") : entry;
      // An id that is not a string still takes a place, as an empty one, which keeps `candidates`
      // and `bindings` aligned by index; the loop below skips it.
      candidates.push_back(id.is_string() ? id.get<std::string>() : std::string());
      bindings.push_back(team_step && entry.is_object() ? json_member_or_null(entry, "binding") : Json(nullptr));
    }
  }
  const std::string mode = text::member_text(task, "executionMode");
  std::optional<Json> chosen;
  for (size_t i = 0; i < candidates.size() && !chosen; ++i) {
    if (candidates[i].empty()) continue;
    VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, candidates[i]));
    if (!*account || !(*account)->is_object()) continue;
    const Json& record = **account;
    // A team's backup counts only while it is the account the team run was prepared with.
    if (team_step && bindings[i] != Json(accounts::account_binding_digest(record))) continue;
    if (was_tried(json_member_or_null(record, "id"))) continue;
    if (text::member_text(record, "status") != "connected") continue;
    if (!may_take(text::member_text(record, "method"), mode)) continue;
    if (text::member_text(record, "execution") == "project-read") continue;
    // Copies the record, because `record` refers into `account`, which ends with this iteration.
    // Setting `chosen` also stops the loop, so the order of the list is the order of preference.
    chosen = record;
  }
  if (!chosen) return std::optional<Json>();

  const Json previous = json_member_or_null(task, "accountSnapshot");
  const std::string previous_alias = text::member_text(previous, "alias");
  const std::string next_alias = text::member_text(*chosen, "alias");
  const std::string note = (previous_alias.empty() ? std::string("The account") : previous_alias) + " " +
                           std::string(reason_phrase(trigger)) + "; continuing on " +
                           (next_alias.empty() ? std::string("the next account") : next_alias);
  const Json previous_model = json_member_or_null(task, "model");
  // Equal methods count as the same provider, and the task then keeps its model.
  const bool same_provider = json_member_or_null(*chosen, "method") == json_member_or_null(previous, "method");

  task["triedAccounts"] = tried;
  // Must be built before the assignments below, which overwrite the usage, account id and
  // snapshots it preserves.
  Json attempt = {{"accountId", json_member_or_null(task, "accountId")},
                  {"model", previous_model},
                  {"usage", json_member_or_null(task, "usage")},
                  {"accountSnapshot", previous},
                  {"subscriptionSnapshot", json_member_or_null(task, "subscriptionSnapshot")}};
  if (!task.contains("attempts") || !task["attempts"].is_array()) task["attempts"] = Json::array();
  task["attempts"].push_back(std::move(attempt));
  task["usage"] = nullptr;
  task["accountId"] = json_member_or_null(*chosen, "id");
  if (!same_provider) {
    const std::string method = text::member_text(*chosen, "method");
    const Json* models = text::member(*chosen, "models");
    // The old provider's model is not carried over: an `ollama` or `api` account starts on its
    // first listed model, and without one, or with another method, the model becomes null.
    task["model"] = (method == "ollama" || method == "api") && models != nullptr && models->is_array() && !models->empty()
                        ? (*models)[0]
                        : Json(nullptr);
  }
  task["accountSnapshot"] = *chosen;
  auto identity = accounts::read_verified_identity(store, *chosen);
  task["subscriptionSnapshot"] = identity ? *identity : Json(nullptr);
  task["error"] = nullptr;
  // The note goes only into a `logs` array that already exists, whereas `attempts` and `activity`
  // are created when missing.
  if (text::member(task, "logs") != nullptr && task["logs"].is_array()) task["logs"].push_back(note);
  // Built after the model is settled, so `to` shows the new model while `from` uses the values
  // saved earlier.
  Json entry = {{"kind", "switch"},
                {"text", note},
                {"at", now_secs()},
                {"from", {{"alias", json_member_or_null(previous, "alias")}, {"model", previous_model}}},
                {"to",
                 {{"alias", json_member_or_null(*chosen, "alias")},
                  {"method", json_member_or_null(*chosen, "method")},
                  {"model", json_member_or_null(task, "model")}}},
                {"sameProvider", same_provider},
                {"reason", std::string(trigger)}};
  if (!task.contains("activity") || !task["activity"].is_array()) task["activity"] = Json::array();
  // Pushes a copy, so `entry` is still whole when it is moved into the result.
  task["activity"].push_back(entry);
  return std::optional<Json>(std::move(entry));
}

}  // namespace velmar::prompts
