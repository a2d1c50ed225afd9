/*
 * Takes a typed chat message and either hands it to a task already running in that chat or turns
 * it into a new prepared request. The new task is a JSON record that passes through a fixed series
 * of steps, which adjust the local copy and store it, before attachments are added and the
 * automatic start is tried. Each step takes the workspace lock for itself and gives it back, so
 * the lock is not held across the whole request. Steering comes before preparation, so a steered
 * message creates no task.
 */
#include "requests/run_intake.h"

#include <array>

#include "prompts/steering.h"
#include "requests/attachments.h"
#include "requests/decisions.h"
#include "requests/json_fields.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "requests/unicode_text.h"
#include "requests/user_setup.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/snapshot.h"
#include "store/workspace_lock.h"

namespace velmar::requests {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 9> kLanguages = {"cs", "de", "en", "es", "fr", "it", "nl", "pl", "pt"};

// An empty or "auto" choice matches a task on any account.
bool matches_account(const Json& summary, std::string_view account_id) {
  return account_id.empty() || account_id == "auto" || text_equals(summary, "accountId", account_id);
}

// Runs `step` on the locked store; the lock is released when it returns.
template <typename F>
auto with_lock(const RequestServices& services, F&& step) -> decltype(step(std::declval<store::WorkspaceStore&>())) {
  // `guard` lives until `step` has returned, so the store reference handed to `step` must not be
  // kept beyond the call.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return step(guard->store());
}

Result<void> remember_language(const RequestServices& services, const std::optional<std::string>& language) {
  // A missing or unsupported language is passed over without an error, so it cannot stop the
  // message from being handled.
  if (!language || !is_supported_language(*language)) return {};
  return with_lock(services, [&](store::WorkspaceStore& store) -> Result<void> {
    VELMAR_TRY(record, store::read_entity(store, "settings", "ui-language"));
    // Saves a write when the language has not changed.
    if (*record && text_equals(**record, "language", *language)) return {};
    return store::write_entity(store, "settings", {{"id", "ui-language"}, {"kind", "ui-language"}, {"language", *language}});
  });
}

// The steering test; a summary with `steered` when the message went into a running task.
Result<std::optional<Json>> try_steering(const RequestServices& services, const CreateRunArgs& args) {
  bool no_dependencies = !args.depends_on || args.depends_on->empty();
  // Only plain text for an existing chat can be steered. Attachments, a branch, a route role or
  // dependencies belong to a new task, so any of them leads to the normal road.
  if (!args.attachments.empty() || args.branch || args.route_role || !no_dependencies || args.conversation_id.empty() ||
      is_blank(args.prompt)) {
    return std::optional<Json>();
  }
  // One lock covers the search for the running task, the sending and the chat entry.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(agent, store::read_entity(store, "agents", args.agent_id));
  // An agent that needs approval gets a new request instead of having text passed into its running
  // task.
  if (!*agent || !starts_without_approval(**agent)) return std::optional<Json>();
  VELMAR_TRY(summaries, store::load_task_summaries(store));
  auto running = find_running_task_for_chat(*summaries, args.conversation_id, args.agent_id, args.account_id);
  if (!running) return std::optional<Json>();
  // Sent before it is recorded: if the message is not taken, the chat gets no entry here and the
  // caller goes on to make a new request.
  if (!prompts::send_steering_message(text_or_empty(*running, "id"), args.prompt)) return std::optional<Json>();
  Json metadata = {{"accountId", json_member_or_null(*running, "accountId")}, {"followUpOf", json_member_or_null(*running, "id")}};
  VELMAR_TRY_VOID(store::append_chat_message(store, args.conversation_id, "user", args.prompt, metadata));
  // `steered` is set on a copy for the answer only; the stored task does not get it.
  Json answer = *running;
  answer["steered"] = true;
  return std::optional<Json>(std::move(answer));
}

}  // namespace

bool is_supported_language(std::string_view code) {
  for (std::string_view language : kLanguages) {
    if (code == language) return true;
  }
  return false;
}

std::optional<std::string> drop_auto_choice(const std::optional<std::string>& choice) {
  if (!choice || choice->empty() || *choice == "auto") return std::nullopt;
  return choice;
}

std::string request_language_text(const Json& task) {
  // A language text set on the task takes the place of the prompt text.
  if (auto text = TaskRecord::from_json(task).language_text) return *text;
  return request_prompt_text(task);
}

// Returns the first match in the order of `summaries`. Memory summaries and reviews are passed
// over even when they run in the same chat with the same agent, so a user's message does not end
// up in them.
std::optional<Json> find_running_task_for_chat(const std::vector<Json>& summaries, std::string_view conversation_id,
                                               std::string_view agent_id, std::string_view account_id) {
  for (const Json& summary : summaries) {
    const TaskRecord task = TaskRecord::from_json(summary);
    if (task.status == task_status::kRunning && task.conversation_id == conversation_id && task.agent_id == agent_id &&
        matches_account(summary, account_id) && !task.memory_summary && !task.review_of) {
      return summary;
    }
  }
  return std::nullopt;
}

