#pragma once
// The agents' folder guard: which folders agents may use, and the path tests
// every part of Velmar uses to decide whether a path belongs to a folder.
//
// All path tests resolve paths to their canonical form first (links, "." and
// ".." resolved), so a symbolic link is judged by where it leads. They never
// fail: whatever cannot be resolved answers false.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::workfolders {

// ---- Path rules -----------------------------------------------------------

// The fully resolved absolute form of a path, or nullopt when it does not
// exist, cannot be reached, or holds a NUL byte.
std::optional<std::filesystem::path> canonical_path(std::string_view path);

// True when `path`, fully resolved, is `base` fully resolved or lies beneath
// it, compared component by component (/a/bc is not within /a/b).
bool same_canonical_path(std::string_view path, std::string_view base);

// True when `path` lies in one of a run's folders: the task record's
// `workingFolderCanonical`, `sandbox` and `workingFolder.path`, in that order.
bool run_uses_folder(const nlohmann::json& task, std::string_view path);

// True when every component of a relative path is a plain name: no root,
// no empty, "." or ".." component, no NUL byte. "/" separates components
// (on Linux a backslash is an ordinary character of a name).
bool is_plain_relative_path(std::string_view relative);

// True when the relative path stays inside `folder`: every component is a
// plain name, and every existing component that is a symbolic link resolves
// in or under the resolved folder. The folder itself (empty path) is not
// "inside". A component that does not exist yet is fine.
bool path_stays_inside_folder(const std::filesystem::path& folder, std::string_view relative);

// True when the first component of a relative path, ASCII-lowercased, is one
// of the protected top-level names that runs' work copies never write:
// .git .idea .codex .claude .vscode .cursor .agents .gemini .mcp.json
// .gitmodules .gitattributes
bool is_protected_top_level_path(std::string_view relative);

// The folder name that is never listed to the user or agents.
inline constexpr std::string_view kHiddenProtectFolder = ".velmar-protect";

// ---- Allowed agent folders ------------------------------------------------

// Name of the settings record holding the base folder and allowed names.
inline constexpr std::string_view kAgentFoldersSettingId = "agent-folders";

// True when the Unicode-lowercased name contains one of the fragments that
// hint at private data (.claude, .codex, .ssh, backup, secret, ...).
bool is_sensitive_folder_name(std::string_view name);

// The two settings operations the folder guard needs from the workspace
// store (kind `settings`). Read answers nullopt when no record has the id.
class AgentFoldersStore {
 public:
  virtual ~AgentFoldersStore() = default;
  virtual Result<std::optional<nlohmann::json>> read_setting(const std::string& id) = 0;
  virtual Result<void> write_setting(const nlohmann::json& record) = 0;
};

// Lists the direct subfolders of `base` for the window:
// {"base": ..., "folders": [{"name", "sensitive", "allowed", "changed"}]},
// sorted by lower-cased name (stable).
Result<nlohmann::json> list_agent_folders(AgentFoldersStore& store, std::string_view base);

// Checks and stores the base folder and its allowed subfolder names; an
// empty base clears access.
Result<void> save_agent_folders(AgentFoldersStore& store, std::string_view base,
                                const std::vector<std::string>& allowed);

// The workspace-call operations "agentFolders" ({base}) and
// "saveAgentFolders" ({base, allowed}); the latter answers `true`.
// Non-text values count as empty, non-text array elements are skipped.
Result<nlohmann::json> agent_folders_call(AgentFoldersStore& store, std::string_view operation,
                                          const nlohmann::json& payload);

}  // namespace velmar::workfolders
