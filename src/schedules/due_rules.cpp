/*
 * Decides which schedules should start at a given local minute, from their records and the
 * summaries of earlier tasks alone; nothing is written. select_due_schedules indexes the tasks by
 * id and puts each record through due, which applies the common bars first and then the rules for
 * a watch, a single daily time or several times a day. The dispatcher uses the same slot
 * computation when it records a failure, so both sides must agree on the slot key.
 */
#include "schedules/due_rules.h"

#include <limits>
#include <unordered_map>

#include "schedules/json_read.h"
#include "requests/task_records.h"

namespace velmar::schedules {
namespace {

// Larger than any minute of a day, so a schedule without a readable time fails the start test and
// never comes due.
constexpr uint32_t kNoTime = std::numeric_limits<uint32_t>::max();

bool active_status(const Json& task) { return requests::is_active_status(text(task, "status")); }

const Json* find_task(const std::vector<Json>& summaries, const Json& id) {
  for (const Json& task : summaries) {
    const Json* task_id = member(task, "id");
    if (task_id && json_equal(*task_id, id)) return &task;
  }
  return nullptr;
}

// Entries that are not whole numbers are passed over; a schedule without a list of days is never
// due.
bool has_weekday(const Json& schedule, int weekday) {
  const Json* days = member(schedule, "days");
  if (!days || !days->is_array()) return false;
  for (const Json& day : *days) {
    auto d = whole_number(&day);
    if (d && *d == static_cast<uint64_t>(weekday)) return true;
  }
  return false;
}

using TaskIndex = std::unordered_map<std::string_view, const Json*>;

bool due(const Json& record, const std::vector<Json>& summaries, const TaskIndex& index, const ScheduleClock& clock,
         uint64_t now) {
  const Json* last_task = nullptr;
  if (const Json* last_id = member(record, "lastTaskId")) {
    if (last_id->is_string()) {
      auto it = index.find(last_id->get_ref<const std::string&>());
      if (it != index.end()) last_task = it->second;
    } else {
      last_task = find_task(summaries, *last_id);
    }
  }
  // An active last task blocks any new start, whether watch or timed, so the runs of one schedule
  // do not overlap.
  bool busy = last_task && active_status(*last_task);
  bool interrupted = last_run_interrupted_today(record, clock.date, last_task);
  bool watch = flag(record, "watch");
  uint32_t first = kNoTime;
  if (watch) {
    if (auto t = parse_clock_time(text(record, "time"))) first = *t;
  } else {
    auto times = schedule_times_of_day(record);
    // Taking the front as the earliest time relies on the list being in ascending order, as
    // current_schedule_slot does too.
    if (!times.empty()) first = times.front();
  }
  if (!is_schedule_record(record)) return false;
  if (!flag(record, "enabled") || static_cast<uint32_t>(clock.minute) < first || busy) return false;
  if (schedule_end_reached(record, now)) return false;
  if (!has_weekday(record, clock.weekday)) return false;
  if (watch) {
    auto until = parse_clock_time(text(record, "until"));
    // The end is exclusive: with until at 18:00 the last possible minute is 17:59. A watch without
    // a readable end does not run.
    if (!until || static_cast<uint32_t>(clock.minute) >= *until) return false;
    // A missing or null everyMinutes means hourly; a value outside 15 to 1440 keeps the watch from
    // running at all.
    uint64_t interval = 60;
    if (const Json* every = member(record, "everyMinutes"); every && !every->is_null()) {
      auto e = whole_number(every);
      if (!e || *e < 15 || *e > 1440) return false;
      interval = *e;
    }
    if (auto last = whole_number(member(record, "lastRunAt"))) {
      // The values are unsigned, so a clock set back must give 0 instead of wrapping to a huge
      // gap. With 15 minutes the watch waits until 900 seconds have passed.
      uint64_t since = now > *last ? now - *last : 0;
      return since >= interval * 60;
    }
    return true;
  }
  // A run interrupted today may be started once more, until retryDate holds today's date.
  auto retry_allowed = [&] { return interrupted && !text_equals(record, "retryDate", clock.date); };
  if (schedule_times_of_day(record).size() <= 1) {
    if (text_equals(record, "lastDate", clock.date)) return retry_allowed();
    return true;
  }
  // Only the latest slot counts. With 08:00, 12:00 and 18:00, a first check at 13:00 starts one
  // run for 12:00 and does not make up for 08:00.
  auto slot = current_schedule_slot(record, clock.date, static_cast<uint32_t>(clock.minute));
  if (!slot) return false;
  if (!text_equals(record, "lastSlot", *slot)) return true;
  return retry_allowed();
}

}  // namespace

std::vector<Json> select_due_schedules(std::vector<Json> records, const std::vector<Json>& summaries,
                                       const ScheduleClock& clock, uint64_t now) {
  // Text ids are looked up once through an index (the newest task of an id
  // wins, as a scan from the newest would find it).
  TaskIndex index;
  index.reserve(summaries.size());
  // emplace keeps the first entry of an id, so the summaries must come newest first. The index
  // holds views and pointers into them and must not outlive them.
  for (const Json& task : summaries)
    if (const Json* id = member(task, "id"); id && id->is_string())
      index.emplace(id->get_ref<const std::string&>(), &task);
  std::vector<Json> out;
  for (Json& record : records)
    if (due(record, summaries, index, clock, now)) out.push_back(std::move(record));
  return out;
}

std::optional<std::string> current_schedule_slot(const Json& schedule, std::string_view date, uint32_t minute) {
  std::optional<uint32_t> latest;
  for (uint32_t t : schedule_times_of_day(schedule))
    if (t <= minute) latest = t;
  if (!latest) return std::nullopt;
  return slot_key(date, *latest);
}

// Requires that the given task is the one the schedule names as its last and that the run was
// today's. Watches are left out because their interval already brings the next run.
bool last_run_interrupted_today(const Json& schedule, std::string_view date, const Json* last_task) {
  if (!schedule.is_object() || flag(schedule, "watch")) return false;
  if (!text_equals(schedule, "lastDate", date)) return false;
  if (!last_task) return false;
  const Json* id = member(*last_task, "id");
  const Json* last_id = member(schedule, "lastTaskId");
  if (!id || !last_id || !json_equal(*id, *last_id)) return false;
  return text_equals(*last_task, "status", "interrupted");
}

}  // namespace velmar::schedules
