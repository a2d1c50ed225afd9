/*
 * Picks the mode and model id for an ACP session, and turns an agent's model list into base names
 * with their effort words. Model ids are read by model_ids and taken apart by split_effort_suffix
 * for both the lookup and the option list, so the two treat an id alike. No state is kept between
 * calls, and a list that is absent or not an array leads to no choice or to empty options.
 */
#include "providers/acp/models.h"

#include <algorithm>
#include <array>

#include "providers/prompts/text_util.h"

namespace velmar::acp {

namespace {

namespace text = prompts::text;

// The position is the rank, so reordering these words changes how efforts are sorted.
constexpr std::array<std::string_view, 6> kEfforts = {"low", "medium", "high", "xhigh", "max", "ultra"};
constexpr size_t kMaxModelIds = 200;

// Words are in order of preference and must be lower case, because they are searched for in
// lower-cased text.
std::vector<std::string_view> mode_candidates(AcpPermissionLevel level) {
  switch (level) {
    case AcpPermissionLevel::full: return {"full-access", "full", "bypass", "yolo", "auto"};
    case AcpPermissionLevel::ask: return {"workspace-write", "default", "ask", "workspace"};
    case AcpPermissionLevel::work: return {"workspace-write", "workspace", "auto-edit", "accept-edits", "edit"};
    case AcpPermissionLevel::read_only: return {"read-only", "readonly", "read", "plan"};
  }
  return {};
}

std::vector<std::string> model_ids(const Json& models) {
  std::vector<std::string> ids;
  const Json* list = text::member(models, "availableModels");
  if (list == nullptr || !list->is_array()) return ids;
  for (const Json& entry : *list) {
    // The cap counts accepted ids, so entries without a usable modelId do not use it up.
    if (ids.size() == kMaxModelIds) break;
    if (const std::string* id = text::member_string(entry, "modelId")) ids.push_back(*id);
  }
  return ids;
}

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
      // For "beta[max]" open is 4 and the size 9, so 3 characters from position 5 give "max".
      std::string_view word = id.substr(open + 1, id.size() - open - 2);
      if (!rank_effort_level(word)) return std::nullopt;
      return std::pair{std::string(id.substr(0, open)), std::string(word)};
    }
  }
  const size_t dash = id.rfind('-');
  // A dash at the start would leave an empty base, so "-high" does not split.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view word = id.substr(dash + 1);
  if (!rank_effort_level(word)) return std::nullopt;
  return std::pair{std::string(id.substr(0, dash)), std::string(word)};
}

std::optional<std::string> choose_session_mode(const Json& available_modes, AcpPermissionLevel level) {
  if (!available_modes.is_array()) return std::nullopt;
  // Preference outranks the agent's own order: for ask, a "workspace-write" mode listed last still
  // beats a "default" mode listed first.
  for (std::string_view candidate : mode_candidates(level)) {
    for (const Json& mode : available_modes) {
      const std::string probe = text::unicode_lower(text::member_text(mode, "id") + " " + text::member_text(mode, "name"));
      if (probe.find(candidate) == std::string::npos) continue;
      if (const std::string* id = text::member_string(mode, "id")) return *id;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_session_model(const Json& models, std::string_view model, std::string_view effort) {
  const std::string wanted(text::trim(model));
  if (wanted.empty()) return std::nullopt;
  const std::vector<std::string> ids = model_ids(models);
  for (const std::string& id : ids)
    if (id == wanted) return id;
  // Without an exact id, the order is the requested effort, the session's current model, "medium",
  // then the agent's first. With "alpha-low" and "alpha-medium", a request for "alpha" at "max"
  // returns "alpha-low" if that is current, otherwise "alpha-medium".
  std::vector<std::pair<std::string, std::string>> candidates;  // id, effort
  for (const std::string& id : ids) {
    auto split = split_effort_suffix(id);
    if (split && split->first == wanted) candidates.emplace_back(id, split->second);
  }
  if (candidates.empty()) return std::nullopt;
  for (const auto& [id, word] : candidates)
    if (word == effort) return id;
  const std::string current = text::member_text(models, "currentModelId");
  for (const auto& [id, word] : candidates)
    if (id == current) return id;
  for (const auto& [id, word] : candidates)
    if (word == "medium") return id;
  return candidates.front().first;
}

AcpModelOptions parse_acp_model_options(const Json& models) {
  AcpModelOptions options;
  for (const std::string& id : model_ids(models)) {
    auto split = split_effort_suffix(id);
    const std::string name = split ? split->first : id;
    if (std::find(options.names.begin(), options.names.end(), name) == options.names.end()) options.names.push_back(name);
    // An id without an effort word adds a name but no efforts entry.
    if (!split) continue;
    Json& list = options.efforts[name];
    // Indexing a new name creates a null value, which must become an array before it is searched.
    if (!list.is_array()) list = Json::array();
    if (std::find(list.begin(), list.end(), Json(split->second)) != list.end()) continue;
    list.push_back(split->second);
    std::vector<std::string> words = list.get<std::vector<std::string>>();
    // Sorting after each insertion makes the agent's order irrelevant: "high" then "low" ends as
    // low, high.
    std::stable_sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) {
      return rank_effort_level(a).value_or(-1) < rank_effort_level(b).value_or(-1);
    });
    list = words;
  }
  return options;
}

}  // namespace velmar::acp
