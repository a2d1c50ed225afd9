/*
 * Prepares what a scheduled agent run needs: a text summary of recent tasks, and the conversation
 * its report goes to. The summary gives single lines to tasks of the agent or its projects and
 * counts the rest by agent name and status. The conversation chosen in the schedule is reused
 * while it still fits the agent, account and project and the user has not run tasks in it;
 * otherwise a new chat is created. Store errors are returned to the caller in both cases.
 */
#include "schedules/briefing.h"

#include <algorithm>
#include <map>

#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "store/conversations.h"
#include "store/entities.h"

namespace velmar::schedules {
namespace {

// A task without a numeric time counts as 0, so it falls before any cutoff above zero.
double created_at(const Json& task) {
  const Json* v = member(task, "createdAt");
  return v && v->is_number() ? v->get<double>() : 0.0;
}

bool missing_or_null(const Json& task, std::string_view key) {
  const Json* v = member(task, key);
  return !v || v->is_null();
}

std::string first_project(const Json& agent) {
  const Json* projects = member(agent, "projects");
  if (projects && projects->is_array() && !projects->empty() && (*projects)[0].is_string())
    return (*projects)[0].get<std::string>();
  return {};
}

}  // namespace

Result<std::string> build_activity_briefing(store::WorkspaceStore& store, uint64_t cutoff, const Json& agent) {
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));
  std::vector<std::string> own_projects;
  if (const Json* projects = member(agent, "projects"); projects && projects->is_array())
    for (const Json& p : *projects)
      if (p.is_string()) own_projects.push_back(p.get<std::string>());
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));

  // Tasks whose agent is not found share the name "Agent", so they also share a group when their
  // status matches.
  auto name_of = [&](const Json& task) -> std::string {
    const Json* agent_id = member(task, "agentId");
    if (agent_id)
      for (const Json& a : *agents)
        if (const Json* id = member(a, "id"); id && json_equal(*id, *agent_id)) {
          const Json* name = member(a, "name");
          return name && name->is_string() ? name->get<std::string>() : "Agent";
        }
    return "Agent";
  };

  // Holds pointers into `tasks`, which must stay alive and unchanged until the lines are built.
  std::vector<const Json*> recent;
  size_t waiting = 0;
  for (const Json& task : *tasks) {
    if (created_at(task) >= static_cast<double>(cutoff)) recent.push_back(&task);
    // Counted for all tasks, so an approval older than the cutoff still shows in the heading.
    if (text_equals(task, "status", "waiting-approval")) ++waiting;
  }
  // Newest first, so the line limit below drops the oldest; tasks with equal times keep the
  // store's order.
  std::stable_sort(recent.begin(), recent.end(),
                   [](const Json* a, const Json* b) { return created_at(*a) > created_at(*b); });
  const Json agent_id = json_member_or_null(agent, "id");
  std::vector<std::string> lines;
  std::map<std::string, size_t> groups;
  size_t detailed = 0;
  for (const Json* task : recent) {
    std::string project = text(*task, "projectId");
    const Json* task_agent = member(*task, "agentId");
    bool listed = (task_agent && json_equal(*task_agent, agent_id)) ||
                  (!project.empty() && std::find(own_projects.begin(), own_projects.end(), project) != own_projects.end());
    std::string key = name_of(*task) + " [" + text(*task, "status") + "]";
    if (listed) {
      // Listed tasks past the limit get no line and join no group, but the run total in the
      // heading includes them.
      if (detailed == kMaxBriefingLines) continue;
      std::string prompt = requests::first_chars(text(*task, "prompt"), kBriefingPromptChars);
      // Keeps each task on one line of the briefing.
      std::replace(prompt.begin(), prompt.end(), '\n', ' ');
      lines.push_back("- " + key + ": " + prompt);
      ++detailed;
    } else {
      ++groups[key];
    }
  }
  // Groups follow the detailed lines in key order. Three failed runs of an unknown agent read "-
  // Agent [failed]: 3 run(s) in other projects".
  for (const auto& [key, count] : groups)
    lines.push_back("- " + key + ": " + std::to_string(count) + " run(s) in other projects");
  std::string out = "Velmar activity since yesterday (" + std::to_string(recent.size()) + " runs, " +
                    std::to_string(waiting) + " waiting for approval):\n";
  if (lines.empty()) return out + "- nothing";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\n";
    out += lines[i];
  }
  return out;
}

Result<std::string> choose_report_conversation(store::WorkspaceStore& store, const Json& schedule, const Json& agent,
                                               const std::string& account_id) {
  const std::string project = first_project(agent);
  if (const Json* chosen = member(schedule, "conversationId"); chosen && chosen->is_string()) {
    const auto& id = chosen->get_ref<const std::string&>();
    // Wrapped in a lambda so a store error can leave early and be passed on below, rather than be
    // taken as "not reusable" and lead to a new chat.
    auto reuse = [&]() -> Result<bool> {
      VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
      bool used_by_user = false;
      // A task with none of these four markers counts as the user's own; one such task is enough
      // to rule out the chat.
      for (const Json& task : *tasks)
        if (text_equals(task, "conversationId", id) && missing_or_null(task, "scheduleId") &&
            missing_or_null(task, "reviewOf") && missing_or_null(task, "teamStage") &&
            missing_or_null(task, "memorySummary"))
          used_by_user = true;
      VELMAR_TRY(payload, store::read_conversation_payload(store, id));
      if (!*payload || used_by_user) return false;
      const Json& p = **payload;
      const Json* p_agent = member(p, "agentId");
      if (!text_equals(p, "type", "native") || !p_agent || !json_equal(*p_agent, json_member_or_null(agent, "id")) ||
          !text_equals(p, "accountId", account_id))
        return false;
      VELMAR_TRY(organization, store::read_conversation_organization(store, id));
      // A chat moved to another project is not reused. Two empty ids match, which covers an agent
      // without projects.
      return text(*organization, "projectId") == project;
    }();
    if (!reuse) return std::unexpected(reuse.error());
    if (*reuse) return id;
  }
  return store::create_native_chat(store, account_id, text(agent, "id"), project);
}

}  // namespace velmar::schedules
