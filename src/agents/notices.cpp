/*
 * Appends notes to a run's conversation and passes desktop notices on with the shared store and
 * the window's focus state. Both note functions end in write_conversation_note, which works on a
 * store that is already locked.
 */
#include "agents/notices.h"

#include "base/json_members.h"
#include "prompts/run_notification.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::agents {

void write_conversation_note(store::WorkspaceStore& store, const Json& task, const std::string& text) {
  // A task with a text memorySummary gets no note. The contains test must come first, because a
  // const Json may not be indexed with a missing key.
  if (task.is_object() && task.contains("memorySummary") && task["memorySummary"].is_string()) return;
  const Json conversation = json_member_or_null(task, "conversationId");
  const std::string id = conversation.is_string() ? conversation.get<std::string>() : std::string();
  const Json metadata = {{"model", json_member_or_null(task, "model")}, {"task", json_member_or_null(task, "id")}, {"velmarNote", true}};
  (void)store::append_chat_message(store, id, "assistant", text, metadata);
}

void add_conversation_note(const AgentServices& services, const Json& task, const std::string& text) {
  auto guard = store::lock_workspace(services.requests->store);
  if (!guard) return;
  write_conversation_note(guard->store(), task, text);
}

void send_run_notification(const AgentServices& services, const std::string& title, const std::string& body,
                           const Json& target) {
  prompts::send_run_notification(services.requests->store, services.notify, services.requests->window_focused, title, body,
                                 target);
}

}  // namespace velmar::agents
