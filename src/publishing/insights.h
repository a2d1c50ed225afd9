#pragma once
// How a Facebook Page's or an Instagram account's last 30 posts did: their
// counts and, where the page token may read them, their reach figures;
// the post planning tools rank posting times by them.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"

namespace velmar::publishing {

inline constexpr size_t kInsightsPostsMost = 30;
inline constexpr size_t kInsightsTextChars = 120;

// {channel, platform, items: [{id, at, type, text, likes, comments, shares,
// link, reach, ...}], notice} or the reason it cannot be read.
Result<nlohmann::json> read_channel_insights(const nlohmann::json& channel);
Result<nlohmann::json> read_channel_insights(const nlohmann::json& channel, const PublishingHttp& http);

// The readers of the platform's two answers, for the list and for one
// post's insights (`instagram` chooses the rows).
nlohmann::json insight_item(const nlohmann::json& listed, bool instagram);
void add_insight_figures(nlohmann::json& item, const nlohmann::json& answer, bool instagram);

}  // namespace velmar::publishing
