#pragma once
// The catalog of what the user set up in their own agent programs, read and
// never written: Claude Code plugins (with their skills and whether they
// bring a connector), the user's Claude Code skills, the Codex tool servers
// and the Codex skills. And installing a plugin of the official marketplace
// through the user's own Claude Code.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::localtools {

inline constexpr size_t kSkillFileReadLimit = 65'536;
inline constexpr size_t kPluginSkillLimit = 80;
inline constexpr size_t kUserSkillLimit = 200;
// Entries of one skills folder looked at, whatever they hold.
inline constexpr size_t kSkillFolderEntryLimit = 2'000;
// Settings, install list and manifests are read up to this size.
inline constexpr size_t kSetupJsonLimit = 4u << 20;
inline constexpr size_t kPluginLimit = 500;
inline constexpr std::chrono::seconds kPluginInstallDeadline{180};

// Trim, drop double quotes at both ends, keep at most `limit` characters
// (then "…" is appended).
std::string clean_catalog_text(std::string_view text, size_t limit);

// The skill entry {name, description} of one SKILL.md's leading bytes, or
// nothing when they hold no front matter. `folder_name` is used when the
// front matter names none.
std::optional<nlohmann::json> read_skill_front_matter(std::string_view bytes, std::string_view folder_name);

// The skill entries of a folder, at most `limit`, sorted by name. With
// `within`, entries and SKILL.md files whose real path leaves that folder
// are skipped.
nlohmann::json list_skills(const std::filesystem::path& folder, size_t limit,
                           const std::optional<std::filesystem::path>& within = std::nullopt);

// The installPath of the first install record naming an existing folder.
std::optional<std::string> find_installed_plugin_record(const nlohmann::json& records);

// One plugin entry from a parsed manifest (null when missing or broken).
nlohmann::json plugin_entry(std::string_view id, const std::filesystem::path& install_path,
                            const nlohmann::json& manifest, const nlohmann::json& enabled_plugins);

// The whole catalog for the home folder (none: HOME unset or empty).
nlohmann::json read_local_catalog(const std::optional<std::filesystem::path>& home);

// 1 to 64 of a-z, 0-9 and "-".
bool is_plugin_name(std::string_view name);
// `<claude> plugin install <name>@claude-plugins-official` within 180 s.
Result<nlohmann::json> install_plugin(std::string_view name);
// The same with the program given (what install_plugin finds).
Result<nlohmann::json> install_plugin_with(const std::filesystem::path& claude, std::string_view name,
                                           std::chrono::milliseconds deadline = kPluginInstallDeadline);

}  // namespace velmar::localtools
