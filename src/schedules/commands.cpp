/*
 * Carries out the schedule commands of the window and guards what may be written into a schedule
 * record. schedule_action picks the handler by name; the handlers lock the workspace themselves,
 * except save_schedule, which works on a store its caller has already locked. Saving mixes two
 * sources: the user's settings come from the payload, while the run history is taken over from the
 * stored record. Running now and ticking hand the work to the dispatcher, which takes the lock
 * again on its own.
 */
#include "schedules/commands.h"

#include "requests/task_records.h"
#include "requests/unicode_text.h"
#include "schedules/dispatcher.h"
#include "schedules/json_read.h"
#include "schedules/records.h"
#include "schedules/watch_pages.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::schedules {
namespace {

constexpr std::string_view kLastRunOpen =
    "The schedule's last run has not ended yet; it may be waiting for your approval in its chat";

// Saving allows an id of at most 119 bytes; deleting and localizing pass SIZE_MAX, so a stored
// record with a longer id can still be reached.
bool valid_id(const Json& id, size_t max_bytes) {
  if (!id.is_string()) return false;
  const auto& s = id.get_ref<const std::string&>();
  return s.size() >= 9 && s.size() <= max_bytes && s.starts_with("schedule:");
}

Result<Json> delete_schedule(ScheduleServices& services, const Json& payload) {
  Json id = json_member_or_null(payload, "id");
  if (!valid_id(id, SIZE_MAX)) return fail("Invalid schedule");
  VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
  // The schedule and its page copies go together.
  auto removed = store::with_savepoint(guard->store(), "schedule_delete", [&]() -> Result<void> {
    // An error here ends the callback, so the page copies are not touched when the schedule itself
    // could not be deleted.
    if (auto d = store::delete_setting(guard->store(), id.get<std::string>()); !d) return d;
    return store::delete_setting(guard->store(), watch_pages_id(id.get<std::string>()));
  });
  if (!removed) return std::unexpected(removed.error());
  return true;
}

Result<Json> run_now(ScheduleServices& services, const Json& payload) {
  Json schedule;
  {
    // The guard lives only in this block, since dispatch_schedule locks the workspace itself when
    // it has a failure to record.
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    auto id = schedule_id_of(json_member_or_null(payload, "id"));
    VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::settings, id.value_or("")));
    if (!*stored) return fail("Schedule not found");
    schedule = std::move(**stored);
  }
  // Read before the schedule is moved into the dispatch; afterwards the id of the last task could
  // no longer be relied on.
  const std::string last_task = text(schedule, "lastTaskId");
  // A real failure leaves here as an error. An outcome without a value means that nothing started,
  // and the rest of the method finds out what to tell the user.
  VELMAR_TRY(outcome, dispatch_schedule(services, std::move(schedule), services.local_clock().date, true));
  if (*outcome) return **outcome;
  // Nothing started: say whether the last run still holds the schedule, so
  // a second press of Run now is not taken for a failed one.
  if (!last_task.empty()) {
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    VELMAR_TRY(task, store::read_entity(guard->store(), store::EntityKind::tasks, last_task));
    if (*task && requests::is_active_status(text(**task, "status"))) return fail(std::string(kLastRunOpen));
  }
  return fail("The schedule changed or is already starting; try again");
}

// Runs a tick at the moment the window names instead of the system clock's. Minutes count from
// midnight, so 1439 is 23:59, and the weekday runs from 1 to 7 with Sunday as 7, as in
// system_local_clock. The date is checked for its length only.
Result<Json> tick(ScheduleServices& services, const Json& payload) {
  const Json* date = member(payload, "date");
  if (!date || !date->is_string() || date->get_ref<const std::string&>().size() != 10) return fail("Invalid date");
  auto minutes = whole_number(member(payload, "minutes"));
  if (!minutes || *minutes >= 1440) return fail("Invalid time");
  auto weekday = integer(member(payload, "weekday"));
  if (!weekday || *weekday < 1 || *weekday > 7) return fail("Invalid weekday");
  return run_schedule_tick(services, {date->get<std::string>(), static_cast<int>(*weekday), static_cast<int>(*minutes)});
}

Result<Json> localize_preset(ScheduleServices& services, const Json& payload) {
  Json id = json_member_or_null(payload, "id");
  if (!valid_id(id, SIZE_MAX)) return fail("Invalid schedule");
  const Json* prompt = member(payload, "prompt");
  if (!prompt || !prompt->is_string() || requests::is_blank(prompt->get<std::string>()) ||
      requests::char_count(prompt->get<std::string>()) > 600)
    return fail("Invalid prompt");
  VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
  VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::settings, id.get<std::string>()));
  if (!*stored) return fail("Schedule not found");
  // A prompt the user has rewritten is no longer a preset, so it is kept and the answer is false
  // rather than an error. The test and the write happen under one lock, so no edit can slip in
  // between.
  if (!is_builtin_preset_prompt(text(**stored, "prompt"))) return false;
  (**stored)["prompt"] = *prompt;
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, **stored));
  return true;
}

}  // namespace

