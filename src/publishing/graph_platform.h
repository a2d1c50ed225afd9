#pragma once
// Facebook pages and Instagram accounts through the Graph API: checks,
// page posts (pictures, or the first video), page Stories, Instagram
// pictures and Stories (videos go through instagram_reels).
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/sender.h"

namespace velmar::publishing {

inline constexpr const char* kGraphHost = "graph.facebook.com";

// Ids go into request paths: only letters, digits and "_" pass.
bool plain_graph_id(const std::string& id);
Result<std::string> check_graph_channel(const nlohmann::json& channel, const PublishingHttp& http);
Result<std::string> send_facebook_post(const PostToSend& item, const PublishingHttp& http);
Result<std::string> send_facebook_story(const PostToSend& item, const PublishingHttp& http);
// A video goes as a Reel (a post) or a video Story; `wait` spaces the
// processing polls (empty: the real 2 s sleep).
Result<std::string> send_instagram_post(const PostToSend& item, const PublishingHttp& http, const PollWait& wait = {});
Result<std::string> send_instagram_story(const PostToSend& item, const PublishingHttp& http, const PollWait& wait = {});

}  // namespace velmar::publishing
