#pragma once
// Native skill packages (a folder with SKILL.md and its reference texts):
// reading one for review within fixed limits, the metadata header reader,
// bindings of a reviewed snapshot to an account and agent, the bindings a
// run gets and the paragraph that tells the agent program about them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"
#include "tools/skill_metadata.h"

namespace velmar::tools {

// Limits of one package.
inline constexpr size_t kSkillPackageEntries = 100;
inline constexpr size_t kSkillPackageFiles = 32;
inline constexpr size_t kSkillPackageBytes = 524'288;
inline constexpr size_t kSkillFileBytes = 65'536;
inline constexpr size_t kSkillResourceDepth = 4;  // "/" separators in a relative path

// The digest of a package: SHA-256 of the compact JSON of its files.
Result<std::string> skill_files_digest(const nlohmann::json& files);

// Reads the package of the selected SKILL.md for review. `method` is the
// account's, `directory` the folder the user browsed, `path` the SKILL.md.
Result<nlohmann::json> inspect_skill_package(std::string_view method, const std::filesystem::path& directory,
                                             const std::filesystem::path& path, bool confirmed);

// {method, profile, executable} of an account, null where missing.
nlohmann::json account_execution_profile(const nlohmann::json& account);

// -- Bindings (callers hold the workspace lock for the whole operation)
Result<nlohmann::json> save_native_skill_binding(store::WorkspaceStore& store, const nlohmann::json& account,
                                                 const nlohmann::json& package, std::string_view agent_id,
                                                 std::string_view project_id,
                                                 std::optional<std::string> source_binding_id);
Result<nlohmann::json> activate_native_skill(store::WorkspaceStore& store, std::string_view account_id,
                                             const std::filesystem::path& directory,
                                             const std::filesystem::path& path, std::string_view digest,
                                             std::string_view agent_id, std::string_view project_id, bool confirmed);
Result<nlohmann::json> reuse_native_skill_package(store::WorkspaceStore& store, const nlohmann::json& account,
                                                  const nlohmann::json& payload, bool confirm);
std::vector<nlohmann::json> active_native_skill_bindings(const std::vector<nlohmann::json>& settings,
                                                         std::string_view account_id, std::string_view leave_out);
// Turns off one native binding of the account.
Result<void> disable_native_skill_binding(store::WorkspaceStore& store, std::string_view account_id,
                                          std::string_view binding_id);

// -- A run's bindings
Result<nlohmann::json> collect_native_skill_bindings(store::WorkspaceStore& store, const nlohmann::json& account,
                                                     std::string_view agent_id, std::string_view project_id);
std::string native_skills_prompt_section(const nlohmann::json& bindings, std::string_view method);

}  // namespace velmar::tools
