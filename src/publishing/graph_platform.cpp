/*
 * Checks channels and publishes posts and Stories to a Facebook Page or an Instagram account. The
 * channel's ids are checked before they enter a request path, then one or two Graph values carry
 * the same client and token through the chain of requests. A picture is first uploaded unpublished
 * to the Page, and a later request refers to it by id or, for Instagram, by its address. Instagram
 * videos leave this path and go to publish_instagram_reel. The first failing step ends the send
 * with its message, except for the last link look-up, which comes after publishing.
 */
#include "publishing/graph_platform.h"

#include "base/json_members.h"
#include "publishing/instagram_reels.h"
#include "publishing/replies.h"

namespace velmar::publishing {

// For example, "123_456" passes while "12/34" fails, since a slash would change which path is
// requested. The cast to unsigned char matters because isalnum is undefined for negative char
// values.
bool plain_graph_id(const std::string& id) {
  return !id.empty() && id.size() <= 100 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
}

namespace {

const std::string kGraph = std::string("https://") + kGraphHost + "/v21.0";
const std::string kFacebookWeb = "https://www.facebook.com";
const std::string kInstagramHome = std::string("https://") + kInstagramWebHost + "/";

// Holds the client by reference, so a Graph must not outlive the PublishingHttp it was built with.
// The unreachable text is what the user reads when no reply came, so it should name the service
// being asked.
struct Graph {
  const PublishingHttp& http;
  std::string token;
  std::string unreachable;

