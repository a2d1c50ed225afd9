#pragma once
// The project and memory parts of a Claude data export (`projects.json`,
// `memories.json`, alone or inside the export ZIP): previewed, then written
// as projects, knowledge documents and memory notes in one transaction.
#include <cstdint>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

inline constexpr std::uint64_t kMaxExportPartBytes = 256 * 1'048'576;

struct ExportParts {
  std::optional<nlohmann::json> projects;
  std::optional<nlohmann::json> memories;
};

// Reads the parts from an export ZIP or from one part file (a file whose
// lower-cased name begins with "memories" is the memories part).
Result<ExportParts> read_export_part(const std::filesystem::path& path);

// {projects [{name, documents, instructions, memory, exists}],
// globalMemories, projectMemories}; writes nothing.
Result<nlohmann::json> preview_export_parts(store::WorkspaceStore& store, const std::filesystem::path& path);

// {projects (new ones), documents, notes}; all or nothing. The caller holds
// the workspace lock.
Result<nlohmann::json> import_export_parts(store::WorkspaceStore& store, const std::filesystem::path& path);

// The writes of both parts, inside the caller's transaction.
Result<nlohmann::json> import_export_projects(store::WorkspaceStore& store, const ExportParts& parts);

// The ChatGPT projects whose imported conversations are in no workspace
// project: [{id, count, titles (first five), conversations}], by id.
Result<nlohmann::json> list_chatgpt_projects(store::WorkspaceStore& store);

// Files the unfiled conversations of one ChatGPT project into the workspace
// project made for it (created with `name` when missing, else kept as it is):
// {projectId, conversations}. The caller holds the workspace lock.
Result<nlohmann::json> import_chatgpt_projects(store::WorkspaceStore& store, std::string_view gizmo,
                                               std::string_view name);

}  // namespace velmar::imports
