/*
 * Builds small JSON answers for the phone from the workspace's stored posts and channels. Both
 * list functions load the channels, then the posts, and work on that loaded data alone. They
 * choose posts by status, sort them by time and look up each chosen post's channel through its
 * channelId to add the channel's name. The drafts keep their whole stored record, while the
 * overview rebuilds its posts as trimmed items.
 */
#include "publishing/phone_views.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/utf8.h"
#include "publishing/channels.h"
#include "publishing/posts.h"

namespace velmar::publishing {
namespace {

using nlohmann::json;

// The result points into `channels`, so that vector must stay alive and unchanged while it is
// used. Null means that no channel matches, for instance after the post's channel was removed;
// callers then show empty text.
const json* channel_of(const json& post, const std::vector<json>& channels) {
  const json& id = json_member_or_null(post, "channelId");
  for (const json& channel : channels)
    if (json_member_or_null(channel, "id") == id) return &channel;
  return nullptr;
}

// A post without a usable number counts as time 0, which puts it first in the oldest-first lists.
uint64_t key_of(const json& post, std::string_view key) { return whole_field(post, key).value_or(0); }

}  // namespace

json phone_post_item(const json& post, const std::vector<json>& channels) {
  const json* channel = channel_of(post, channels);
  json item = json::object();
  item["id"] = json_member_or_null(post, "id");
  item["agentId"] = json_member_or_null(post, "agentId");
  item["channel"] = channel ? json_member_or_null(*channel, "name") : json("");
  item["platform"] = channel ? json_member_or_null(*channel, "platform") : json("");
  item["status"] = json_member_or_null(post, "status");
  item["at"] = json_member_or_null(post, "at");
  item["sentAt"] = json_member_or_null(post, "sentAt");
  const std::string* text = json_string(post, "text");
  item["text"] = text ? first_chars(*text, 1200) : "";
  item["media"] = json_member_or_null(post, "media");
  item["url"] = json_member_or_null(post, "url");
  item["error"] = json_member_or_null(post, "error");
  return item;
}

Result<json> list_draft_posts_for_phone(store::WorkspaceStore& store) {
  VELMAR_TRY(channels, list_publish_channels(store));
  VELMAR_TRY(posts, list_posts(store));
  std::vector<json> drafts;
  for (json& post : *posts)
    if (json_text(post, "status") == "draft") drafts.push_back(std::move(post));
  // Stable, so drafts with equal times keep the order in which the store listed them.
  std::stable_sort(drafts.begin(), drafts.end(), [](const json& a, const json& b) { return key_of(a, "at") < key_of(b, "at"); });
  for (json& post : drafts) {
    const json* channel = channel_of(post, *channels);
    post["channel"] = channel ? json_member_or_null(*channel, "name") : json("");
  }
  return json(std::move(drafts));
}

Result<json> phone_publishing_overview(store::WorkspaceStore& store) {
  VELMAR_TRY(channels, list_publish_channels(store));
  VELMAR_TRY(posts, list_posts(store));
  // These point into `posts`, which therefore must not be changed until the items are built at the
  // end.
  std::vector<const json*> scheduled, done;
  for (const json& post : *posts) {
    const std::string status = json_text(post, "status");
    if (status == "approved" || status == "sending") scheduled.push_back(&post);
    if (status == "sent" || status == "failed" || status == "rejected") done.push_back(&post);
  }
  std::stable_sort(scheduled.begin(), scheduled.end(),
                   [](const json* a, const json* b) { return key_of(*a, "at") < key_of(*b, "at"); });
  // A finished post that was never sent, such as a rejected one, has no sentAt and is placed by
  // its planned time instead.
  auto done_key = [](const json* p) {
    auto sent = whole_field(*p, "sentAt");
    return sent ? *sent : key_of(*p, "at");
  };
  std::stable_sort(done.begin(), done.end(), [&](const json* a, const json* b) { return done_key(a) > done_key(b); });
  json out = json::object();
  out["channels"] = json::array();
  for (const json& channel : *channels) {
    json brief = json::object();
    // Only these five members are copied, so whatever else a channel record holds stays out of the
    // phone's answer.
    for (const char* key : {"id", "name", "platform", "enabled", "mode"}) brief[key] = json_member_or_null(channel, key);
    out["channels"].push_back(std::move(brief));
  }
  out["scheduled"] = json::array();
  // The cap comes after the sorting, so these are the 30 earliest posts; for `done` below it is
  // the 30 latest.
  for (size_t i = 0; i < scheduled.size() && i < 30; ++i) out["scheduled"].push_back(phone_post_item(*scheduled[i], *channels));
  out["done"] = json::array();
  for (size_t i = 0; i < done.size() && i < 30; ++i) out["done"].push_back(phone_post_item(*done[i], *channels));
  return out;
}

}  // namespace velmar::publishing
