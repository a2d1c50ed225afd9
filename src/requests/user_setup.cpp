/*
 * Reads the plugins and tool servers a user has set up for Claude Code and Codex and narrows them
 * to what a task asks for. The Claude path checks settings.json against the installed plugin
 * records; the Codex path reads the .codex folder and filters by name. switch_tools_on_for_task
 * picks the path by the task's account method, builds a changed copy, refreshes its preview,
 * stores it and only then replaces the caller's task.
 */
#include "requests/user_setup.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/json_limits.h"
#include "localtools/catalog.h"
#include "platform/system_open.h"
#include "accounts/codex_setup.h"
#include "requests/decisions.h"
#include "requests/json_fields.h"
#include "requests/prepare_request.h"
#include "requests/task_records.h"
#include "requests/unicode_text.h"
#include "store/entities.h"

namespace velmar::requests {
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened and one that does not parse both give none, so callers treat a
// broken file like an absent one.
std::optional<Json> read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  Json parsed = parse_outside_json(buffer.str());
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Cuts at the first "@". Without one, find returns npos and substr keeps the whole id.
std::string_view before_at(std::string_view id) { return id.substr(0, id.find('@')); }

// Codex rule: trimmed request name, whole entry or its part before "@",
// ASCII letter case ignored.
bool codex_matches(std::string_view entry, std::string_view trimmed_name) {
  // The entry "Notes@Market" matches the names "notes" and "NOTES@market", but not "market".
  std::string name = ascii_lower(trimmed_name);
  return ascii_lower(entry) == name || ascii_lower(before_at(entry)) == name;
}

bool codex_matches_any(std::string_view entry, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (codex_matches(entry, trim_unicode(name))) return true;
  }
  return false;
}

}  // namespace

// Starts from the user's whole settings file, so other settings pass through; only enabledPlugins
// and disableAllHooks are replaced.
ClaudeUserSettings read_claude_user_settings(const std::optional<std::vector<std::string>>& filter,
                                             const std::optional<fs::path>& home) {
  ClaudeUserSettings out;
  if (!home || home->empty()) {
    out.settings = {{"disableAllHooks", true}};
    return out;
  }
  fs::path claude = *home / ".claude";
  std::optional<Json> settings = read_json_file(claude / "settings.json");
  // The assignments by key further down need an object: on a JSON array or text they would throw.
  out.settings = (settings && settings->is_object()) ? *settings : Json::object();
  std::optional<Json> installed = read_json_file(claude / "plugins" / "installed_plugins.json");

  Json enabled_now = json_member_or_null(out.settings, "enabledPlugins");
  Json selected = Json::object();
  if (installed) {
    const Json plugins = json_member_or_null(*installed, "plugins");
    if (plugins.is_object()) {
      // nlohmann's object keeps keys in byte order, so this walks ids ascending.
      for (const auto& [id, records] : plugins.items()) {
        // A plugin must be switched on, pass the filter and have an installed record. No filter
        // lets every id through, while an empty filter lets none through.
        if (!is_true(enabled_now, id)) continue;
        if (filter && std::find(filter->begin(), filter->end(), id) == filter->end()) continue;
        auto folder = localtools::find_installed_plugin_record(records);
        if (!folder) continue;
        out.install_folders.emplace_back(*folder);
        selected[id] = true;
      }
    }
  }
  // Replaces the user's own list even when nothing was selected, so a missing
  // installed_plugins.json leaves no plugin enabled.
  out.settings["enabledPlugins"] = selected;
  out.settings["disableAllHooks"] = true;
  return out;
}

