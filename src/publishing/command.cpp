/*
 * Carries out one named action from the window on the stored posts and channels. publish_action
 * compares the name with each action it knows, and an unknown name ends in an error. Store access
 * happens under the workspace lock, while work that may take long, such as reading insights or
 * checking a channel, runs on a copy after the lock is released. A send pass is handed to
 * send_post_and_record, which takes the lock itself. Stored channels are listed only as redacted
 * copies, and errors from a platform have the channel's secrets taken out first.
 */
#include "publishing/command.h"

#include "base/json_members.h"
#include "media/post_rules.h"
#include "publishing/channels.h"
#include "publishing/insights.h"
#include "publishing/post_media.h"
#include "publishing/posts.h"
#include "publishing/sender.h"
#include "store/entities.h"

namespace velmar::publishing {
namespace {

using nlohmann::json;

// The JSON library also counts unsigned numbers as integers, so the two kinds are read apart: -300
// takes the first branch, 120 from parsed text the second. A float such as 60.0, text or a missing
// member gives nullopt, and the pass then keeps the stored offset.
std::optional<int64_t> offset_of(const json& payload) {
  const json& value = json_member_or_null(payload, "utcOffsetMinutes");
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  // Above INT64_MAX the cast would turn a huge offset into a negative one.
  if (value.is_number_unsigned() && value.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(value.get<uint64_t>());
  return std::nullopt;
}

Result<json> show_media(PublishingServices& services, const std::string& id, const json& payload) {
  json post;
  {
    // The lock covers the read alone; the post is moved out so that admit_media is called without
    // it.
    VELMAR_TRY(guard, store::lock_workspace(services.driver->store));
    VELMAR_TRY(found, read_post(guard->store(), id));
    post = std::move(*found);
  }
  const std::string path = json_text(payload, "path");
  const std::vector<std::string> media = post_media_paths(post);
  // The path must equal one the post itself lists, so the payload cannot name some other local
  // file.
  if (!json_string(payload, "path") || std::find(media.begin(), media.end(), path) == media.end())
    return fail("This file does not belong to the post");
  if (!media_type_of_path(path)) {
    const size_t slash = path.rfind('/');
    return fail("Unsupported media type: " + (slash == std::string::npos ? path : path.substr(slash + 1)));
  }
  // Without an admit_media callback the file counts as refused.
  if (!services.admit_media || !services.admit_media(std::filesystem::path(path))) return fail("Cannot show the file");
  return json(true);
}

// Removes the settings record, then takes its id out of each agent that names it. The caller holds
// the workspace lock.
Result<json> delete_channel(store::WorkspaceStore& store, const std::string& id) {
  if (id.size() <= 15 || !id.starts_with(kChannelPrefix)) return fail("Invalid channel");
  VELMAR_TRY_VOID(store::delete_setting(store, id));
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));
  for (json& agent : *agents) {
    // contains comes before the brackets because operator[] on a mutable object would insert a
    // null "publishChannels" member.
    if (!agent.is_object() || !agent.contains("publishChannels") || !agent["publishChannels"].is_array()) continue;
    json& list = agent["publishChannels"];
    json kept = json::array();
    for (const json& item : list)
      if (item != id) kept.push_back(item);
    // An equal size means the id was not listed, so the agent is not rewritten.
    if (kept.size() == list.size()) continue;
    list = std::move(kept);
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::agents, agent));
  }
  return json(true);
}

}  // namespace

Result<json> publish_action(PublishingServices& services, const std::string& action, const json& payload) {
  if (!services.driver) return fail("Publishing is not available");
  SendDriver& driver = *services.driver;
  const std::string id = json_text(payload, "id");
  // std::time answers -1 on failure; the max makes that 0 before the unsigned cast.
  auto now = [&] { return driver.now ? driver.now() : static_cast<uint64_t>(std::max<std::time_t>(0, std::time(nullptr))); };

  if (action == "posts") {
    std::vector<json> posts;
    {
      VELMAR_TRY(guard, store::lock_workspace(driver.store));
      VELMAR_TRY(listed, list_posts(guard->store()));
      posts = std::move(*listed);
    }
    return newest_posts(std::move(posts));
  }
  if (action == "channels") {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    VELMAR_TRY(channels, list_publish_channels(guard->store()));
    json out = json::array();
    for (const json& channel : *channels) out.push_back(redact_channel_credentials(channel));
    return out;
  }
  if (action == "tick") return send_post_and_record(driver, offset_of(payload));
  if (action == "showMedia") return show_media(services, id, payload);
  if (action == "updatePost") {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    return update_post(guard->store(), id, payload, now());
  }
  if (action == "saveChannel") {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    return save_publish_channel(guard->store(), json_member_or_null(payload, "value"));
  }
  // Settings also hold records such as "local-time", hence the record check. The guard ends with
  // the lambda, so callers talk to the platform without the lock.
  auto stored_channel = [&]() -> Result<json> {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::settings, id));
    if (!*record || !is_publish_channel_record(**record)) return fail("Channel not found");
    return std::move(**record);
  };
  if (action == "insights") {
    VELMAR_TRY(channel, stored_channel());
    auto read = read_channel_insights(*channel);
    if (!read) return fail(scrub_channel_secrets(*channel, read.error().message));
    int64_t offset = kDefaultUtcOffsetMinutes;
    {
      VELMAR_TRY(guard, store::lock_workspace(driver.store));
      VELMAR_TRY(stored, stored_utc_offset(guard->store()));
      offset = *stored;
    }
    std::vector<json> items;
    if (const json* listed = json_member(*read, "items"); listed != nullptr && listed->is_array())
      items.assign(listed->begin(), listed->end());
    (*read)["bestTimes"] = media::best_posting_times(items, offset);
    return *read;
  }
  if (action == "testChannel") {
    VELMAR_TRY(found, stored_channel());
    const json channel = std::move(*found);
    auto checked = services.check ? services.check(channel) : check_channel(channel, driver.store);
    if (!checked) return fail(scrub_channel_secrets(channel, checked.error().message));
    // The account text comes from the check, so it is scrubbed on success too.
    return json{{"account", scrub_channel_secrets(channel, *checked)}};
  }
  if (action == "deleteChannel") {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    return delete_channel(guard->store(), id);
  }
  return fail("Unknown publishing action");
}

}  // namespace velmar::publishing
