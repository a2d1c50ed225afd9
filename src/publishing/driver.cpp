/*
 * Plans and sends approved posts, one pass at a time. A pass stores the reported UTC offset, fails
 * posts left in "sending", and plans what is due, all under one hold of the workspace lock. Each
 * planned post is then checked again and marked under a new hold, delivered with no lock held, and
 * its outcome written under a third. The in_flight set, with its own mutex, tells posts this
 * process is sending from those an earlier run left behind. Outcomes are announced after they are
 * stored.
 */
#include "publishing/driver.h"

#include <algorithm>
#include <ctime>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "prompts/notification_target.h"
#include "prompts/notification_text.h"
#include "publishing/channels.h"
#include "publishing/posts.h"
#include "store/entities.h"

namespace velmar::publishing {
namespace {

// Parsed non-negative numbers are unsigned and negative ones signed, so both are read. A value
// above INT64_MAX, a float or any other type gives nullopt.
std::optional<int64_t> signed_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    uint64_t v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// A pass gives the gate back however it ends.
struct Permit {
  std::atomic<bool>& flag;
  ~Permit() { flag.store(false); }
};

// Must run on each way out once an id was inserted: an id left behind would make later passes take
// its "sending" record for a live one and never mark it failed.
void forget_in_flight(SendDriver& driver, const std::string& id) {
  std::lock_guard lock(driver.in_flight_lock);
  driver.in_flight.erase(id);
}

// A run of white space is only remembered, and written as one space before the next visible
// character, so runs at either end vanish: "  a \n b " becomes "a b".
std::string collapsed_white_space(std::string_view text) {
  std::string out;
  size_t pos = 0;
  bool space = false;
  while (pos < text.size()) {
    const size_t before = pos;
    const char32_t c = next_utf8_char(text, pos);
    if (is_unicode_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out.append(text.substr(before, pos - before));
  }
  return out;
}

// Reads the setting and language under the lock and shows the notice after releasing it. Notices
// are on unless the record says "enabled": false; a missing record or member leaves them on.
Result<void> notify_outcome(SendDriver& driver, const Json& channel, const Json& post) {
  std::string language;
  {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    VELMAR_TRY(setting, store::read_entity(guard->store(), store::EntityKind::settings, "run-notifications"));
    if (*setting && (**setting).is_object() && json_bool(**setting, "enabled") == false) return {};
    language = prompts::read_ui_language(guard->store());
  }
  if (!driver.notify) return {};
  const std::string name = json_string(channel, "name") ? json_text(channel, "name") : "Velmar";
  const std::string platform = json_text(channel, "platform");
  std::string title, body;
  if (json_text(post, "status") == "sent") {
    // For these two platforms success means a saved draft, so the notice must not say the post
    // went out.
    if (platform == "gmail" || platform == "outlook") {
      title = prompts::notification_text(language, "draft-saved", {name});
      body = prompts::notification_text(language, "draft-saved-body", {name});
    } else {
      title = prompts::notification_text(language, "post-sent", {name});
      body = first_chars(collapsed_white_space(json_text(post, "text")), 120);
    }
  } else {
    title = prompts::notification_text(language, "post-failed", {name});
    const std::string* error = json_string(post, "error");
    body = first_chars(error ? *error : prompts::notification_text(language, "post-details", {name}), 180);
  }
  driver.notify(title, body, Json{{"screen", "promo"}});
  prompts::set_notification_target(Json{{"screen", "promo"}});
  return {};
}

bool same_pair(const SendPlanItem& a, const SendPlanItem& b) {
  return same_channel_settings(a.channel, b.channel) && a.post == b.post;
}

// Opens the media, checks them against the approval and hands them to the
// platform; nothing is sent when a file changed.
Result<std::string> deliver(SendDriver& driver, const Json& channel, const Json& post) {
  const std::string* approved = json_string(post, "mediaDigest");
  // An approved post always carries its digest (no media is the digest of
  // nothing), so an empty one means the approval was never made here.
  if (approved == nullptr || approved->empty())
    return fail("This post has no recorded approval of its media. Approve the post again.");
  // The files are opened once, and the same opened media is hashed and handed to the sender, so
  // the digest is not taken from a separate opening.
  VELMAR_TRY(media, open_post_media(post_media_paths(post)));
  VELMAR_TRY(digest, hash_post_media(*media));
  if (*digest != *approved) return fail("A file of this post changed after approval. Approve the post again.");
  if (!driver.sender) return fail("Publishing is not available");
  return driver.sender->send(PostToSend{channel, post, *media});
}

}  // namespace

int64_t system_utc_offset_minutes() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 0;
  // tm_gmtoff is in seconds and includes summer time: 19800 gives 330 minutes.
  return static_cast<int64_t>(local.tm_gmtoff) / 60;
}

// A credential counts as secret when the redacted copy shows it as "saved"; other fields stay
// readable in the message. Without a credentials object the message comes back unchanged.
std::string scrub_channel_secrets(const Json& channel, std::string message) {
  const Json& credentials = json_member_or_null(channel, "credentials");
  const Json shown = redact_channel_credentials(channel);
  if (!credentials.is_object()) return message;
  for (const auto& [key, value] : credentials.items()) {
    // Values under four bytes are left alone, since replacing something like "ab" would blot out
    // ordinary words.
    if (!value.is_string() || value.get_ref<const std::string&>().size() < 4) continue;
    const Json& display = json_member_or_null(json_member_or_null(shown, "credentials"), key);
    if (display != "saved") continue;
    // A secret address (a webhook) may be echoed in part: its long path
    // pieces are hidden too.
    std::vector<std::string> pieces{value.get<std::string>()};
    for (std::string_view piece : split_text(pieces[0], '/'))
      if (piece.size() >= 12) pieces.emplace_back(piece);
    for (const std::string& secret : pieces)
      for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at))
        message.replace(at, secret.size(), "[hidden]");
  }
  return message;
}

