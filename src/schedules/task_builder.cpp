/*
 * Turns a composed schedule message into a stored agent task, picks the model for it and decides
 * whether the run may start without asking. build_scheduled_task runs inside the runner's open
 * transaction, so an error returned from it lets the runner roll back what was written so far. It
 * reads the agent again and compares it with the runner's earlier snapshot before it prepares
 * anything.
 */
#include "schedules/task_builder.h"

#include "requests/light_model.h"
#include "requests/prepare_request.h"
#include "requests/run_intake.h"
#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "schedules/records.h"
#include "schedules/watch_pages.h"
#include "store/entities.h"

namespace velmar::schedules {
namespace {

Json first_project_value(const Json& agent) {
  const Json* projects = member(agent, "projects");
  if (projects && projects->is_array() && !projects->empty()) return (*projects)[0];
  return nullptr;
}

// The run options that give an agent tools; an answer-only run has none of
// them, whatever kind of agent program or service runs it.
constexpr std::string_view kToolOptions[] = {"access",    "accessNote", "personalSetup", "toolsOff",
                                             "agentBrowser", "allowedCommands", "isolated", "sandbox",
                                             "testCommand", "workingFolderCanonical", "nativeSkills", "plugins"};

}  // namespace

// The first match wins: the schedule's own model, a light model for briefing, watch, news and
// suggestion runs, the agent's model, then the first model listed by an "ollama" or "api" account.
// An empty result means that none was found.
std::string choose_schedule_model(const Json& schedule, const Json& agent, const Json& account) {
  if (const Json* m = member(schedule, "model"); m && m->is_string() && !requests::is_blank(m->get<std::string>()))
    return m->get<std::string>();
  if (flag(schedule, "briefing") || flag(schedule, "watch") || flag(schedule, "news") || flag(schedule, "suggest")) {
    std::string light = requests::light_model_for_account(account);
    if (!light.empty()) return light;
  }
  const Json* own = member(schedule, "accountId");
  // The agent's model is used only if the run goes through the agent's account: the schedule names
  // no account, or names the same one. With account "a" on the schedule and "b" on the agent, the
  // agent's model is passed over.
  bool agents_account = !(own && own->is_string() && !own->get_ref<const std::string&>().empty()) ||
                        (member(agent, "accountId") && member(agent, "accountId")->is_string() &&
                         *own == *member(agent, "accountId"));
  if (agents_account)
    if (const Json* m = member(agent, "model"); m && m->is_string() && !requests::is_blank(m->get<std::string>()))
      return m->get<std::string>();
  std::string method = text(account, "method");
  if (method == "ollama" || method == "api")
    if (const Json* models = member(account, "models");
        models && models->is_array() && !models->empty() && (*models)[0].is_string())
      return (*models)[0].get<std::string>();
  return {};
}

bool scheduled_run_preapproved(const Json& schedule, const Json& agent) {
  Json scope = approved_scope(agent);
  const Json* stored = member(schedule, "approvedScope");
  // A stored scope must match the agent's present scope exactly, so a later change of the agent
  // ends the approval. Without a stored scope only a read-only agent passes.
  if (stored && stored->is_object()) return json_equal(*stored, scope);
  return text_equals(scope, "permission", "read-only");
}

Result<Json> build_scheduled_task(const requests::RequestServices& services, store::WorkspaceStore& store,
                                  const ScheduledTaskRequest& request) {
  const std::string agent_id = text(request.agent, "id");
  VELMAR_TRY(fresh, store::read_entity(store, store::EntityKind::agents, agent_id));
  if (!*fresh) return fail(std::string(kAgentGone));
  const Json& agent = **fresh;
  std::string expected = text(request.schedule, "accountId");
  if (expected.empty()) expected = text(agent, "accountId");
  // The message was composed for the account and project seen at the start. If either differs now,
  // the run stops rather than mixing the two. Only the first project is compared.
  if (expected != request.account_id) return fail(std::string(kAssignmentChanged));
  if (!json_equal(first_project_value(agent), first_project_value(request.agent)))
    return fail(std::string(kAssignmentChanged));
  VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, request.account_id));
  if (!*account) return fail("Choose an existing account");

  requests::RequestArgs args;
  args.conversation_id = request.conversation_id;
  args.account_id = request.account_id;
  args.agent_id = agent_id;
  args.model = choose_schedule_model(request.schedule, agent, **account);
  args.prompt = request.message;
  args.include_history = flag(request.schedule, "includeHistory");
  VELMAR_TRY(task, requests::prepare_request_in_savepoint(services.neighbours, services.root, store, args));

  // The chat gets the schedule's own prompt, while args.prompt carries the full message with its
  // added context blocks.
  std::string chat_prompt = requests::first_chars(text(request.schedule, "prompt"), 16'000);
  VELMAR_TRY_VOID(requests::set_chat_prompt(services.neighbours, store, *task, chat_prompt));
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::tasks, *task));

  if (flag(request.schedule, "suggest")) {
    VELMAR_TRY_VOID(requests::make_quick_answer_request(store, *task));
    // Starts as true when the task is not yet in chat mode, so the mode is corrected even if there
    // is no tool option to erase. The task is written again only when something changed.
    bool changed = !text_equals(*task, "executionMode", "chat");
    for (auto key : kToolOptions)
      if (task->contains(key)) {
        task->erase(std::string(key));
        changed = true;
      }
    if (changed) {
      (*task)["executionMode"] = "chat";
      VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::tasks, *task));
    }
  }
  if (std::string effort = text(request.schedule, "effort"); !effort.empty())
    VELMAR_TRY_VOID(requests::set_task_effort(store, *task, effort));
  // Saved in the same transaction as the task, so the stored copies move forward only together
  // with the task that reports the changes.
  if (request.pages) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& page : *request.pages) pairs.emplace_back(page.address, page.text);
    VELMAR_TRY_VOID(save_watch_pages(store, text(request.schedule, "id"), pairs, request.now));
  }
  return *task;
}

}  // namespace velmar::schedules
