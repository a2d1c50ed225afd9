#pragma once
// Conversations (header payload in `conversations`), their messages (in
// `messages`, ordered by position then id) and their organisation record (in
// `organization`). The caller holds the workspace lock; none of these takes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/sqlite.h"
#include "store/workspace_store.h"

namespace velmar::store {

// One chat message (the payload of a `messages` row).
struct Message {
  std::string id;
  std::string source_id;
  std::optional<std::string> parent_id;
  std::string role;
  std::string text;
  nlohmann::json timestamp;  // seconds (integer) when appended here; imports may hold RFC 3339 text
  nlohmann::json metadata;
  bool operator==(const Message&) const = default;
};

// An imported conversation as staged by the chat import.
struct Conversation {
  std::string id;
  std::string source_id;
  std::string provider;
  std::string account_id;
  std::string title;
  nlohmann::json timestamp;
  std::optional<std::string> current_node;
  std::vector<Message> messages;
  nlohmann::json raw;
  nlohmann::json warnings = nlohmann::json::array();
};

// ---- Messages and conversations -------------------------------------------
// Appends a message (new UUID, integer timestamp, parentId null) at the next
// position inside SAVEPOINT append_message and adds its text to the index
// (keyed by the conversation id). Returns the message id.
Result<std::string> append_chat_message(WorkspaceStore& store, std::string_view conversation_id,
                                        std::string_view role, std::string_view text,
                                        const nlohmann::json& metadata);

// {header, organization, messages}: every message in position order.
// kStoreFailure when the conversation does not exist.
Result<nlohmann::json> load_conversation_messages(WorkspaceStore& store, std::string_view conversation_id);
// The list title of an untitled chat: the title of the first user message
// whose `text` qualifies (see title_from_user_text), reading messages in
// position order only up to that one. Nothing when none does or the
// conversation is unknown.
Result<std::optional<std::string>> first_message_title(WorkspaceStore& store, std::string_view conversation_id);
// The newest 20 user/assistant messages (oldest first) of a native chat
// without `currentNode`, unless `full_history` is given; else all messages.
Result<nlohmann::json> load_recent_conversation_turns(WorkspaceStore& store, std::string_view conversation_id,
                                                      const std::optional<nlohmann::json>& full_history = std::nullopt);
// {header, organization} without messages.
Result<nlohmann::json> read_conversation_header(WorkspaceStore& store, std::string_view conversation_id);
// The header payload through the payload cache; nullopt when absent.
Result<std::optional<nlohmann::json>> read_conversation_payload(WorkspaceStore& store,
                                                                std::string_view conversation_id);
Result<bool> conversation_exists(WorkspaceStore& store, std::string_view conversation_id);
// {projects: {projectId: {conversations, lastActivity, lastTitle}}, recent: [8 newest]}.
Result<nlohmann::json> list_conversation_summaries(WorkspaceStore& store);
// Account ids of conversations whose provider column is "openai".
Result<std::vector<std::string>> list_conversation_accounts(WorkspaceStore& store);
// Deletes the conversation with its messages, organisation, sources, index
// entries and its tasks (with approvals); returns the deleted task ids.
// Refused while one of its tasks is pending. Opens BEGIN IMMEDIATE itself.
Result<std::vector<std::string>> delete_conversation(WorkspaceStore& store, std::string_view conversation_id);
// A new native chat ("New conversation") for the account; returns its id.
// "Account not found", "Unknown project".
Result<std::string> create_native_chat(WorkspaceStore& store, std::string_view account_id,
                                       std::string_view agent_id, std::string_view project_id);
// Number of messages of a conversation.
Result<int64_t> count_conversation_messages(WorkspaceStore& store, std::string_view conversation_id);

// Seconds since the epoch of a JSON number or RFC 3339 text; 0 otherwise.
double json_timestamp_secs(const nlohmann::json& value);

// The row step of message reads: the next row's payload (column 0) opened as
// a Message document; nullopt at the end.
Result<std::optional<nlohmann::json>> next_message_payload_row(Statement& statement);

// ---- Organisation ---------------------------------------------------------
// {archived false, pinned false, projectId "", tags [], title ""}.
nlohmann::json default_conversation_organization();
// The stored record (through the payload cache) or the default.
Result<nlohmann::json> read_conversation_organization(WorkspaceStore& store, std::string_view conversation_id);
// Validated update in its own transaction; returns the merged record.
Result<nlohmann::json> update_conversation_organization(WorkspaceStore& store, std::string_view conversation_id,
                                                        const nlohmann::json& changes);
// Upserts the record (checking its projectId); runs inside the caller's
// transaction or savepoint.
Result<void> write_conversation_organization(WorkspaceStore& store, std::string_view conversation_id,
                                             const nlohmann::json& record);
// Rebuilds the conversation's title row (title, organisation title, tags JSON).
Result<void> reindex_conversation_title(WorkspaceStore& store, std::string_view conversation_id);
// The conversation's index text as reindex_conversation_title builds it.
std::string conversation_index_text(const nlohmann::json& header, const nlohmann::json& organization);
// null, "", "low", "medium", "high", "xhigh", "max", "ultra".
bool is_valid_effort(const nlohmann::json& value);

// ---- List order -----------------------------------------------------------
// True when a is pinned (organization.pinned is the boolean true) and b is not.
bool pinned_first_order(const nlohmann::json& a, const nlohmann::json& b);
// Stable sort by pinned_first_order.
void sort_pinned_first(std::vector<nlohmann::json>& entries);
// The next string `id` of result["items"] from *position on that is not in
// `leave_out`; advances *position; nullopt at the end.
std::optional<std::string> next_unseen_item_id(const nlohmann::json& search_result, size_t& position,
                                               const std::vector<std::string>& leave_out);

// The sidebar's order: summaries by `at` (IEEE 754 total order) largest
// first, equal ones in their given order.
void sort_conversations_newest_first(std::vector<nlohmann::json>& summaries);

}  // namespace velmar::store
