#pragma once
// The phone's read-only publishing views: the drafts waiting for the user,
// and an overview of the channels, the next posts and the latest finished.
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::publishing {

nlohmann::json phone_post_item(const nlohmann::json& post, const std::vector<nlohmann::json>& channels);
Result<nlohmann::json> list_draft_posts_for_phone(store::WorkspaceStore& store);
Result<nlohmann::json> phone_publishing_overview(store::WorkspaceStore& store);

}  // namespace velmar::publishing
