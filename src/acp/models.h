#pragma once
// The session mode and model an ACP run sets; the model names and effort
// levels of an agent's model list come from accounts.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "accounts/acp_model_options.h"

namespace velmar::acp {

using Json = nlohmann::json;

// The access of an ACP run: 0 full access, 1 ask, 2 work, 3 read-only.
enum class AcpPermissionLevel { full = 0, ask = 1, work = 2, read_only = 3 };

using accounts::AcpModelOptions;
using accounts::parse_acp_model_options;
using accounts::rank_effort_level;
using accounts::split_effort_suffix;

// The mode (from `availableModes`) whose id is sent with session/set_mode.
std::optional<std::string> choose_session_mode(const Json& available_modes, AcpPermissionLevel level);

// The model id sent with session/set_model, from the session's `models`.
std::optional<std::string> resolve_session_model(const Json& models, std::string_view model, std::string_view effort);

}  // namespace velmar::acp
