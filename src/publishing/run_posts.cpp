/*
 * Turns the proposals in a finished task's answer into stored posts. apply_run_posts decides
 * whether the task qualifies, write_posts gathers the allowed channels and the related tasks, and
 * each proposal then passes a row of checks before it is written. A proposal that fails a check is
 * skipped without a message, while a store failure ends the run and is reported in the
 * conversation. Most of the care goes into what a run may reach: its channels, its media paths,
 * and whether a post may be approved without a person.
 */
#include "publishing/run_posts.h"

#include <algorithm>
#include <charconv>

#include "base/date_time.h"
#include "base/digest.h"
#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "media/library.h"
#include "media/scope.h"
#include "publishing/channels.h"
#include "publishing/driver.h"
#include "publishing/post_media.h"
#include "publishing/posts.h"
#include "store/conversations.h"
#include "store/entities.h"

namespace velmar::publishing {
namespace {

using nlohmann::json;

constexpr std::string_view kPostsNote = "Příspěvky z této odpovědi se nepodařilo uložit do Propagace: ";

// Trims before cutting, so leading blanks do not use up the limit. A missing or non-string field
// gives an empty string, which the callers test as "not given".
std::string trimmed_field_prefix(const json& item, std::string_view key, size_t limit) {
  const std::string* text = json_string(item, key);
  return text ? first_chars(trim_unicode(*text), limit) : std::string();
}

// Compares whole JSON values, so types must match too: the number 5 is not found in a list holding
// "5". Anything but an array contains nothing.
bool in_list(const json& list, const json& value) {
  return list.is_array() && std::find(list.begin(), list.end(), value) != list.end();
}

const json* find_enabled_channel(const std::vector<json>& channels, const std::string& wanted, const json& allowed) {
  for (const json& channel : channels) {
    if (json_text(channel, "name") != wanted && json_text(channel, "id") != wanted) continue;
    // The search goes on past a channel that matches but is not allowed or not enabled, so a later
    // one with the same name can still be found. A missing `enabled` counts as off.
    if (!in_list(allowed, json_member_or_null(channel, "id")) || json_bool(channel, "enabled") != true) continue;
    return &channel;
  }
  return nullptr;
}

bool run_used_mail_tools(const json& task) {
  const json& activity = json_member_or_null(task, "activity");
  if (!activity.is_array()) return false;
  for (const json& entry : activity)
    if (entry.dump().find("velmar_mail") != std::string::npos) return true;
  return false;
}

// A path the run may hand on: a file it was given or made, or a media
// asset of its projects when it prepared media; matched byte for byte.
bool path_allowed(store::WorkspaceStore& store, const std::vector<json>& tasks, const std::string& path) {
  auto listed = [&](const json& task, const char* key) {
    const json& list = json_member_or_null(task, key);
    if (!list.is_array()) return false;
    for (const json& item : list)
      if (item.is_object() && json_member_or_null(item, "path") == path) return true;
    return false;
  };
  for (const json& task : tasks) {
    if (listed(task, "attachments") || listed(task, "generatedImages")) return true;
    if (json_bool(task, "mediaPreparation") != true) continue;
    for (const std::string& project : media::media_projects_of_request(task)) {
      auto assets = media::list_project_media_assets(store, project);
      // A project whose assets cannot be listed adds no allowed paths; the other projects are
      // still tried.
      if (!assets) continue;
      for (const json& asset : *assets)
        if (json_member_or_null(asset, "path") == path) return true;
    }
  }
  return false;
}

// Keeps the proposal's order and leaves out paths the run may not use, without rejecting the post.
// The limit counts kept files, so refused entries do not take up places.
std::vector<std::string> collect_post_media(store::WorkspaceStore& store, const std::vector<json>& tasks, const json& item) {
  std::vector<std::string> kept;
  const json& media = json_member_or_null(item, "media");
  if (!media.is_array()) return kept;
  for (const json& entry : media) {
    if (kept.size() == kMaxPostMedia) break;
    if (entry.is_string() && path_allowed(store, tasks, entry.get<std::string>())) kept.push_back(entry.get<std::string>());
  }
  return kept;
}

std::optional<int> read_two_digits(std::string_view text) {
  int value = 0;
  if (text.size() != 2) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + 2, value);
  // Both characters must be consumed: "7:" parses as 7 but stops after one character, so it is
  // refused.
  if (error != std::errc() || end != text.data() + 2) return std::nullopt;
  return value;
}

// A missing agent, no channel list and no readable block are all success with nothing to write.
// Each post is written by itself, so posts stored before a failure stay.
Result<void> write_posts(store::WorkspaceStore& store, const json& task, uint64_t now) {
  const std::string agent_id = json_text(task, "agentId");
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
  if (!*agent) return {};
  const json& own = json_member_or_null(**agent, "publishChannels");
  const json& team = json_member_or_null(task, "teamChannels");
  // A team's list replaces the agent's own rather than adding to it; an empty team list therefore
  // allows no channel.
  const json& allowed = team.is_array() ? team : own;
  if (!allowed.is_array()) return {};

  // Media paths are checked against every task of the team run, so the finishing task can attach a
  // file that a teammate made. A teammate's task that cannot be read is left out, which only
  // narrows the allowed paths.
  std::vector<json> tasks{task};
  if (const std::string* team_run = json_string(task, "teamRunId")) {
    VELMAR_TRY(run, store::read_entity(store, store::EntityKind::settings, "team-run:" + *team_run));
    if (*run)
      if (const json& ids = json_member_or_null(**run, "taskIds"); ids.is_array())
        for (const json& id : ids) {
          if (!id.is_string()) continue;
          auto read = store::read_entity(store, store::EntityKind::tasks, id.get<std::string>());
          if (read && *read) tasks.push_back(std::move(**read));
        }
  }
  auto proposals = read_post_proposals(json_text(task, "output"));
  if (!proposals) return {};
  VELMAR_TRY(offset, stored_utc_offset(store));
  VELMAR_TRY(channels, list_publish_channels(store));
  const auto request_projects = media::media_projects_of_request(task);

  size_t examined = 0;
  for (const json& item : *proposals) {
    // Counts every entry looked at, valid or not: with a limit of 20, the 21st is not examined
    // even if the first 20 were all skipped.
    if (examined++ == kMaxProposalsPerRun) break;
    if (!item.is_object()) continue;
    const std::string* wanted = json_string(item, "channel");
    const json* channel = wanted ? find_enabled_channel(*channels, *wanted, allowed) : nullptr;
    if (channel == nullptr) continue;
    const std::string text = trimmed_field_prefix(item, "text", kMaxPostTextChars);
    if (text.empty()) continue;
    std::vector<std::string> media = collect_post_media(store, tasks, item);
    const std::string title = trimmed_field_prefix(item, "title", kMaxPostFieldChars);
    const std::string subject = trimmed_field_prefix(item, "subject", kMaxPostFieldChars);
    const std::string to = trimmed_field_prefix(item, "to", 200);
    // A channel bound to a project takes posts only from a request that covers that project. An
    // absent or empty `projectId` leaves the channel open to any request.
    if (const std::string* project = json_string(*channel, "projectId"); project != nullptr && !project->empty() &&
        std::find(request_projects.begin(), request_projects.end(), *project) == request_projects.end())
      continue;
    const std::string platform = json_text(*channel, "platform");
    if ((platform == "youtube" || platform == "reddit") && title.empty()) continue;
    const bool mail = platform == "outlook" || platform == "email" || platform == "gmail";
    if (mail && (to.empty() || subject.empty())) continue;
    // A missing or unreadable time falls back to `now`; it does not cost the proposal its place.
    uint64_t at = now;
    if (const std::string* when = json_string(item, "at"))
      if (auto parsed = parse_local_post_time(offset.value(), *when)) at = *parsed;

    // Every post starts as a draft with an empty digest, which is filled in on approval, here or
    // in update_post. A story placement asked for on a platform other than Instagram or Facebook
    // becomes "feed".
    json post = {{"id", "post-" + new_uuid()}, {"kind", "post"}, {"channelId", json_member_or_null(*channel, "id")},
                 {"text", text}, {"title", title}, {"subject", subject}, {"to", to}, {"media", media},
                 {"placement", json_text(item, "placement") == "story" &&
                                       (platform == "instagram" || platform == "facebook")
                                   ? "story"
                                   : "feed"},
                 {"mediaDigest", ""}, {"status", "draft"}, {"at", at},
                 {"agentId", json_member_or_null(task, "agentId")}, {"taskId", json_member_or_null(task, "id")},
                 {"createdAt", now}};
    // Approval without a person needs all of these: the channel is in auto mode, the agent itself
    // holds it, the task's activity shows no mail tools and the channel is not mail. A channel
    // granted only through the team therefore stays a draft.
    if (json_text(*channel, "mode") == "auto" && in_list(own, json_member_or_null(*channel, "id")) &&
        !run_used_mail_tools(task) && !mail) {
      auto digest = compute_post_media_digest(media);
      // Without a digest the post cannot be approved, and this proposal is passed over while the
      // rest go on.
      if (!digest) continue;
      post["mediaDigest"] = *digest;
      post["status"] = "approved";
    }
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, post));
  }
  return {};
}

}  // namespace

