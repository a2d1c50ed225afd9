/*
 * Publishes one video to Instagram as a Reel or a Story. publish_instagram_reel creates a
 * container, uploads the bytes to the address Instagram names, polls until processing is finished,
 * publishes the container and looks up the link. The Reel value carries the client, token and
 * time-out text through these steps, and the client's deadline bounds the requests and the pauses
 * between them. The upload address comes from a reply and receives the token, so it is checked
 * strictly before use. Failures once Instagram has been contacted often ask the user to look at
 * the account first, because a blind retry could post twice.
 */
#include "publishing/instagram_reels.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>
#include <vector>

#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "publishing/curl_handles.h"
#include "publishing/graph_platform.h"
#include "publishing/replies.h"

namespace velmar::publishing {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kInstagramHome = std::string("https://") + kInstagramWebHost + "/";

using UrlFree = CurlUrlOwner;
constexpr auto url_part = curl_url_text;

// Host names do not depend on case, so they are lowered before being compared. tolower needs the
// unsigned char, as negative values are undefined for it.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Compares against '0' to '9' directly, so the result does not depend on the locale. Empty text
// fails.
bool digits_only(std::string_view text, size_t most) {
  return !text.empty() && text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

// Container, post and account ids go into request paths: digits only.
bool media_id(const nlohmann::json& value) { return value.is_string() && digits_only(value.get_ref<const std::string&>(), 64); }

// "v<digits>.<digits>", an API version segment.
bool version_segment(std::string_view segment) {
  // "v21.0" splits at the point into "21" and "0" and passes. "v1.2.3" fails because "2.3" is not
  // all digits, and "v.21" because nothing stands before the point.
  if (segment.size() < 4 || segment[0] != 'v') return false;
  const size_t point = segment.find('.');
  return point != std::string_view::npos && digits_only(segment.substr(1, point - 1), 16) &&
         digits_only(segment.substr(point + 1), 16);
}

// An https address on port 443 without user name or password, parsed; null
// for anything else.
std::unique_ptr<CURLU, UrlFree> plain_https(const std::string& address) {
  // With flags 0 libcurl guesses no scheme, so an address without one is rejected here instead of
  // being completed.
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return nullptr;
  // Empty when the address names no port, which for https means 443.
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  if (url_part(url.get(), CURLUPART_SCHEME) != "https" || (!port.empty() && port != "443") ||
      !url_part(url.get(), CURLUPART_USER).empty() || !url_part(url.get(), CURLUPART_PASSWORD).empty())
    return nullptr;
  return url;
}

// The address as it is sent: host lower-cased, the implied port left out.
std::string normalised(CURLU* url) {
  // Changes the caller's handle in place. It must only get handles from plain_https: there the
  // port is absent or 443, so dropping it does not change the destination.
  curl_url_set(url, CURLUPART_HOST, lower(url_part(url, CURLUPART_HOST)).c_str(), 0);
  curl_url_set(url, CURLUPART_PORT, nullptr, 0);
  return url_part(url, CURLUPART_URL);
}

// A reply of the Graph API or the upload host: the JSON of a 2xx answer, or
// a message that names only the status (nothing of the body, which may
// quote the token).
Result<nlohmann::json> read_reel_reply(const HttpReply& reply) {
  if (reply.status < 200 || reply.status > 299)
    return fail("Service request failed (HTTP " + std::to_string(reply.status) +
                "). Reconnect if access was revoked or expired.");
  // Checked before parsing, so an oversized body is never handed to the JSON reader.
  if (reply.body.size() > kMaxReplyBytes) return fail("Service response exceeded its limit");
  nlohmann::json value = parse_outside_json(reply.body);
  if (value.is_discarded()) return fail("Service response was invalid");
  return value;
}

// Keeps a reference to the client, which must outlive it. The deadline belongs to that client and
// is shared by the whole send, not renewed for each step.
struct Reel {
  const PublishingHttp& http;
  std::string graph;
  std::string token;
  std::string timed_out;

  bool past_deadline() const { return Clock::now() >= http.deadline(); }

  // One request; `no_reply` when none came, unless the send's time is up.
  Result<nlohmann::json> call(HttpRequest request, const char* host, std::string_view no_reply) const {
    // The Reel speaks as the promotion services do.
    request.user_agent = "Velmar/Promotion";
    // Each request is narrowed to the one host its step is meant for, with a time limit of its
    // own.
    auto reply = http.narrowed({host}, kReelRequestLimit).perform(request);
    if (!reply) {
      if (!reply.error().refused.empty()) return fail(reply.error().refused);
      // Once the whole send is out of time, the message that warns about duplicates replaces the
      // step's own text.
      return fail(past_deadline() ? timed_out : std::string(no_reply));
    }
    return read_reel_reply(*reply);
  }
  // The token goes into a header, so the address holds only ids and field names.
  Result<nlohmann::json> graph_get(const std::string& path, std::string_view no_reply) const {
    HttpRequest request{.method = "GET", .url = graph + "/" + path};
    request.headers = {"Authorization: Bearer " + token};
    return call(std::move(request), kGraphHost, no_reply);
  }
  Result<nlohmann::json> graph_form(const std::string& path, const std::vector<std::pair<std::string, std::string>>& fields,
                                    std::string_view no_reply) const {
    HttpRequest request{.method = "POST", .url = graph + "/" + path};
    request.headers = {"Authorization: Bearer " + token, "Content-Type: application/x-www-form-urlencoded"};
    request.body = form_encode(fields);
    return call(std::move(request), kGraphHost, no_reply);
  }
  // The pause between status requests, cut short by the send's deadline:
  // false when the deadline came first.
  bool pause(const PollWait& wait) const {
    // With a pause of 2 seconds and 1.5 left, the real sleep lasts 1.5 seconds and the result is
    // false, since no time would remain for another request. An injected wait is not called in
    // that case.
    const auto left = http.deadline() - Clock::now();
    if (left <= kReelStatusPause) {
      if (!wait && left > Clock::duration::zero()) std::this_thread::sleep_for(left);
      return false;
    }
    if (wait)
      wait(kReelStatusPause);
    else
      std::this_thread::sleep_for(kReelStatusPause);
    return true;
  }
};

// Asks until Instagram has processed the video.
Result<void> wait_for_processing(const Reel& reel, const std::string& container, const PollWait& wait) {
  // Every path out of the loop other than FINISHED is a failure, so the caller publishes only a
  // container that Instagram reported as ready.
  for (int request = 0; request < kReelStatusRequests; ++request) {
    VELMAR_TRY(answer, reel.graph_get(container + "?fields=status_code", "Instagram video status unavailable"));
    const nlohmann::json& code = json_member_or_null(*answer, "status_code");
    // A missing or non-text code becomes empty text and ends below as an unexpected status,
    // instead of being polled again.
    const std::string status = code.is_string() ? code.get<std::string>() : std::string();
    if (status == "FINISHED") return {};
    if (status == "ERROR" || status == "EXPIRED")
      return fail("Instagram could not process the video; no publish request was sent");
    // IN_PROGRESS is the only status worth another request. An unknown one stops the send, as the
    // state of the container is then unclear.
    if (status != "IN_PROGRESS")
      return fail("Instagram returned an unexpected processing status; check the account before retrying");
    // No pause follows the last request, because no further answer would be read.
    if (request + 1 == kReelStatusRequests) break;
    if (!reel.pause(wait)) return fail(reel.timed_out);
  }
  return fail("Instagram is still processing the video; no publish request was sent");
}

}  // namespace

// Returns the address in normalised form, or why it is refused. It must be on the upload host,
// without query or fragment, with a path that ends in the id of the container just created.
Result<std::string> check_instagram_upload_address(const std::string& address, const std::string& container_id) {
  // Parsed once on its own only to tell an unreadable address from a readable one that leads
  // elsewhere; plain_https gives null for both.
  std::unique_ptr<CURLU, UrlFree> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
    return fail("Instagram returned an invalid upload address");
  auto url = plain_https(address);
  constexpr std::string_view kUnexpected = "Instagram returned an unexpected upload destination";
  if (!url || lower(url_part(url.get(), CURLUPART_HOST)) != kInstagramUploadHost ||
      !url_part(url.get(), CURLUPART_QUERY).empty() || !url_part(url.get(), CURLUPART_FRAGMENT).empty())
    return fail(std::string(kUnexpected));
  std::string path = url_part(url.get(), CURLUPART_PATH);
  path.erase(0, path.find_first_not_of('/'));
  std::vector<std::string_view> segments;
  // Splits at each slash: "ig-api-upload/v21.0/123" gives three segments. A trailing slash adds an
  // empty last segment, which then fails the id comparison. The segments are views into path, so
  // path must not change while they are in use.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    segments.push_back(std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // Two forms are accepted: the fixed first segment followed by the id, or the same with a version
  // segment in between.
  const bool shape = (segments.size() == 2 || (segments.size() == 3 && version_segment(segments[1]))) &&
                     segments.front() == "ig-api-upload";
  // The empty id is refused separately, since it would otherwise match the empty segment after a
  // trailing slash.
  if (!shape || container_id.empty() || segments.back() != container_id) return fail(std::string(kUnexpected));
  return normalised(url.get());
}

// Has no failure result, because it is used after publishing: a link that is missing, malformed or
// on a foreign host becomes the Instagram home page. Hosts must match one of the two names
// exactly, so a subdomain does not pass.
std::string instagram_post_address(const nlohmann::json& permalink) {
  if (!permalink.is_string()) return kInstagramHome;
  auto url = plain_https(permalink.get<std::string>());
  if (!url) return kInstagramHome;
  const std::string host = lower(url_part(url.get(), CURLUPART_HOST));
  if (host != kInstagramWebHost && host != kInstagramBareWebHost) return kInstagramHome;
  return normalised(url.get());
}

// The steps run strictly in order, and each reply is checked before the next request. The media
// type is "REELS" or "STORIES"; it decides whether the caption is sent and how the time-out
// message reads.
Result<std::string> publish_instagram_reel(const std::string& graph_base, const nlohmann::json& credentials,
                                           const std::string& caption, std::string_view media_type,
                                           const OpenedMedia& video, const PublishingHttp& http, const PollWait& wait) {
  const nlohmann::json& account = json_member_or_null(credentials, "igUserId");
  if (!media_id(account)) return fail("Instagram returned an invalid media identifier");
  const nlohmann::json& page_token = json_member_or_null(credentials, "pageToken");
  if (!page_token.is_string() || page_token.get_ref<const std::string&>().empty())
    return fail("Connect the linked Facebook Page before publishing a Reel");
  // All of this is tested before the first request, so a wrong file or caption leaves nothing on
  // the account. The caption is counted in characters, not bytes, and the limit holds for Stories
  // too, although their caption is not sent.
  if ((video.type() != "video/mp4" && video.type() != "video/quicktime") || video.size() == 0 ||
      char_count(caption) > kReelCaptionMostChars)
    return fail("An Instagram Reel needs one MP4 or MOV video and a caption of at most 2200 characters");
  const std::string ig_user = account.get<std::string>();
  const Reel reel{http, graph_base, page_token.get<std::string>(),
                  media_type == "STORIES"
                      ? "Instagram timed out. Check the account before retrying to avoid a duplicate Story"
                      : "Instagram timed out. Check the account before retrying to avoid a duplicate post"};

  // The resumable type makes Instagram answer with a container id and an upload address, so the
  // file need not be reachable under a public address. Nothing is visible on the account yet.
  VELMAR_TRY(created, reel.graph_form(ig_user + "/media",
                                      {{"media_type", std::string(media_type)},
                                       {"upload_type", "resumable"},
                                       {"caption", media_type == "REELS" ? caption : std::string()}},
                                      "Instagram Reel initialization failed"));
  const nlohmann::json& container_value = json_member_or_null(*created, "id");
  // The id is used in later paths and compared with the upload address, so it must be valid before
  // either happens.
  if (!media_id(container_value)) return fail("Instagram returned an invalid media identifier");
  const std::string container = container_value.get<std::string>();
  const nlohmann::json& uri = json_member_or_null(*created, "uri");
  if (!uri.is_string()) return fail("Instagram did not return an upload address");
  VELMAR_TRY(upload_address, check_instagram_upload_address(uri.get<std::string>(), container));

  // The whole video goes in one request: the offset is 0, and file_size equals the length of the
  // part. The upload host gets the token under the OAuth scheme, not as Bearer like the Graph
  // requests.
  HttpRequest upload{.method = "POST", .url = *upload_address};
  upload.headers = {"Authorization: OAuth " + reel.token, "offset: 0", "file_size: " + std::to_string(video.size()),
                    "Content-Type: application/octet-stream"};
  upload.upload = HttpPart{.name = "video", .media = &video, .offset = 0, .length = video.size()};
  VELMAR_TRY(uploaded, reel.call(std::move(upload), kInstagramUploadHost,
                                 "Instagram video upload interrupted; check the account before retrying"));
  const nlohmann::json& success = json_member_or_null(*uploaded, "success");
  // A 2xx status is not enough; the reply must hold the boolean true. The text "true" or a missing
  // member counts as not confirmed.
  if (!success.is_boolean() || !success.get<bool>()) return fail("Instagram did not confirm the video upload");

  VELMAR_TRY_VOID(wait_for_processing(reel, container, wait));

  // This is the step that makes the video public. If no reply arrives, it may still have been
  // carried out, so the message calls the result uncertain and the request is not repeated.
  VELMAR_TRY(published, reel.graph_form(ig_user + "/media_publish", {{"creation_id", container}},
                                        "Instagram publish result is uncertain. Check the account before retrying"));
  const nlohmann::json& post = json_member_or_null(*published, "id");
  if (!media_id(post)) return fail("Instagram returned an invalid media identifier");

  // The post is out: whatever happens to its link, the send succeeded.
  auto link = reel.graph_get(post.get<std::string>() + "?fields=permalink", "");
  // A deadline that passes during the look-up also ends here, with the home page as the link. The
  // error is dropped, which is why the text for a missing reply can be empty.
  if (!link) return kInstagramHome;
  return instagram_post_address(json_member_or_null(*link, "permalink"));
}

}  // namespace velmar::publishing
