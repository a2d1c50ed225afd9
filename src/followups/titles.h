#pragma once
// Titles of untitled conversations, from the first words of the request that
// started them; a title the user gave is never replaced.
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::followups {

inline constexpr size_t kMaxTitleChars = 60;

// The title a text gives (its first non-empty line without Markdown marks,
// at most 60 characters), or "".
std::string title_from_first_line(std::string_view text);
// True when a title was written; the caller holds the workspace lock.
Result<bool> name_untitled_conversation(store::WorkspaceStore& store, std::string_view conversation_id,
                                        std::string_view text);

inline constexpr std::string_view kTitlesBackfilled = "migration:titles-backfilled";

// Once per workspace: every conversation with tasks and still untitled gets
// the title of its oldest task's request. Stops at the first error and then
// leaves its marker unwritten, so it runs again at the next start.
Result<void> backfill_conversation_titles(store::WorkspaceStore& store);

}  // namespace velmar::followups
