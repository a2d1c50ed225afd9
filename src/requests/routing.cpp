/*
 * Chooses the account and model a request runs on and checks the routing settings that steer the
 * choice. A named account is taken or refused directly. For "auto", an ordered list of candidates
 * is built from the settings and the stored accounts, and the first one that passes the account
 * and model checks wins. The settings check and the routing share the same two model rules, but
 * the check fails on a bad preference while routing moves on to the next candidate.
 */
#include "requests/routing.h"

#include <optional>
#include <vector>

#include "requests/json_fields.h"
#include "requests/unicode_text.h"
#include "store/entities.h"

namespace velmar::requests {
namespace {

// An empty `model` leaves the model to be picked once the account is known.
struct RouteCandidate {
  std::string account_id;
  std::string model;
  std::string reason;
};

std::string configured_reason(std::string_view role) { return "Configured " + std::string(role) + " account/model"; }

// A "<account id>:<model>" preference, split at its first colon.
std::optional<RouteCandidate> preference(const Json& roles, std::string_view role) {
  auto text = text_field(roles, role);
  if (!text) return std::nullopt;
  // Only the first colon splits, so a model name may hold colons itself: "acc1:llama3:8b" gives
  // account "acc1" and model "llama3:8b".
  size_t colon = text->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return RouteCandidate{text->substr(0, colon), text->substr(colon + 1), configured_reason(role)};
}

// A missing or non-array capability list counts as no chat, which keeps the account out of
// automatic routing.
bool has_chat_capability(const Json& account) {
  const Json* capabilities = field(account, "capabilities");
  if (capabilities == nullptr || !capabilities->is_array()) return false;
  for (const Json& item : *capabilities) {
    if (item.is_string() && item.get_ref<const std::string&>() == "chat") return true;
  }
  return false;
}

bool ollama_offers(const Json& account, std::string_view model) {
  for (const std::string& offered : string_items(json_member_or_null(account, "models"))) {
    if (offered == model) return true;
  }
  return false;
}

}  // namespace

// Only a recognised name of another vendor is refused. " GPT-4o " is judged as "gpt-4o": it fits
// codex but not claude-code or gemini-cli. An unrecognised or empty name fits every method, and a
// method not listed here takes any model.
bool model_fits_method(std::string_view method, std::string_view model) {
  std::string m = ascii_lower(trim_unicode(model));
  bool claude = m.starts_with("claude-") || m == "opus" || m == "sonnet" || m == "haiku" || m == "fable";
  bool openai = m.starts_with("gpt-") || m == "o1" || m == "o3" || m == "o4-mini";
  bool gemini = m.starts_with("gemini-");
  if (method == "claude-code") return !openai && !gemini;
  if (method == "codex") return !claude && !gemini;
  if (method == "gemini-cli") return !claude && !openai;
  return true;
}

bool is_safe_model_name(std::string_view model) {
  if (trim_unicode(model).starts_with("-")) return false;
  for (char c : model) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as control
    // characters without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

Result<void> check_routing_settings(store::WorkspaceStore& store, const Json& record) {
  if (const Json* mode = field(record, "mode"); mode != nullptr && !mode->is_null()) {
    const std::string text = mode->is_string() ? mode->get<std::string>() : std::string();
    if (text != "balanced" && text != "economy" && text != "quality")
      return fail("Routing mode must be balanced, economy or quality");
  }
  const Json* roles = field(record, "roles");
  if (roles == nullptr || roles->is_null()) return {};
  if (!roles->is_object()) return fail("Unknown routing role");
  for (const auto& [role, choice] : roles->items()) {
    if (role != "planning" && role != "review" && role != "implementation" && role != "fallback")
      return fail("Unknown routing role");
    // A null choice means the role has no preference.
    if (choice.is_null()) continue;
    const std::string text = choice.is_string() ? choice.get<std::string>() : std::string();
    const size_t colon = text.find(':');
    // An empty account id is refused, but an empty model is not: "acc1:" passes and leaves the
    // model to routing.
    if (colon == std::string::npos || colon == 0) return fail("Choose an account");
    VELMAR_TRY(account, store::read_entity(store, "accounts", text.substr(0, colon)));
    if (!*account) return fail("Choose an account");
    const std::string model = text.substr(colon + 1);
    if (!is_safe_model_name(model)) return fail(std::string(kUnsafeModelName));
    if (!model_fits_method(text_or_empty(**account, "method"), model)) return fail(std::string(kOtherProviderModel));
  }
  return {};
}

Result<AccountRoute> route_request_account(store::WorkspaceStore& store, std::string_view role,
                                           std::string_view account_choice, std::string_view model_choice) {
  // Models end up as agent program arguments; refuse what would read as an option.
  if (!is_safe_model_name(model_choice)) return fail(std::string(kUnsafeModelName));

  if (account_choice != "auto") {
    VELMAR_TRY(record, store::read_entity(store, "accounts", account_choice));
    if (!*record) return fail("Choose an account");
    std::string method = text_or_empty(**record, "method");
    // A mismatch on a named account ends the request; no other account is tried in its place.
    if (!model_fits_method(method, model_choice)) return fail(std::string(kOtherProviderModel));
    return AccountRoute{std::string(model_choice), std::move(**record), std::string(kExplicitReason)};
  }

  VELMAR_TRY(settings, store::read_entity(store, "settings", "routing"));
  Json routing = *settings ? **settings : Json{{"mode", "balanced"}, {"roles", Json::object()}};
  std::string mode = text_or_empty(routing, "mode");
  Json roles = json_member_or_null(routing, "roles");

  VELMAR_TRY(accounts, store::list_entities(store, "accounts"));

  // Order is priority: the role's own preference, the fallback, ollama accounts in economy mode,
  // then every account unless the mode is "quality". An account may appear more than once, which
  // only means it is tried again.
  std::vector<RouteCandidate> candidates;
  if (auto own = preference(roles, role)) candidates.push_back(std::move(*own));
  if (auto fallback = preference(roles, "fallback")) candidates.push_back(std::move(*fallback));
  if (mode == "economy") {
    for (const Json& account : *accounts) {
      if (text_equals(account, "method", "ollama")) {
        candidates.push_back({text_or_empty(account, "id"), "", std::string(kEconomyReason)});
      }
    }
  }
  // In "quality" mode only configured preferences count, so without a usable one the request fails
  // with kNoRoute.
  if (mode != "quality") {
    for (const Json& account : *accounts) {
      candidates.push_back({text_or_empty(account, "id"), "", std::string(kAvailableReason)});
    }
  }

  for (const RouteCandidate& candidate : candidates) {
    // Points into `accounts`, which must stay unchanged until the route is returned.
    const Json* chosen = nullptr;
    for (const Json& account : *accounts) {
      if (text_equals(account, "id", candidate.account_id) && text_equals(account, "status", "connected") &&
          has_chat_capability(account)) {
        chosen = &account;
        break;
      }
    }
    if (chosen == nullptr) continue;
    std::string method = text_or_empty(*chosen, "method");
    std::string model;
    // The caller's model beats the one in the preference, whose account is still used. Without
    // either, gemini-cli gets an empty model and other methods get the first model the account
    // lists.
    if (!model_choice.empty()) {
      model = std::string(model_choice);
    } else if (!candidate.model.empty()) {
      model = candidate.model;
    } else if (method == "gemini-cli") {
      model = "";
    } else if (const Json* models = field(*chosen, "models");
               models != nullptr && models->is_array() && !models->empty() && models->front().is_string()) {
      model = models->front().get<std::string>();
    }
    if (!model_fits_method(method, model)) continue;
    // An ollama account must list the exact model, so one without any listed models is passed
    // over.
    if (method == "ollama" && !ollama_offers(*chosen, model)) continue;
    if (!is_safe_model_name(model)) continue;
    return AccountRoute{model, *chosen, candidate.reason};
  }
  return fail(std::string(kNoRoute));
}

}  // namespace velmar::requests
