#pragma once
// Workspace-store operations the workspace calls need that the store does
// not offer yet, in their least form and in this one place: the export
// document of one conversation, the staged rows of an import, the window's
// record deletion. They use only the
// store's public interface. The caller holds the workspace lock.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

// {format "velmar-conversations", version 1, conversations [one]}.
Result<nlohmann::json> export_conversation_document(store::WorkspaceStore& store, std::string_view conversation_id);

// Files a staged conversation of a ready import under a project (none: "").
Result<void> set_import_destination(store::WorkspaceStore& store, std::string_view job_id,
                                    std::string_view conversation_id, const std::optional<std::string>& project_id);
// {samples (at most 20, by id from the offset), total}.
Result<nlohmann::json> read_staged_page(store::WorkspaceStore& store, std::string_view job_id, uint32_t offset);

// Deletes a memory note, account, agent or project with what points at it.
Result<void> delete_workspace_record(store::WorkspaceStore& store, std::string_view kind, std::string_view id);

}  // namespace velmar::imports
