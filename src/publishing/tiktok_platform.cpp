/*
 * Turns a channel's stored TikTok credentials into a usable access token and sends one video with
 * it. A send picks the video, gets the token, announces size and chunk plan to the API, checks the
 * upload address it gets back and then puts the chunks there in order. The token comes from the
 * cache inside the channel record or from a refresh whose answer is written back to that record.
 * Refreshes for one channel queue on a mutex shared within the process, while the workspace lock
 * is held just for reading and writing the record and not during network calls.
 */
#include "publishing/tiktok_platform.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "base/json_limits.h"
#include "base/json_members.h"
#include "publishing/channels.h"
#include "publishing/replies.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::publishing {
namespace {

using Json = nlohmann::json;

const std::string kApi = std::string("https://") + kTikTokApiHost + "/v2";
constexpr std::string_view kSettingsChanged = "TikTok connection settings changed; try again";

// One refresh at a time per channel: TikTok replaces the refresh token on
// every use, so two refreshes with one token would lose the sign-in.
std::shared_ptr<std::mutex> refresh_lock_for(const std::string& key) {
  // Guards the map alone and is released on return; the refresh itself runs under the returned
  // mutex. The map holds weak pointers, so a channel's mutex lives as long as some caller holds
  // it, and callers that overlap get the same one.
  static std::mutex registry_lock;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_lock);
  // Drops the entries nobody holds any more, so the map does not grow with each channel ever used.
  for (auto it = registry.begin(); it != registry.end();) it = it->second.expired() ? registry.erase(it) : std::next(it);
  // A key not seen before gets an empty weak pointer here, whose lock() is null just like that of
  // an expired one.
  std::shared_ptr<std::mutex> lock = registry[key].lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    registry[key] = lock;
  }
  return lock;
}

bool token_text(const Json& value) {
  // A token ends up in a header line or a form and is stored in the record, so an empty or
  // oversized one is refused. A CR or LF would end the Authorization header early and start
  // another one.
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= kTikTokTokenMostBytes && text.find_first_of("\r\n") == std::string::npos;
}

uint64_t later_by(uint64_t now, const Json& seconds) {
  // Turns a lifetime in seconds into an absolute time: 86400 at now = 1000 gives 87400. A missing,
  // fractional, negative or overflowing lifetime gives now, so the token counts as expired and the
  // next call refreshes it instead of trusting it for too long.
  if (!seconds.is_number_integer()) return now;
  // Unsigned values are handled apart because one above the int64 range would turn negative in the
  // signed branch.
  if (seconds.is_number_unsigned()) {
    const uint64_t add = seconds.get<uint64_t>();
    return add > std::numeric_limits<uint64_t>::max() - now ? now : now + add;
  }
  const int64_t add = seconds.get<int64_t>();
  if (add < 0 || static_cast<uint64_t>(add) > std::numeric_limits<uint64_t>::max() - now) return now;
  return now + static_cast<uint64_t>(add);
}

std::string text_or_empty(const Json& credentials, std::string_view key) {
  const std::string* text = json_string(credentials, key);
  return text != nullptr ? *text : std::string();
}

// Every secret of the channel, the cached tokens among them, for the
// messages that quote a platform's words.
std::vector<std::string> tiktok_secrets(const Json& channel, const std::string& access_token) {
  // The access token is passed in separately because the given channel may be a copy from before a
  // refresh, with an older token in its cache.
  const Json& credentials = json_member_or_null(channel, "credentials");
  std::vector<std::string> secrets{access_token};
  for (const char* key : {"clientKey", "clientSecret", "refreshToken"}) secrets.push_back(text_or_empty(credentials, key));
  const Json& cache = json_member_or_null(credentials, "_tiktok");
  for (const char* key : {"accessToken", "refreshToken"}) secrets.push_back(text_or_empty(cache, key));
  return secrets;
}

struct Sign {
  // What a refresh needs, copied out of the record so that it stays valid after the workspace lock
  // is released. The binding is taken from the same credentials and later marks the new cache as
  // belonging to them.
  std::string refresh_token;
  std::string binding;
  Json credentials;
};