std::optional<std::string> schedule_id_of(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s.size() > 8 && s.starts_with("schedule:")) return s;
  return std::nullopt;
}

// Compares the fixed beginning and end of a preset and leaves the middle free, where the language
// and other details vary. Changing the wording of a preset elsewhere without changing it here
// would stop localize_preset from recognising it.
bool is_builtin_preset_prompt(std::string_view prompt) {
  std::string_view p = requests::trim_unicode(prompt);
  if (p.starts_with("Prepare my news digest. Write in ") && p.size() >= 66 &&
      p.ends_with("keep politics neutral and say plainly when something is uncertain."))
    return true;
  if (p.starts_with("Prepare my morning briefing in ") && p.ends_with("Keep it under 15 bullet points.")) return true;
  return p.size() >= 81 &&
         p.starts_with("Check whether anything needs my attention (for example a failed Vercel deployment") &&
         p.find("Reply in ") != std::string_view::npos;
}

// Checks the content before the confirmation, so a user is told of a faulty schedule first. The
// caller must hold the workspace lock from the read of the stored record to the write, or a run's
// update in between would be lost.
Result<Json> save_schedule(store::WorkspaceStore& store, Json schedule, bool confirmed, uint64_t now) {
  if (!schedule.is_object() || !valid_id(json_member_or_null(schedule, "id"), 119)) return fail("Invalid schedule");
  normalize_watch_urls(schedule);
  VELMAR_TRY_VOID(validate_schedule(store, schedule, now));
  if (!confirmed) return fail("Confirm the schedule, including whether its runs start without asking");
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, text(schedule, "id")));
  const Json previous = *stored ? **stored : Json::object();
  // Whatever the payload says about past runs is overwritten. Because lastDate and lastSlot
  // survive an edit, saving a schedule that has already run today does not by itself make it due
  // again; for a new schedule these fields become null.
  for (auto key : {"lastDate", "lastTaskId", "conversationId", "retryDate", "lastSlot"})
    schedule[key] = json_member_or_null(previous, key);
  schedule["kind"] = "schedule";
  const Json* enabled = member(schedule, "enabled");
  schedule["enabled"] = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
  // Needs the final value of enabled from the line above. A schedule switched off before its end
  // is merely off, not ended.
  schedule["ended"] = !schedule["enabled"].get<bool>() && schedule_end_reached(schedule, now);
  if (schedule.contains("endAt") && schedule["endAt"].is_null()) schedule.erase("endAt");
  const Json* auto_approve = member(schedule, "autoApprove");
  // The defaults differ on purpose in effect: a missing enabled means on, but a missing
  // autoApprove means that runs ask first.
  schedule["autoApprove"] = auto_approve && auto_approve->is_boolean() ? auto_approve->get<bool>() : false;
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, text(schedule, "agentId")));
  // The scope is taken from the agent as it is stored at this save, so each save renews the
  // consent and clears scopeChanged. Without autoApprove no scope is kept.
  schedule["approvedScope"] = schedule["autoApprove"].get<bool>() ? approved_scope(*agent ? **agent : Json(nullptr))
                                                                  : Json(nullptr);
  schedule["scopeChanged"] = false;
  const Json* watch = member(schedule, "watch");
  schedule["watch"] = watch && watch->is_boolean() ? watch->get<bool>() : false;
  for (auto key : {"lastRunAt", "lastResult", "lastFinishedAt"}) schedule[key] = json_member_or_null(previous, key);
  // A start under way loses its claim on the record: if it fails later, its id no longer matches
  // and dispatch_schedule leaves the saved version alone.
  schedule["dispatchId"] = nullptr;
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, schedule));
  return schedule;
}

// Only saving is locked here; running now and ticking have to release the lock between their
// steps, so they manage it themselves.
Result<Json> schedule_action(ScheduleServices& services, const std::string& action, const Json& payload) {
  if (action == "save") {
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    return save_schedule(guard->store(), json_member_or_null(payload, "value"), flag(payload, "confirmed"), services.now());
  }
  if (action == "delete") return delete_schedule(services, payload);
  if (action == "runNow") return run_now(services, payload);
  if (action == "tick") return tick(services, payload);
  if (action == "localizePreset") return localize_preset(services, payload);
  return fail("Unknown schedule action");
}

}  // namespace velmar::schedules
