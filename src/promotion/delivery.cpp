/*
 * Sends a post through the account connected to its channel and returns a web address where the
 * result can be seen. deliver_post_via_connected_account first compares channel and account, then
 * gets an access token, and only then chooses by platform: a draft in a mailbox, a YouTube upload
 * or a LinkedIn share. Requests are built by authorized and sent by exchange, and an upload
 * address named by a service must pass a host check before the token goes to it. Remote steps are
 * not undone, so the order of checks and uploads matters. connected_account_delivery packs
 * delivery and check as callbacks for the publishing side.
 */
#include "promotion/delivery.h"

#include <algorithm>
#include <exception>

#include "base/json_members.h"
#include "base/utf8.h"
#include "promotion/accounts.h"
#include "promotion/delivery_readers.h"
#include "promotion/mailbox_draft.h"
#include "promotion/service_http.h"
#include "promotion/services.h"
#include "promotion/tokens.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;
using publishing::OpenedMedia;

constexpr std::string_view kRestliHeader = "X-Restli-Protocol-Version: 2.0.0";
constexpr std::string_view kJsonHeader = "Content-Type: application/json; charset=UTF-8";

std::string https(std::string_view host, std::string_view rest) { return "https://" + std::string(host) + std::string(rest); }

// Text with malformed UTF-8 gets replacement characters; the library's default would throw in the
// middle of a delivery.
std::string json_body(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// One request; no answer at all gives `transport` (or the client's own message).
Result<ServiceAnswer> exchange(const ServiceRequest& request, std::string_view transport,
                               std::chrono::seconds timeout = kServiceTimeout) {
  // Success means only that an answer arrived. A refusal by the service is an answer too, so the
  // callers test the status or leave that to read_service_json.
  auto answer = send_service_request(request, kMaxServiceAnswer, timeout);
  if (!answer) return fail(answer.error() == SendFailure::no_client ? "Service networking unavailable" : std::string(transport));
  return std::move(*answer);
}

// Puts the access token into the request, so the URL must have a fixed service host or have passed
// check_service_upload_address, as it has for each caller here.
ServiceRequest authorized(std::string method, std::string url, const std::string& token) {
  ServiceRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {"Authorization: Bearer " + token, "Accept: application/json"};
  return request;
}

bool is_2xx(int status) { return status >= 200 && status <= 299; }

Result<std::string> mailbox_draft(const std::string& platform, const Json& post, const Json& account,
                                  const std::string& token, std::vector<OpenedMedia> media) {
  // Declared outside the try block so that it outlives it; the first value is only a placeholder
  // until build_mailbox_draft answers. An exception while building becomes an ordinary failure,
  // before anything has been sent.
  Result<Json> body = fail("Preparing mailbox draft interrupted");
  try {
    body = build_mailbox_draft(platform, post, std::move(media));
  } catch (const std::exception&) {
    return fail("Preparing mailbox draft interrupted");
  }
  if (!body) return fail(body.error().message);
  // Whatever is not "gmail" is treated as Outlook; the caller lets only these two platforms
  // through.
  const bool gmail = platform == "gmail";
  ServiceRequest request = authorized(
      "POST", gmail ? https(kGmailApiHost, "/gmail/v1/users/me/drafts") : https(kMicrosoftGraphHost, "/v1.0/me/messages"),
      token);
  request.headers.emplace_back(kJsonHeader);
  request.body = json_body(*body);
  VELMAR_TRY(answer, exchange(request, "Creating mailbox draft failed"));
  VELMAR_TRY(saved, read_service_json(*answer));
  // A readable answer is not enough: without an id there is no sign that a draft was stored.
  if (!read_answer_id(*saved)) return fail("Mailbox did not confirm a saved draft");
  if (gmail) {
    const Json* identity = json_member(account, "identity");
    const std::string* email = identity ? json_string(*identity, "email") : nullptr;
    // `authuser` picks the right mailbox when the browser is signed in to several. The fragment
    // has to follow the query; without a known email the address ends in "/mail/#drafts".
    return https(kGmailWebHost, "/mail/") + (email ? "?" + form_body({{"authuser", *email}}) : std::string()) + "#drafts";
  }
  // The draft's own page when Outlook names one of its web hosts; else the folder.
  if (const std::string* link = json_string(*saved, "webLink")) {
    // A link on another host is not an error: the draft is already saved, and a failure now could
    // invite a second one. The drafts folder is returned instead.
    auto checked = check_service_upload_address(*link, {kOutlookConsumerHost, kOutlookWorkHost, kOutlookWorkOtherHost});
    if (checked) return std::move(*checked);
  }
  return https(kOutlookWorkHost, "/mail/drafts");
}

// Uploads in two steps: the first request carries the metadata and announces size and type, and
// its answer names a session address that then takes the bytes of the video.
Result<std::string> youtube_upload(const Json& channel, const Json& post, const std::string& text,
                                   const std::string& token, const std::vector<OpenedMedia>& media) {
  // The count is tested first, so media[0] is not touched when the list is empty.
  if (media.size() != 1 || !media[0].type().starts_with("video/")) return fail("YouTube needs exactly one video");
  const std::string* title = json_string(post, "title");
  // A title that is missing, blank or longer than the limit stops here, before a session is
  // opened; 100 is accepted and 101 is not.
  if (title == nullptr || is_blank(*title) || char_count(*title) > 100)
    return fail("YouTube needs a title of 1–100 characters");
  const Json* credentials = json_member(channel, "credentials");
  const std::string* privacy = credentials ? json_string(*credentials, "privacy") : nullptr;
  const OpenedMedia& video = media[0];

  ServiceRequest start = authorized(
      "POST", https(kGoogleApisHost, "/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status"), token);
  start.headers.push_back("X-Upload-Content-Length: " + std::to_string(video.size()));
  start.headers.push_back("X-Upload-Content-Type: " + video.type());
  start.headers.emplace_back(kJsonHeader);
  // Without a privacy setting in the channel the video goes up as "private", so nothing becomes
  // public by omission.
  start.body = json_body({{"snippet", {{"title", *title}, {"description", text}}},
                          {"status", {{"privacyStatus", privacy ? *privacy : std::string("private")}}}});
  VELMAR_TRY(started, exchange(start, "YouTube upload initialization failed"));
  if (!is_2xx(started->status))
    return fail("YouTube rejected the upload (HTTP " + std::to_string(started->status) +
                "). Check authorization, quota and app verification.");
  // The session address comes in a header, which is why the status is tested directly and the body
  // is left unread.
  const std::optional<std::string> session = answer_header(started->headers, "location");
  if (!session) return fail("YouTube did not return an upload session");
  // This address was chosen by the answer, and the next request carries the token to it, so only
  // the two Google upload hosts are accepted.
  VELMAR_TRY(address, check_service_upload_address(*session, {kGoogleApisHost, kYouTubeUploadHost}));

  // The range runs from 0 over the full size, the same size that was announced to YouTube. `put`
  // keeps a pointer to it, so it must stay alive until exchange has returned.
  VELMAR_TRY(range, publishing::read_approved_media_range(video, 0, video.size()));
  ServiceRequest put = authorized("PUT", *address, token);
  put.headers.push_back("Content-Type: " + video.type());
  put.upload = UploadBody{&*range};
  // A broken connection doesn't tell whether YouTube has the whole video, hence the longer timeout
  // and a message that asks to look before trying again.
  VELMAR_TRY(uploaded, exchange(put, "YouTube upload interrupted; check the channel before retrying", kUploadTimeout));
  VELMAR_TRY(answer, read_service_json(*uploaded));
  std::optional<std::string> watch = read_youtube_watch_address(*answer);
  if (!watch) return fail("YouTube returned no video ID");
  return std::move(*watch);
}

// Shares text with any number of pictures, including none: it asks who the member is, uploads the
// pictures one by one, then publishes a single post that refers to them.
Result<std::string> linkedin_share(const std::string& text, const std::string& token,
                                   const std::vector<OpenedMedia>& media) {
  // The author is asked from LinkedIn with the token in use, not taken from the stored account, so
  // the uploads and the post name the member this token belongs to.
  ServiceRequest who = authorized("GET", https(kLinkedInApiHost, "/v2/userinfo"), token);
  VELMAR_TRY(identity_answer, exchange(who, "LinkedIn identity unavailable"));
  VELMAR_TRY(identity, read_service_json(*identity_answer));
  const std::optional<std::string> author = read_linkedin_author(*identity);
  if (!author) return fail("LinkedIn did not confirm the member identity");

  // Every file is looked at before any is uploaded: a share that cannot go
  // out leaves no pictures behind on LinkedIn.
  for (const OpenedMedia& file : media)
    if (!file.type().starts_with("image/"))
      return fail("This LinkedIn adapter accepts text and pictures; video needs the video upload API");
  Json shared = Json::array();
  // Each picture is registered first, which yields an upload address and an asset id, and then
  // sent. The list grows in the order of `media`, so the post shows the pictures in that order.
  for (const OpenedMedia& file : media) {
    ServiceRequest registration = authorized("POST", https(kLinkedInApiHost, "/v2/assets?action=registerUpload"), token);
    registration.headers.emplace_back(kRestliHeader);
    registration.headers.emplace_back(kJsonHeader);
    registration.body = json_body(
        {{"registerUploadRequest",
          {{"recipes", Json::array({"urn:li:digitalmediaRecipe:feedshare-image"})},
           {"owner", *author},
           {"serviceRelationships",
            Json::array({{{"relationshipType", "OWNER"}, {"identifier", "urn:li:userGeneratedContent"}}})}}}});
    VELMAR_TRY(registered_answer, exchange(registration, "LinkedIn image initialization failed"));
    VELMAR_TRY(registered, read_service_json(*registered_answer));
    const LinkedInUpload upload = read_linkedin_upload(*registered);
    if (!upload.upload_url) return fail("LinkedIn upload URL missing");
    // The address is checked before the token is sent to it, and a missing asset id also stops
    // here, because a picture without one could not be named in the post.
    VELMAR_TRY(address, check_service_upload_address(*upload.upload_url, {kLinkedInApiHost, kLinkedInWebHost}));
    if (!upload.asset) return fail("LinkedIn image ID missing");
    // Belongs to this round of the loop, so only one picture's range is held at a time; it must
    // outlive the exchange that reads it through `put`.
    VELMAR_TRY(range, publishing::read_approved_media_range(file, 0, file.size()));
    ServiceRequest put = authorized("PUT", *address, token);
    put.headers.push_back("Content-Type: " + file.type());
    put.upload = UploadBody{&*range};
    VELMAR_TRY(uploaded, exchange(put, "LinkedIn image upload failed", kUploadTimeout));
    if (!is_2xx(uploaded->status)) return fail("LinkedIn rejected the picture upload");
    shared.push_back({{"status", "READY"}, {"media", *upload.asset}});
  }

  // A text-only post has the category "NONE" and no "media" member at all. The category is settled
  // before the list is moved away on the next line.
  Json content = {{"shareCommentary", {{"text", text}}}, {"shareMediaCategory", shared.empty() ? "NONE" : "IMAGE"}};
  if (!shared.empty()) content["media"] = std::move(shared);
  ServiceRequest publish = authorized("POST", https(kLinkedInApiHost, "/v2/ugcPosts"), token);
  publish.headers.emplace_back(kRestliHeader);
  publish.headers.emplace_back(kJsonHeader);
  // This request makes the post visible to everyone at once. It comes last, so a failure in any
  // step above leaves no post behind.
  publish.body = json_body({{"author", *author},
                            {"lifecycleState", "PUBLISHED"},
                            {"specificContent", {{"com.linkedin.ugc.ShareContent", std::move(content)}}},
                            {"visibility", {{"com.linkedin.ugc.MemberNetworkVisibility", "PUBLIC"}}}});
  VELMAR_TRY(published, exchange(publish, "LinkedIn post failed; check the account before retrying"));
  if (!is_2xx(published->status)) return fail("LinkedIn rejected the post (HTTP " + std::to_string(published->status) + ")");
  // The error is kept back, not returned: the post's id may stand in the header of an answer whose
  // body can't be read. The body's failure counts only when the header is absent.
  auto body = read_service_json(*published);
  std::optional<std::string> id = answer_header(published->headers, "x-restli-id");
  if (!id) {
    if (!body) return fail(body.error().message);
    id = read_answer_id(*body);
  }
  std::optional<std::string> address = id ? linkedin_post_address(*id) : std::nullopt;
  // LinkedIn has accepted the post by now, so the message speaks of a missing receipt, not of a
  // rejected post.
  if (!address) return fail("LinkedIn did not return a post receipt");
  return std::move(*address);
}

}  // namespace

