/*
 * Carries one schedule from its start stamp to a stored task. run_schedule first calls
 * start_phase, which checks the schedule, reads its context and writes a new dispatchId under the
 * workspace lock. Pages are then fetched and the message composed without holding that lock
 * throughout, so the stored schedule may change meanwhile. task_phase therefore takes the lock
 * again and continues only if the stored dispatchId is still the one stamped at the start; it then
 * writes task, approval and schedule in one transaction.
 */
#include "schedules/runner.h"

#include "requests/task_queue.h"
#include "schedules/briefing.h"
#include "schedules/due_rules.h"
#include "schedules/json_read.h"
#include "schedules/request_text.h"
#include "schedules/task_builder.h"
#include "schedules/watch_check.h"
#include "schedules/watch_pages.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "requests/task_records.h"

namespace velmar::schedules {
namespace {

using Outcome = Result<std::optional<Json>>;

Outcome nothing() { return std::optional<Json>(); }

bool pending(const Json& task) { return requests::is_active_status(text(task, "status")); }

// What start_phase read under the lock, kept by value so that the later steps can use it after the
// lock is gone.
struct Started {
  Json agent;
  std::string account_id;
  std::string conversation_id;
  std::optional<std::string> briefing;
  bool interrupted = false;
  std::optional<Json> ideas;
};

// The start phase: checks, context read under the lock, the stamp.
Result<std::optional<Started>> start_phase(ScheduleServices& services, Json& copy, const std::string& date) {
  VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
  auto& store = guard->store();
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, text(copy, "id")));
  // The caller's copy must still equal the stored record. This also stops a second run from the
  // same old copy, because the first run's stamp has changed the record by then.
  if (!*stored || !json_equal(**stored, copy)) return std::optional<Started>();
  std::optional<Json> last_task;
  if (const Json* last = member(copy, "lastTaskId"); last && last->is_string()) {
    VELMAR_TRY(task, store::read_entity(store, store::EntityKind::tasks, last->get_ref<const std::string&>()));
    // A schedule does not start again while its last task is still active. A finished one is kept,
    // since the interruption check below needs it.
    if (*task && pending(**task)) return std::optional<Started>();
    last_task = std::move(*task);
  }
  Started s;
  s.interrupted = last_run_interrupted_today(copy, date, last_task ? &*last_task : nullptr);
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, text(copy, "agentId")));
  if (!*agent) return fail(std::string(kAgentGone));
  s.agent = std::move(**agent);
  s.account_id = text(copy, "accountId");
  if (s.account_id.empty()) s.account_id = text(s.agent, "accountId");
  VELMAR_TRY(conversation, choose_report_conversation(store, copy, s.agent, s.account_id));
  s.conversation_id = *conversation;
  const uint64_t now = services.now();
  if (flag(copy, "briefing") || flag(copy, "suggest")) {
    // The briefing looks back one day (86400 s), suggestions alone three days (259200 s); with
    // both flags the one-day window applies. The times are unsigned, so the subtraction below is
    // guarded and falls back to 0.
    uint64_t window = flag(copy, "briefing") ? 86'400 : 259'200;
    VELMAR_TRY(briefing, build_activity_briefing(store, now > window ? now - window : 0, s.agent));
    s.briefing = std::move(*briefing);
  }
  if (flag(copy, "includeIdeas")) {
    VELMAR_TRY(ideas, store::read_entity(store, store::EntityKind::settings, "kivomail-ideas"));
    s.ideas = std::move(*ideas);
  }
  // The old values have to be saved before the next lines overwrite them. task_phase sets this
  // field back to null once the task is stored.
  copy["dispatchPrevious"] = {{"lastDate", json_member_or_null(copy, "lastDate")},
                              {"lastSlot", json_member_or_null(copy, "lastSlot")},
                              {"lastRunAt", json_member_or_null(copy, "lastRunAt")}};
  copy["lastDate"] = date;
  copy["lastRunAt"] = now;
  // Without a current slot, lastSlot keeps its earlier value.
  if (auto slot = current_schedule_slot(copy, date, static_cast<uint32_t>(services.local_clock().minute)))
    copy["lastSlot"] = *slot;
  copy["conversationId"] = s.conversation_id;
  copy["lastError"] = nullptr;
  // Marks this dispatch. The later steps compare it with the stored record and give up when
  // another dispatch or an edit has replaced it.
  copy["dispatchId"] = store::new_uuid();
  if (s.interrupted) copy["retryDate"] = date;
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, copy));
  return std::optional<Started>(std::move(s));
}