// The cached token when it has more than a minute left; else the refresh
// token to use. Runs under the workspace lock.
Result<std::variant<std::string, Sign>> cached_or_refresh(store::WorkspaceStore& store, const Json& channel,
                                                          const std::string& id, uint64_t now) {
  // Reads the record afresh, since the caller's channel may be older than what is stored. If the
  // settings differ, the call stops here rather than signing in with settings the caller has not
  // seen.
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, id));
  if (!*record) return fail("Channel not found");
  const Json& stored = **record;
  if (json_text(stored, "platform") != "tiktok" || !same_channel_settings(stored, channel))
    return fail(std::string(kSettingsChanged));
  const Json& credentials = json_member_or_null(stored, "credentials");
  Sign sign{.binding = tiktok_credentials_binding(credentials), .credentials = credentials};
  const Json& cache = json_member_or_null(credentials, "_tiktok");
  // Cached tokens count only for the credentials they were issued under. When the binding differs,
  // both cached tokens are passed over and the refresh starts from the channel's own refresh
  // token.
  if (json_text(cache, "binding") == sign.binding) {
    const Json& expires = json_member_or_null(cache, "expiresAt");
    const Json& token = json_member_or_null(cache, "accessToken");
    // The type and sign checks come before the unsigned read, and expires > now comes before the
    // subtraction, which would otherwise wrap to a huge value. With now = 1000, an expiry of 1061
    // is still used and 1060 leads to a refresh.
    if (expires.is_number_integer() && token.is_string() && !token.get_ref<const std::string&>().empty() &&
        (expires.is_number_unsigned() || expires.get<int64_t>() >= 0) && expires.get<uint64_t>() > now &&
        expires.get<uint64_t>() - now > 60)
      return std::variant<std::string, Sign>(token.get<std::string>());
    // The cached refresh token goes before the channel's own one: it is the replacement from the
    // latest refresh, and the own one may already be used up.
    sign.refresh_token = text_or_empty(cache, "refreshToken");
  }
  if (sign.refresh_token.empty()) {
    const Json& own = json_member_or_null(credentials, "refreshToken");
    if (!own.is_string()) return fail("Connect the TikTok account again");
    sign.refresh_token = own.get<std::string>();
  }
  return std::variant<std::string, Sign>(std::move(sign));
}

Result<Json> refreshed_cache(const PublishingHttp& http, const Sign& sign, uint64_t now) {
  HttpRequest request{.method = "POST", .url = kApi + "/oauth/token/"};
  request.headers = {"Content-Type: application/x-www-form-urlencoded"};
  request.body = form_encode({{"client_key", text_or_empty(sign.credentials, "clientKey")},
                              {"client_secret", text_or_empty(sign.credentials, "clientSecret")},
                              {"grant_type", "refresh_token"},
                              {"refresh_token", sign.refresh_token}});
  auto reply = http.narrowed({kTikTokApiHost}, std::chrono::seconds(30)).perform(request);
  // A refusal text from the client is more exact than the general message, so it is passed on when
  // there is one.
  if (!reply) return fail(reply.error().refused.empty() ? std::string("TikTok is unreachable") : reply.error().refused);
  // The message names the status alone, so nothing from the reply body, which answers a request
  // full of secrets, gets into it.
  if (reply->status < 200 || reply->status > 299)
    return fail("TikTok sign-in failed (HTTP " + std::to_string(reply->status) + ")");
  return read_tiktok_token_answer(reply->body, sign.binding, now);
}

// The upload address's host in lower case, when TikTok may have named it.
std::optional<std::string> allowed_upload_host(const std::string& address) {
  // Lets libcurl take the address apart instead of searching the text, so the host checked is the
  // one a curl client would connect to. An address that does not parse, or fails one of the
  // conditions, leaves the result empty.
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), &curl_url_cleanup);
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  char* user = nullptr;
  std::optional<std::string> out;
  // Port 443 and no user name: the address must not lead anywhere else on the host.
  if (url && curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string_view(scheme) == "https" &&
      (curl_url_get(url.get(), CURLUPART_PORT, &port, 0) != CURLUE_OK || std::string_view(port) == "443") &&
      curl_url_get(url.get(), CURLUPART_USER, &user, 0) != CURLUE_OK) {
    std::string name(host);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Accepts the domain itself or a name below it. The character before the domain must be a dot,
    // so a name that merely ends in the same letters is refused, and the size check asks for at
    // least one character before that dot.
    for (std::string_view domain : kTikTokUploadDomains)
      if (name == domain ||
          (name.size() > domain.size() + 1 && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.'))
        out = name;
  }
  // The condition above stops at its first failure, so some of these may still be null, which
  // curl_free accepts.
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_free(user);
  return out;
}

}  // namespace

