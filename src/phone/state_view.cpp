/*
 * Builds the JSON snapshot the paired phones show, from the workspace store's tasks, agents,
 * projects, posts, accounts, to-dos and schedules. build_phone_state answers from a copy kept in
 * the store while nothing has changed; otherwise compute_phone_state reads the records, indexes
 * the tasks once in TaskIndex and passes lists of task pointers to the item builders. Those
 * builders keep the order they are given and stop at their limit, so the caller's sorting decides
 * which entries survive. The pointers refer to records owned by the loaded lists, which must
 * outlive every use. A failed store read ends the whole build with its error.
 */
#include "phone/state_view.h"

#include <algorithm>
#include <any>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "accounts/account_identity.h"
#include "base/text.h"
#include "base/utf8.h"
#include "organiser/todos.h"
#include "phone/pairing.h"
#include "phone/static_content.h"
#include "base/json_members.h"
#include "phone/text_helpers.h"
#include "prompts/task_text.h"
#include "publishing/phone_views.h"
#include "schedules/records.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/snapshot.h"

namespace velmar::phone {
namespace {

// A lasting null that a reference can be bound to, so agent_name_text can choose between it and a
// record's member without copying or leaving a dangling reference.
const Json kNull = nullptr;

Json copy_of(const Json& value, const char* key) { return json_member_or_null(value, key); }



std::string prompt_of(const Json& task) { return prompts::request_prompt_text(task); }

// Needs a non-empty activity array, because back() has no valid result on an empty one; callers
// test has_activity first. With object_text_only set, a last entry that is not an object gives
// empty text without any member lookup.
std::string last_activity_text(const Json& task, std::size_t limit, bool object_text_only) {
  const Json& activity = json_member_or_null(task, "activity");
  const Json& last = activity.back();
  if (!last.is_object() && object_text_only) return {};
  return compact_text(json_member_or_null(last, "text"), limit);
}

// The guard for last_activity_text: a missing activity, a value of another type and an empty array
// all count as having none.
bool has_activity(const Json& task) {
  const Json& activity = json_member_or_null(task, "activity");
  return activity.is_array() && !activity.empty();
}

// Takes the summary out of the first news block in a task's output. Nothing is returned when there
// is no block, its JSON does not parse, or the summary is blank or not text; result_items then
// falls back to the whole output.
std::optional<std::string> news_summary(const std::string& output) {
  constexpr std::string_view marker = "```velmar-news";
  auto at = output.find(marker);
  if (at == std::string::npos) return std::nullopt;
  size_t start = at + marker.size();
  // The search starts after the opening marker, otherwise it would find that marker's own
  // backticks. With the 14-character marker at position 10, it starts at 24. A block that is never
  // closed runs to the end of the output.
  size_t end = output.find("```", start);
  std::string_view block(output.data() + start, (end == std::string::npos ? output.size() : end) - start);
  // The false argument turns parse exceptions off, so malformed JSON becomes a discarded value,
  // which holds no text summary, instead of throwing out of the snapshot build.
  Json parsed = Json::parse(trim_unicode(block), nullptr, false);
  const Json& summary = json_member_or_null(parsed, "summary");
  if (!summary.is_string() || is_blank(summary.get_ref<const std::string&>())) return std::nullopt;
  return summary.get<std::string>();
}

// The order of the media list decides; entries that are not text or do not name an image file are
// passed over, so a video listed first does not hide a later picture.
std::optional<std::string> first_image_media(const Json& media) {
  if (!media.is_array()) return std::nullopt;
  for (const auto& entry : media)
    if (entry.is_string() && is_image_file_name(entry.get_ref<const std::string&>())) return entry.get<std::string>();
  return std::nullopt;
}

// The result points into the vector, so it holds only while that vector lives and is not resized.
// The first match wins, and null means no record has the id.
const Json* find_by_id(const std::vector<Json>& records, const Json& id) {
  for (const auto& record : records)
    if (strict_json_equal(json_member_or_null(record, "id"), id)) return &record;
  return nullptr;
}

bool array_holds(const Json& array, const Json& value) {
  if (!array.is_array()) return false;
  return std::any_of(array.begin(), array.end(), [&](const Json& e) { return strict_json_equal(e, value); });
}

// Text that is not valid UTF-8 counts as absent, since the JSON library throws by default when it
// has to write such a string. A variable set to empty text still counts as found, so the caller
// tries no further fallback.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

// Equality without numeric conversion: 1 and 1.0 differ here, while the JSON library's own ==
// calls them equal. Whether a whole number is stored as signed or unsigned makes no difference, as
// only its value counts. Arrays compare in order, objects by key whatever their order.
bool strict_json_equal(const Json& a, const Json& b) {
  bool a_whole = a.is_number_integer(), b_whole = b.is_number_integer();  // unsigned counts as integer
  if (a_whole && b_whole) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    // One side is signed and the other unsigned. The sign is tested before the cast because -1
    // would otherwise become 18446744073709551615 and equal the largest unsigned value.
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      auto sv = s.get<std::int64_t>();
      return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  // From here on at most a floating-point number is left among the numbers, so a whole number
  // against anything else is already unequal.
  if (a_whole != b_whole) return false;
  if (a.type() != b.type()) return false;
  // Elements are compared by recursion, not by ==, so the rule that 1 differs from 1.0 also holds
  // at every depth.
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!strict_json_equal(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    // With equal sizes, finding each key of a in b proves that b has no extra keys, so one pass is
    // enough.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !strict_json_equal(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A missing or non-text status matches nothing. Accounts and to-dos are tested with it too, as
// they keep their state under the same key.
bool task_status_is(const Json& task, std::string_view status) {
  const std::string* found = json_string(task, "status");
  return found && *found == status;
}

// Turns a stored timestamp into whole seconds, with 0 standing for no usable time. Callers rely on
// that: such a task sorts as the oldest and never passes the cutoff in result_items.
std::uint64_t phone_time_secs(const Json& value) {
  double secs = store::json_timestamp_secs(value);
  // Values above this bound are taken as milliseconds: 1'700'000'000'000 becomes 1'700'000'000,
  // while 1'700'000'000 is already in seconds and stays as it is.
  if (secs > 1'000'000'000'000.0) secs /= 1000.0;
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0.
  if (!(secs > 0)) return 0;
  // Converting a double beyond the range of the target type is undefined behaviour. The bound lies
  // a little below 2^64, about 1.845e19.
  if (secs >= 1.8e19) return 0;
  return static_cast<std::uint64_t>(secs);
}

// Encoding keeps a path containing spaces, & or # in one query parameter.
std::string image_address(std::string_view path) { return "/api/image?path=" + percent_encode_component(path); }

Json approval_items(const TaskRefs& tasks) {
  // An explicit array, so that a list with no entries reaches the phone as [] and not as null; the
  // other builders start the same way.
  Json out = Json::array();
  for (const Json* entry : tasks) {
    const Json& task = *entry;
    if (!task_status_is(task, "waiting-approval")) continue;
    out.push_back({{"id", copy_of(task, "id")},
                   {"agentId", copy_of(task, "agentId")},
                   {"prompt", compact_text(prompt_of(task), 300)},
                   {"need", "Potřebuje tvoje schválení"}});
  }
  return out;
}

// Queued tasks are listed along with running ones, and the status member tells them apart. There
// is no limit, and the order is that of the given list.
Json running_items(const TaskRefs& tasks) {
  Json out = Json::array();
  for (const Json* entry : tasks) {
    const Json& task = *entry;
    if (!task_status_is(task, "running") && !task_status_is(task, "queued")) continue;
    // Null means the task has reported nothing yet; empty text means its last entry held nothing
    // to show.
    Json last = has_activity(task) ? Json(last_activity_text(task, 160, true)) : Json(nullptr);
    out.push_back({{"id", copy_of(task, "id")},
                   {"agentId", copy_of(task, "agentId")},
                   {"status", copy_of(task, "status")},
                   {"prompt", compact_text(prompt_of(task), 160)},
                   {"last", std::move(last)}});
  }
  return out;
}

// compute_phone_state passes the tasks newest first, so the limit cuts off the oldest.
Json activity_items(const TaskRefs& tasks, std::size_t limit) {
  // Folds seven stored statuses into the four the phone shows. A status missing from this table
  // keeps its task out of the list altogether.
  static const std::pair<std::string_view, std::string_view> map[] = {
      {"waiting-approval", "waiting"}, {"queued", "running"}, {"running", "running"}, {"completed", "done"},
      {"error", "failed"},             {"failed", "failed"},  {"blocked", "failed"}};
  Json out = Json::array();
  for (const Json* entry : tasks) {
    const Json& task = *entry;
    // Counts the entries already added, not the tasks looked at, so skipped tasks use up none of
    // the limit.
    if (out.size() >= limit) break;
    std::optional<std::string_view> shown;
    for (auto& [from, to] : map)
      if (task_status_is(task, from)) shown = to;
    if (!shown) continue;
    out.push_back({{"id", copy_of(task, "id")},
                   {"agentId", copy_of(task, "agentId")},
                   {"status", std::string(*shown)},
                   {"text", compact_text(prompt_of(task), 70)},
                   {"at", phone_time_secs(json_member_or_null(task, "createdAt"))}});
  }
  return out;
}

// Completed tasks newer than the cutoff that produced some text. The given order decides which
// ones fit the limit, so the list has to arrive newest first.
Json result_items(const TaskRefs& tasks, std::uint64_t cutoff, std::size_t limit) {
  Json out = Json::array();
  for (const Json* entry : tasks) {
    const Json& task = *entry;
    if (out.size() >= limit) break;
    if (!task_status_is(task, "completed")) continue;
    std::uint64_t at = phone_time_secs(json_member_or_null(task, "createdAt"));
    // A task made exactly at the cutoff is left out, and so is one without a usable time, since 0
    // is never above the cutoff.
    if (at <= cutoff) continue;
    const Json& output = json_member_or_null(task, "output");
    if (!output.is_string() || is_blank(output.get_ref<const std::string&>())) continue;
    std::string source = news_summary(output.get_ref<const std::string&>()).value_or(output.get<std::string>());
    const Json& images = json_member_or_null(task, "generatedImages");
    // Only the first generated image is considered; when its path is not text the result goes out
    // with a null image, even if later images have one.
    Json image = nullptr;
    if (images.is_array() && !images.empty()) {
      const Json& path = json_member_or_null(images.front(), "path");
      if (path.is_string()) image = image_address(path.get_ref<const std::string&>());
    }
    out.push_back({{"id", copy_of(task, "id")},
                   {"agentId", copy_of(task, "agentId")},
                   {"conversationId", copy_of(task, "conversationId")},
                   {"title", compact_text(prompt_of(task), 34)},
                   {"summary", compact_text(source, 110)},
                   {"image", std::move(image)},
                   {"at", at}});
  }
  return out;
}

// Collects addresses, not copies, so the vector must stay alive and keep its size for as long as
// the refs are used. Passing a temporary would leave them dangling.
TaskRefs task_refs(const std::vector<Json>& tasks) {
  TaskRefs refs;
  refs.reserve(tasks.size());
  for (const auto& task : tasks) refs.push_back(&task);
  return refs;
}

Json draft_post_items(const std::vector<Json>& posts) {
  Json out = Json::array();
  for (const auto& post : posts) {
    auto picture = first_image_media(json_member_or_null(post, "media"));
    out.push_back({{"id", copy_of(post, "id")},
                   {"agentId", copy_of(post, "agentId")},
                   {"channel", copy_of(post, "channel")},
                   {"at", copy_of(post, "at")},
                   {"text", compact_text(json_member_or_null(post, "text"), 1200)},
                   {"image", picture ? Json(image_address(*picture)) : Json(nullptr)}});
  }
  return out;
}

// Parsed on the first call and kept for the life of the process, with initialisation that is safe
// between threads. The rows never change afterwards, so AvatarChoice may keep pointers to them. A
// catalogue that does not parse or is no array yields an empty list.
const std::vector<Json>& avatar_catalogue() {
  static const std::vector<Json> rows = [] {
    std::vector<Json> parsed;
    for (const auto& asset : embedded_phone_assets()) {
      if (asset.name != "avatar-catalogue.json") continue;
      Json doc = Json::parse(asset.bytes, nullptr, false);
      if (doc.is_array())
        for (auto& row : doc) parsed.push_back(std::move(row));
    }
    return parsed;
  }();
  return rows;
}

// Takes the first rows in catalogue order; a catalogue shorter than the limit is given whole.
Json avatar_accents(const std::vector<Json>& rows, std::size_t limit) {
  Json out = Json::array();
  for (size_t i = 0; i < rows.size() && i < limit; ++i)
    out.push_back({{"id", copy_of(rows[i], "id")}, {"accent", copy_of(rows[i], "accent")}});
  return out;
}

bool is_catalogue_avatar(std::string_view id) {
  for (const auto& row : avatar_catalogue()) {
    const Json& rid = json_member_or_null(row, "id");
    if (rid.is_string() && rid.get_ref<const std::string&>() == id) return true;
  }
  return false;
}

// Time and its local conversion go through this one object, handed out as a mutable reference, so
// replacing its functions changes every later reading made here.
PhoneClock& phone_clock() {
  static PhoneClock clock{[] { return unix_now_secs(); },
                          [](std::uint64_t secs) {
                            std::time_t t = static_cast<std::time_t>(secs);
                            std::tm local{};
                            // Fills the caller's own buffer, unlike localtime, whose shared result
                            // another thread could overwrite.
                            localtime_r(&t, &local);
                            return local;
                          }};
  return clock;
}

// Open to-dos are all eligible; done ones stay for two days after completion. At most 300 are
// sent, in the order the organiser returns them.
Result<Json> phone_todo_items(store::WorkspaceStore& store) {
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));
  VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
  std::uint64_t now = phone_clock().now();
  VELMAR_TRY(items, organiser::read_todo_items(store));
  // The times are unsigned, so subtracting from a clock below 172'800 would wrap to a huge cutoff
  // and hide every finished to-do; 0 keeps them.
  std::uint64_t cutoff = now > 172'800 ? now - 172'800 : 0;
  Json out = Json::array();
  for (const auto& todo : *items) {
    if (out.size() >= 300) break;
    if (task_status_is(todo, "done")) {
      // A finished to-do without a whole-number completion time cannot be placed within the two
      // days and is left out.
      auto done_at = json_whole(&json_member_or_null(todo, "doneAt"));
      if (!done_at || *done_at < cutoff) continue;
    }
    const Json& owner = json_member_or_null(todo, "owner");
    // Stays empty when the owner is missing or names an agent that is not in the list. The raw
    // value still goes out as ownerId, so the phone can tell these cases apart.
    std::string shown_owner;
    if (owner.is_string() && !owner.get_ref<const std::string&>().empty()) {
      if (owner.get_ref<const std::string&>() == "user") {
        shown_owner = "user";
      } else if (const Json* agent = find_by_id(*agents, owner)) {
        shown_owner = json_text(*agent, "name");
      }
    }
    std::string project;
    if (const Json* found = find_by_id(*projects, json_member_or_null(todo, "projectId"))) project = json_text(*found, "name");
    out.push_back({{"id", copy_of(todo, "id")},
                   {"title", copy_of(todo, "title")},
                   {"note", compact_text(json_member_or_null(todo, "note"), 400)},
                   {"due", copy_of(todo, "due")},
                   {"status", copy_of(todo, "status")},
                   {"owner", shown_owner},
                   {"ownerId", copy_of(todo, "owner")},
                   {"project", project},
                   {"result", compact_text(json_member_or_null(todo, "result"), 400)}});
  }
  return out;
}

namespace {

// Names a limit window by its length in minutes, dividing down to whole units: 300 gives "5
// hodin", 2'880 gives "2 dny", and 10'080 (seven days) or more gives "Týden". A missing or zero
// length gets the neutral "Limit".
std::string window_label(const Json& minutes) {
  auto m = json_whole(&minutes);
  if (!m || *m == 0) return "Limit";
  if (*m >= 10'080) return "Týden";
  if (*m >= 1'440) return std::to_string(*m / 1'440) + " dny";
  return std::to_string(*m / 60) + " hodin";
}

// Turns a stored used percentage into what is left, or returns nothing when the window has no
// numeric usage or has already been reset.
std::optional<Json> limit_window(const Json& window, std::uint64_t now) {
  if (!window.is_object()) return std::nullopt;
  const Json& used = json_member_or_null(window, "usedPercent");
  if (!used.is_number()) return std::nullopt;
  // Once the reset moment has passed, the stored usage describes a finished window and would show
  // too little left. A window without a reset time is kept, as is one that resets this very
  // second.
  if (auto resets = json_whole(&json_member_or_null(window, "resetsAt")); resets && *resets < now) return std::nullopt;
  // Usage can be reported outside 0 to 100: 104 used gives 0 left and not -4. A usage of 37.6
  // gives 62.4, shown as 62.
  double left = std::clamp(100.0 - used.get<double>(), 0.0, 100.0);
  return Json{{"label", window_label(json_member_or_null(window, "windowDurationMins"))},
              {"left", std::round(left)},
              {"resetsAt", copy_of(window, "resetsAt")}};
}

}  // namespace

// Lists connected accounts that have a stored limits observation with at least one current window.
// The observation is a settings record whose key is built from the account id.
Result<Json> account_limit_items(store::WorkspaceStore& store) {
  std::uint64_t now = phone_clock().now();
  VELMAR_TRY(accounts, store::list_entities(store, store::EntityKind::accounts));
  Json out = Json::array();
  for (const auto& account : *accounts) {
    if (!task_status_is(account, "connected")) continue;
    VELMAR_TRY(observation,
               store::read_entity(store, store::EntityKind::settings, "account-observation:" + json_text(account, "id")));
    // The first star unwraps the Result, the second the optional: an account with no observation
    // yet is normal and is skipped, while a failed read has already returned its error.
    if (!*observation) continue;
    const Json& binding = json_member_or_null(**observation, "binding");
    // The observation counts only if its binding equals the digest of the account as it stands
    // now; after a change that alters the digest, the old limits are not shown under the account.
    if (!binding.is_string() || binding.get_ref<const std::string&>() != accounts::account_binding_digest(account))
      continue;
    Json windows = Json::array();
    const Json& buckets = json_member_or_null(**observation, "limits");
    if (buckets.is_array()) {
      for (const auto& bucket : buckets) {
        for (const char* which : {"primary", "secondary"})
          if (auto window = limit_window(json_member_or_null(bucket, which), now)) windows.push_back(std::move(*window));
      }
    }
    // An account whose windows have all been dropped is left out, so the phone never gets an empty
    // windows list.
    if (windows.empty()) continue;
    out.push_back({{"id", copy_of(account, "id")},
                   {"name", copy_of(account, "alias")},
                   {"provider", copy_of(account, "provider")},
                   {"windows", std::move(windows)}});
  }
  return out;
}

// Lists the schedules whose days include today's local weekday, ordered by their first time. The
// date and the weekday come from one clock reading, so they cannot disagree around midnight.
Result<Json> build_phone_schedules_view(store::WorkspaceStore& store) {
  std::tm local = phone_clock().local(phone_clock().now());
  char date[16] = {};
  std::strftime(date, sizeof(date), "%Y-%m-%d", &local);
  // tm_wday counts from Sunday as 0, while the stored days are matched with Monday as 1 and Sunday
  // as 7; only Sunday needs changing.
  std::uint64_t weekday = local.tm_wday == 0 ? 7 : static_cast<std::uint64_t>(local.tm_wday);
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::settings));
  std::vector<Json> items;
  for (const auto& record : *records) {
    // Schedules share the settings kind with other records, such as the profile and the account
    // observations, so those have to be filtered out first.
    if (!schedules::is_schedule_record(record)) continue;
    const Json& days = json_member_or_null(record, "days");
    if (!days.is_array()) continue;
    // An entry that is not a whole number gives an empty optional, which equals no weekday.
    bool today = std::any_of(days.begin(), days.end(), [&](const Json& d) { return json_whole(&d) == weekday; });
    if (!today) continue;
    bool watch = json_member_or_null(record, "watch").is_boolean() && json_member_or_null(record, "watch").get<bool>();
    Json times = Json::array();
    // A watch shows just its stored time text; its everyMinutes goes out separately. Other
    // schedules are expanded into all their times of the day.
    if (watch) {
      times.push_back(json_text(record, "time"));
    } else {
      for (auto minutes : schedules::schedule_times_of_day(record)) {
        char hhmm[16] = {};
        // 545 minutes become "09:05". The leading zero matters to the sort below, which compares
        // text: "09:05" comes before "10:00", but "9:05" would not.
        std::snprintf(hhmm, sizeof(hhmm), "%02u:%02u", minutes / 60, minutes % 60);
        times.push_back(hhmm);
      }
    }
    // Anything but a true boolean counts as paused, including a missing member.
    const Json& enabled = json_member_or_null(record, "enabled");
    items.push_back({{"id", copy_of(record, "id")},
                     {"name", copy_of(record, "name")},
                     {"agentId", copy_of(record, "agentId")},
                     {"times", std::move(times)},
                     {"paused", !(enabled.is_boolean() && enabled.get<bool>())},
                     {"watch", watch},
                     {"until", copy_of(record, "until")},
                     {"everyMinutes", copy_of(record, "everyMinutes")}});
  }
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    const Json& ta = a["times"];
    const Json& tb = b["times"];
    // Schedules without times go first, and two of them count as equal, which keeps the ordering
    // valid for the sort. It also guards the [0] below, which needs a non-empty array.
    if (ta.empty() || tb.empty()) return ta.empty() && !tb.empty();
    return ta[0].get_ref<const std::string&>() < tb[0].get_ref<const std::string&>();
  });
  Json list = Json::array();
  for (auto& item : items) list.push_back(std::move(item));
  return Json{{"date", date}, {"schedules", std::move(list)}};
}