Result<void> move_agent_to_front(store::WorkspaceStore& store, std::string_view agent_id) {
  if (agent_id.empty()) return {};
  VELMAR_TRY(agent, store::read_entity(store, "agents", agent_id));
  // An unknown agent leaves the order as it is and is no error.
  if (!*agent) return {};
  VELMAR_TRY(order, store::read_entity(store, "settings", "agent-order"));
  Json record = *order ? **order : Json{{"id", "agent-order"}};
  std::vector<std::string> ids = string_items(json_member_or_null(record, "ids"));
  if (!ids.empty() && ids.front() == agent_id) return {};
  // The agent goes first and its old places are dropped: moving "c" in [a, b, c] gives [c, a, b],
  // and an id not yet listed is simply added in front.
  Json next = Json::array({std::string(agent_id)});
  for (const std::string& id : ids) {
    if (id != agent_id) next.push_back(id);
  }
  record["ids"] = next;
  return store::write_entity(store, "settings", record);
}

Result<Json> prepare_request_locked(const RequestServices& services, const RequestArgs& args) {
  return with_lock(services, [&](store::WorkspaceStore& store) {
    return prepare_request_in_savepoint(services.neighbours, services.root, store, args);
  });
}

Result<void> set_task_effort(store::WorkspaceStore& store, Json& task, const std::optional<std::string>& effort) {
  if (!effort) return {};
  // Checked before the task is touched, so a refused effort changes neither `task` nor the store.
  if (!store::is_valid_effort(Json(*effort))) return fail(std::string(kEffortMessage));
  TaskRecord record = TaskRecord::from_json(task);
  if (record.effort == *effort) return {};
  record.effort = *effort;
  record.write_to(task);
  return store::write_entity(store, "tasks", task);
}

Result<bool> conversation_is_empty(store::WorkspaceStore& store, const Json& task) {
  const std::optional<std::string> conversation = TaskRecord::from_json(task).conversation_id;
  // A task without a conversation has no earlier messages and counts as empty.
  if (!conversation || conversation->empty()) return true;
  VELMAR_TRY(count, store::count_conversation_messages(store, *conversation));
  return *count == 0;
}

// Turns a prepared task into a plain chat answer. Applies only to the three methods named below
// and only while the task waits for approval; otherwise the task stays as it was and the call
// still succeeds.
Result<void> make_quick_answer_request(store::WorkspaceStore& store, Json& task) {
  const TaskRecord record = TaskRecord::from_json(task);
  const std::string method = text_or_empty(or_null(record.account_snapshot), "method");
  if ((method != "codex" && method != "gemini-cli" && method != "claude-code") ||
      record.status != task_status::kWaitingApproval) {
    return {};
  }
  // These fields describe tool access and the working folder, which a chat answer does without.
  for (const char* key : {"access", "accessNote", "personalSetup", "toolsOff", "agentBrowser", "allowedCommands",
                          "isolated", "sandbox", "testCommand", "workingFolderCanonical"}) {
    task.erase(key);
  }
  // Read anew because `record` was taken before the fields were erased; writing from it could
  // bring old values back.
  TaskRecord quick = TaskRecord::from_json(task);
  quick.execution_mode = execution_mode::kChat;
  quick.quick = true;
  quick.write_to(task);
  if (auto written = store::write_entity(store, "tasks", task); !written) return written;
  // The approval is stored under the task's own id. Its action text is replaced so that it
  // describes the quick answer and not the request as first prepared.
  VELMAR_TRY(approval, store::read_entity(store, "approvals", quick.id));
  if (!*approval) return {};
  (**approval)["action"] = std::string(kQuickAnswerAction);
  return store::write_entity(store, "approvals", **approval);
}

Result<void> set_chat_prompt(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                             std::string_view text) {
  // Set before the refresh, so the preview is made from a task that already holds the new text.
  task["chatPrompt"] = std::string(text);
  return refresh_request_preview(neighbours, store, task);
}

Result<void> set_language_text(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                               std::string_view text) {
  TaskRecord record = TaskRecord::from_json(task);
  record.language_text = std::string(text);
  record.write_to(task);
  return refresh_request_preview(neighbours, store, task);
}

// Adds the handoff of an earlier task to the new task's prompt, keeping the user's own words apart
// as the chat prompt. Both tasks must share a conversation.
Result<void> apply_continue_from(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                                 const Json& earlier, const std::vector<prompts::ChangedFile>& changed_files) {
  const TaskRecord record = TaskRecord::from_json(task);
  const TaskRecord before = TaskRecord::from_json(earlier);
  // The earlier task may match by its own conversation or by its context conversation: one in "c9"
  // with context "c1" can be continued by a task in "c1".
  if (before.conversation_id != record.conversation_id && before.context_conversation_id != record.conversation_id) {
    return fail("The request to continue belongs to another conversation");
  }
  std::string handoff;
  // A stored handoff is preferred; a missing or blank one is built from the earlier task and its
  // changed files.
  if (const std::optional<std::string>& text = before.handoff; text && !is_blank(*text)) {
    handoff = *text;
  } else {
    handoff = prompts::build_continuation_prompt(earlier, changed_files, prompts::ContinuationReason::hand_off);
  }
  // Taken before the prompt grows, so that the handoff does not show up as something the user
  // typed.
  std::string user_words = request_prompt_text(task);
  // Work goes on in a copy, and `task` is replaced only after the write succeeds. On failure the
  // caller still holds the task as it was.
  Json changed = task;
  TaskRecord continued = record;
  continued.prompt = record.prompt + "\n\n" + handoff;
  continued.write_to(changed);
  changed["continuedFrom"] = before.id;
  if (auto set = set_chat_prompt(neighbours, store, changed, user_words); !set) return set;
  if (auto written = store::write_entity(store, "tasks", changed); !written) return written;
  task = std::move(changed);
  return {};
}