Result<int64_t> stored_utc_offset(store::WorkspaceStore& store) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, "local-time"));
  if (!*record) return kDefaultUtcOffsetMinutes;
  // A record without a usable integer gives the same default as no record.
  return signed_integer(json_member_or_null(**record, "utcOffsetMinutes")).value_or(kDefaultUtcOffsetMinutes);
}

// A future "at" always holds the post back; after that "exact" ignores the channel's send time,
// and a missing or unreadable send time means due now. With "9:30" (minute 570) and offset 60,
// 08:29 UTC is local minute 569 and waits, while 08:30 is due. It stays due until local midnight,
// then waits for 9:30 again.
bool post_is_due(const Json& channel, const Json& post, uint64_t now, int64_t offset_minutes) {
  if (auto at = whole_field(post, "at"); at && *at > now) return false;
  if (json_bool(post, "exact") == true) return true;
  const std::string* send_time = json_string(channel, "sendTime");
  const std::optional<int> send_minute = send_time ? read_send_time(*send_time) : std::nullopt;
  if (!send_minute) return true;
  // Offsets are bounded when stored, but an unchecked record must not wrap.
  const int64_t offset = std::clamp<int64_t>(offset_minutes, -100'000, 100'000);
  // 864,000,000 seconds is exactly 10,000 days, so the first remainder keeps the time of day and
  // leaves a number small enough to add to.
  int64_t local = (static_cast<int64_t>(now % 864'000'000) + offset * 60) % 86'400;
  // C++ remainders keep the sign: now 3600 with offset -300 gives -14400, which becomes 72000, or
  // 20:00.
  if (local < 0) local += 86'400;
  return local / 60 >= *send_minute;
}

// Reads the store without changing it, so a pass can call it again to recheck each post. The
// caller holds the workspace lock. The plan is grouped by channel, in row order.
Result<std::vector<SendPlanItem>> plan_due_posts(store::WorkspaceStore& store, uint64_t now) {
  VELMAR_TRY(posts, list_posts(store));
  VELMAR_TRY(offset, stored_utc_offset(store));
  VELMAR_TRY(channels, list_publish_channels(store));
  std::vector<SendPlanItem> plan;
  for (const Json& channel : *channels) {
    // A missing "enabled" counts as off.
    if (json_bool(channel, "enabled") != true) continue;
    if (json_text(channel, "platform") == "reddit" && !reddit_api_complete(json_member_or_null(channel, "credentials")))
      continue;
    const Json& id = json_member_or_null(channel, "id");
    uint64_t recent = 0;
    std::vector<const Json*> due;
    for (const Json& post : *posts) {
      if (json_member_or_null(post, "channelId") != id) continue;
      const std::string status = json_text(post, "status");
      if (status == "sent") {
        // A sentAt later than now, as after the clock was set back, still uses the allowance, and
        // testing it first keeps the unsigned subtraction from wrapping. A sent post without a
        // sentAt is not counted.
        if (auto sent = whole_field(post, "sentAt"); sent && (*sent > now || now - *sent < kAllowanceWindowSecs)) ++recent;
      } else if (status == "approved" && post_is_due(channel, post, now, *offset)) {
        due.push_back(&post);
      }
    }
    const std::optional<uint64_t> limit = whole_field(channel, "dailyLimit");
    // Limit 3 with 2 recent leaves 1; at or over the limit leaves 0 instead of wrapping. A channel
    // without a whole dailyLimit sends nothing.
    uint64_t allowance = limit && *limit > recent ? *limit - recent : 0;
    // Earliest "at" first; a post without one counts as 0 and leads. The stable sort keeps list
    // order among equals, so a second plan picks the same posts.
    std::stable_sort(due.begin(), due.end(), [](const Json* a, const Json* b) {
      return whole_field(*a, "at").value_or(0) < whole_field(*b, "at").value_or(0);
    });
    for (const Json* post : due) {
      if (allowance == 0) break;
      // Copied, because the pointers in due refer to the local list of posts.
      plan.push_back({channel, *post});
      --allowance;
    }
  }
  return plan;
}

