#pragma once
// The history tool server: read-only search and reading of the user's earlier
// conversations in the workspace, limited to one project (or "*") and never
// showing archived or team-internal chats.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
  // One search reads one state of the store (and takes its read lock once):
  // commits of other writers in between are seen by the next search.
  virtual void begin_search() {}
  virtual void end_search() {}
  // A search answered by the store's index, before any message is opened:
  // every conversation that is visible in `scope`, is not `excluded` and has
  // a message in the date range that holds one of the words (with no words,
  // any message in the range), with the keys the search ranks by; and the
  // conversations the index could not read, which the search reads whole.
  // Nullopt when the store keeps no index and every conversation is read.
  struct IndexQuery {
    const std::vector<std::string>& words;
    std::optional<double> from, to;  // seconds: from <= time < to
    const std::string& scope;
    const std::string& excluded;
  };
  struct IndexedConversation {
    const std::string* id = nullptr;  // the store's own until the search ends
    int64_t order = 0;  // a newer conversation has a larger one
    size_t distinct = 0, score = 0;
    double newest = 0;
  };
  struct IndexedSearch {
    std::vector<IndexedConversation> found;
    std::vector<std::pair<int64_t, std::string>> unread;  // (order, id)
  };
  virtual std::optional<IndexedSearch> search_index(const IndexQuery& /*query*/) { return std::nullopt; }
  // After `search_index`, of one conversation it found: what a result
  // shows of its header and organisation, its number of messages and, in
  // list order, the keys of exactly the messages that counted. Nullopt when
  // the store cannot tell, and the conversation must be read whole.
  struct FoundMessage {
    size_t offset = 0;
    int64_t row = 0;
    double time = 0;
    size_t matched = 0;  // the query's words its text holds, repeats counted
    uint64_t words = 0;  // which of the query's distinct words, one bit each
  };
  // The header and organisation stay the store's own until the search ends.
  struct FoundMessages {
    const nlohmann::json* header = nullptr;
    const nlohmann::json* organization = nullptr;
    size_t count = 0;
    std::vector<FoundMessage> messages;
  };
  virtual std::optional<FoundMessages> found_messages(const std::string& /*id*/) { return std::nullopt; }
  // One of those messages opened: its text as the search reads it and that
  // text lowercased, kept by the store until the search ends; null when its
  // row is gone.
  struct OpenedText {
    std::string text, lower;
  };
  virtual Result<const OpenedText*> open_found_message(const std::string& /*id*/, int64_t /*row*/) {
    return nullptr;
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
// The same of a text lowercased already.
std::vector<std::string> history_lowercase_words(std::string_view lower);
std::string history_snippet(const std::string& text, const std::vector<std::string>& words);
std::string format_history_day(double seconds);
// A message's `text` as the search reads it (empty when it is no text).
std::string history_message_text(const nlohmann::json& message);
// A message's `timestamp` as seconds (milliseconds are recognised).
double history_message_time(const nlohmann::json& timestamp);
// A message's time as the search reads it: its `timestamp`, else 0.
double history_message_seconds(const nlohmann::json& message);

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
