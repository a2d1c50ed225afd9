/*
 * Picks, from what an ACP session offers, the mode id for a permission level and the model id for
 * a wanted model and effort. Both functions go through preferences in a fixed order and return an
 * id from the session's own data, or nothing.
 */
#include "acp/models.h"

#include <utility>
#include <vector>

#include "prompts/text_util.h"

namespace velmar::acp {

namespace {

namespace text = prompts::text;

// Ordered by preference: the first word is tried against all modes before the second. The words
// must be lower case, as the text they are searched in is.
std::vector<std::string_view> mode_candidates(AcpPermissionLevel level) {
  switch (level) {
    case AcpPermissionLevel::full: return {"full-access", "full", "bypass", "yolo", "auto"};
    case AcpPermissionLevel::ask: return {"workspace-write", "default", "ask", "workspace"};
    case AcpPermissionLevel::work: return {"workspace-write", "workspace", "auto-edit", "accept-edits", "edit"};
    case AcpPermissionLevel::read_only: return {"read-only", "readonly", "read", "plan"};
  }
  return {};
}

}  // namespace

std::optional<std::string> choose_session_mode(const Json& available_modes, AcpPermissionLevel level) {
  if (!available_modes.is_array()) return std::nullopt;
  for (std::string_view candidate : mode_candidates(level)) {
    for (const Json& mode : available_modes) {
      const std::string probe = text::unicode_lower(text::member_text(mode, "id") + " " + text::member_text(mode, "name"));
      if (probe.find(candidate) == std::string::npos) continue;
      // A matching mode without an id ends the search; later words are not tried.
      if (const std::string* id = text::member_string(mode, "id")) return *id;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> resolve_session_model(const Json& models, std::string_view model, std::string_view effort) {
  const std::string wanted(text::trim(model));
  if (wanted.empty()) return std::nullopt;
  const std::vector<std::string> ids = accounts::acp_model_ids(models);
  // An exact id wins at once, whatever effort was asked for.
  for (const std::string& id : ids)
    if (id == wanted) return id;
  std::vector<std::pair<std::string, std::string>> candidates;  // id, effort
  for (const std::string& id : ids) {
    auto split = split_effort_suffix(id);
    if (split && split->first == wanted) candidates.emplace_back(id, split->second);
  }
  if (candidates.empty()) return std::nullopt;
  // Otherwise the order is the asked effort, the session's current model, "medium", then the first
  // listed.
  for (const auto& [id, word] : candidates)
    if (word == effort) return id;
  const std::string current = text::member_text(models, "currentModelId");
  for (const auto& [id, word] : candidates)
    if (id == current) return id;
  for (const auto& [id, word] : candidates)
    if (word == "medium") return id;
  return candidates.front().first;
}

}  // namespace velmar::acp