Result<Json> start_prepared_request(const ServicesHandle& services, const Json& task,
                                    const std::vector<std::string>& attachment_paths) {
  std::vector<fs::path> paths(attachment_paths.begin(), attachment_paths.end());
  auto prepared = prepare_request_attachments(*services, task, paths);
  // Failed attachments end the request here, before anything is started.
  if (!prepared) return prepared;
  return start_without_approval(services, *prepared);
}

Result<Json> create_run_request(const ServicesHandle& services, const CreateRunArgs& args) {
  const RequestServices& s = *services;
  VELMAR_TRY_VOID(remember_language(s, args.language));

  bool no_dependencies = !args.depends_on || args.depends_on->empty();
  // Only a message with no route role, no dependencies and no `continued` mark moves its agent to
  // the front of the list.
  if (!args.route_role && !args.continued && no_dependencies) {
    VELMAR_TRY(moved, with_lock(s, [&](store::WorkspaceStore& store) { return move_agent_to_front(store, args.agent_id); }));
  }

  VELMAR_TRY(steered, try_steering(s, args));
  if (*steered) return **steered;

  // Preparation gets the shared fields and only the number of attachments; the paths themselves
  // are used in the last step.
  RequestArgs request{static_cast<const RequestCore&>(args), args.attachments.size()};
  auto prepared = prepare_request_locked(s, request);
  if (!prepared) return prepared;
  Json task = std::move(*prepared);

  // An empty effort counts as none given, so it does not reach the validity check and fail there.
  std::optional<std::string> effort = args.effort && !args.effort->empty() ? args.effort : std::nullopt;
  if (auto set = with_lock(s, [&](store::WorkspaceStore& store) { return set_task_effort(store, task, effort); }); !set) {
    return std::unexpected(set.error());
  }

  // `quick` is a wish, not a demand: with attachments, or in a conversation that already has
  // messages, the request goes on as a normal one.
  if (args.quick && args.attachments.empty()) {
    VELMAR_TRY(empty, with_lock(s, [&](store::WorkspaceStore& store) { return conversation_is_empty(store, task); }));
    if (*empty) {
      VELMAR_TRY(quick, with_lock(s, [&](store::WorkspaceStore& store) { return make_quick_answer_request(store, task); }));
    }
  }

  // Comes after the quick-answer step, which erases tool fields and would otherwise undo changes
  // made to them here.
  if (args.plugins && !args.plugins->empty()) {
    auto switched = with_lock(s, [&](store::WorkspaceStore& store) {
      return switch_tools_on_for_task(s.neighbours, store, task, *args.plugins);
    });
    if (!switched) return std::unexpected(switched.error());
  }

  if (args.for_task) {
    // The whole task is written from the local copy, so `task` must already hold what the earlier
    // steps changed.
    TaskRecord record = TaskRecord::from_json(task);
    record.switched_for_task = true;
    record.write_to(task);
    VELMAR_TRY(written, with_lock(s, [&](store::WorkspaceStore& store) { return store::write_entity(store, "tasks", task); }));
  }
  if (args.continued) {
    TaskRecord record = TaskRecord::from_json(task);
    record.continued = true;
    record.write_to(task);
    VELMAR_TRY(written, with_lock(s, [&](store::WorkspaceStore& store) { return store::write_entity(store, "tasks", task); }));
  }

  if (args.continue_from && !args.continue_from->empty()) {
    auto earlier = with_lock(s, [&](store::WorkspaceStore& store) -> Result<Json> {
      VELMAR_TRY(record, store::read_entity(store, "tasks", *args.continue_from));
      if (!*record) return fail("The request to continue was removed");
      return std::move(**record);
    });
    if (!earlier) return earlier;
    // Runs between two locks, so the workspace is not held while the changed files are listed.
    std::vector<prompts::ChangedFile> changed = prompts::list_run_changed_files(s.root, *earlier);
    auto applied = with_lock(s, [&](store::WorkspaceStore& store) {
      return apply_continue_from(s.neighbours, store, task, *earlier, changed);
    });
    if (!applied) return std::unexpected(applied.error());
  }

  // Comes last because the task may start here; the steps above must have finished shaping it.
  return start_prepared_request(services, task, args.attachments);
}

}  // namespace velmar::requests