std::vector<std::string> enabled_claude_plugins(const std::optional<fs::path>& home) {
  ClaudeUserSettings settings = read_claude_user_settings(std::nullopt, home);
  std::vector<std::string> ids;
  // Without a home folder the member is absent. The lookup then adds a null, whose items() yields
  // nothing, so the result is empty.
  for (const auto& [id, value] : settings.settings["enabledPlugins"].items()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

CodexUserSetup read_codex_setup_in(const fs::path& home) {
  accounts::UserCodexSetup read = accounts::read_user_codex_setup(home / ".codex");
  CodexUserSetup setup;
  for (const auto& [name, table] : read.marketplaces) setup.marketplaces.push_back(name);
  setup.plugins = read.plugins;
  for (const auto& [name, table] : read.mcp_servers) {
    CodexToolServer server{name, Json::object()};
    if (const toml::table* env = table["env"].as_table()) {
      for (const auto& [key, value] : *env) {
        // Environment values that are not TOML strings are left out; the server itself is still
        // listed.
        if (auto text = value.value<std::string>()) server.env[std::string(key.str())] = *text;
      }
    }
    setup.tool_servers.push_back(std::move(server));
  }
  return setup;
}


// All marketplaces are carried over whatever the names, and they do not count as a match.
std::optional<CodexUserSetup> collect_task_plugins(const CodexUserSetup& setup, const std::vector<std::string>& names) {
  CodexUserSetup kept;
  kept.marketplaces = setup.marketplaces;
  for (const std::string& plugin : setup.plugins) {
    if (codex_matches_any(plugin, names)) kept.plugins.push_back(plugin);
  }
  for (const CodexToolServer& server : setup.tool_servers) {
    if (codex_matches_any(server.name, names)) kept.tool_servers.push_back(server);
  }
  if (kept.plugins.empty() && kept.tool_servers.empty()) return std::nullopt;
  return kept;
}

std::vector<std::string> collect_setup_entries(const CodexUserSetup& setup) {
  std::vector<std::string> entries = setup.plugins;
  for (const CodexToolServer& server : setup.tool_servers) entries.push_back(server.name);
  return entries;
}

Json setup_entries_to_json(const std::vector<std::string>& entries) { return Json(entries); }

Result<void> switch_tools_on_for_task(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                                      const std::vector<std::string>& names) {
  std::string method = text_or_empty(json_member_or_null(task, "accountSnapshot"), "method");
  bool access = text_equals(task, "access", "full") || text_equals(task, "access", "ask");
  // Success is also returned when the task does not qualify, and the task is then left untouched.
  if (!access || !text_equals(task, "status", task_status::kWaitingApproval) ||
      (method != "codex" && method != "claude-code")) {
    return {};
  }
  // Work happens on a copy, so a failed preview or write leaves the caller's task as it was.
  Json changed = task;
  if (method == "codex") {
    std::vector<std::string> pieces;
    for (const std::string& name : names) {
      size_t start = 0;
      // One name may hold several, split at commas: "notes, ,mail" gives notes and mail, and the
      // blank piece is dropped. After the last piece start becomes size + 1, which ends the loop.
      while (start <= name.size()) {
        size_t comma = name.find(',', start);
        if (comma == std::string::npos) comma = name.size();
        std::string_view piece = trim_unicode(std::string_view(name).substr(start, comma - start));
        if (!piece.empty()) pieces.emplace_back(piece);
        start = comma + 1;
      }
    }
    auto home = platform::home_dir();
    CodexUserSetup setup = home ? read_codex_setup_in(*home) : CodexUserSetup{};
    auto narrowed = collect_task_plugins(setup, pieces);
    // No match stores null here, whereas the Claude branch returns an error.
    changed["plugins"] = narrowed ? setup_entries_to_json(collect_setup_entries(*narrowed)) : Json(nullptr);
  } else {
    Json selected = Json::array();
    for (const std::string& id : enabled_claude_plugins(platform::home_dir())) {
      // Unlike the Codex branch, names are compared as given: no comma splitting, no trimming, and
      // letter case counts.
      bool match = std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return id == name || before_at(id) == name;
      });
      if (match) selected.push_back(id);
    }
    if (selected.empty()) return fail(std::string(kPluginNotInstalled));
    changed["plugins"] = selected;
  }
  changed["personalSetup"] = true;
  changed["pluginsForTask"] = true;
  // The instructions and the preview come after the plugins and flags because both work on the
  // changed copy; the write comes last so that it stores their results.
  load_user_instructions(neighbours, changed);
  if (auto refreshed = refresh_request_preview(neighbours, store, changed); !refreshed) return refreshed;
  if (auto written = store::write_entity(store, "tasks", changed); !written) return written;
  task = std::move(changed);
  return {};
}

}  // namespace velmar::requests
