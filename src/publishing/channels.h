#pragma once
// Publishing channels: the settings records "publish-channel:<id>", their
// checks and saving, the display copy without secrets and the listing.
// Secrets stay inside the record, which the store seals; only "saved"
// (or the empty text) ever leaves.
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::publishing {

// The hosts a Discord webhook address may name (and the only ones it is sent to).
inline constexpr std::array<std::string_view, 4> kDiscordWebhookHosts{"discord.com", "discordapp.com", "ptb.discord.com",
                                                                      "canary.discord.com"};

using Json = nlohmann::json;

inline constexpr std::string_view kChannelPrefix = "publish-channel:";

// Validates, merges the kept secrets and writes the channel; answers the
// display copy. The caller holds the workspace lock.
Result<Json> save_publish_channel(store::WorkspaceStore& store, Json channel);
// The channel as the window and the logs may see it.
Json redact_channel_credentials(const Json& channel);
bool is_publish_channel_record(const Json& record);
// Every channel record, in row order.
Result<std::vector<Json>> list_publish_channels(store::WorkspaceStore& store);
// Gmail, Outlook, YouTube and LinkedIn: channels that hold no credentials of
// their own but name a connected promotion account.
bool is_account_backed_platform(std::string_view platform);
// The digest of a TikTok channel's app settings and refresh token that its
// token cache keeps: a cache of other settings is void.
std::string tiktok_credentials_binding(const Json& credentials);
// Equal once the TikTok token cache is taken out of both.
bool same_channel_settings(const Json& a, const Json& b);
// A Reddit channel that can post through the API: all four sign-in fields.
bool reddit_api_complete(const Json& credentials);
// "H:M" with hours 0-23 and minutes 0-59 (leading zeros and signs allowed)
// as the minute of the day.
std::optional<int> read_send_time(std::string_view text);

}  // namespace velmar::publishing
