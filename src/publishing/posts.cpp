/*
 * Reads, lists and edits the post records, which share the attachments kind with other rows and
 * are told apart by their `kind` member. read_post is the single-row lookup, and update_post
 * starts from it, so an id of another kind of attachment is answered as not found. An edit is
 * built up on a copy in memory and written once at the end, so a refusal on the way leaves the
 * stored row as it was.
 */
#include "publishing/posts.h"

#include <algorithm>

#include "base/json_members.h"
#include "base/utf8.h"
#include "publishing/post_media.h"
#include "store/entities.h"

namespace velmar::publishing {

std::optional<uint64_t> whole_field(const Json& record, std::string_view key) {
  return json_whole(record, key);
}

Result<std::vector<Json>> list_posts(store::WorkspaceStore& store) {
  VELMAR_TRY(all, store::list_entities(store, store::EntityKind::attachments));
  std::vector<Json> out;
  for (Json& record : *all)
    if (record.is_object() && json_text(record, "kind") == "post") out.push_back(std::move(record));
  return out;
}

Json newest_posts(std::vector<Json> posts) {
  std::stable_sort(posts.begin(), posts.end(), [](const Json& a, const Json& b) {
    return whole_field(a, "createdAt").value_or(0) > whole_field(b, "createdAt").value_or(0);
  });
  // Cutting after the sort drops the oldest: of 301 posts, the one with the smallest `createdAt`
  // goes.
  if (posts.size() > kMaxListedPosts) posts.resize(kMaxListedPosts);
  return Json(std::move(posts));
}

Result<Json> read_post(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments, id));
  if (!*record || json_text(**record, "kind") != "post") return fail("Post not found");
  return std::move(**record);
}

Result<Json> update_post(store::WorkspaceStore& store, std::string_view id, const Json& payload, uint64_t now) {
  VELMAR_TRY(found, read_post(store, id));
  Json post = std::move(*found);
  const std::string status = json_text(post, "status");
  // Any other status, a missing one included, closes the post to every edit, text and time as
  // well.
  if (status != "draft" && status != "approved" && status != "rejected" && status != "failed")
    return fail("This post was already published");
  if (const std::string* text = json_string(payload, "text")) post["text"] = first_chars(*text, kMaxPostTextChars);
  if (auto at = json_whole(payload, "at")) post["at"] = *at;
  if (auto exact = json_bool(payload, "exact")) post["exact"] = *exact;
  for (const char* key : {"title", "subject", "to"})
    if (const std::string* value = json_string(payload, key)) post[key] = first_chars(*value, kMaxPostFieldChars);
  if (const std::string* wanted = json_string(payload, "status")) {
    // Only a Reddit channel lets the window set "sent", since those posts can be submitted by
    // hand. A channel that no longer exists counts as not Reddit.
    VELMAR_TRY(channel, store::read_entity(store, store::EntityKind::settings, json_text(post, "channelId")));
    const bool reddit = *channel && json_text(**channel, "platform") == "reddit";
    if (*wanted != "draft" && *wanted != "approved" && *wanted != "rejected" && !(*wanted == "sent" && reddit))
      return fail("Invalid post status");
    if (*wanted == "approved") {
      // Approval ties the post to its media as they are now. If the digest fails, the edit ends
      // here with nothing written.
      VELMAR_TRY(digest, compute_post_media_digest(post_media_paths(post)));
      post["mediaDigest"] = *digest;
    }
    post["status"] = *wanted;
    post["error"] = nullptr;
    if (*wanted == "sent") {
      post["sentAt"] = now;
      if (const std::string* url = json_string(payload, "url"); url != nullptr && !url->empty()) post["url"] = *url;
    }
  }
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, post));
  return post;
}

}  // namespace velmar::publishing