// The publishing subsystem's own phone views.
Result<std::vector<Json>> draft_posts_for_phone(store::WorkspaceStore& store) {
  // A result that is not an array gives an empty list, not an error; the posts are moved out, so
  // nothing is copied.
  VELMAR_TRY(drafts, publishing::list_draft_posts_for_phone(store));
  std::vector<Json> out;
  if (drafts->is_array())
    for (Json& post : *drafts) out.push_back(std::move(post));
  return out;
}
Result<Json> publishing_overview_for_phone(store::WorkspaceStore& store) {
  return publishing::phone_publishing_overview(store);
}

namespace {

struct AvatarChoice {
  std::string address;
  // Points at a row of avatar_catalogue, or is null when the avatar has no row there;
  // compute_phone_state then uses the default accent.
  const Json* entry = nullptr;
};

// Maps the stored avatar value to an address the phone can load. The forms are tried in turn, and
// a missing or unknown value ends at the default picture.
AvatarChoice agent_avatar(const Json& agent) {
  const Json& stored = json_member_or_null(agent, "avatar");
  std::string v = stored.is_string() ? stored.get<std::string>() : std::string{};
  // A picture stored inline is replaced by an address that names the agent, so the image data does
  // not travel in every snapshot.
  if (v.size() >= 11 && v.starts_with("data:image/")) {
    const Json& id = json_member_or_null(agent, "id");
    return {"/api/avatar?agent=" + percent_encode_component(id.is_string() ? id.get<std::string>() : ""), nullptr};
  }
  // "v3-abc" becomes "/avatars/abc-animated.svg". The address is built even when the catalogue has
  // no such id; the search only supplies the row that holds the accent.
  if (v.starts_with("v3-")) {
    std::string rest = v.substr(3);
    AvatarChoice choice{"/avatars/" + rest + "-animated.svg", nullptr};
    for (const auto& row : avatar_catalogue())
      if (strict_json_equal(json_member_or_null(row, "id"), Json(rest))) {
        choice.entry = &row;
        break;
      }
    return choice;
  }
  if (v.size() >= 13 && v.starts_with("agent-avatar-")) return {"/avatars/" + v + ".webp", nullptr};
  if (v == "tonda" || v == "karel" || v == "pepa" || v == "emil") return {"/avatars/agent-" + v + ".jpg", nullptr};
  return {"/avatars/agent-corvin.jpg", nullptr};
}

struct AgentTasks {
  std::vector<const Json*> tasks;
  // Null exactly when the agent has no tasks, which also keeps the agent out of the chats.
  const Json* latest = nullptr;
};

// The snapshot's task list with each task's time read once, and the tasks
// of each agent id text (in list order): the lookups give what a scan of
// the list gives.
struct TaskIndex {
  TaskRefs tasks;
  // Keyed by the task's address, so time_of works only for pointers taken from this index; for any
  // other pointer at() throws.
  std::unordered_map<const Json*, std::uint64_t> at;
  std::unordered_map<std::string, TaskRefs> by_agent;
  TaskRefs other_agent;  // tasks whose agentId is no text
  std::unordered_map<std::string, std::uint64_t> latest_of_agent;
  std::unordered_map<std::string, std::uint64_t> latest_of_project;
  TaskRefs other_project;  // tasks whose projectId is no text
  // Both keep list order, so the first match in them is the one a scan of all tasks would meet
  // first.
  TaskRefs waiting, running;

