/*
 * Turns a stored suggestion into a schedule and records the user's answer to it.
 * schedule_proposal_action takes the workspace lock, loads the record through
 * pending_schedule_proposal and, for "edit" and "confirm", builds the schedule with
 * schedule_from_proposal. The stored status carries the state: it leaves "pending" with the first
 * successful answer, and later answers are refused. Only "confirm" saves a schedule; "edit" just
 * hands one back.
 */
#include "schedules/proposals.h"

#include <ctime>

#include <fmt/format.h>

#include "requests/unicode_text.h"
#include "schedules/commands.h"
#include "schedules/json_read.h"
#include "schedules/records.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::schedules {
namespace {

Json copied(const Json& record, std::string_view key) { return json_member_or_null(record, key); }

}  // namespace

// Either mark is enough, so a record without the kind is still recognized by its id.
bool is_schedule_proposal_record(const Json& value) {
  return text_equals(value, "kind", "schedule-proposal") || text(value, "id").starts_with("schedule-proposal:");
}

// Each call makes a new id, so two calls on one proposal give two different schedules. The values
// are copied unchecked; validate_schedule is where times, days and agent are tested.
Json schedule_from_proposal(const Json& proposal) {
  Json schedule = {{"id", "schedule:" + store::new_uuid()},
                   {"kind", "schedule"},
                   {"name", copied(proposal, "name")},
                   {"agentId", copied(proposal, "agentId")},
                   {"accountId", text(proposal, "accountId")},
                   {"model", ""},
                   {"prompt", copied(proposal, "prompt")},
                   {"time", copied(proposal, "time")},
                   {"days", copied(proposal, "days")},
                   {"enabled", true},
                   {"autoApprove", true},
                   {"watch", flag(proposal, "watch")}};
  // An end that is missing, negative, a fraction or a text is left out, which means no end.
  if (auto end = whole_number(member(proposal, "endAt"))) schedule["endAt"] = *end;
  // A watch repeats inside a time window, while other schedules run at listed times, so only the
  // fields of the chosen kind are carried over.
  if (flag(proposal, "watch")) {
    for (auto key : {"until", "everyMinutes", "watchUrls"}) schedule[key] = copied(proposal, key);
  } else {
    schedule["moreTimes"] = copied(proposal, "moreTimes");
  }
  return schedule;
}

Result<Json> pending_schedule_proposal(store::WorkspaceStore& store, std::string_view id) {
  // Proposals share the settings store with schedules and other records; the prefix check stops an
  // id of another kind from being loaded and answered here.
  if (!id.starts_with("schedule-proposal:")) return fail("Unknown suggestion");
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, id));
  if (!*stored) return fail("The suggestion no longer exists");
  if (!text_equals(**stored, "status", "pending")) return fail("This suggestion was already answered");
  return std::move(**stored);
}

Result<Json> schedule_proposal_action(ScheduleServices& services, std::string_view action, const Json& given) {
  // A payload that isn't an object becomes an empty one, so its id is empty and the actions below
  // end in "Unknown suggestion".
  const Json payload = given.is_object() ? given : Json::object();
  // The guard lives until the function returns, so the check for "pending" and the write of the
  // answer happen under one lock.
  VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
  store::WorkspaceStore& store = guard->store();
  const std::string id = text(payload, "id");
  if (action == "edit") {
    auto proposal = pending_schedule_proposal(store, id);
    if (!proposal) return proposal;
    // The schedule is returned without being saved, yet the proposal is already closed as
    // "edited". If that write fails, the error is returned instead of the schedule.
    Json schedule = schedule_from_proposal(*proposal);
    (*proposal)["status"] = "edited";
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, *proposal));
    return schedule;
  }
  if (action == "confirm") {
    const bool auto_approve = flag(payload, "autoApprove");
    const bool confirmed = flag(payload, "confirmed");
    auto proposal = pending_schedule_proposal(store, id);
    if (!proposal) return proposal;
    // Refusing here leaves the proposal pending, so the user can still confirm it.
    if (!confirmed) return fail("Confirm the schedule, including whether its runs start without asking");
    Json schedule = schedule_from_proposal(*proposal);
    // Replaces the default of true with the user's choice; a payload without the flag turns
    // automatic approval off.
    schedule["autoApprove"] = auto_approve;
    // The schedule and the answered proposal are written together: a failed
    // proposal write takes the schedule back, so a retry cannot make two.
    return store::with_savepoint(store, "schedule_proposal", [&]() -> Result<Json> {
      auto saved = save_schedule(store, schedule, true, services.now());
      if (!saved) return saved;
      (*proposal)["status"] = "confirmed";
      (*proposal)["scheduleId"] = json_member_or_null(*saved, "id");
      VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, *proposal));
      return saved;
    });
  }
  if (action == "dismiss") {
    auto proposal = pending_schedule_proposal(store, id);
    if (!proposal) return proposal;
    (*proposal)["status"] = "cancelled";
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, *proposal));
    // There is no schedule to hand back, so the result is a plain JSON true.
    return true;
  }
  return fail("Unknown proposal action");
}

}  // namespace velmar::schedules
