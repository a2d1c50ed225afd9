/*
 * Drives schedules over time: a timer loop calls run_schedule_tick, which ends expired plans,
 * starts the due ones through dispatch_schedule and reports the result to the window. The
 * workspace lock is taken in short blocks and released before any call that locks again, such as
 * language or dispatch_schedule. A start is tracked in the stored record by dispatchId, which lets
 * a failure be matched to its record and a start that was cut off be undone at the next launch.
 * That undoing has to happen before the first tick.
 */
#include "schedules/dispatcher.h"

#include <ctime>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "health/async_runtime.h"
#include "prompts/notification_text.h"
#include "prompts/run_notification.h"
#include "schedules/due_rules.h"
#include "schedules/json_read.h"
#include "schedules/runner.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/snapshot.h"
#include "store/workspace_lock.h"

namespace velmar::schedules {
namespace {

// Releases the tick permit however the tick ends.
struct Permit {
  std::atomic<bool>& flag;
  ~Permit() { flag.store(false); }
};

// Locks the workspace itself, so it must not be called while a guard is held. If the lock fails,
// English is used and the notice can still be sent.
std::string language(ScheduleServices& services) {
  auto guard = store::lock_workspace(services.requests->store);
  if (!guard) return "en";
  return prompts::read_ui_language(guard->store());
}

void schedule_next_tick(const ScheduleHandle& services, boost::asio::io_context& context) {
  auto timer = std::make_shared<boost::asio::steady_timer>(context, services->tick_interval);
  // The handler holds the timer that it waits on; without that copy the timer would be destroyed
  // on return and the wait cancelled.
  timer->async_wait([services, timer, &context](const boost::system::error_code& ec) {
    // A cancelled wait ends the loop, as no further timer is set.
    if (ec) return;
    (void)run_schedule_tick(*services, services->local_clock());
    if (services->after_tick) services->after_tick(*services);
    // Reached whatever the tick returned, so one failed tick does not stop the schedule loop.
    schedule_next_tick(services, context);
  });
}

}  // namespace

ScheduleClock system_local_clock() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  // tm_wday counts Sunday as 0, while schedules use 7. The minute counts from midnight: 14:30
  // gives 14 * 60 + 30 = 870.
  return {date, tm.tm_wday == 0 ? 7 : tm.tm_wday, tm.tm_hour * 60 + tm.tm_min};
}

uint64_t system_now_secs() { return store::unix_now_secs(); }

void send_run_notification(ScheduleServices& services, const std::string& title, const std::string& body,
                           const Json& target) {
  prompts::send_run_notification(services.requests->store, services.notify, services.requests->window_focused, title,
                                 body, target);
}

// A dispatchId still present at launch marks a start that never finished. Putting back the earlier
// lastDate, lastSlot and lastRunAt makes the due rules judge the schedule as if that start had not
// been tried, so it can run again the same day.
void restore_cut_off_dispatches(ScheduleServices& services) {
  auto guard = store::lock_workspace(services.requests->store);
  if (!guard) return;
  auto records = store::list_entities(guard->store(), store::EntityKind::settings);
  if (!records) return;
  for (Json& record : *records) {
    if (!is_schedule_record(record) || text(record, "dispatchId").empty()) continue;
    const Json* previous = member(record, "dispatchPrevious");
    // Without a saved earlier state the three fields become null, and the schedule looks as if it
    // had never run.
    Json before = previous && previous->is_object() ? *previous : Json::object();
    for (auto key : {"lastDate", "lastSlot", "lastRunAt"}) record[key] = json_member_or_null(before, key);
    record["dispatchId"] = nullptr;
    record["dispatchPrevious"] = nullptr;
    // Records not reached keep their dispatchId, so the next launch can still restore them.
    if (!store::write_entity(guard->store(), store::EntityKind::settings, record)) return;
  }
}

void start_schedule_dispatcher(const ScheduleHandle& services) {
  start_schedule_dispatcher(services, shared_runtime().context());
}

void start_schedule_dispatcher(const ScheduleHandle& services, boost::asio::io_context& context) {
  // Must precede the timer: run later, it would take a live start for one that was cut off and
  // reset it.
  restore_cut_off_dispatches(*services);
  schedule_next_tick(services, context);
}