Result<Json> read_tiktok_token_answer(std::string_view body, const std::string& binding, uint64_t now) {
  // The size is checked before parsing, and an oversized body takes the same path as malformed
  // JSON.
  const Json answer = body.size() <= kMaxReplyBytes ? parse_outside_json(body) : Json(Json::value_t::discarded);
  if (answer.is_discarded()) return fail("TikTok returned an invalid authorization response");
  const Json& access = json_member_or_null(answer, "access_token");
  if (!token_text(access)) return fail("TikTok returned an invalid access token; connect the account again");
  // An answer without a new refresh token is an error even when the access token is good: the
  // token just sent is used up, so a cache without its successor could not be refreshed again.
  const Json& replacement = json_member_or_null(answer, "refresh_token");
  if (!token_text(replacement)) return fail("TikTok returned no replacement refresh token; connect the account again");
  // Lifetimes are stored as absolute times, so a later reader needs only its own clock. The open
  // id and the scope are copied as they came, null when absent.
  return Json{{"binding", binding},
              {"accessToken", access},
              {"refreshToken", replacement},
              {"expiresAt", later_by(now, json_member_or_null(answer, "expires_in"))},
              {"refreshExpiresAt", later_by(now, json_member_or_null(answer, "refresh_expires_in"))},
              {"openId", json_member_or_null(answer, "open_id")},
              {"scope", json_member_or_null(answer, "scope")}};
}

TikTokChunks tiktok_chunks(uint64_t video_size) {
  // The division rounds down and the last chunk takes the rest. A video of 70,000,000 bytes gives
  // 6 chunks: five of 10,485,760 and a last one of 17,571,200. An empty video still counts as one
  // chunk, of size 0.
  if (video_size <= kTikTokSingleChunkMost) return {video_size, 1};
  return {kTikTokChunkBytes, std::max<uint64_t>(1, video_size / kTikTokChunkBytes)};
}

bool tiktok_upload_address_allowed(const std::string& address) { return allowed_upload_host(address).has_value(); }

Result<bool> store_tiktok_token_cache(store::WorkspaceStore& store, const Json& channel, const Json& cache) {
  // The caller must hold the workspace lock, because this reads the record, changes it and writes
  // it back; a write in between would be lost. Only the cache is replaced, so other edits made to
  // the record during the refresh survive.
  const std::string* id = json_string(channel, "id");
  if (id == nullptr) return fail("Channel not found");
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, *id));
  if (!*record) return fail("Channel no longer exists");
  Json stored = std::move(**record);
  // Tokens obtained under other credentials must not be stored beside the new ones, so a changed
  // binding discards them.
  if (json_text(stored, "platform") != "tiktok" ||
      tiktok_credentials_binding(json_member_or_null(stored, "credentials")) !=
          tiktok_credentials_binding(json_member_or_null(channel, "credentials")))
    return fail("TikTok authorization changed; try again with the current connection");
  // Compared before the cache goes in, but a difference does not stop the write: the refresh has
  // used up the old token, and dropping its replacement would lose the sign-in. The caller learns
  // of the change from the result.
  const bool unchanged = same_channel_settings(stored, channel);
  // Setting a key on a string or a number would throw, so anything but an object is replaced
  // first.
  if (!stored["credentials"].is_object()) stored["credentials"] = Json::object();
  stored["credentials"]["_tiktok"] = cache;
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, stored));
  return unchanged;
}

Result<std::string> get_tiktok_access_token(const store::WorkspaceStoreHandle& store, const PublishingHttp& http,
                                            const Json& channel, uint64_t now) {
  const std::string* id = json_string(channel, "id");
  if (id == nullptr) return fail("Channel not found");
  if (!store) return fail("TikTok sign-in is unavailable");
  // Lock order: the channel's mutex first, then the workspace lock. The mutex is held until the
  // new tokens are stored, so a waiting caller reads the finished cache. The local pointer is
  // declared before the guard and so outlives it.
  const std::shared_ptr<std::mutex> lock = refresh_lock_for("promotion-tiktok:" + *id);
  std::lock_guard refreshing(*lock);
  Sign sign;
  {
    // This guard ends with the block, before the request to TikTok.
    VELMAR_TRY(guard, store::lock_workspace(store));
    VELMAR_TRY(found, cached_or_refresh(guard->store(), channel, *id, now));
    // A caller that waited for another one's refresh normally returns here with the token that
    // refresh stored.
    if (auto* token = std::get_if<std::string>(&*found)) return std::move(*token);
    sign = std::move(std::get<Sign>(*found));
  }
  // The workspace stays free while TikTok answers.
  VELMAR_TRY(cache, refreshed_cache(http, sign, now));
  // The record may have been edited or deleted while the workspace was free, so the store step
  // reads and compares it again.
  VELMAR_TRY(guard, store::lock_workspace(store));
  VELMAR_TRY(unchanged, store_tiktok_token_cache(guard->store(), channel, *cache));
  // The new tokens are already saved at this point; only this call fails, and a retry with the
  // current settings can use them.
  if (!*unchanged) return fail(std::string(kSettingsChanged));
  return (*cache)["accessToken"].get<std::string>();
}

