/*
 * Finds which conversations belong to scheduled runs and leaves a pointer to a finished run's
 * report in the agent's own chat. post_report_after_run filters the task, takes the workspace lock
 * and loads the schedule, then post_schedule_report_link picks the chat and appends the message.
 * The chat comes from list_agent_native_chats, which skips the ids gathered by
 * collect_background_conversation_ids. Those ids are worked out anew from tasks and settings on
 * each call, with nothing cached.
 */
#include "schedules/reports.h"

#include <ctime>

#include "prompts/notification_text.h"
#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "schedules/records.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/search_index.h"
#include "store/workspace_lock.h"

namespace velmar::schedules {
namespace {

// A stored null means the same as a missing field, so tasks that write out empty links still count
// as ordinary.
bool absent_or_null(const Json& record, std::string_view key) {
  const Json* v = member(record, key);
  return !v || v->is_null();
}

}  // namespace

// Collects two sets and subtracts one from the other. A chat with a scheduled and an ordinary task
// is not background; a chat with only scheduled tasks is.
Result<std::set<std::string>> collect_background_conversation_ids(store::WorkspaceStore& store) {
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
  std::set<std::string> scheduled, ordinary;
  for (const Json& task : *tasks) {
    const Json* chat = member(task, "conversationId");
    if (!chat || !chat->is_string()) continue;
    const Json* schedule = member(task, "scheduleId");
    if (schedule && schedule->is_string()) {
      scheduled.insert(chat->get<std::string>());
    } else if (!schedule || schedule->is_null()) {
      // A task with any of these three fields doesn't count as ordinary, so it can't by itself
      // take a chat out of the background set.
      if (absent_or_null(task, "reviewOf") && absent_or_null(task, "teamStage") && absent_or_null(task, "memorySummary"))
        ordinary.insert(chat->get<std::string>());
    }
  }
  VELMAR_TRY(settings, store::list_entities(store, store::EntityKind::settings));
  for (const Json& record : *settings) {
    if (!is_schedule_record(record)) continue;
    // The schedule's own conversation counts too, even if no task refers to it.
    if (const Json* chat = member(record, "conversationId"); chat && chat->is_string())
      scheduled.insert(chat->get<std::string>());
  }
  // Must come last: tasks and settings can add a chat in any order, and one ordinary task
  // outweighs them all.
  for (const std::string& id : ordinary) scheduled.erase(id);
  return scheduled;
}

// Returns a single id, the first search result that isn't a background conversation, so the order
// of the search decides which chat is used. No match is an empty optional, not an error.
Result<std::optional<std::string>> list_agent_native_chats(store::WorkspaceStore& store, std::string_view agent_id) {
  store::SearchFilter filter;
  filter.agent = std::string(agent_id);
  filter.kind = "native";
  VELMAR_TRY(background, collect_background_conversation_ids(store));
  VELMAR_TRY(found, store::search_conversations(store, filter));
  const Json* items = member(*found, "items");
  if (!items || !items->is_array()) return std::optional<std::string>();
  for (const Json& item : *items) {
    const std::string id = text(item, "id");
    if (!id.empty() && !background->contains(id)) return std::optional<std::string>(id);
  }
  return std::optional<std::string>();
}

Result<void> post_schedule_report_link(store::WorkspaceStore& store, const Json& task, const Json& schedule) {
  const Json* report = member(task, "conversationId");
  if (!report || !report->is_string()) return {};
  VELMAR_TRY(chat, list_agent_native_chats(store, text(task, "agentId")));
  // Nothing is posted when the agent has no own chat, or when that chat holds the report itself
  // and the pointer would lead to where the user already is.
  if (!*chat || **chat == report->get<std::string>()) return {};
  std::string name = text(schedule, "name");
  if (requests::is_blank(name)) name = "Velmar";
  // The time shown is the local time of posting, not the slot the run was due at.
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char at[8];
  std::strftime(at, sizeof at, "%H:%M", &tm);
  const std::string message =
      prompts::notification_text(prompts::read_ui_language(store), "plan-ready-in-chat", {name, at});
  const Json* id = member(schedule, "id");
  // Carries the ids of the report conversation and the schedule beside the visible text; a
  // schedule without an id is recorded as null.
  Json metadata = {{"reportConversation", *report}, {"scheduleId", id ? *id : Json(nullptr)}};
  VELMAR_TRY(appended, store::append_chat_message(store, **chat, "assistant", message, metadata));
  return {};
}

// Returns nothing to the caller: a failed lock, read or post just means no pointer appears, and
// the finished task is unaffected.
void post_report_after_run(ScheduleServices& services, const Json& task) {
  const std::string schedule_id = text(task, "scheduleId");
  const std::string status = text(task, "status");
  // Tested before locking, so ordinary and unsuccessful tasks never wait for the workspace.
  if (schedule_id.empty() || status != "completed") return;
  auto guard = store::lock_workspace(services.requests->store);
  if (!guard) return;
  auto schedule = store::read_entity(guard->store(), store::EntityKind::settings, schedule_id);
  // The schedule may have been deleted while its run was going on; then there is nothing to name
  // in the message.
  if (!schedule || !*schedule) return;
  // A watch run that found nothing new has no report to point to.
  if (text_equals(**schedule, "lastTaskId", text(task, "id")) && text_equals(**schedule, "lastResult", "quiet")) return;
  (void)post_schedule_report_link(guard->store(), task, **schedule);
}

}  // namespace velmar::schedules
