#pragma once
// Project work folders: which folder a project's work-mode run edits, proven
// safe at every call (never cached, never a silent fallback). A project that
// links a folder works there unless the folder lies in the agents' read-only
// source base; every other project works in a subfolder of the common
// working folder named by its `workSlug` ("general" outside a project).
//
// The caller holds the workspace lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/work_slug.h"
#include "store/workspace_store.h"

namespace velmar::files {

inline constexpr size_t kWorkSlugChars = store::kWorkSlugMaxChars;

// Work folder names come from the store, which fixes a project's `workSlug`
// at its first write; one implementation serves both layers.
//   make_work_slug(record, fallback): the slug of the record's `name` (text,
//     even empty), else of the fallback when not empty, else "general".
//   project_work_slug(record, project_id): the saved `workSlug` after its
//     check, or make_work_slug with the id as fallback when none is saved.
using store::make_work_slug;
using store::project_work_slug;

// {path, source "project"|"shared", projectId} or null.
Result<nlohmann::json> project_folder_source(store::WorkspaceStore& store, std::string_view project_id);

// The canonical path of a folder about to be handed to an agent, or the refusal.
Result<std::filesystem::path> check_approved_work_folder(const nlohmann::json& source,
                                                         const std::filesystem::path& private_data_directory);

// The folder under which the automatic common folder may be made: a private
// per-user test-profile folder when HALYX_WORKSPACE_PROFILE is set, else
// ~/Documents (or ~), else none.
std::optional<std::filesystem::path> default_base_folder();

// The canonical folder to work in (the project's subfolder is made when
// needed), or the refusal.
Result<std::filesystem::path> resolve_project_work_folder(store::WorkspaceStore& store, std::string_view project_id,
                                                          const std::filesystem::path& private_data_directory);

}  // namespace velmar::files