// The task phase inside one deferred transaction.
Outcome task_phase(ScheduleServices& services, Json& copy, const Started& s, const std::string& message,
                   std::optional<std::vector<FetchedPage>> pages) {
  VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
  auto& store = guard->store();
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, text(copy, "id")));
  if (!*stored) return nothing();
  // The changes below go into this freshly read record, not into copy, so edits saved while the
  // pages were being fetched are not overwritten.
  Json record = std::move(**stored);
  const std::string dispatch = text(copy, "dispatchId");
  if (dispatch.empty() || !text_equals(record, "dispatchId", dispatch)) return nothing();
  if (!store.exec("BEGIN DEFERRED")) return fail("Cannot prepare the scheduled run");
  // VELMAR_TRY returns from this lambda only, so a failure in it still reaches the rollback below.
  // The lambda moves pages away and must run just once.
  auto body = [&]() -> Result<Json> {
    ScheduledTaskRequest request{s.account_id, s.conversation_id, message, s.agent, copy, std::move(pages),
                                 services.now()};
    auto task = build_scheduled_task(*services.requests, store, request);
    if (!task) return task;
    (*task)["scheduleId"] = json_member_or_null(copy, "id");
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, text(copy, "agentId")));
    Json current_agent = *agent ? **agent : Json(nullptr);
    // Approval is judged on the record and agent as stored now, not as they were at the start.
    // Suggestion runs count as approved because build_scheduled_task removes their tool options.
    bool approved = flag(copy, "suggest") || scheduled_run_preapproved(record, current_agent);
    bool auto_approve = flag(copy, "autoApprove");
    // With autoApprove set, an approved run is queued and gets an approval record, while an
    // unapproved one keeps its prepared status, shows the waiting notice and sets scopeChanged.
    // Without autoApprove, scopeChanged is cleared.
    record["scopeChanged"] = auto_approve && !approved;
    if (auto_approve && !approved) (*task)["logs"] = Json::array({std::string(kWaitingNotice)});
    if (auto_approve && approved) {
      (*task)["status"] = "queued";
      (*task)["logs"] = Json::array({"Started by the schedule \"" + text(copy, "name") +
                                     "\" that you approved when setting it up"});
      Json approval = {{"id", json_member_or_null(*task, "id")}, {"status", "approved"},       {"at", services.now()},
                       {"permission", "scheduled"},          {"scheduleId", json_member_or_null(copy, "id")}};
      VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::approvals, approval));
    }
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::tasks, *task));
    record["lastTaskId"] = json_member_or_null(*task, "id");
    record["dispatchId"] = nullptr;
    record["dispatchPrevious"] = nullptr;
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, record));
    return task;
  };
  auto task = body();
  if (!task) {
    (void)store::rollback_transaction(store);
    return std::unexpected(task.error());
  }
  if (!store.exec("COMMIT")) {
    (void)store::rollback_transaction(store);
    return fail("Cannot save the scheduled run");
  }
  // The commit comes first so that the queue finds the task stored, and the lock is released
  // before the queue is started.
  guard->unlock();
  if (flag(copy, "autoApprove")) requests::start_queued_tasks(services.requests);
  return std::optional<Json>(std::move(*task));
}

}  // namespace

Outcome run_schedule(ScheduleServices& services, Json& copy, const std::string& date, bool by_hand) {
  VELMAR_TRY(started, start_phase(services, copy, date));
  if (!*started) return nothing();
  const Started& s = **started;

  // Gathering: no lock is held while pages are fetched.
  std::string note;
  std::optional<std::vector<FetchedPage>> pages;
  if (auto urls = read_watch_urls(copy); flag(copy, "watch") && !urls.empty()) {
    auto fetched = fetch_watched_pages(urls, services.fetch);
    // Taken only after the fetches. The guard ends with this block, before
    // compose_scheduled_request and task_phase take the lock themselves.
    VELMAR_TRY(guard, store::lock_workspace(services.requests->store));
    VELMAR_TRY(report, compare_watched_pages(guard->store(), text(copy, "id"), fetched));
    if (!report->empty()) {
      note = watch_note(*report);
      // The new page texts are not saved here but together with the task. If the run fails before
      // that, the old copies stay and the next check reports the same changes again.
      pages = std::move(fetched);
    } else if (by_hand) {
      note = std::string(kNothingChangedNote);
    } else {
      // An unchanged check that was not started by hand ends without a task: the pages are saved
      // and the dispatch is closed with lastResult "unchanged".
      std::vector<std::pair<std::string, std::string>> pairs;
      for (const auto& page : fetched) pairs.emplace_back(page.address, page.text);
      VELMAR_TRY_VOID(save_watch_pages(guard->store(), text(copy, "id"), pairs, services.now()));
      VELMAR_TRY(stored, store::read_entity(guard->store(), store::EntityKind::settings, text(copy, "id")));
      if (!*stored) return nothing();
      // Another dispatch may have taken over during the fetch; its stamp must not be cleared.
      if (json_equal(json_member_or_null(**stored, "dispatchId"), json_member_or_null(copy, "dispatchId"))) {
        (**stored)["dispatchId"] = nullptr;
        (**stored)["lastResult"] = "unchanged";
        VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings, **stored));
      }
      return nothing();
    }
  }
  RequestInputs inputs{&copy, date, &s.agent, note, s.briefing, s.interrupted, s.ideas};
  VELMAR_TRY(message, compose_scheduled_request(services, inputs));
  return task_phase(services, copy, s, *message, std::move(pages));
}

}  // namespace velmar::schedules
