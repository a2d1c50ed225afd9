#pragma once
// Reddit: the password grant of a channel's own script app, its check and
// the self post submitted with the token (never stored: every check and
// every post signs in again).
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/sender.h"

namespace velmar::publishing {

inline constexpr const char* kRedditWebHost = "www.reddit.com";
inline constexpr const char* kRedditApiHost = "oauth.reddit.com";

std::string reddit_user_agent(const nlohmann::json& credentials);
bool reddit_uses_api(const nlohmann::json& credentials);
Result<std::string> reddit_sign_in(const PublishingHttp& http, const nlohmann::json& credentials);
Result<std::string> check_reddit_channel(const nlohmann::json& channel, const PublishingHttp& http);
Result<std::string> send_reddit_post(const PostToSend& item, const PublishingHttp& http);

}  // namespace velmar::publishing