  // The summaries are the store's own, shared and never changed: kept by
  // pointer, not copied.
  explicit TaskIndex(const std::vector<store::SharedTaskSummary>& all) {
    for (const auto& shared : all) {
      const Json& task = *shared;
      // Tasks with a text memorySummary or reviewOf are left out here, once, and so never reach
      // approvals, chats, results or an agent's status.
      if (json_member_or_null(task, "memorySummary").is_string() || json_member_or_null(task, "reviewOf").is_string())
        continue;
      tasks.push_back(&task);
      std::uint64_t time = phone_time_secs(json_member_or_null(task, "createdAt"));
      at[&task] = time;
      if (const std::string* agent = json_string(task, "agentId")) {
        by_agent[*agent].push_back(&task);
        // The first use of a key creates it as 0, so the maximum below needs no separate first
        // case.
        auto& latest = latest_of_agent[*agent];
        latest = std::max(latest, time);
      } else {
        other_agent.push_back(&task);
      }
      if (const std::string* project = json_string(task, "projectId")) {
        auto& latest = latest_of_project[*project];
        latest = std::max(latest, time);
      } else {
        other_project.push_back(&task);
      }
      if (task_status_is(task, "waiting-approval")) waiting.push_back(&task);
      if (task_status_is(task, "running")) running.push_back(&task);
    }
  }
  // An unknown key gives 0, the same as tasks without a usable time. It uses find because
  // operator[] would insert and cannot be used on a const map.
  static std::uint64_t latest_in(const std::unordered_map<std::string, std::uint64_t>& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? 0 : found->second;
  }
  std::uint64_t time_of(const Json* task) const { return at.at(task); }
};

// Gathers an agent's tasks in list order and picks the latest. A text id goes straight to its own
// list; an id of another type is searched among the tasks whose agentId is not text.
AgentTasks tasks_of(const TaskIndex& index, const Json& agent_id) {
  AgentTasks out;
  const TaskRefs* candidates = &index.other_agent;
  // Must outlive the branch below, since candidates may point at it when the agent has no tasks.
  static const TaskRefs none;
  if (agent_id.is_string()) {
    auto found = index.by_agent.find(agent_id.get<std::string>());
    candidates = found == index.by_agent.end() ? &none : &found->second;
  }
  std::uint64_t best = 0;
  for (const Json* task : *candidates) {
    // Decisive for the shared list of non-text ids, which mixes several agents' tasks; in a text
    // id's own list each task already matches.
    if (!strict_json_equal(json_member_or_null(*task, "agentId"), agent_id)) continue;
    out.tasks.push_back(task);
    std::uint64_t at = index.time_of(task);
    // On equal times the later entry in the list wins: with 100, 200, 200 the third task is the
    // latest.
    if (!out.latest || at >= best) {
      out.latest = task;
      best = at;
    }
  }
  return out;
}

// The most pressing state wins: one task waiting for approval outranks running ones, and those
// outrank queued ones. A failure shows only while it is the agent's latest task, so a newer
// completed task brings the agent back to "free".
std::string agent_status(const AgentTasks& mine) {
  auto any = [&](std::string_view status) {
    return std::any_of(mine.tasks.begin(), mine.tasks.end(), [&](const Json* t) { return task_status_is(*t, status); });
  };
  if (any("waiting-approval")) return "waiting";
  if (any("running")) return "busy";
  if (any("queued")) return "queued";
  if (mine.latest && (task_status_is(*mine.latest, "failed") || task_status_is(*mine.latest, "blocked") ||
                      task_status_is(*mine.latest, "error")))
    return "failed";
  return "free";
}

// Falls back to "Agent" when the agent no longer exists or its name is not text, so the sentence
// built from it for a project always has a subject.
std::string agent_name_text(const std::vector<Json>& agents, const Json& agent_id) {
  const Json* agent = find_by_id(agents, agent_id);
  const Json& name = agent ? json_member_or_null(*agent, "name") : kNull;
  return name.is_string() ? name.get<std::string>() : std::string("Agent");
}

}  // namespace

