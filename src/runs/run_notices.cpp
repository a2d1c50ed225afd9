#include "runs/run_notices.h"

#include "prompts/notification_text.h"
#include "prompts/run_notification.h"
#include "prompts/text_util.h"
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
  bool notified = false;
  for (;;) {
    // Ends as soon as the run does, not at the next tick.
    if (context.services->tasks->wait_until_gone(requests::run_key(task_id), context.options.limits.approval_watch_tick))
      return;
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
    std::string name = "Agent";
    std::string language = "en";
    if (auto guard = store::lock_workspace(context.services->store)) {
      if (auto agent = store::read_entity(guard->store(), store::EntityKind::agents, agent_id); agent && *agent) {
        if (const std::string* text = prompts::text::member_string(**agent, "name")) name = *text;
      }
      language = prompts::read_ui_language(guard->store());
    }
    send_run_notification(context, prompts::notification_text(language, "waits-your-approval", {name}),
                          prompts::notification_text(language, "waits-tool-body"), task);
    notified = true;
  }
}

}  // namespace velmar::engine
