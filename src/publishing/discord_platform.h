#pragma once
// Discord: a channel is a webhook address; a post is one multipart request
// with the text and the files.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/sender.h"

namespace velmar::publishing {

inline constexpr size_t kDiscordTextChars = 2000;

std::set<std::string> discord_hosts();
Result<std::string> check_discord_channel(const nlohmann::json& channel, const PublishingHttp& http);
Result<std::string> send_discord_post(const PostToSend& item, const PublishingHttp& http);

}  // namespace velmar::publishing
