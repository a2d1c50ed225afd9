/*
 * Turns the model list an ACP agent reports into distinct base names and, for each name, the
 * effort words it comes with. parse_acp_model_options takes the raw ids from acp_model_ids, cuts
 * each with split_effort_suffix and sorts the efforts by rank_effort_level. Input of the wrong
 * JSON type is skipped or gives an empty result, never an error.
 */
#include "accounts/acp_model_options.h"

#include <algorithm>
#include <array>

namespace velmar::accounts {

using nlohmann::json;

namespace {

// The position is the rank, so a new word belongs at its place in the scale, not simply at the
// end.
constexpr std::array<std::string_view, 6> kEfforts = {"low", "medium", "high", "xhigh", "max", "ultra"};
constexpr size_t kMaxModelIds = 200;

}  // namespace

std::optional<int> rank_effort_level(std::string_view word) {
  for (size_t i = 0; i < kEfforts.size(); ++i)
    if (kEfforts[i] == word) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> split_effort_suffix(std::string_view id) {
  if (id.ends_with(']')) {
    const size_t open = id.rfind('[');
    if (open != std::string_view::npos) {
      std::string_view word = id.substr(open + 1, id.size() - open - 2);
      // An unknown word in brackets ends the attempt here, and the caller keeps the whole id as
      // the name.
      if (!rank_effort_level(word)) return std::nullopt;
      return std::pair{std::string(id.substr(0, open)), std::string(word)};
    }
  }
  const size_t dash = id.rfind('-');
  // A dash at position 0 would leave an empty base, so "-high" stays whole, while "alpha-high"
  // gives "alpha" and "high".
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view word = id.substr(dash + 1);
  if (!rank_effort_level(word)) return std::nullopt;
  return std::pair{std::string(id.substr(0, dash)), std::string(word)};
}

std::vector<std::string> acp_model_ids(const json& models) {
  std::vector<std::string> ids;
  if (!models.is_object()) return ids;
  auto list = models.find("availableModels");
  if (list == models.end() || !list->is_array()) return ids;
  for (const json& entry : *list) {
    // The cap counts accepted ids; skipped entries do not use it up.
    if (ids.size() == kMaxModelIds) break;
    if (!entry.is_object()) continue;
    auto id = entry.find("modelId");
    if (id != entry.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

AcpModelOptions parse_acp_model_options(const json& models) {
  AcpModelOptions options;
  for (const std::string& id : acp_model_ids(models)) {
    auto split = split_effort_suffix(id);
    const std::string name = split ? split->first : id;
    if (std::find(options.names.begin(), options.names.end(), name) == options.names.end()) options.names.push_back(name);
    if (!split) continue;
    // operator[] inserts null for a new name, which the next line turns into an array. Names
    // without an effort never get here and so have no key.
    json& list = options.efforts[name];
    if (!list.is_array()) list = json::array();
    if (std::find(list.begin(), list.end(), json(split->second)) != list.end()) continue;
    list.push_back(split->second);
    std::vector<std::string> words = list.get<std::vector<std::string>>();
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
      return rank_effort_level(a).value_or(-1) < rank_effort_level(b).value_or(-1);
    });
    // Ids arriving as "alpha-high", "alpha-low" end up as ["low", "high"].
    list = words;
  }
  return options;
}

json to_model_id_entries(const json& ids) {
  json entries = json::array();
  if (!ids.is_array()) return entries;
  for (const json& id : ids)
    if (id.is_string()) entries.push_back({{"modelId", id}});
  return entries;
}

}  // namespace velmar::accounts
