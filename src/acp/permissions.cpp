/*
 * Decides how an agent's permission request is answered. judge_permission gives a verdict from the
 * access level, the kind of tool and the paths it touches, and choose_permission_outcome turns the
 * final yes or no into one of the options the agent offered. Questions for the user go through
 * PermissionDesk: post stores one, wait blocks the run until it is answered or given up, while
 * pending and answer serve the other side. The desk's entries are shared between threads under one
 * mutex.
 */
#include "acp/permissions.h"

#include <algorithm>

#include "prompts/text_util.h"
#include "requests/tool_catalogue.h"
#include "store/workspace_store.h"

namespace velmar::acp {

namespace {

namespace text = prompts::text;

bool is_one_of(const std::string& value, std::initializer_list<std::string_view> options) {
  return std::find(options.begin(), options.end(), value) != options.end();
}

// rawInput {ServerName, ToolName[, Arguments]}: a call of a named tool server.
std::optional<std::string> own_tool_name(const Json& raw) {
  if (!raw.is_object()) return std::nullopt;
  const std::string* server = text::member_string(raw, "ServerName");
  const std::string* tool = text::member_string(raw, "ToolName");
  if (server == nullptr || tool == nullptr) return std::nullopt;
  // Any further key means the input has another shape, and the request is then judged by its kind
  // alone.
  for (const auto& [key, value] : raw.items()) {
    if (key != "ServerName" && key != "ToolName" && key != "Arguments") return std::nullopt;
  }
  // Gives the form used in the list of allowed names, such as
  // "mcp__velmar_history__search_history".
  return "mcp__" + *server + "__" + *tool;
}

// True when every `locations[].path` resolves inside the folder (links
// followed as far as they exist); no locations count as inside.
bool locations_inside(const Json& tool_call, const std::filesystem::path& folder) {
  const Json* locations = text::member(tool_call, "locations");
  if (locations == nullptr || !locations->is_array()) return true;
  std::error_code ec;
  // weakly_canonical also works for paths whose last parts do not exist yet, which a file about to
  // be created needs.
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  if (ec || base.empty()) return false;
  for (const Json& location : *locations) {
    const std::string* path = text::member_string(location, "path");
    if (path == nullptr) continue;
    if (path->empty() || path->find('\0') != std::string::npos) return false;
    std::filesystem::path target(*path);
    // A relative path is taken from the folder, not from the working directory of this process.
    if (target.is_relative()) target = base / target;
    const std::filesystem::path settled = std::filesystem::weakly_canonical(target, ec);
    if (ec) return false;
    // Compares whole path components, so "/work/app2" is not inside "/work/app". The target is
    // inside only if the base is used up completely.
    auto [b, p] = std::mismatch(base.begin(), base.end(), settled.begin(), settled.end());
    if (b != base.end()) return false;
  }
  return true;
}

}  // namespace

// Only servers whose name starts with "velmar_" contribute; the read-only level is passed on to
// the catalogue, and the two history tools are added when their server is present.
std::vector<std::string> auto_allowed_tool_names(const Json& tool_servers, AcpPermissionLevel level) {
  std::vector<std::string> families;
  if (tool_servers.is_array()) {
    for (const Json& server : tool_servers) {
      const std::string* name = text::member_string(server, "name");
      if (name != nullptr && name->starts_with("velmar_")) families.push_back(*name);
    }
  }
  std::vector<std::string> names = requests::collect_app_tool_names(families, level == AcpPermissionLevel::read_only);
  if (std::find(families.begin(), families.end(), "velmar_history") != families.end()) {
    names.emplace_back("mcp__velmar_history__search_history");
    names.emplace_back("mcp__velmar_history__read_conversation");
  }
  return names;
}

PermissionVerdict judge_permission(const Json& params, AcpPermissionLevel level,
                                   const std::vector<std::string>& auto_allowed, const std::filesystem::path& folder) {
  const Json* call = text::member(params, "toolCall");
  static const Json kNone = Json::object();
  const Json& tool_call = call != nullptr ? *call : kNone;
  // Comes before the level is looked at, so a listed tool is allowed even at the read-only level.
  if (const Json* raw = text::member(tool_call, "rawInput"); raw != nullptr) {
    if (auto name = own_tool_name(*raw);
        name && std::find(auto_allowed.begin(), auto_allowed.end(), *name) != auto_allowed.end()) {
      return PermissionVerdict::allowed;
    }
  }
  const std::string* kind_text = text::member_string(tool_call, "kind");
  // A request without a kind counts as "other", which asks the user at the work level and is
  // refused at read-only.
  const std::string kind = kind_text != nullptr ? *kind_text : std::string("other");
  switch (level) {
    case AcpPermissionLevel::full: return PermissionVerdict::allowed;
    case AcpPermissionLevel::ask: return PermissionVerdict::ask_user;
    case AcpPermissionLevel::work:
      if (is_one_of(kind, {"edit", "move", "delete"}))
        return locations_inside(tool_call, folder) ? PermissionVerdict::allowed : PermissionVerdict::ask_user;
      return is_one_of(kind, {"read", "search", "think"}) ? PermissionVerdict::allowed : PermissionVerdict::ask_user;
    case AcpPermissionLevel::read_only:
      return is_one_of(kind, {"read", "search", "think"}) ? PermissionVerdict::allowed : PermissionVerdict::refused;
  }
  return PermissionVerdict::refused;
}

// The user's chosen option counts only if its kind agrees with the verdict: with allowed true, a
// chosen "reject_once" option is passed over and the search by kind below decides.
Json choose_permission_outcome(const Json& options, bool allowed, const std::string& chosen_option) {
  static const Json kEmpty = Json::array();
  const Json& list = options.is_array() ? options : kEmpty;
  const std::vector<std::string_view> kinds = allowed ? std::vector<std::string_view>{"allow_once", "allow_always"}
                                                      : std::vector<std::string_view>{"reject_once", "reject_always"};
  const Json* chosen = nullptr;
  if (!chosen_option.empty()) {
    for (const Json& option : list) {
      if (text::member_text(option, "optionId") != chosen_option) continue;
      const std::string kind = text::member_text(option, "kind");
      if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) chosen = &option;
      break;
    }
  }
  // The kinds are tried in order, so a one-time option goes before a lasting one wherever it
  // stands in the list.
  for (size_t k = 0; chosen == nullptr && k < kinds.size(); ++k) {
    for (const Json& option : list) {
      if (text::member_text(option, "kind") == kinds[k]) {
        chosen = &option;
        break;
      }
    }
  }
  if (chosen != nullptr) {
    if (const std::string* id = text::member_string(*chosen, "optionId"))
      return {{"outcome", "selected"}, {"optionId", *id}};
  }
  // Reached when no option of a fitting kind has an id. A permitted request can end here too; it
  // never falls back to a rejecting option.
  return {{"outcome", "cancelled"}};
}

