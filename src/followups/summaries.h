#pragma once
// Automatic conversation summaries: batches of 20 messages condensed by a
// small read-only task into the conversation's summary memory record, which
// later requests carry instead of the whole history; and the context status
// the chat shows (what travels with the next request).
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"
#include "store/workspace_store.h"

namespace velmar::followups {

using Json = nlohmann::json;

inline constexpr size_t kSummaryBatch = 20;
inline constexpr size_t kSummaryMessageChars = 8000;
inline constexpr uint64_t kSummaryHoldSecs = 900;
inline constexpr std::string_view kNothingToSummarise = "There is nothing to summarise yet";

bool summaries_disabled(const std::optional<Json>& setting);
std::string summary_text(const Json& record);
uint64_t summary_message_count(const Json& record);

Result<uint64_t> count_conversation_messages(store::WorkspaceStore& store, std::string_view conversation_id);
// Up to 20 {role, content} entries from `position` on, and the position after.
Result<std::pair<Json, uint64_t>> read_summary_batch(store::WorkspaceStore& store, std::string_view conversation_id,
                                                     uint64_t position);
// The summary text for prompts, when the conversation is long enough to need it.
Result<std::optional<std::string>> conversation_summary_note(store::WorkspaceStore& store,
                                                             std::string_view conversation_id);
std::string summary_prompt(std::string_view earlier);

// Queues the next batch's summary task when it is due (takes the lock);
// true when one was queued. `requested`: the user asked for it.
Result<bool> queue_conversation_summary(const requests::RequestServices& services, const Json& task, bool requested,
                                        uint64_t now);

// The context status object of one conversation; the caller holds the lock.
Result<Json> conversation_context_status(store::WorkspaceStore& store, std::string_view conversation_id, uint64_t now);

// `context_action`: "status", or "summarize" (queue a requested summary,
// start queued tasks, then answer the status).
Result<Json> context_action(const requests::ServicesHandle& services, std::string_view conversation_id,
                            std::string_view action, uint64_t now);

}  // namespace velmar::followups
