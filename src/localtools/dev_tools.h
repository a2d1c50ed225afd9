#pragma once
// The developer shortcuts of a project with a folder: open it in a terminal,
// the file manager or VS Code, and read its git state (branch, changes,
// ahead and behind its upstream, the last commits).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::localtools {

// A git call of the shortcuts; a git that hangs is killed with its group.
inline constexpr std::chrono::seconds kDevGitDeadline{60};
inline constexpr size_t kPorcelainLineLimit = 200;

// git -C <folder> with prompts, hooks, the SSH program, external diffs,
// signature checks, the file-system monitor and every configured filter
// driver off (a repository's configuration names no program that a read
// runs); standard output with trailing white space removed, or nothing when
// git cannot start or fails.
std::optional<std::string> run_git_in_folder(const std::filesystem::path& folder,
                                             const std::vector<std::string>& args);

// {repo:false} or {repo, branch, ahead, behind, changes, commits}.
nlohmann::json git_state(const std::filesystem::path& folder);

// The window command `dev_tools`: "terminal", "explorer", "vscode", "git".
Result<nlohmann::json> run_dev_tools(std::string_view action, std::string_view folder);

}  // namespace velmar::localtools
