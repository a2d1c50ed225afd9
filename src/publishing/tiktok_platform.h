#pragma once
// TikTok: an access token from the channel's refresh token (one refresh at
// a time per channel, the tokens cached in the channel record and bound to
// its app settings) and the video uploaded in chunks to the user's TikTok
// inbox, where the user finishes the post in the app.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "publishing/platform_http.h"
#include "publishing/sender.h"
#include "store/workspace_lock.h"

namespace velmar::publishing {

inline constexpr const char* kTikTokApiHost = "open.tiktokapis.com";
inline constexpr const char* kTikTokHome = "https://www.tiktok.com/";
// The domains TikTok names upload addresses on (the address may be on a subdomain).
inline constexpr std::array<std::string_view, 3> kTikTokUploadDomains{"tiktokapis.com", "tiktokv.com", "tiktokcdn.com"};
inline constexpr uint64_t kTikTokSingleChunkMost = 67'108'864;
inline constexpr uint64_t kTikTokChunkBytes = 10'485'760;
inline constexpr size_t kTikTokTokenMostBytes = 8'192;

struct TikTokChunks {
  uint64_t chunk_size = 0;
  uint64_t count = 0;
};
// One chunk up to 64 MiB, else 10 MiB chunks with the remainder in the last.
TikTokChunks tiktok_chunks(uint64_t video_size);
// Whether TikTok may have named this upload address: https on one of its
// upload domains or their subdomains.
bool tiktok_upload_address_allowed(const std::string& address);

// TikTok's answer to a refresh as the new token cache, or what is wrong with it.
Result<nlohmann::json> read_tiktok_token_answer(std::string_view body, const std::string& binding, uint64_t now);

// A usable access token for the channel (cached while it has more than a
// minute left), refreshing and storing the token cache when needed.
Result<std::string> get_tiktok_access_token(const store::WorkspaceStoreHandle& store, const PublishingHttp& http,
                                            const nlohmann::json& channel, uint64_t now);
// Writes the cache into the stored channel; true when the stored record
// still had the given channel's settings.
Result<bool> store_tiktok_token_cache(store::WorkspaceStore& store, const nlohmann::json& channel,
                                      const nlohmann::json& cache);

Result<std::string> check_tiktok_channel(const store::WorkspaceStoreHandle& store, const nlohmann::json& channel,
                                         const PublishingHttp& http);
Result<std::string> send_tiktok_post(const store::WorkspaceStoreHandle& store, const PostToSend& item,
                                     const PublishingHttp& http);

}  // namespace velmar::publishing
