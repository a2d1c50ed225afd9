#pragma once
// An isolated Claude Code profile does not see the user's own skills,
// agents and commands; the plugin "my-setup" in <root>/run-settings links to
// them so a personal-setup run gets them too.
#include <filesystem>
#include <optional>

namespace velmar::engine {

// The plugin folder, or none when the user has none of the three folders
// with content or a file operation fails (the run then goes without it).
std::optional<std::filesystem::path> write_personal_claude_plugin(const std::filesystem::path& home,
                                                                  const std::filesystem::path& root);

}  // namespace velmar::engine
