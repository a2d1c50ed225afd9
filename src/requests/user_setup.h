#pragma once
// The user's own Claude Code and Codex setups in the home folder: read (never
// written) to offer the same plugins and tool servers to runs Velmar starts.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/neighbours.h"
#include "store/workspace_store.h"

namespace velmar::requests {

// The user's Codex setup read from config.toml (provider accounts).
struct CodexToolServer {
  std::string name;
  Json env = Json::object();
  bool operator==(const CodexToolServer&) const = default;
};
struct CodexUserSetup {
  std::vector<std::string> marketplaces;
  std::vector<std::string> plugins;
  std::vector<CodexToolServer> tool_servers;
  bool operator==(const CodexUserSetup&) const = default;
};


struct ClaudeUserSettings {
  Json settings;  // enabledPlugins narrowed to the selection, disableAllHooks true
  std::vector<std::filesystem::path> install_folders;
};

// `home` is the user's home folder (none: HOME unset or empty). Never fails.
ClaudeUserSettings read_claude_user_settings(const std::optional<std::vector<std::string>>& filter,
                                             const std::optional<std::filesystem::path>& home);
// Switched-on and installed plugin ids, byte order.
std::vector<std::string> enabled_claude_plugins(const std::optional<std::filesystem::path>& home);

// The Codex setup in <home>/.codex/config.toml: marketplace and tool-server
// names, plugin ids, the servers' environments.
CodexUserSetup read_codex_setup_in(const std::filesystem::path& home);
// Only the plugins and tool servers matching a requested name; none when nothing matched.
std::optional<CodexUserSetup> collect_task_plugins(const CodexUserSetup& setup, const std::vector<std::string>& names);
std::vector<std::string> collect_setup_entries(const CodexUserSetup& setup);
Json setup_entries_to_json(const std::vector<std::string>& entries);

inline constexpr std::string_view kPluginNotInstalled = "That plugin is not installed and enabled in Claude Code";

// Switches the user's own setup on for one waiting request (full or ask
// access, Codex or Claude Code). The caller holds the workspace lock; the
// record is changed in place and written on success.
Result<void> switch_tools_on_for_task(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                                      const std::vector<std::string>& names);

}  // namespace velmar::requests
