#pragma once
// The bounded scope of a team run: who takes part, on which accounts and
// models, with which rights and which context, and the digest the user
// confirms. Built from the current records for every preview and twice for
// every start, always under the workspace lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/neighbours.h"
#include "store/workspace_store.h"

namespace velmar::teams {

using Json = nlohmann::json;

inline constexpr size_t kMaxObjectiveChars = 8000;
inline constexpr size_t kMaxWorkers = 3;
inline constexpr size_t kMaxAttachments = 20;
inline constexpr uint64_t kMaxWorkerOutputChars = 8000;
inline constexpr uint64_t kMaxWorkerOutputBytes = 32000;

// The TeamScope from the window's payload (objective, projectId,
// leadAgentId, workerAgentIds, attachments, conversationId).
Result<Json> build_team_scope(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                              const Json& payload, const std::filesystem::path& root);

// One member; `lead` is none for the lead itself.
Result<Json> build_team_member(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                               std::string_view agent_id, std::string_view project_id, std::string_view objective,
                               const Json* lead);

std::vector<std::string> member_capabilities(const requests::RequestNeighbours& neighbours,
                                             store::WorkspaceStore& store, const Json& agent, const Json& account,
                                             bool browser_allowed);

// The recent lines of the originating chat, or null.
Result<Json> team_chat_context(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                               std::string_view conversation_id);

// SHA-256 over the scope without its digest, each member's account reduced
// to the values that decide where it runs.
std::string team_scope_digest(const Json& scope);

// The refusal when a running team works in the same project or shares a member.
Result<std::optional<std::string>> find_team_conflict(store::WorkspaceStore& store, const Json& scope);

std::vector<std::string> team_member_ids(const Json& scope);
bool team_uses_marketing(const Json& scope);

// The last path component as a display name ("file" when it has none).
std::string attachment_display_name(std::string_view path);

}  // namespace velmar::teams
