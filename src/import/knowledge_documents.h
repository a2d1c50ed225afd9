#pragma once
// Knowledge documents (records of kind "document" in `attachments`) as the
// workspace calls need them. The organiser owns these; until it is built
// this is their one stand-in, behind the interface it gives. The caller
// holds the workspace lock (except for split_text_into_passages).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

inline constexpr size_t kPassageChars = 1200;

// Passages of at most 1200 characters, split along line breaks; a longer
// line is cut at character boundaries.
std::vector<std::string> split_text_into_passages(std::string_view text);

// Sets `scope` ("project" with an existing `projectId`, else "shared"),
// stores the record and answers its summary.
Result<nlohmann::json> apply_document_scope(store::WorkspaceStore& store, nlohmann::json document,
                                            const std::optional<std::string>& project_id);
Result<nlohmann::json> list_knowledge_documents(store::WorkspaceStore& store);
Result<nlohmann::json> change_document_scope(store::WorkspaceStore& store, std::string_view id,
                                             const std::optional<std::string>& project_id);
Result<void> delete_knowledge_document(store::WorkspaceStore& store, std::string_view id);
// {id, title, text (the passages, cut after 3000 characters), passages}.
Result<nlohmann::json> read_document_passages(store::WorkspaceStore& store, std::string_view id);

}  // namespace velmar::imports
