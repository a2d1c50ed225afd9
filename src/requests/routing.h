#pragma once
// Routing of a request to one account and model, with the reason shown to
// the user. Reads the workspace, writes nothing.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::requests {

struct AccountRoute {
  std::string model;     // empty: the agent program's own default
  nlohmann::json account;
  std::string reason;
};

inline constexpr std::string_view kExplicitReason = "Explicit account selected by user";
inline constexpr std::string_view kEconomyReason =
    "Economy prefers an available local account; no price or quota was assumed";
inline constexpr std::string_view kAvailableReason =
    "Available connected account; choose explicit role preferences for a stricter route";
inline constexpr std::string_view kNoRoute =
    "No valid connected route. Check connections or configure the selected role and fallback.";
inline constexpr std::string_view kOtherProviderModel =
    "The selected model belongs to another provider. Choose this account's model or its official CLI default.";
inline constexpr std::string_view kUnsafeModelName =
    "Model names cannot begin with a dash or contain control characters";

// Whether the model may run on an account of the method (vendor families
// kept apart). The model is judged trimmed and ASCII-lower-cased.
bool model_fits_method(std::string_view method, std::string_view model);

// False for a model name that an agent program would read as an option
// (leading "-" after trimming) or that holds control characters.
bool is_safe_model_name(std::string_view model);

// The routing settings record as the window saves it: a known mode, and for
// each known role an "<account id>:<model>" of an existing account whose
// program takes that model. Routing itself passes over what fails here.
Result<void> check_routing_settings(store::WorkspaceStore& store, const nlohmann::json& record);

// Account choice "auto" routes automatically; any other text is an account id.
Result<AccountRoute> route_request_account(store::WorkspaceStore& store, std::string_view role,
                                           std::string_view account_choice, std::string_view model_choice);

}  // namespace velmar::requests
