#pragma once
// The journal: one page per local calendar day, the user's note and what the
// agents finished that day. Settings records "journal:<day>".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

inline constexpr size_t kJournalNoteChars = 20000;

// The local date ("%Y-%m-%d", system time zone) of Unix seconds; "" when it cannot be formed.
std::string local_day_of(int64_t secs);
std::string journal_today();
// The user's request text of a task: chatPrompt, else prompt; for a
// continuation only its original request.
std::string request_prompt_text(const nlohmann::json& task);

// The caller holds the workspace lock for the whole action.
Result<nlohmann::json> journal_action(store::WorkspaceStore& store, std::string_view action, const nlohmann::json& payload);

}  // namespace velmar::organiser
