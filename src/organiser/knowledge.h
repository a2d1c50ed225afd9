#pragma once
// Knowledge documents: records of kind "document" in `attachments`, holding a
// document's text cut into passages and a scope (shared by every project or
// bound to one). The memory context of each run searches these passages.
// The text itself comes from files::extract_document_text, the same reader
// the attachments use. The caller holds the workspace lock, except for
// split_text_into_passages and add_knowledge_document (which takes it itself
// after reading the file).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

inline constexpr size_t kPassageChars = 1200;
// How much text a passage preview shows before it stops with "…".
inline constexpr size_t kPreviewChars = 3000;
// The text kept of one document, in characters.
inline constexpr size_t kMaxDocumentChars = 2'000'000;

// Lines with their white space normalised, gathered into passages of about
// 1200 characters; a longer line is cut between sentences, a longer sentence
// into runs of 1200 characters.
std::vector<std::string> split_text_into_passages(std::string_view text);

// {id, title, projectId, scope, bytes, chars, passages (the count), addedAt}.
nlohmann::json summarize_document_record(const nlohmann::json& record);

// A non-empty project id must name a project ("Unknown project"); empty makes
// the document shared. Writes the record and answers its summary.
Result<nlohmann::json> apply_document_scope(store::WorkspaceStore& store, nlohmann::json record,
                                            std::string_view project_id);
Result<nlohmann::json> list_knowledge_documents(store::WorkspaceStore& store);
Result<nlohmann::json> change_document_scope(store::WorkspaceStore& store, std::string_view id,
                                             std::string_view project_id);
Result<void> delete_knowledge_document(store::WorkspaceStore& store, std::string_view id);
// {id, title, text (the passages, stopping after about 3000 characters), passages (the count)}.
Result<nlohmann::json> read_document_passages(store::WorkspaceStore& store, std::string_view id);

// Reads the file's text without any lock (a large document must not hold up
// the workspace), then locks the store and stores the new record.
Result<nlohmann::json> add_knowledge_document(store::SharedWorkspaceStore& workspace,
                                              const std::filesystem::path& file, std::string_view project_id);

}  // namespace velmar::organiser
