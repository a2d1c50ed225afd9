#pragma once
// The model names and effort levels of an ACP agent's model list. Many
// agents put a reasoning effort at the end of a model id ("alpha-high",
// "beta [max]"). Kept here, below the ACP sessions, because the account
// refresh also reads the model lists stored with ACP accounts.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::accounts {

// "low" 0 … "ultra" 5; none for any other word.
std::optional<int> rank_effort_level(std::string_view word);

// (base, effort) when the id ends in an effort word behind "[…]" or the last "-".
std::optional<std::pair<std::string, std::string>> split_effort_suffix(std::string_view id);

// The `modelId` texts of `models.availableModels`, in order (at most 200).
std::vector<std::string> acp_model_ids(const nlohmann::json& models);

struct AcpModelOptions {
  std::vector<std::string> names;
  nlohmann::json efforts = nlohmann::json::object();  // name -> [effort words by rank]
};
AcpModelOptions parse_acp_model_options(const nlohmann::json& models);

// [{"modelId": id}] for each text among `ids`, in order: a stored model list
// in the shape an agent lists its models.
nlohmann::json to_model_id_entries(const nlohmann::json& ids);

}  // namespace velmar::accounts
