/*
 * Keeps the user informed about a run while it works, through desktop notices and progress events
 * to the window. A polling loop watches the run's pending tool requests until the run is gone,
 * shows or clears the approval card and sends a notice. Separately, forged approval answers found
 * by the run's watcher become activity lines of the task, which go to the window and into the
 * stored record. The two paths meet only in the RunContext they are given.
 */
#include "runs/run_notices.h"

#include <fmt/format.h>

#include "prompts/notification_text.h"
#include "prompts/run_notification.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "runs/stream_events.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/tool_approval.h"

namespace velmar::engine {

void send_run_notification(const RunContext& context, const std::string& title, const std::string& body,
                           const Json& target) {
  prompts::send_run_notification(context.services->store, context.services->notify, context.services->window_focused,
                                 title, body, target);
}

void watch_run_approvals(const RunContext& context, const std::string& task_id, const std::string& agent_id,
                         const Json& task) {
  // True while a notice for the current batch of requests is out. Ticks that see none, one, two,
  // none, one request therefore send two notices, at the second and the fifth tick.
  bool notified = false;
  for (;;) {
    // Ends as soon as the run does, not at the next tick.
    if (context.services->tasks->wait_until_gone(requests::run_key(task_id), context.options.limits.approval_watch_tick))
      return;
    // A listing that fails or is not an array counts as nothing pending, so the card is cleared
    // and the next request is announced again.
    auto pending = tools::list_pending_tool_requests(context.root(), task_id);
    if (!pending || !pending->is_array() || pending->empty()) {
      // The answered card leaves the window at once.
      if (notified) context.emit(kTaskProgressEvent, {{"id", task_id}, {"toolRequest", nullptr}});
      notified = false;
      continue;
    }
    if (notified) continue;
    const Json& first = pending->front();
    context.emit(kTaskProgressEvent,
                 {{"id", task_id}, {"toolRequest", first.is_object() && first.contains("id") ? first["id"] : Json(nullptr)}});
    // These defaults stand when the workspace cannot be locked or the agent cannot be read; the
    // notice still goes out, since the run is waiting for an answer.
    std::string name = "Agent";
    std::string language = "en";
    if (auto guard = store::lock_workspace(context.services->store)) {
      if (auto agent = store::read_entity(guard->store(), store::EntityKind::agents, agent_id); agent && *agent) {
        if (const std::string* text = prompts::text::member_string(**agent, "name")) name = *text;
      }
      language = prompts::read_ui_language(guard->store());
    }
    // Sent after the lock's scope has closed, with the name and language copied out of it.
    send_run_notification(context, prompts::notification_text(language, "waits-your-approval", {name}),
                          prompts::notification_text(language, "waits-tool-body"), task);
    notified = true;
  }
}

namespace {

// A run that keeps being attacked still shows the first ones; the rest are
// the same story.
constexpr size_t kMaxAttackLines = 20;

std::string_view forgery_why(std::string_view reason) {
  if (reason == tools::kForgedOtherRequest) return "it was Velmar's answer to another request";
  if (reason == tools::kForgedNeverAsked) return "no such request was asked";
  if (reason == tools::kForgedAfterAnswer) return "it was put in place of the user's answer";
  if (reason == tools::kForgedRewritten) return "the request was rewritten after the user was shown it; the shown one holds";
  if (reason == tools::kForgedChangedRequest) return "the request was changed before the user was shown it";
  // Also the answer for a reason not listed above, so a new reason constant needs its own line
  // here to be told apart.
  return "Velmar did not sign it";
}

}  // namespace

Json approval_forgery_entry(const tools::ApprovalForgery& forgery, long long at) {
  const std::string what = forgery.tool.empty() ? std::string("a tool request") : "the " + forgery.tool + " request";
  return {{"at", at},
          {"kind", "attack"},
          {"text", fmt::format("Refused a forged answer to {}: {}", what, forgery_why(forgery.reason))},
          {"reason", forgery.reason},
          {"request", forgery.request_id},
          {"tool", forgery.tool}};
}

bool note_approval_forgeries(const RunContext& context, Json& task, tools::ToolRequestWatcher& watcher, bool look_now) {
  const std::vector<tools::ApprovalForgery> found = watcher.take_forgeries(look_now);
  if (found.empty()) return false;
  // Indexing creates the member when the task has none; the null it then holds is replaced by an
  // array below.
  Json& activity = task[requests::task_member::kActivity];
  if (!activity.is_array()) activity = Json::array();
  // Counts the lines already in the task, so the limit holds over repeated calls: with 18 kept and
  // 5 found, two are added and three dropped.
  size_t kept = static_cast<size_t>(std::count_if(activity.begin(), activity.end(), [](const Json& entry) {
    return prompts::text::member_text(entry, "kind") == "attack";
  }));
  Json sent = Json::array();
  const long long at = unix_now_secs();
  for (const auto& forgery : found) {
    if (kept >= kMaxAttackLines) break;
    Json entry = approval_forgery_entry(forgery, at);
    activity.push_back(entry);
    sent.push_back(std::move(entry));
    ++kept;
  }
  // Once the limit is reached nothing is sent or stored, and the caller hears false although
  // forgeries were found.
  if (sent.empty()) return false;
  context.emit(kTaskProgressEvent, {{"id", requests::task_id_of(task)}, {"activity", std::move(sent)}});
  (void)write_running_task(context, task);
  return true;
}

}  // namespace velmar::engine