Result<Json> send_post_and_record(SendDriver& driver, std::optional<int64_t> utc_offset_minutes) {
  bool expected = false;
  if (!driver.pass_running.compare_exchange_strong(expected, true)) return Json::array();
  // Made only after the gate was won, so a caller turned away cannot clear the running pass's
  // flag.
  Permit permit{driver.pass_running};
  auto clock = [&] { return driver.now ? driver.now() : static_cast<uint64_t>(std::max<std::time_t>(0, std::time(nullptr))); };

  std::set<std::string> in_flight;
  {
    std::lock_guard lock(driver.in_flight_lock);
    in_flight = driver.in_flight;
  }
  std::vector<SendPlanItem> plan;
  {
    VELMAR_TRY(guard, store::lock_workspace(driver.store));
    store::WorkspaceStore& s = guard->store();
    // Offsets beyond 14 hours either way are ignored and the stored one stays. This comes before
    // planning because plan_due_posts reads the offset from the record.
    if (utc_offset_minutes && *utc_offset_minutes >= -kMaxUtcOffsetMinutes && *utc_offset_minutes <= kMaxUtcOffsetMinutes) {
      VELMAR_TRY(record, store::read_entity(s, store::EntityKind::settings, "local-time"));
      // Written only when the value differs, so a repeated report costs no write.
      if (!*record || signed_integer(json_member_or_null(**record, "utcOffsetMinutes")) != *utc_offset_minutes)
        VELMAR_TRY_VOID(store::write_entity(s, store::EntityKind::settings,
                                            Json{{"id", "local-time"}, {"utcOffsetMinutes", *utc_offset_minutes}}));
    }
    // A "sending" post this process is not sending was cut off by an
    // earlier run: whether it went out is unknown, so it is never sent
    // again by itself.
    VELMAR_TRY(posts, list_posts(s));
    for (Json& post : *posts) {
      if (json_text(post, "status") != "sending" || in_flight.contains(json_text(post, "id"))) continue;
      post["status"] = "failed";
      post["error"] = std::string(kStaleSendingError);
      VELMAR_TRY_VOID(store::write_entity(s, store::EntityKind::attachments, post));
    }
    VELMAR_TRY(planned, plan_due_posts(s, clock()));
    plan = std::move(*planned);
  }

  Json result = Json::array();
  for (SendPlanItem& item : plan) {
    const std::string id = json_text(item.post, "id");
    {
      std::lock_guard lock(driver.in_flight_lock);
      driver.in_flight.insert(id);
    }
    bool skip = true;
    {
      auto guard = store::lock_workspace(driver.store);
      if (!guard) {
        forget_in_flight(driver, id);
        return fail(guard.error().message);
      }
      store::WorkspaceStore& s = guard->store();
      // The lambda catches the early returns of VELMAR_TRY, so the id can be forgotten before the
      // error leaves the pass. Check and mark share one hold of the lock, so no other lock holder
      // can change the post in between.
      auto checked = [&]() -> Result<bool> {
        VELMAR_TRY(channel, store::read_entity(s, store::EntityKind::settings, json_text(item.channel, "id")));
        // A channel or post edited or deleted since planning is skipped without an error.
        if (!*channel || !same_channel_settings(**channel, item.channel)) return false;
        VELMAR_TRY(post, store::read_entity(s, store::EntityKind::attachments, id));
        if (!*post || **post != item.post) return false;
        // Planning again applies the current time, offset and allowance. With limit 2 and two due
        // posts, sending the first leaves an allowance of 1, so the second is still planned.
        VELMAR_TRY(again, plan_due_posts(s, clock()));
        if (std::none_of(again->begin(), again->end(), [&](const SendPlanItem& p) { return same_pair(p, item); }))
          return false;
        // Changed only after the comparisons above, which need the post as it was planned. The
        // stored mark is what lets a later run see that sending had begun.
        item.post["status"] = "sending";
        VELMAR_TRY_VOID(store::write_entity(s, store::EntityKind::attachments, item.post));
        return true;
      }();
      if (!checked) {
        forget_in_flight(driver, id);
        return fail(checked.error().message);
      }
      skip = !*checked;
    }
    if (skip) {
      forget_in_flight(driver, id);
      continue;
    }

    auto sent = deliver(driver, item.channel, item.post);
    Json& post = item.post;
    if (sent) {
      post["status"] = "sent";
      post["url"] = *sent;
      post["sentAt"] = clock();
    } else {
      post["status"] = "failed";
      // Scrubbed before it is stored, since the notice also shows this text.
      post["error"] = scrub_channel_secrets(item.channel, sent.error().message);
    }
    Result<void> written = [&]() -> Result<void> {
      VELMAR_TRY(guard, store::lock_workspace(driver.store));
      return store::write_entity(guard->store(), store::EntityKind::attachments, post);
    }();
    // Forgotten even when the write failed: the record then still says "sending", and the next
    // pass marks it failed instead of sending it again.
    forget_in_flight(driver, id);
    if (!written) return fail(written.error().message);
    VELMAR_TRY_VOID(notify_outcome(driver, item.channel, post));
    result.push_back({{"id", json_member_or_null(post, "id")}, {"status", json_member_or_null(post, "status")}});
  }
  // Not called when no post was attempted.
  if (driver.on_recorded && !result.empty()) driver.on_recorded(result);
  return result;
}

}  // namespace velmar::publishing
