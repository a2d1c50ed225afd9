/*
 * Checks an X account, uploads media and creates posts, with each request going through one helper
 * that signs it, sends it and reads the reply. A post first uploads its media one by one, collects
 * the ids and then names them in the request that creates the post. Pictures take a single
 * request; videos are opened, sent in segments, closed and then polled until X has processed them.
 * The first failing step ends the whole operation with its message.
 */
#include "publishing/x_platform.h"

#include <thread>

#include "base/json_members.h"
#include "publishing/replies.h"
#include "publishing/x_signing.h"

namespace velmar::publishing {
namespace {

const std::string kApi = std::string("https://") + kXApiHost;

std::vector<std::string> x_secrets(const nlohmann::json& credentials) {
  std::vector<std::string> secrets;
  for (const char* key : {"apiKey", "apiSecret", "accessToken", "accessSecret"})
    if (auto value = json_text_if(credentials, key)) secrets.push_back(*value);
  return secrets;
}

// One signed request: the reply read under `label`, `unreachable` when no
// reply came, secrets redacted from every message.
Result<nlohmann::json> signed_call(const PublishingHttp& http, const nlohmann::json& credentials, HttpRequest request,
                                   const OAuthParameters& query, std::string_view label, std::string_view unreachable) {
  // Signs before the query is added: the signature covers the bare address and takes the query as
  // separate parameters. With the query already in the address, X would compute another signature
  // and refuse the request. The body and the parts are not covered.
  request.headers.push_back("Authorization: " + sign_x_request(credentials, request.method, request.url, query));
  if (!query.empty()) request.url += "?" + form_encode(query);
  auto reply = http.perform(request);
  if (!reply) return fail(reply.error().refused.empty() ? std::string(unreachable) : reply.error().refused);
  auto read = read_platform_reply(label, reply->status, reply->body);
  if (!read) return fail(redact_secrets(read.error().message, x_secrets(credentials)));
  return read;
}

const nlohmann::json& at_path(const nlohmann::json& value, std::initializer_list<const char*> keys) {
  // Walks down one key at a time; a missing step gives null, and so do the steps after it. The
  // result refers into the given value, so the caller must keep that value alive and unchanged
  // while using it.
  const nlohmann::json* at = &value;
  for (const char* key : keys) at = &json_member_or_null(*at, key);
  return *at;
}

std::optional<std::string> data_id(const nlohmann::json& reply) {
  const nlohmann::json& id = at_path(reply, {"data", "id"});
  // Only a text id counts; a numeric one is treated as missing, and the callers then report an
  // error.
  if (id.is_string()) return id.get<std::string>();
  return std::nullopt;
}

Result<std::string> upload_picture(const OpenedMedia& media, const nlohmann::json& credentials, const PublishingHttp& http) {
  HttpRequest request{.method = "POST", .url = kApi + "/2/media/upload"};
  request.parts = {{.name = "media_category", .text = "tweet_image"},
                   {.name = "media", .media = &media, .offset = 0, .length = media.size()}};
  VELMAR_TRY(reply, signed_call(http, credentials, std::move(request), {}, "X image upload", "X media upload failed"));
  auto id = data_id(*reply);
  if (!id) return fail("X returned no media id");
  return *id;
}

Result<std::string> upload_video(const OpenedMedia& media, const nlohmann::json& credentials, const PublishingHttp& http,
                                 const XPollWait& wait) {
  constexpr std::string_view kLabel = "X video upload";
  constexpr std::string_view kNoReply = "X video upload failed";
  // Opens the upload with the total size and gets the media id that the later requests refer to.
  HttpRequest start{.method = "POST", .url = kApi + "/2/media/upload/initialize"};
  start.headers = {"Content-Type: application/json"};
  // Text that is not valid UTF-8 gets replacement characters here; the default handler would
  // throw.
  start.body = nlohmann::json{{"media_type", media.type()}, {"total_bytes", media.size()}, {"media_category", "tweet_video"}}
                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  VELMAR_TRY(started, signed_call(http, credentials, std::move(start), {}, kLabel, kNoReply));
  auto id = data_id(*started);
  if (!id) return fail("X returned no media id");
  // Each segment carries its index and its slice of the file. A video of 10,000,000 bytes goes out
  // as segments 0 and 1 of 4,194,304 bytes and segment 2 with the remaining 1,611,392. Empty media
  // sends no segment at all.
  for (uint64_t index = 0, offset = 0; offset < media.size(); ++index, offset += kXSegmentBytes) {
    HttpRequest append{.method = "POST", .url = kApi + "/2/media/upload/" + *id + "/append"};
    append.parts = {{.name = "segment_index", .text = std::to_string(index)},
                    {.name = "media", .media = &media, .offset = offset,
                     .length = std::min(kXSegmentBytes, media.size() - offset)}};
    VELMAR_TRY_VOID(signed_call(http, credentials, std::move(append), {}, kLabel, kNoReply));
  }
  // Closes the upload. The answer has the same shape as a status reply, so the loop below examines
  // it first.
  VELMAR_TRY(current, signed_call(http, credentials, HttpRequest{.method = "POST", .url = kApi + "/2/media/upload/" + *id +
                                                                                             "/finalize"},
                                  {}, kLabel, kNoReply));
  nlohmann::json reply = std::move(*current);
  // Examines the closing answer and then at most 60 polls, 61 answers in all. With waits of up to
  // 30 seconds, that can block the caller for half an hour plus the time of the requests.
  for (int examined = 0;; ++examined) {
    const nlohmann::json& info = at_path(reply, {"data", "processing_info"});
    const nlohmann::json& state = json_member_or_null(info, "state");
    // An answer without a state means there is nothing to wait for, so the id can be used at once.
    // States other than the two tested below lead to another poll.
    const std::string state_text = state.is_string() ? state.get<std::string>() : "succeeded";
    if (state_text == "failed") return fail("X could not process the video");
    if (state_text == "succeeded") return *id;
    // After the state: the last poll's answer counts, a video that finished
    // with it is posted.
    if (examined == kXStatusPollLimit) return fail("X video processing took too long");
    const nlohmann::json& after = json_member_or_null(info, "check_after_secs");
    // Five seconds when X names no usable delay; a negative one counts as unusable. A named delay
    // is kept within 1 to 30, so 0 becomes 1 and does not make a busy loop, and 90 becomes 30.
    int64_t seconds = 5;
    if (after.is_number_integer() && after.get<int64_t>() >= 0) seconds = std::clamp<int64_t>(after.get<int64_t>(), 1, 30);
    // A caller can supply its own wait, for instance to poll without real delays; an empty one
    // falls back to sleeping on this thread.
    if (wait)
      wait(std::chrono::seconds(seconds));
    else
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    VELMAR_TRY(polled, signed_call(http, credentials, HttpRequest{.method = "GET", .url = kApi + "/2/media/upload"},
                                   {{"command", "STATUS"}, {"media_id", *id}}, "X video status", "X video status failed"));
    // Replaces the value that info, state and after refer into, so they must not be used past this
    // line; the next round looks them up again.
    reply = std::move(*polled);
  }
}

}  // namespace

Result<std::string> check_x_channel(const nlohmann::json& channel, const PublishingHttp& http) {
  VELMAR_TRY(reply, signed_call(http, json_member_or_null(channel, "credentials"),
                                HttpRequest{.method = "GET", .url = kApi + "/2/users/me"}, {}, "X check",
                                "X is unreachable"));
  // The signed request has already succeeded, so a missing user name does not fail the check and
  // shows as "@?".
  const nlohmann::json& name = at_path(*reply, {"data", "username"});
  return "@" + (name.is_string() ? name.get<std::string>() : std::string("?"));
}

Result<std::string> x_upload_media(const OpenedMedia& media, const nlohmann::json& credentials, const PublishingHttp& http,
                                   const XPollWait& wait) {
  // Whatever is not a video goes the picture way, without a look at its type.
  if (media.type().size() > 5 && media.type().starts_with("video/")) return upload_video(media, credentials, http, wait);
  return upload_picture(media, credentials, http);
}

Result<std::string> send_x_post(const PostToSend& item, const PublishingHttp& http, const XPollWait& wait) {
  const nlohmann::json& credentials = json_member_or_null(item.channel, "credentials");
  nlohmann::json ids = nlohmann::json::array();
  // All uploads finish before the post is created, so a failed upload leaves no post with half its
  // media. The ids keep the order of the media.
  for (const OpenedMedia& media : item.media) {
    VELMAR_TRY(id, x_upload_media(media, credentials, http, wait));
    ids.push_back(*id);
  }
  nlohmann::json body = {{"text", json_text(item.post, "text")}};
  // The member is left out for a text-only post instead of being sent with an empty list.
  if (!ids.empty()) body["media"] = {{"media_ids", ids}};
  HttpRequest request{.method = "POST", .url = kApi + "/2/tweets"};
  request.headers = {"Content-Type: application/json"};
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  VELMAR_TRY(reply, signed_call(http, credentials, std::move(request), {}, "X post", "X is unreachable"));
  auto id = data_id(*reply);
  if (!id) return fail("X returned no post id");
  return "https://x.com/i/web/status/" + *id;
}

}  // namespace velmar::publishing