Result<std::string> check_tiktok_channel(const store::WorkspaceStoreHandle& store, const Json& channel,
                                         const PublishingHttp& http) {
  // Getting a token is the whole check. A cached token with more than a minute left passes without
  // any request to TikTok.
  VELMAR_TRY_VOID(get_tiktok_access_token(store, http, channel, store::unix_now_secs()));
  return std::string("TikTok (videos go to your TikTok inbox)");
}

Result<std::string> send_tiktok_post(const store::WorkspaceStoreHandle& store, const PostToSend& item,
                                     const PublishingHttp& http) {
  // The first video is sent and other media are ignored. The search comes before the token, so a
  // post without a video does not cause a refresh.
  const OpenedMedia* video = nullptr;
  for (const OpenedMedia& media : item.media)
    if (media.type().starts_with("video/")) {
      video = &media;
      break;
    }
  if (video == nullptr) return fail("A TikTok post needs a video");
  VELMAR_TRY(token, get_tiktok_access_token(store, http, item.channel, store::unix_now_secs()));
  const std::vector<std::string> secrets = tiktok_secrets(item.channel, *token);
  const uint64_t size = video->size();
  // The plan announced to TikTok and the ranges sent below come from this one value, so they
  // cannot disagree.
  const TikTokChunks chunks = tiktok_chunks(size);
  HttpRequest start{.method = "POST", .url = kApi + "/post/publish/inbox/video/init/"};
  start.headers = {"Authorization: Bearer " + *token, "Content-Type: application/json; charset=UTF-8"};
  start.body = Json{{"source_info",
                     {{"source", "FILE_UPLOAD"},
                      {"video_size", size},
                      {"chunk_size", chunks.chunk_size},
                      {"total_chunk_count", chunks.count}}}}
                   .dump();
  auto reply = http.narrowed({kTikTokApiHost}, kSendDeadline).perform(start);
  if (!reply) return fail(reply.error().refused.empty() ? std::string("TikTok is unreachable") : reply.error().refused);
  auto started = read_platform_reply("TikTok upload", reply->status, reply->body);
  if (!started) return fail(redact_secrets(started.error().message, secrets));
  const Json& address = json_member_or_null(json_member_or_null(*started, "data"), "upload_url");
  if (!address.is_string()) return fail("TikTok returned no upload address");
  const std::string upload_url = address.get<std::string>();
  // Checked before any byte of the video leaves, as the address comes from a reply.
  const std::optional<std::string> upload_host = allowed_upload_host(upload_url);
  if (!upload_host) return fail("TikTok named an unexpected upload address; the video was not sent");
  // The upload address carries its own authorization: the access token stays
  // with the API host, and the client follows no redirect to another one.
  const PublishingHttp upload_http = http.narrowed({*upload_host}, kSendDeadline);
  // Chunks go one after another, and the first failure ends the send without a retry. For
  // 70,000,000 bytes the last round has index 5, first = 52,428,800 and end = 70,000,000.
  for (uint64_t index = 0; index < chunks.count; ++index) {
    const uint64_t first = index * chunks.chunk_size;
    const uint64_t end = index + 1 == chunks.count ? size : first + chunks.chunk_size;
    HttpRequest put{.method = "PUT", .url = upload_url};
    // The range names its last byte inclusively, so that chunk reads "bytes
    // 52428800-69999999/70000000". For an empty video end is 0, where end - 1 would wrap.
    put.headers = {"Content-Type: video/mp4", "Content-Range: bytes " + std::to_string(first) + "-" +
                                                   std::to_string(end == 0 ? 0 : end - 1) + "/" + std::to_string(size)};
    put.upload = HttpPart{.name = "video", .media = video, .offset = first, .length = end - first};
    auto sent = upload_http.perform(put);
    if (!sent) return fail(sent.error().refused.empty() ? std::string("TikTok is unreachable") : sent.error().refused);
    if (sent->status < 200 || sent->status > 299)
      return fail("TikTok refused the upload (" + std::to_string(sent->status) + ")");
  }
  // The video now waits in the user's inbox and has no address of its own, so the result is the
  // TikTok home page.
  return std::string(kTikTokHome);
}

}  // namespace velmar::publishing