namespace {

// Every paired phone asks for the snapshot every few seconds; while nothing
// was written and the clock shows the same second, they all get the one
// already built.
struct PhoneStateCache {
  // SQLite changes data_version when another connection commits, but not for this connection's own
  // writes; total_changes counts those. Both have to match for the kept state to be current.
  int64_t data_version = 0;
  int64_t total_changes = 0;
  // The state also depends on time: the one-day and two-day cutoffs, expired limit windows and
  // today's schedules move on without any write.
  std::uint64_t second = 0;
  Json state;
};

Result<Json> compute_phone_state(store::WorkspaceStore& store);

}  // namespace

// Returns a copy of the kept state when both write counters and the second match, otherwise builds
// and keeps a new one. A failed build returns before the slot is assigned, so an error is never
// cached.
Result<Json> build_phone_state(store::WorkspaceStore& store) {
  const int64_t version = store::read_pragma_integer(store, "data_version");
  const int64_t changes = store.connection.total_changes();
  // Read before the build, so a state that took longer than a second is filed under its starting
  // second and is not reused in the next one.
  const std::uint64_t second = phone_clock().now();
  // The pointer form of any_cast gives null, not an exception, while the slot is empty or holds
  // another type.
  if (auto* kept = std::any_cast<PhoneStateCache>(&store.phone_state);
      kept && kept->data_version == version && kept->total_changes == changes && kept->second == second)
    return kept->state;
  VELMAR_TRY(state, compute_phone_state(store));
  // Building it may itself have written (a cache of the store): take the counters after.
  store.phone_state = PhoneStateCache{store::read_pragma_integer(store, "data_version"),
                                      store.connection.total_changes(), second, *state};
  return state;
}