// Only the first opening fence is tried, and the next three backticks close it, even inside a JSON
// string. The size limit applies to the text between the fences.
std::optional<json> read_post_proposals(std::string_view answer) {
  constexpr std::string_view kOpen = "```velmar-posts";
  const size_t open = answer.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t body = open + kOpen.size();
  const size_t close = answer.find("```", body);
  if (close == std::string_view::npos || close - body > kMaxProposalBlockBytes) return std::nullopt;
  json parsed = parse_outside_json(trim_unicode(answer.substr(body, close - body)));
  if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
  return parsed;
}

std::optional<uint64_t> parse_local_post_time(int64_t offset_minutes, std::string_view text) {
  text = trim_unicode(text);
  if (text.size() != 16 || text[10] != ' ' || text[13] != ':') return std::nullopt;
  auto day = parse_calendar_day(text.substr(0, 10));
  auto hours = read_two_digits(text.substr(11, 2));
  auto minutes = read_two_digits(text.substr(14, 2));
  if (!day || !hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  if (offset_minutes < -100'000 || offset_minutes > 100'000) return std::nullopt;
  // Local time minus the offset gives UTC. "1970-01-02 01:30" at +60 minutes is 86400 + 3600 +
  // 1800 - 3600 = 88200. The offset bound above keeps its multiplication small.
  const int64_t seconds = *day * 86'400 + *hours * 3600 + *minutes * 60 - offset_minutes * 60;
  // "1970-01-01 00:30" at +60 gives -1800, which would wrap to a huge value in the unsigned cast.
  if (seconds < 0) return std::nullopt;
  return static_cast<uint64_t>(seconds);
}

void apply_run_posts(store::WorkspaceStore& store, const json& task, uint64_t now) {
  if (json_text(task, "status") != "completed") return;
  // In a team run only the review stage hands on posts, so earlier stages do not store theirs. A
  // task without a stage passes.
  if (const std::string* stage = json_string(task, "teamStage"); stage != nullptr && *stage != "review") return;
  // The note is the last resort: if it cannot be stored either, that result is dropped.
  if (auto written = write_posts(store, task, now); !written)
    (void)store::append_chat_message(store, json_text(task, "conversationId"), "assistant",
                                     std::string(kPostsNote) + written.error().message,
                                     {{"taskId", json_member_or_null(task, "id")}, {"velmarNote", true}});
}

}  // namespace velmar::publishing