  // Shared last step of get, form and upload. When no reply came, the client's own refusal text
  // wins over the general unreachable text. An error built from the reply has the token blanked
  // out, because a platform message can quote the request back.
  Result<nlohmann::json> call(HttpRequest request, std::string_view label) const {
    auto reply = http.perform(request);
    if (!reply) return fail(reply.error().refused.empty() ? unreachable : reply.error().refused);
    auto read = read_platform_reply(label, reply->status, reply->body);
    if (!read) return fail(redact_secrets(read.error().message, {token}));
    return read;
  }
  // The token travels in the query here, so the full address must not be logged. Only the query is
  // encoded; the path is used as it stands and has to be built from checked ids.
  Result<nlohmann::json> get(const std::string& path, const std::string& fields, std::string_view label) const {
    return call(HttpRequest{.method = "GET",
                            .url = kGraph + "/" + path + "?" + form_encode({{"fields", fields}, {"access_token", token}})},
                label);
  }
  // Takes the fields by value so that the token can be appended without touching the caller's
  // list; callers must not add it themselves.
  Result<nlohmann::json> form(const std::string& path, std::vector<std::pair<std::string, std::string>> fields,
                              std::string_view label) const {
    fields.emplace_back("access_token", token);
    HttpRequest request{.method = "POST", .url = kGraph + "/" + path};
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = form_encode(fields);
    return call(std::move(request), label);
  }
  // Builds a multipart request whose last part is the whole file, from offset 0 to its full size.
  // That part points at the media instead of owning it, so the media must stay open until the call
  // returns.
  Result<nlohmann::json> upload(const std::string& path, const OpenedMedia& media,
                                std::vector<std::pair<std::string, std::string>> fields, std::string_view label) const {
    HttpRequest request{.method = "POST", .url = kGraph + "/" + path};
    request.parts.push_back({.name = "access_token", .text = token});
    for (auto& [name, value] : fields) request.parts.push_back({.name = name, .text = value});
    request.parts.push_back({.name = "source", .media = &media, .offset = 0, .length = media.size()});
    return call(std::move(request), label);
  }
};

// Empty for an id that is missing, is a number instead of text, or holds characters unfit for a
// path. Callers can therefore put the result straight into the next path or link.
std::optional<std::string> id_of(const nlohmann::json& reply) {
  const nlohmann::json& id = json_member_or_null(reply, "id");
  if (id.is_string() && plain_graph_id(id.get<std::string>())) return id.get<std::string>();
  return std::nullopt;
}

bool is_picture(const OpenedMedia& media) { return media.type().starts_with("image/"); }
bool is_video(const OpenedMedia& media) { return media.type().starts_with("video/"); }

struct Page {
  std::string page_id, ig_user_id, token;
};

// The Instagram id is only checked for Instagram channels, so a Page connected without one can
// still post to Facebook. The token is taken over unchecked; a bad one shows up in the first
// reply.
Result<Page> page_of(const nlohmann::json& channel) {
  const nlohmann::json& credentials = json_member_or_null(channel, "credentials");
  Page page{json_text(credentials, "pageId"), json_text(credentials, "igUserId"), json_text(credentials, "pageToken")};
  if (!plain_graph_id(page.page_id)) return fail("The page id is not valid");
  if (json_text(channel, "platform") == "instagram" && !plain_graph_id(page.ig_user_id))
    return fail("The Instagram account id is not valid");
  return page;
}

// Steps 1 and 2 of an Instagram picture: uploaded unpublished to the page,
// then its address looked up.
Result<std::string> picture_address(const Graph& facebook, const Page& page, const OpenedMedia& media,
                                    std::string_view label) {
  // With "published" false the photo gets an id but does not appear on the Page.
  VELMAR_TRY(uploaded, facebook.upload(page.page_id + "/photos", media, {{"published", "false"}}, label));
  auto photo = id_of(*uploaded);
  if (!photo) return fail("Facebook returned no picture id");
  VELMAR_TRY(looked_up, facebook.get(*photo, "images", label));
  const nlohmann::json& images = json_member_or_null(*looked_up, "images");
  const nlohmann::json& source =
      images.is_array() && !images.empty() ? json_member_or_null(images[0], "source") : json_member_or_null(images, "");
  // Without a usable address the send stops here, before Instagram has been asked to create
  // anything.
  if (!source.is_string()) return fail("Facebook returned no picture address");
  return source.get<std::string>();
}

}  // namespace

// Reads the name of the Page or account with the stored token, which tests the id and the token
// together without posting. Returns the name for display, with "@" in front for Instagram.
Result<std::string> check_graph_channel(const nlohmann::json& channel, const PublishingHttp& http) {
  VELMAR_TRY(page, page_of(channel));
  const bool instagram = json_text(channel, "platform") == "instagram";
  const Graph graph{http, page->token, instagram ? "Instagram is unreachable" : "Facebook is unreachable"};
  VELMAR_TRY(reply, graph.get(instagram ? page->ig_user_id : page->page_id, instagram ? "username" : "name",
                              instagram ? "Instagram check" : "Facebook check"));
  const nlohmann::json& name = json_member_or_null(*reply, instagram ? "username" : "name");
  // A reply that was accepted but carries no text name still passes the check, shown as "?" or
  // "@?".
  const std::string text = name.is_string() ? name.get<std::string>() : "?";
  return instagram ? "@" + text : text;
}

// Takes one of two routes: a single video upload, or pictures uploaded one by one and then tied
// together by a feed post. Both return a link.
Result<std::string> send_facebook_post(const PostToSend& item, const PublishingHttp& http) {
  VELMAR_TRY(page, page_of(item.channel));
  const Graph facebook{http, page->token, "Facebook is unreachable"};
  const std::string text = json_text(item.post, "text");
  // The whole list is searched for a video before a picture is uploaded. For a picture followed by
  // a video, only the video is sent and the picture is never transferred.
  for (const OpenedMedia& media : item.media) {
    if (!is_video(media)) continue;
    // A video goes alone; the other files of the post are not sent.
    VELMAR_TRY(reply, facebook.upload(page->page_id + "/videos", media, {{"description", text}}, "Facebook video"));
    // The upload has been accepted by now, so a reply without a usable id falls back to the Page's
    // link instead of reporting a failure that would invite a second send.
    return kFacebookWeb + "/" + id_of(*reply).value_or(page->page_id);
  }
  std::vector<std::pair<std::string, std::string>> fields = {{"message", text}};
  // If an upload fails partway, the function returns before the feed request, so no incomplete
  // post appears. Without media the loop does nothing and the post is text only.
  for (size_t i = 0; i < item.media.size(); ++i) {
    VELMAR_TRY(reply, facebook.upload(page->page_id + "/photos", item.media[i], {{"published", "false"}}, "Facebook photo"));
    const nlohmann::json& id = json_member_or_null(*reply, "id");
    // Three pictures give the fields attached_media[0] to attached_media[2], in the order of the
    // post, each holding a small JSON object. The replace handler keeps dump from throwing on
    // invalid UTF-8.
    fields.emplace_back("attached_media[" + std::to_string(i) + "]",
                        nlohmann::json{{"media_fbid", id}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  VELMAR_TRY(posted, facebook.form(page->page_id + "/feed", std::move(fields), "Facebook post"));
  auto id = id_of(*posted);
  if (!id) return fail("Facebook returned no post id");
  return kFacebookWeb + "/" + *id;
}

Result<std::string> send_facebook_story(const PostToSend& item, const PublishingHttp& http) {
  // Tested before the first request, so an unsuitable file leaves no unpublished upload behind on
  // the Page.
  if (item.media.size() != 1 || !is_picture(item.media[0]))
    return fail("A Facebook Story here is one picture (video Stories: post them in Facebook)");
  VELMAR_TRY(page, page_of(item.channel));
  const Graph facebook{http, page->token, "Facebook is unreachable"};
  VELMAR_TRY(uploaded, facebook.upload(page->page_id + "/photos", item.media[0], {{"published", "false"}}, "Story picture"));
  auto photo = id_of(*uploaded);
  if (!photo) return fail("Facebook returned no picture id");
  VELMAR_TRY_VOID(facebook.form(page->page_id + "/photo_stories", {{"photo_id", *photo}}, "Facebook Story"));
  // The Story's own reply is not used for a link; the Page's address is returned instead.
  return kFacebookWeb + "/" + page->page_id;
}

// A picture takes four steps: upload to the Page, address look-up, container creation, publishing.
// The order is fixed, as each step needs the id or address from the one before.
Result<std::string> send_instagram_post(const PostToSend& item, const PublishingHttp& http, const PollWait& wait) {
  if (item.media.size() != 1) return fail("Instagram needs exactly one picture or one Reel video");
  // Videos skip page_of, because publish_instagram_reel checks the account id and token itself.
  if (is_video(item.media[0]))
    return publish_instagram_reel(kGraph, json_member_or_null(item.channel, "credentials"), json_text(item.post, "text"),
                                  "REELS", item.media[0], http, wait);
  if (!is_picture(item.media[0])) return fail("An Instagram post needs a picture");
  VELMAR_TRY(page, page_of(item.channel));
  // Same client and token twice; only the unreachable text differs, so that an error names the
  // service whose step failed.
  const Graph facebook{http, page->token, "Facebook is unreachable"};
  const Graph instagram{http, page->token, "Instagram is unreachable"};
  VELMAR_TRY(address, picture_address(facebook, *page, item.media[0], "Instagram picture"));
  VELMAR_TRY(created, instagram.form(page->ig_user_id + "/media",
                                     {{"image_url", *address}, {"caption", json_text(item.post, "text")}},
                                     "Instagram post"));
  auto container = id_of(*created);
  if (!container) return fail("Instagram returned no media id");
  // The container is not visible on the account until this request names it as creation_id. A
  // failure before this point leaves no post.
  VELMAR_TRY(published, instagram.form(page->ig_user_id + "/media_publish", {{"creation_id", *container}}, "Instagram post"));
  auto post = id_of(*published);
  if (!post) return fail("Instagram returned no post id");
  // The post is out: a failed look-up of its link only loses the link.
  auto link = instagram.get(*post, "permalink", "Instagram link");
  if (!link) return kInstagramHome;
  return instagram_post_address(json_member_or_null(*link, "permalink"));
}

// Follows the picture steps of send_instagram_post, but sends the type STORIES and no caption, and
// returns the Instagram home page without looking up a link.
Result<std::string> send_instagram_story(const PostToSend& item, const PublishingHttp& http, const PollWait& wait) {
  if (item.media.size() != 1) return fail("An Instagram Story is one picture or one video");
  // The post's text is passed along, but publish_instagram_reel sends an empty caption for
  // Stories. Its length limit still applies.
  if (is_video(item.media[0]))
    return publish_instagram_reel(kGraph, json_member_or_null(item.channel, "credentials"), json_text(item.post, "text"),
                                  "STORIES", item.media[0], http, wait);
  VELMAR_TRY(page, page_of(item.channel));
  const Graph facebook{http, page->token, "Facebook is unreachable"};
  const Graph instagram{http, page->token, "Instagram is unreachable"};
  VELMAR_TRY(address, picture_address(facebook, *page, item.media[0], "Story picture"));
  VELMAR_TRY(created, instagram.form(page->ig_user_id + "/media", {{"image_url", *address}, {"media_type", "STORIES"}},
                                     "Instagram Story"));
  auto container = id_of(*created);
  if (!container) return fail("Instagram returned no media id");
  VELMAR_TRY_VOID(instagram.form(page->ig_user_id + "/media_publish", {{"creation_id", *container}}, "Instagram Story"));
  return kInstagramHome;
}

}  // namespace velmar::publishing