std::string PermissionDesk::post(const std::string& run_id, Json request) {
  std::string id = store::new_uuid();
  // The id is written into the request as well, so that whoever reads it through pending can name
  // it in answer.
  request["id"] = id;
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{run_id, std::move(request), std::nullopt};
  return id;
}

// Returns nothing on timeout, on stop or when the request is not found for this run. stop is
// called with the mutex held, so it must not call back into the desk.
std::optional<PermissionAnswer> PermissionDesk::wait(const std::string& run_id, const std::string& request_id,
                                                     std::chrono::milliseconds limit, const std::function<bool()>& stop) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  std::optional<PermissionAnswer> answer;
  for (;;) {
    auto it = entries_.find(request_id);
    if (it == entries_.end() || it->second.run_id != run_id) break;
    // Checked before the deadline, so an answer that arrives just as time runs out still counts.
    if (it->second.answer) {
      answer = it->second.answer;
      break;
    }
    if (std::chrono::steady_clock::now() >= until || (stop && stop())) break;
    // The stop condition is polled: it belongs to the run, not to this desk.
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  // Once the entry is gone, a late answer finds nothing and gets false.
  entries_.erase(request_id);
  return answer;
}

Json PermissionDesk::pending(const std::string& run_id) const {
  std::vector<Json> list;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_)
      if (entry.run_id == run_id && !entry.answer) list.push_back(entry.request);
  }
  // Sorted after the lock is released, on copies. A request without "at" counts as 0 and comes
  // first.
  std::stable_sort(list.begin(), list.end(), [](const Json& a, const Json& b) {
    return a.value("at", 0LL) < b.value("at", 0LL);
  });
  return Json(list);
}

bool PermissionDesk::answer(const std::string& run_id, const std::string& request_id, PermissionAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(request_id);
    // Only the first answer is accepted; a repeated one, or one for another run, changes nothing.
    if (it == entries_.end() || it->second.run_id != run_id || it->second.answer) return false;
    it->second.answer = std::move(answer);
  }
  // Waits for different requests share this condition variable, so all are woken and each looks up
  // its own entry.
  changed_.notify_all();
  return true;
}

PermissionDesk& permission_desk() {
  // Created on the first call and shared by the whole process; the language makes this
  // initialisation safe across threads.
  static PermissionDesk desk;
  return desk;
}

}  // namespace velmar::acp
