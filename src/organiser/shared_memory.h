#pragma once
// The memory block of every run's prompt: what the workspace remembers
// (scoped notes, the project card, agents' notes, imported memory, matching
// document passages and digests of earlier runs), under line and byte
// budgets. Remembered text that did not come from the user directly is
// labelled as data, never instructions. Reads only.
#include <string>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

// White space runs become one space, ends trimmed, cut to `limit`
// characters with "…" appended when anything was cut.
std::string compact_text_with_ellipsis(std::string_view text, size_t limit);

// Distinct lower-cased words (runs of letters and digits) of more than three characters.
std::unordered_set<std::string> text_word_set(std::string_view text);

// A short refusal or a complaint about missing access (texts of at most 600 characters).
bool looks_like_refusal(std::string_view text);

// finishedAt (else createdAt) of a task record as "%Y-%m-%d %H:%M UTC", a
// text value unchanged, else "unknown time".
std::string format_record_time_utc(const nlohmann::json& record);

// The block (beginning with a line break) or the store's message.
Result<std::string> build_memory_context(store::WorkspaceStore& store, std::string_view project_id,
                                         std::string_view request_text, std::string_view conversation_id);

}  // namespace velmar::organiser