// Loads the channel's account and confirms that it is still the connection the channel was saved
// with. The lock ends with the inner block, so callers go on to the network without holding it.
Result<Json> check_channel_connection_current(const health::WorkspaceServices& services, const Json& channel) {
  const Json& credentials = json_member_or_null(channel, "credentials");
  Json account;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    // Channels saved with the account's bare id name the same record.
    std::string id = json_text(credentials, "connectionId");
    if (!id.starts_with(kAccountPrefix)) id = std::string(kAccountPrefix) + id;
    VELMAR_TRY(loaded, load_promotion_account(guard->store(), id, json_text(channel, "platform")));
    account = std::move(*loaded);
  }
  // create_channel copies both values from the account. If the account had revision A then and has
  // B now, or has moved to another project, delivery stops until the channel is saved again.
  if (json_member_or_null(account, "revision") != json_member_or_null(credentials, "connectionRevision") ||
      json_member_or_null(account, "projectId") != json_member_or_null(channel, "projectId"))
    return fail("Service account changed; select and approve its current connection again");
  return account;
}

Result<std::string> deliver_post_via_connected_account(const health::WorkspaceServices& services, const Json& channel,
                                                       const Json& post, std::vector<OpenedMedia> media) {
  // Comes before the token is fetched, so a channel bound to an outdated connection fails without
  // any use of the account's credentials.
  VELMAR_TRY(account, check_channel_connection_current(services, channel));
  VELMAR_TRY(token, get_service_access_token(services, *account));
  const std::string platform = json_text(channel, "platform");
  const std::string text = json_text(post, "text");
  // Only the mailbox path takes the opened media over, to build them into the message; the other
  // two read them in place.
  if (platform == "gmail" || platform == "outlook") return mailbox_draft(platform, post, *account, *token, std::move(media));
  if (platform == "youtube") return youtube_upload(channel, post, text, *token, media);
  if (platform == "linkedin") return linkedin_share(text, *token, media);
  return fail("Unsupported delivery adapter");
}

// Tests the connection by a real identity request and sends no post. The result is a label for the
// account, the first text found in the order email, mail, name, displayName; an identity with none
// of them still counts as authorized.
Result<std::string> check_connected_channel(const health::WorkspaceServices& services, const Json& channel) {
  VELMAR_TRY(account, check_channel_connection_current(services, channel));
  VELMAR_TRY(identity, fetch_service_identity(services, *account));
  for (const char* key : {"email", "mail", "name", "displayName"})
    if (const std::string* found = json_string(*identity, key)) return *found;
  return std::string("Authorized account");
}

publishing::ConnectedAccountDelivery connected_account_delivery(health::WorkspaceServices services) {
  publishing::ConnectedAccountDelivery delivery;
  // Both callbacks hold their own copy of `services`, because the parameter ends with this
  // function while the callbacks are called later.
  delivery.deliver = [services](const Json& channel, const Json& post, std::vector<OpenedMedia> media) {
    return deliver_post_via_connected_account(services, channel, post, std::move(media));
  };
  delivery.check = [services](const Json& channel) { return check_connected_channel(services, channel); };
  return delivery;
}

}  // namespace velmar::promotion
