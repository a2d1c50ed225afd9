/*
 * Collects the recent posts of a Facebook Page or Instagram account into one JSON value with their
 * counts and reach figures. One request lists the posts, insight_item turns each into a row, and a
 * further request per post supplies figures that add_insight_figures merges into that row. A
 * failed list ends the whole read, while a failed figures request only leaves its row without
 * them. The shorter read_channel_insights builds the client and its deadline, then hands over to
 * the other, which does the work.
 */
#include "publishing/insights.h"

#include "base/date_time.h"
#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "publishing/graph_platform.h"
#include "publishing/replies.h"

namespace velmar::publishing {
namespace {

using Json = nlohmann::json;

const std::string kGraph = std::string("https://") + kGraphHost + "/v21.0";
// summary(true) with limit(0) asks for the totals of reactions and comments without the single
// entries.
constexpr std::string_view kFacebookFields =
    "id,message,created_time,permalink_url,shares,reactions.summary(true).limit(0),comments.summary(true).limit(0)";
constexpr std::string_view kInstagramFields =
    "id,caption,timestamp,media_type,media_product_type,like_count,comments_count,permalink";
constexpr std::string_view kFacebookNotice =
    "Reach is missing: reconnect Facebook with the read insights permission to see it.";
constexpr std::string_view kInstagramNotice =
    "Reach and saves are missing: reconnect Instagram with the insights permission to see them.";

// Walks down nested members, and a missing key gives null, which the remaining keys are then
// looked up in. The result refers into the given value, so that value must outlive it.
const Json& at_path(const Json& value, std::initializer_list<std::string_view> keys) {
  const Json* at = &value;
  for (std::string_view key : keys) at = &json_member_or_null(*at, key);
  return *at;
}

// The static null gives callers something to refer to when the list is empty or is not a list, so
// look-ups can be chained without tests in between.
const Json& first_of(const Json& list) {
  static const Json none;
  return list.is_array() && !list.empty() ? list.front() : none;
}

// Graph writes "2025-03-07T18:30:00+0000"; before 1970 or unreadable is 0.
int64_t graph_time(const Json& value) {
  if (!value.is_string()) return 0;
  std::string text = value.get<std::string>();
  // The RFC 3339 form needs a colon in the offset, so "+0000" becomes "+00:00". A time ending in
  // "Z" or already written with "+00:00" has no sign five characters from the end and stays as it
  // is.
  if (text.size() > 5 && (text[text.size() - 5] == '+' || text[text.size() - 5] == '-') &&
      text.find(':', text.size() - 5) == std::string::npos)
    text.insert(text.size() - 2, ":");
  const std::optional<int64_t> seconds = parse_rfc3339_seconds(text);
  return seconds && *seconds > 0 ? *seconds : 0;
}

std::string first_text(const Json& value) {
  return value.is_string() ? first_chars(value.get_ref<const std::string&>(), kInsightsTextChars) : std::string();
}

}  // namespace

// Brings both platforms to the same keys. Counts the platform left out stay null, which keeps
// "unknown" apart from 0. For Facebook, "likes" is the total of all reactions; Instagram rows get
// no "shares" here, since that figure comes with the insights.
Json insight_item(const Json& listed, bool instagram) {
  if (!instagram)
    return Json{{"id", json_member_or_null(listed, "id")},
                {"at", graph_time(json_member_or_null(listed, "created_time"))},
                {"type", "post"},
                {"text", first_text(json_member_or_null(listed, "message"))},
                {"likes", at_path(listed, {"reactions", "summary", "total_count"})},
                {"comments", at_path(listed, {"comments", "summary", "total_count"})},
                {"shares", at_path(listed, {"shares", "count"})},
                {"link", json_member_or_null(listed, "permalink_url")}};
  std::string type;
  // The product type wins because it is more specific: a Reel whose media type is VIDEO is listed
  // as REELS. If neither is there, the type is empty.
  if (const std::string* product = json_string(listed, "media_product_type")) type = *product;
  else if (const std::string* media = json_string(listed, "media_type")) type = *media;
  return Json{{"id", json_member_or_null(listed, "id")},
              {"at", graph_time(json_member_or_null(listed, "timestamp"))},
              {"type", type},
              {"text", first_text(json_member_or_null(listed, "caption"))},
              {"likes", json_member_or_null(listed, "like_count")},
              {"comments", json_member_or_null(listed, "comments_count")},
              {"link", json_member_or_null(listed, "permalink")}};
}

// Reads the first entry of a metric's "values" list. An answer
// {"data":[{"values":[{"value":42}]}]} gives a Facebook row a reach of 42. Instagram metrics are
// stored under the names in the answer, such as "saved".
void add_insight_figures(Json& item, const Json& answer, bool instagram) {
  const Json& data = json_member_or_null(answer, "data");
  // Facebook is asked for a single metric, so the first entry is taken without looking at its
  // name. "reach" is set even if nothing was found, then as null.
  if (!instagram) {
    item["reach"] = json_member_or_null(first_of(json_member_or_null(first_of(data), "values")), "value");
    return;
  }
  if (!data.is_array()) return;
  for (const Json& metric : data) {
    const std::string* name = json_string(metric, "name");
    // The item's own keys stay what the list said.
    if (name == nullptr || *name == "id" || *name == "at" || *name == "type" || *name == "text" || *name == "link")
      continue;
    item[*name] = json_member_or_null(first_of(json_member_or_null(metric, "values")), "value");
  }
}

Result<Json> read_channel_insights(const Json& channel) {
  // The deadline covers the whole read: 300 seconds for the list and 300 for each of up to 30
  // posts, 9300 seconds in all.
  const PublishingHttp http(publishing_network_from_environment(), {kGraphHost},
                            std::chrono::steady_clock::now() + std::chrono::seconds(300 * (kInsightsPostsMost + 1)));
  return read_channel_insights(channel, http);
}

Result<Json> read_channel_insights(const Json& channel, const PublishingHttp& http) {
  const std::string platform = json_text(channel, "platform");
  if (platform != "facebook" && platform != "instagram") return fail("Results exist for Facebook and Instagram channels");
  const bool instagram = platform == "instagram";
  const Json& credentials = json_member_or_null(channel, "credentials");
  const std::string token = json_text(credentials, "pageToken");
  const std::string owner = json_text(credentials, instagram ? "igUserId" : "pageId");
  // The owner id becomes part of the request path, so it is checked before the address is built.
  if (!plain_graph_id(owner)) return fail(instagram ? "The Instagram account id is not valid" : "The page id is not valid");
  const std::string unreachable = instagram ? "Instagram is unreachable" : "Facebook is unreachable";
  // The token goes in a header, never in an address a log or an error may quote.
  const std::string authorization = "Authorization: Bearer " + token;
  HttpRequest list{.method = "GET",
                   .url = kGraph + "/" + owner + (instagram ? "/media?" : "/posts?") +
                          form_encode({{"fields", std::string(instagram ? kInstagramFields : kFacebookFields)},
                                       {"limit", std::to_string(kInsightsPostsMost)}})};
  list.headers = {authorization};
  auto reply = http.perform(list);
  if (!reply) return fail(reply.error().refused.empty() ? unreachable : reply.error().refused);
  auto listed = read_platform_reply(instagram ? "Instagram results" : "Facebook results", reply->status, reply->body);
  if (!listed) return fail(redact_secrets(listed.error().message, {token}));

  Json items = Json::array();
  std::string notice;
  const Json& data = json_member_or_null(*listed, "data");
  // The limit is applied again here, so a longer answer cannot cause more insights requests. An
  // answer without a "data" list gives an empty result, not an error.
  for (size_t i = 0; data.is_array() && i < data.size() && i < kInsightsPostsMost; ++i) {
    const Json& element = data[i];
    Json item = insight_item(element, instagram);
    const std::string id = json_text(element, "id");
    // An id that cannot go into a path asks for nothing.
    if (plain_graph_id(id)) {
      // Views are requested for Reels only. Other Instagram posts get three metrics, and Facebook
      // posts the one that is stored as reach.
      const bool reel = json_text(element, "media_product_type") == "REELS";
      HttpRequest figures{.method = "GET",
                          .url = kGraph + "/" + id + "/insights?" +
                                 form_encode({{"metric", !instagram ? "post_impressions_unique"
                                                          : reel    ? "reach,saved,shares,views"
                                                                    : "reach,saved,shares"}})};
      figures.headers = {authorization};
      // When no reply comes, the row is kept without figures and no notice is set, since a network
      // failure says nothing about permissions.
      if (auto answer = http.perform(figures)) {
        if (answer->status < 200 || answer->status > 299) {
          // The first answer outside 2xx sets the notice; later ones leave it alone, so it appears
          // once however many posts are affected.
          if (notice.empty()) notice = instagram ? kInstagramNotice : kFacebookNotice;
        } else {
          const Json parsed = parse_outside_json(answer->body);
          // An unreadable body is passed on as null: a Facebook row then gets a null reach and an
          // Instagram row gains nothing.
          add_insight_figures(item, parsed.is_discarded() ? Json() : parsed, instagram);
        }
      }
    }
    items.push_back(std::move(item));
  }
  return Json{{"channel", json_member_or_null(channel, "name")},
              {"platform", platform},
              {"items", std::move(items)},
              {"notice", notice}};
}

}  // namespace velmar::publishing
