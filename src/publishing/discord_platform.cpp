/*
 * Checks a Discord webhook and posts through it. Both public calls take the address from the
 * channel's credentials and go through webhook_call, which performs the request, reads the reply
 * and removes the address from error text. The JSON reply then supplies the webhook's name or the
 * ids for the post's link.
 */
#include "publishing/discord_platform.h"

#include "base/json_members.h"
#include "base/utf8.h"
#include "publishing/channels.h"
#include "publishing/replies.h"

namespace velmar::publishing {
namespace {

// The webhook address holds its token: it is kept out of every message.
Result<nlohmann::json> webhook_call(const PublishingHttp& http, const std::string& webhook, HttpRequest request,
                                    std::string_view label) {
  auto reply = http.perform(request);
  // Only the client's own refusal text is passed on; any other transport error becomes the fixed
  // sentence.
  if (!reply) return fail(reply.error().refused.empty() ? std::string("Discord is unreachable") : reply.error().refused);
  auto read = read_platform_reply(label, reply->status, reply->body);
  if (!read) {
    std::vector<std::string> secrets = {webhook};
    // The last path piece is hidden by itself too, in case a reply repeats it without the rest of
    // the address.
    if (const size_t slash = webhook.rfind('/'); slash != std::string::npos) secrets.push_back(webhook.substr(slash + 1));
    return fail(redact_secrets(read.error().message, secrets));
  }
  return read;
}

std::string text_or(const nlohmann::json& reply, const char* key, const std::string& otherwise) {
  const nlohmann::json& value = json_member_or_null(reply, key);
  return value.is_string() ? value.get<std::string>() : otherwise;
}

}  // namespace

std::set<std::string> discord_hosts() { return {kDiscordWebhookHosts.begin(), kDiscordWebhookHosts.end()}; }

Result<std::string> check_discord_channel(const nlohmann::json& channel, const PublishingHttp& http) {
  const std::string webhook = json_text(json_member_or_null(channel, "credentials"), "webhook");
  VELMAR_TRY(reply, webhook_call(http, webhook, HttpRequest{.method = "GET", .url = webhook}, "Discord check"));
  return text_or(*reply, "name", "webhook");
}

Result<std::string> send_discord_post(const PostToSend& item, const PublishingHttp& http) {
  const std::string webhook = json_text(json_member_or_null(item.channel, "credentials"), "webhook");
  const nlohmann::json payload = {{"content", first_chars(json_text(item.post, "text"), kDiscordTextChars)}};
  // With wait=true Discord answers with the created message, whose ids the link needs. An address
  // that already has a query, such as "?thread_id=5", gets "&wait=true".
  HttpRequest request{.method = "POST",
                      .url = webhook + (webhook.find('?') == std::string::npos ? "?wait=true" : "&wait=true")};
  // The replace handler swaps invalid UTF-8 for a replacement character; the default one would
  // throw.
  request.parts.push_back(
      {.name = "payload_json", .text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  // Each part points into item.media, which must stay alive until the request ends.
  for (size_t i = 0; i < item.media.size(); ++i)
    request.parts.push_back({.name = "files[" + std::to_string(i) + "]", .media = &item.media[i], .offset = 0,
                             .length = item.media[i].size()});
  VELMAR_TRY(reply, webhook_call(http, webhook, std::move(request), "Discord post"));
  return "https://discord.com/channels/" + text_or(*reply, "guild_id", "@me") + "/" + text_or(*reply, "channel_id", "") +
         "/" + text_or(*reply, "id", "");
}

}  // namespace velmar::publishing