namespace {

// Reads everything the snapshot needs and assembles it. Agents and projects are linked to tasks
// through the index, so the full task list is not scanned for each of them.
Result<Json> compute_phone_state(store::WorkspaceStore& store) {
  VELMAR_TRY(summaries, store::load_shared_task_summaries(store));
  // The index holds raw pointers into the summaries, so summaries has to stay in scope until the
  // last list is built.
  const TaskIndex index(*summaries);
  const TaskRefs& tasks = index.tasks;
  VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
  const auto& catalogue = avatar_catalogue();
  VELMAR_TRY(accounts, store::list_entities(store, store::EntityKind::accounts));
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));

  Json agent_items = Json::array();
  std::vector<Json> chats;
  for (const auto& agent : *agents) {
    const Json& agent_id = json_member_or_null(agent, "id");
    AgentTasks mine = tasks_of(index, agent_id);
    const Json& agent_projects = json_member_or_null(agent, "projects");
    std::string first_project;
    if (agent_projects.is_array() && !agent_projects.empty() && agent_projects[0].is_string())
      first_project = agent_projects[0].get<std::string>();
    Json project_name = "";
    if (const Json* found = find_by_id(*projects, Json(first_project))) project_name = copy_of(*found, "name");
    AvatarChoice avatar = agent_avatar(agent);
    // Only an avatar matched in the catalogue carries its own accent; inline pictures and the
    // older named ones get the default.
    Json accent = avatar.entry ? copy_of(*avatar.entry, "accent") : Json(std::string(kDefaultAccent));
    Json account = "Automaticky";
    if (const Json* found = find_by_id(*accounts, json_member_or_null(agent, "accountId"))) account = copy_of(*found, "alias");
    Json project_list = Json::array();
    if (agent_projects.is_array()) {
      for (const auto& p : agent_projects) {
        if (!p.is_string()) continue;
        // Ids of projects that no longer exist are dropped from this list, whereas the separate
        // project member keeps the first id as stored.
        if (const Json* found = find_by_id(*projects, p)) project_list.push_back({{"id", p}, {"name", copy_of(*found, "name")}});
      }
    }
    Json juniors = Json::array();
    if (const Json& list = json_member_or_null(agent, "juniors"); list.is_array())
      for (const auto& j : list)
        if (j.is_string()) juniors.push_back(j);
    const Json& permission = json_member_or_null(agent, "permission");
    // Only the exact text "full" shows as "Full auto"; a missing or unknown permission shows as
    // asking, the more cautious of the two.
    bool full = permission.is_string() && permission.get_ref<const std::string&>() == "full";
    agent_items.push_back({{"id", agent_id},
                           {"name", copy_of(agent, "name")},
                           {"role", copy_of(agent, "role")},
                           {"avatar", avatar.address},
                           {"accent", std::move(accent)},
                           {"status", agent_status(mine)},
                           {"project", first_project},
                           {"projectName", std::move(project_name)},
                           {"account", std::move(account)},
                           {"projects", std::move(project_list)},
                           {"juniors", std::move(juniors)},
                           {"model", copy_of(agent, "model")},
                           {"mode", full ? "Full auto" : "Ptát se"}});
    // An agent that has never had a task stays in the agent list but gets no chat entry.
    if (!mine.latest) continue;
    const Json* running = nullptr;
    for (const Json* t : mine.tasks)
      if (task_status_is(*t, "running")) {
        running = t;
        break;
      }
    // A task that is still running or has failed may have no output, so the preview then shows
    // what was asked.
    std::string preview = compact_text(json_member_or_null(*mine.latest, "output"), 90);
    if (preview.empty()) preview = compact_text(prompt_of(*mine.latest), 90);
    Json live = running && has_activity(*running) ? Json(last_activity_text(*running, 90, false)) : Json(nullptr);
    chats.push_back({{"agentId", agent_id},
                     {"at", index.time_of(mine.latest)},
                     {"preview", preview},
                     {"live", std::move(live)}});
  }
  // Newest chats first; the stable sort leaves agents with equal times in their stored order, so
  // the list does not jump between snapshots.
  std::stable_sort(chats.begin(), chats.end(),
                   [](const Json& a, const Json& b) { return a["at"].get<std::uint64_t>() > b["at"].get<std::uint64_t>(); });

  // Sorts a copy of the pointers, because approvals and running below still need the tasks in list
  // order.
  TaskRefs by_time = tasks;
  std::stable_sort(by_time.begin(), by_time.end(),
                   [&](const Json* a, const Json* b) { return index.time_of(a) > index.time_of(b); });
  std::uint64_t now = phone_clock().now();
  // Results go back one day. As with the to-dos, the test stops the unsigned subtraction from
  // wrapping on a very small clock value.
  std::uint64_t cutoff = now > 86'400 ? now - 86'400 : 0;

  VELMAR_TRY(memory, store::list_entities(store, store::EntityKind::memory));
  Json project_items = Json::array();
  for (const auto& project : *projects) {
    const Json& project_id = json_member_or_null(project, "id");
    std::vector<const Json*> project_agents;
    for (const auto& agent : *agents)
      if (array_holds(json_member_or_null(agent, "projects"), project_id)) project_agents.push_back(&agent);
    // Splits the project's agent ids as TaskIndex does: text ids for quick lookup, others for
    // strict comparison one by one.
    std::unordered_set<std::string> agent_texts;
    std::vector<const Json*> agent_others;
    for (const Json* a : project_agents) {
      const Json& id = json_member_or_null(*a, "id");
      if (id.is_string()) {
        agent_texts.insert(id.get<std::string>());
      } else {
        agent_others.push_back(&id);
      }
    }
    auto of_project_agent = [&](const Json& task) {
      const Json& agent = json_member_or_null(task, "agentId");
      if (agent.is_string()) return agent_texts.contains(agent.get_ref<const std::string&>());
      return std::any_of(agent_others.begin(), agent_others.end(),
                         [&](const Json* id) { return strict_json_equal(agent, *id); });
    };
    // The greatest time among the tasks filed under the project or made
    // by its agents.
    std::uint64_t last_at = 0;
    if (project_id.is_string()) {
      last_at = TaskIndex::latest_in(index.latest_of_project, project_id.get<std::string>());
    } else {
      // A project id that is not text has no entry in the map, so the tasks set aside for such ids
      // are searched.
      for (const Json* task : index.other_project)
        if (strict_json_equal(json_member_or_null(*task, "projectId"), project_id))
          last_at = std::max(last_at, index.time_of(task));
    }
    // An agent's tasks count for each project it belongs to, even when filed elsewhere: with a
    // project task at 100 and an agent's task at 250, the project shows 250.
    for (const auto& id : agent_texts) last_at = std::max(last_at, TaskIndex::latest_in(index.latest_of_agent, id));
    for (const Json* task : index.other_agent)
      if (of_project_agent(*task)) last_at = std::max(last_at, index.time_of(task));
    std::string last;
    // Waiting tasks are searched first, so a project with one agent waiting and another working
    // says that someone is waiting for the user; the break keeps the second list from replacing
    // it.
    for (const TaskRefs* list : {&index.waiting, &index.running}) {
      auto found = std::find_if(list->begin(), list->end(), [&](const Json* t) { return of_project_agent(*t); });
      if (found == list->end()) continue;
      last = agent_name_text(*agents, json_member_or_null(**found, "agentId")) +
             (list == &index.running ? " pracuje" : " čeká na vás");
      break;
    }
    Json notes = Json::array();
    // Takes the first six notes of the project in stored order. Generated ones are skipped before
    // they are added, so they do not use up the six places.
    for (const auto& note : *memory) {
      if (notes.size() >= 6) break;
      if (!strict_json_equal(json_member_or_null(note, "projectId"), project_id)) continue;
      const Json& generated = json_member_or_null(note, "generated");
      if (generated.is_boolean() && generated.get<bool>()) continue;
      notes.push_back(compact_text(json_member_or_null(note, "text"), 280));
    }
    const Json& icon = json_member_or_null(project, "icon");
    // An icon stored inline is swapped for an address that names the project, keeping its data out
    // of the snapshot; any other value is passed on unchanged.
    Json icon_value = icon;
    if (icon.is_string() && icon.get_ref<const std::string&>().size() >= 5 &&
        icon.get_ref<const std::string&>().starts_with("data:"))
      icon_value = "/api/project-icon?project=" +
                   percent_encode_component(project_id.is_string() ? project_id.get<std::string>() : "");
    Json agent_ids = Json::array();
    for (const Json* a : project_agents) agent_ids.push_back(json_member_or_null(*a, "id"));
    project_items.push_back({{"id", project_id},
                             {"name", copy_of(project, "name")},
                             {"icon", std::move(icon_value)},
                             {"brief", compact_text(json_member_or_null(project, "description"), 300)},
                             {"agents", std::move(agent_ids)},
                             {"notes", std::move(notes)},
                             {"last", last},
                             {"lastAt", last_at}});
  }

  VELMAR_TRY(posts, draft_posts_for_phone(store));
  VELMAR_TRY(overview, publishing_overview_for_phone(store));
  Json promotion = std::move(*overview);
  // Gives each post one ready image address in place of its media list. The picture is copied out
  // before media is erased, and parts of an unexpected shape are left as they are.
  for (const char* list : {"scheduled", "done"}) {
    if (!promotion.is_object() || !promotion.contains(list) || !promotion[list].is_array()) continue;
    for (auto& item : promotion[list]) {
      if (!item.is_object()) continue;
      auto picture = first_image_media(json_member_or_null(item, "media"));
      item["image"] = picture ? Json(image_address(*picture)) : Json(nullptr);
      item.erase("media");
    }
  }

  VELMAR_TRY(profile, store::read_entity(store, store::EntityKind::settings, "profile"));
  // The profile name comes first, then USERNAME, as Windows sets it, then USER from Unix systems;
  // if none is found the name goes out empty.
  std::optional<std::string> user;
  if (*profile && json_member_or_null(**profile, "name").is_string()) user = json_member_or_null(**profile, "name").get<std::string>();
  if (!user) user = environment_text("USERNAME");
  if (!user) user = environment_text("USER");
  // Tried in the same manner, with the system's own short name after the two variables and a plain
  // "Počítač" as the last resort.
  std::optional<std::string> computer = environment_text("COMPUTERNAME");
  if (!computer) computer = environment_text("HOSTNAME");
  if (!computer) computer = computer_short_name();

  VELMAR_TRY(limits, account_limit_items(store));
  VELMAR_TRY(todos, phone_todo_items(store));
  VELMAR_TRY(today, build_phone_schedules_view(store));

  Json chat_list = Json::array();
  for (auto& chat : chats) chat_list.push_back(std::move(chat));
  // Approvals and running take the tasks in list order, while activity and results take them
  // newest first, so their limits of 40 and 6 keep the most recent.
  return Json{{"me", {{"name", user.value_or("")}}},
              {"agents", std::move(agent_items)},
              {"approvals", approval_items(tasks)},
              {"running", running_items(tasks)},
              {"chats", std::move(chat_list)},
              {"activity", activity_items(by_time, 40)},
              {"results", result_items(by_time, cutoff, 6)},
              {"projects", std::move(project_items)},
              {"posts", draft_post_items(*posts)},
              {"promotion", std::move(promotion)},
              {"avatars", avatar_accents(catalogue, 60)},
              {"limits", std::move(*limits)},
              {"connection", {{"computer", computer.value_or("Počítač")}, {"online", true}, {"version", std::string(kPhoneAppVersion)}}},
              {"todos", std::move(*todos)},
              {"today", std::move(*today)}};
}

}  // namespace

}  // namespace velmar::phone
