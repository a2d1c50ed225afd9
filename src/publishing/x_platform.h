#pragma once
// X: the channel check, media uploads (pictures in one request, videos in
// 4 MiB segments with processing polls) and the post itself, each request
// signed with the channel's OAuth 1.0a credentials.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/sender.h"

namespace velmar::publishing {

inline constexpr const char* kXApiHost = "api.x.com";
inline constexpr uint64_t kXSegmentBytes = 4'194'304;
inline constexpr int kXStatusPollLimit = 60;

Result<std::string> check_x_channel(const nlohmann::json& channel, const PublishingHttp& http);
Result<std::string> x_upload_media(const OpenedMedia& media, const nlohmann::json& credentials, const PublishingHttp& http,
                                   const XPollWait& wait = {});
Result<std::string> send_x_post(const PostToSend& item, const PublishingHttp& http, const XPollWait& wait = {});

}  // namespace velmar::publishing
