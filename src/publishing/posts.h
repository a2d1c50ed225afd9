#pragma once
// Promotion posts: the `attachments` rows of kind "post", their status set
// and the edits the window may make.
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::publishing {

using Json = nlohmann::json;

inline constexpr size_t kMaxPostTextChars = 5000;
inline constexpr size_t kMaxPostFieldChars = 300;
inline constexpr size_t kMaxListedPosts = 300;

// Every post record, in row order.
Result<std::vector<Json>> list_posts(store::WorkspaceStore& store);
// The newest 300, by `createdAt` (a missing one counts as 0), stable.
Json newest_posts(std::vector<Json> posts);
// The window's edit of one post (text fields, time, status), written once.
Result<Json> update_post(store::WorkspaceStore& store, std::string_view id, const Json& payload, uint64_t now);
// The post record `id`, or "Post not found".
Result<Json> read_post(store::WorkspaceStore& store, std::string_view id);
// A whole number of zero or more, as stored; none for anything else.
std::optional<uint64_t> whole_field(const Json& record, std::string_view key);

}  // namespace velmar::publishing
