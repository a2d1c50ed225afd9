#pragma once
// One folder of an official agent program's own setup (a Claude Code or
// Codex profile, or a folder of skills) inventoried from file metadata
// alone; one listed file read for review (64 KiB of UTF-8, its digest, hints
// of what it would need); and the reviewed text of an instruction file or
// skill bound to an account, an agent and optionally a project, joined into
// every later run of that agent as a framed snapshot. Nothing is started.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::localtools {

inline constexpr size_t kInventoryEntriesRead = 501;
inline constexpr size_t kInventoryItemLimit = 200;
inline constexpr size_t kReviewByteLimit = 65'536;
inline constexpr size_t kActiveBindingLimit = 12;
inline constexpr size_t kJoinedInstructionsLimit = 65'536;

// The canonical path when it resolves and lies at or under `root`.
std::optional<std::filesystem::path> inventory_path_within_root(const std::filesystem::path& root,
                                                                const std::filesystem::path& path);

// {method, root, items, truncated, activated, limitations} or a message.
Result<nlohmann::json> inventory_cli_environment(std::string_view method, std::string_view folder, bool confirmed);

// The review of one listed file: {name, path, kind, digest, content,
// canApply, mode, requirements, notice}. Configuration values never leave.
Result<nlohmann::json> inspect_inventory_item(std::string_view method, std::string_view folder,
                                              std::string_view path, bool confirmed);

// {method, profile, executable} of an account, null where missing.
nlohmann::json account_execution_profile(const nlohmann::json& account);

// Writes (or replaces) the binding of the reviewed file; the caller holds
// the workspace lock for the whole call.
Result<nlohmann::json> assign_reviewed_binding(store::WorkspaceStore& store, std::string_view account_id,
                                               std::string_view folder, std::string_view path,
                                               std::string_view digest, std::string_view agent_id,
                                               std::string_view project_id, bool confirmed);

struct ReviewedInstructions {
  std::string text;
  nlohmann::json bindings = nlohmann::json::array();  // {id, name, digest, mode}
};
// The enabled bindings of the account, agent and project, joined.
Result<ReviewedInstructions> reviewed_instructions_for_run(store::WorkspaceStore& store, const nlohmann::json& account,
                                                           std::string_view agent_id, std::string_view project_id);

}  // namespace velmar::localtools
