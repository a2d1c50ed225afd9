#pragma once
// The session mode and model an ACP run sets, and the model names and
// effort levels read from an agent's model list. Many agents put a
// reasoning effort at the end of a model id ("alpha-high", "beta [max]").
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::acp {

using Json = nlohmann::json;

// The access of an ACP run: 0 full access, 1 ask, 2 work, 3 read-only.
enum class AcpPermissionLevel { full = 0, ask = 1, work = 2, read_only = 3 };

// "low" 0 … "ultra" 5; none for any other word.
std::optional<int> rank_effort_level(std::string_view word);

// (base, effort) when the id ends in an effort word behind "[…]" or the last "-".
std::optional<std::pair<std::string, std::string>> split_effort_suffix(std::string_view id);

// The mode (from `availableModes`) whose id is sent with session/set_mode.
std::optional<std::string> choose_session_mode(const Json& available_modes, AcpPermissionLevel level);

// The model id sent with session/set_model, from the session's `models`.
std::optional<std::string> resolve_session_model(const Json& models, std::string_view model, std::string_view effort);

struct AcpModelOptions {
  std::vector<std::string> names;
  Json efforts = Json::object();  // name -> [effort words by rank]
};
AcpModelOptions parse_acp_model_options(const Json& models);

}  // namespace velmar::acp
