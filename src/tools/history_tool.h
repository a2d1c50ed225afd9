#pragma once
// The history tool server: read-only search and reading of the user's earlier
// conversations in the workspace, limited to one project (or "*") and never
// showing archived or team-internal chats.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/mcp_protocol.h"

namespace velmar::tools {

// What the history tools read of the workspace.
class HistoryStore {
 public:
  virtual ~HistoryStore() = default;
  virtual Result<nlohmann::json> read_conversation_organization(const std::string& id) = 0;
  virtual Result<std::optional<nlohmann::json>> read_conversation_payload(const std::string& id) = 0;
  // {header, messages, ...}
  virtual Result<nlohmann::json> load_conversation_messages(const std::string& id) = 0;
  // "SELECT id FROM conversations ORDER BY rowid DESC"
  virtual Result<std::vector<std::string>> list_conversation_ids_newest_first() = 0;
  virtual Result<std::optional<nlohmann::json>> read_project(const std::string& id) = 0;
  // The conversations in which a message text may hold one of the words
  // (lowercased, word characters only): every one where one occurs, perhaps
  // more. Nullopt when the store keeps no index and every one must be read.
  virtual std::optional<std::unordered_set<std::string>> conversations_with_any_word(
      const std::vector<std::string>& /*words*/) {
    return std::nullopt;
  }
  // After `conversations_with_any_word`: the conversation's header, its
  // number of messages and, in list order with their offsets, the messages
  // whose text may hold one of those words (every one that does, perhaps
  // more). Nullopt when the store cannot tell, and the whole conversation
  // must be read.
  struct MatchingMessages {
    nlohmann::json header;
    size_t count = 0;
    std::vector<std::pair<size_t, nlohmann::json>> messages;
  };
  virtual Result<std::optional<MatchingMessages>> load_messages_with_words(const std::string& /*id*/) {
    return std::optional<MatchingMessages>();
  }
};

// The workspace file opened read-only through the store (never creates a key).
Result<std::unique_ptr<HistoryStore>> open_history_store(const std::filesystem::path& workspace_file);

struct HistoryScope {
  std::string project;   // a project id, or "*"
  std::string excluded;  // a conversation search never returns; empty excludes nothing
};

// The words of a search: the query lowercased, split at every character that
// is neither alphabetic nor numeric, pieces of at least 3 characters in order
// (repeats kept).
std::vector<std::string> history_query_words(const std::string& query);
std::string history_snippet(const std::string& text, const std::vector<std::string>& words);
std::string format_history_day(double seconds);
// A message's `text` as the search reads it (empty when it is no text).
std::string history_message_text(const nlohmann::json& message);
// A message's `timestamp` as seconds (milliseconds are recognised).
double history_message_time(const nlohmann::json& timestamp);

// An error, not visible (nullopt), or visible with the organisation record.
Result<std::optional<nlohmann::json>> conversation_in_history_scope(HistoryStore& store, const std::string& scope,
                                                                     const std::string& conversation_id);

Result<std::string> search_history_tool(HistoryStore& store, const std::string& scope, const nlohmann::json& arguments,
                                        const std::string& excluded);
Result<std::string> read_conversation_tool(HistoryStore& store, const std::string& scope,
                                           const nlohmann::json& arguments);

// The history server's tools, answered by `call`.
McpServerSpec history_server_spec(
    std::function<std::optional<McpToolResult>(const std::string&, const nlohmann::json&)> call);
// One tool call within the scope; nullopt for a name that is no history tool.
std::optional<McpToolResult> call_history_tool(HistoryStore& store, const HistoryScope& scope, const std::string& name,
                                               const nlohmann::json& arguments);

Result<void> run_history_mcp_server(const std::filesystem::path& workspace_file, const HistoryScope& scope);

}  // namespace velmar::tools