// Marks the day, the time and the slot as used although nothing ran. Otherwise the schedule would
// stay due and fail again, with a notice, at each tick. The caller holds the workspace lock.
Result<void> record_dispatch_failure(ScheduleServices& services, store::WorkspaceStore& store, const std::string& id,
                                     const std::string& date, const std::string& message, uint64_t now) {
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, id));
  // A schedule deleted in the meantime is no error; there is nothing left to mark.
  if (!*stored) return {};
  Json record = std::move(**stored);
  record["lastError"] = message;
  record["lastDate"] = date;
  record["lastRunAt"] = now;
  // With times at 08:00 and 12:00, a failure at 12:05 uses up the 12:00 slot. Before the first
  // time there is no slot, and lastSlot stays as it was.
  if (auto slot = current_schedule_slot(record, date, static_cast<uint32_t>(services.local_clock().minute)))
    record["lastSlot"] = *slot;
  record["dispatchId"] = nullptr;
  return store::write_entity(store, store::EntityKind::settings, record);
}

// Gives one of three results: the started task, no value when nothing started, or the error of a
// failed start. An error is passed on only after it has been written to the record.
Result<std::optional<Json>> dispatch_schedule(ScheduleServices& services, Json schedule, const std::string& date,
                                              bool by_hand) {
  auto outcome = run_schedule(services, schedule, date, by_hand);
  if (outcome) return outcome;
  VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
  const std::string id = text(schedule, "id");
  VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::settings, id));
  if (!*stored) return std::optional<Json>();
  const Json* dispatch = member(schedule, "dispatchId");
  // A start that got an id is matched by that id. One that failed earlier has none, so the whole
  // record must be unchanged since it was read.
  bool current = dispatch && dispatch->is_string() ? text_equals(**stored, "dispatchId", dispatch->get<std::string>())
                                                   : json_equal(**stored, schedule);
  // The record now belongs to a newer edit or start, so the old failure is dropped without being
  // stored or reported.
  if (!current) return std::optional<Json>();
  if (auto recorded = record_dispatch_failure(services, guard->store(), id, date, outcome.error().message,
                                              services.now());
      !recorded)
    return std::unexpected(recorded.error());
  return outcome;
}

Result<Json> run_schedule_tick(ScheduleServices& services, const ScheduleClock& clock) {
  bool expected = false;
  if (!services.tick_running.compare_exchange_strong(expected, true)) return Json::array();
  // Created only after the exchange has succeeded; a refused tick with a permit would clear the
  // flag of the one still running.
  Permit permit{services.tick_running};
  Json fired = Json::array();
  const Json library = {{"screen", "library"}};

  std::vector<std::string> ended;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    const uint64_t now = services.now();
    VELMAR_TRY(records, store::list_entities(guard->store(), store::EntityKind::settings));
    for (Json& record : *records) {
      // Switching the plan off also makes this test skip it next time, so its end is announced
      // once.
      if (!is_schedule_record(record) || !flag(record, "enabled") || !schedule_end_reached(record, now)) continue;
      record["enabled"] = false;
      record["ended"] = true;
      ended.push_back(text(record, "name"));
      VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, record));
    }
  }
  // Sent outside the block above because language takes the workspace lock again.
  if (!ended.empty()) {
    std::string lang = language(services);
    for (const auto& name : ended)
      send_run_notification(services, prompts::notification_text(lang, "plan-ended", {name}),
                            prompts::notification_text(lang, "plan-ended-body"), library);
  }

  std::vector<Json> due;
  {
    // Records are read afresh, so plans just switched off are not selected.
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    const uint64_t now = services.now();
    VELMAR_TRY(summaries, store::load_task_summaries(guard->store()));
    VELMAR_TRY(records, store::list_entities(guard->store(), store::EntityKind::settings));
    due = select_due_schedules(std::move(*records), *summaries, clock, now);
  }
  for (Json& schedule : due) {
    const Json id = json_member_or_null(schedule, "id");
    auto outcome = dispatch_schedule(services, schedule, clock.date, false);
    // An outcome without a value matches neither branch: nothing started, so nothing is reported.
    if (outcome && *outcome) {
      fired.push_back({{"id", id}, {"taskId", json_member_or_null(**outcome, "id")}});
    } else if (!outcome) {
      std::string name;
      {
        VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
        VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::settings, text(schedule, "id")));
        // The name is read again because the user may have renamed the schedule; if it was
        // deleted, the name stays empty.
        if (*stored) name = text(**stored, "name");
      }
      send_run_notification(services, prompts::notification_text(language(services), "plan-not-started", {name}),
                            outcome.error().message, library);
      fired.push_back({{"id", id}, {"error", outcome.error().message}});
    }
  }
  // Runs after all due schedules, and a failure here is passed over, so the schedules already
  // fired are still announced.
  if (services.workflow_phase)
    if (auto started = services.workflow_phase(services, clock); started && *started)
      fired.push_back({{"workflows", true}});
  if (!fired.empty()) services.requests->emit_event(std::string(kSchedulesFiredEvent), fired);
  return fired;
}

}  // namespace velmar::schedules
