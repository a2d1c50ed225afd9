#pragma once
// Posts proposed by a finished run: the velmar-posts block at the end of
// its answer becomes drafts, or approved posts with their media digest on
// a channel that publishes by itself.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::publishing {

inline constexpr size_t kMaxProposalsPerRun = 20;
// The block is read only within this many bytes of text.
inline constexpr size_t kMaxProposalBlockBytes = 1024 * 1024;

// The JSON array of the first velmar-posts block of an answer; none when
// there is no closed block or it holds no array.
std::optional<nlohmann::json> read_post_proposals(std::string_view answer);
// "YYYY-MM-DD HH:MM" at the given offset from UTC as seconds since 1970.
std::optional<uint64_t> parse_local_post_time(int64_t offset_minutes, std::string_view text);
// Writes the posts of a finished task's answer; the caller holds the
// workspace lock. A store failure is noted in the task's conversation.
void apply_run_posts(store::WorkspaceStore& store, const nlohmann::json& task, uint64_t now);

}  // namespace velmar::publishing
