#pragma once
// Rules of the social networks for one post text (length, what shows before
// "more", hashtags, links), and the weekday-and-hour slots in which a
// project's recent posts drew the strongest reactions. Pure computations:
// the tools supply the inputs and wrap the results.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::media {

inline constexpr std::string_view kUnknownNetwork =
    "Choose facebook, instagram, x, tiktok, linkedin, threads, pinterest or youtube";
inline constexpr std::string_view kLowConfidence =
    "low: fewer than 20 posts, treat as a hint, keep testing other times";

// {ok, length, limit, visibleBeforeMore, hashtags, links, problems, advice}.
Result<nlohmann::json> check_post_text(std::string_view network, std::string_view text);

// Posts are {at, likes, comments, shares, saved}; {posts, top, confidence}.
nlohmann::json best_posting_times(const std::vector<nlohmann::json>& posts, long long utc_offset_minutes);

// "Monday" .. "Sunday" for 0 .. 6.
std::string_view weekday_name(int index);

}  // namespace velmar::media
