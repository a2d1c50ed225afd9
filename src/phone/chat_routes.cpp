/*
 * Answers the phone page's requests: it shows and continues an agent's chats, and saves account
 * choices, to-dos, post decisions, projects and agents. Viewing and sending both pick their
 * conversation through choose_chat, so the same ids lead to the same rule. phone_save_choice
 * stores a chat's account, model and effort in its organization record, phone_choices reads that
 * back, and send_phone_message applies it. Functions that receive a store use it as it was opened
 * by the caller, while send_phone_message takes the workspace lock itself in several short spans.
 * Input is checked before anything is written, and refusals come back as failures with text.
 */
#include "phone/chat_routes.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "base/digest.h"
#include "base/utf8.h"
#include "organiser/todos.h"
#include "phone/state_view.h"
#include "base/json_members.h"
#include "phone/text_helpers.h"
#include "prompts/task_text.h"
#include "publishing/post_media.h"
#include "requests/routing.h"
#include "requests/run_intake.h"
#include "schedules/reports.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/search_index.h"
#include "store/snapshot.h"
#include "store/sqlite.h"
#include "store/workspace_lock.h"
#include "workfolders/folder_guard.h"
#include "workspace/conversation_calls.h"

namespace velmar::phone {
namespace {

namespace fs = std::filesystem;



// Unicode white-space runs joined by one space, nothing cut.
std::string name_form(const Json& value) { return compact_text(value, std::numeric_limits<std::size_t>::max()); }

// The steps an agent took for its answer: the activity of the task the
// answer names, newest last. A long run keeps only its last steps here (the
// page polls this view), and `stepCount` still tells how many there were.
constexpr std::size_t kShownSteps = 30;

// A user's message, a message without a text taskId and a task not in the map all get an empty
// list and a count of 0, so both keys are present on every item.
void add_answer_steps(Json& item, const Json& message, const std::unordered_map<std::string, const Json*>& tasks) {
  Json steps = Json::array();
  std::size_t count = 0;
  const Json& role = json_member_or_null(message, "role");
  const Json& task_id = json_member_or_null(json_member_or_null(message, "metadata"), "taskId");
  if (!(role.is_string() && role.get_ref<const std::string&>() == "user") && task_id.is_string()) {
    auto found = tasks.find(task_id.get_ref<const std::string&>());
    const Json* activity = found == tasks.end() ? nullptr : &json_member_or_null(*found->second, "activity");
    if (activity && activity->is_array()) {
      count = activity->size();
      // With 45 activities the loop starts at 15 and keeps 15 to 44, while the count stays 45. The
      // comparison comes first because the sizes are unsigned: 10 - 30 would wrap to a huge index.
      for (std::size_t i = count > kShownSteps ? count - kShownSteps : 0; i < count; ++i) {
        const Json& kind = json_member_or_null((*activity)[i], "kind");
        steps.push_back({{"kind", kind.is_string() ? kind : Json("")},
                         {"text", compact_text(json_member_or_null((*activity)[i], "text"), 160)}});
      }
    }
  }
  item["steps"] = std::move(steps);
  item["stepCount"] = count;
}

Json chat_message_item(const Json& message) {
  const Json& text = json_member_or_null(message, "text");
  Json images = Json::array();
  Json docs = Json::array();
  const Json& attachments = json_member_or_null(json_member_or_null(message, "metadata"), "attachments");
  if (attachments.is_array()) {
    for (const auto& attachment : attachments) {
      const Json& kind = json_member_or_null(attachment, "kind");
      // Each attachment goes to at most one list: kind "file" is shown by name, and another kind
      // counts as an image if it has a text path. One with neither is left out.
      if (kind.is_string() && kind.get_ref<const std::string&>() == "file") {
        docs.push_back(json_member_or_null(attachment, "name"));
      } else if (const Json& path = json_member_or_null(attachment, "path"); path.is_string()) {
        images.push_back(image_address(path.get_ref<const std::string&>()));
      }
    }
  }
  // A text that is not a string becomes an empty one, and a long one is cut to its first 20,000
  // characters, so one message cannot swell the view without bound.
  return Json{{"role", json_member_or_null(message, "role")},
              {"text", text.is_string() ? first_chars(text.get_ref<const std::string&>(), 20'000) : std::string{}},
              {"at", json_member_or_null(message, "timestamp")},
              {"images", std::move(images)},
              {"docs", std::move(docs)}};
}

Result<std::vector<Json>> last_messages(store::WorkspaceStore& store, const std::string& conversation_id) {
  // Descending order with the limit selects the 40 newest messages; id settles the order of rows
  // that share a position.
  auto statement =
      store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position DESC,id DESC LIMIT ?2");
  if (!statement || !statement->bind_text(1, conversation_id) || !statement->bind_int64(2, 40))
    return store::store_failure();
  std::vector<Json> rows;
  for (;;) {
    VELMAR_TRY(row, store::next_message_payload_row(*statement));
    if (!*row) break;
    rows.push_back(std::move(**row));
  }
  // The rows were read newest first, and the page gets them oldest first.
  std::reverse(rows.begin(), rows.end());
  return rows;
}

// The chat the phone means: its own conversation id when it is the agent's
// native chat, else the agent's current chat (none: nullopt).
Result<std::optional<std::string>> choose_chat(store::WorkspaceStore& store, std::string_view agent_id,
                                               std::string_view conversation_id) {
  // An id that is empty, unknown or belongs to another agent is not an error here; it leads to the
  // fallback.
  VELMAR_TRY(own, is_agent_native_chat(store, agent_id, conversation_id));
  if (*own) return std::optional<std::string>(std::string(conversation_id));
  return schedules::list_agent_native_chats(store, agent_id);
}

std::string prompt_of(const Json& task) { return prompts::request_prompt_text(task); }

// Component by component: `path` is `base` or lies below it.
bool path_within(const fs::path& path, const fs::path& base, bool strictly) {
  // Comparing components rather than characters keeps /a/bc from counting as inside /a/b. The end
  // of `path` is tested before it is dereferenced, and the strict form also wants at least one
  // component left over.
  auto p = path.begin(), b = base.begin();
  for (; b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return !strictly || p != path.end();
}

std::optional<fs::path> resolved(const std::string& path) {
  if (path.empty()) return std::nullopt;
  std::error_code ec;
  // canonical resolves symbolic links and ".." and fails for a path that does not exist, so
  // path_within can compare results without a link or ".." leading elsewhere.
  fs::path real = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return real;
}

// The connection methods whose accounts the phone offers. Listing and saving a choice both test
// against this, so they agree on what can be chosen.
const std::vector<std::string> kOfferedMethods = {"acp", "codex", "gemini-cli", "claude-code"};

bool offered_method(const Json& account) {
  std::string method = json_text(account, "method");
  return std::find(kOfferedMethods.begin(), kOfferedMethods.end(), method) != kOfferedMethods.end();
}

// "claude-code" accounts have a fixed list plus the ids in `extraModels`, which holds objects; the
// others list plain strings in `models`. The same result fills the page and validates a saved
// choice, so a change here affects both.
std::vector<std::string> account_model_ids(const Json& account) {
  std::vector<std::string> ids;
  if (json_text(account, "method") == "claude-code") {
    ids = {"opus", "sonnet", "haiku", "fable"};
    if (const Json& extra = json_member_or_null(account, "extraModels"); extra.is_array())
      for (const auto& model : extra)
        if (json_member_or_null(model, "id").is_string()) ids.push_back(model["id"].get<std::string>());
    return ids;
  }
  if (const Json& models = json_member_or_null(account, "models"); models.is_array())
    for (const auto& model : models)
      if (model.is_string()) ids.push_back(model.get<std::string>());
  return ids;
}

// An empty list means that no level can be chosen. A method not named here, or a missing one, gets
// all five levels.
std::vector<std::string> method_effort_levels(const Json& account) {
  const Json& method = json_member_or_null(account, "method");
  std::string name = method.is_string() ? method.get<std::string>() : "";
  if (name == "acp") return {};
  if (name == "gemini-cli") return {"low", "high"};
  return {"low", "medium", "high", "xhigh", "max"};
}

// A model's own non-empty list in `modelEfforts` replaces the method's levels rather than adding
// to them. With no model, no entry or an empty entry, the method's levels apply.
std::vector<std::string> model_effort_levels(const Json& account, const std::string& model) {
  if (!model.empty()) {
    const Json& own = json_member_or_null(json_member_or_null(account, "modelEfforts"), model.c_str());
    if (own.is_array() && !own.empty()) {
      std::vector<std::string> levels;
      for (const auto& level : own)
        if (level.is_string()) levels.push_back(level.get<std::string>());
      return levels;
    }
  }
  return method_effort_levels(account);
}

bool contains_text(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// `efforts` holds the method's levels and `modelEfforts` the exceptions per model, which lets the
// page follow the same rule as model_effort_levels. An absent exceptions map is sent as an empty
// object.
Json account_choice_entry(const Json& account) {
  Json models = Json::array();
  for (const auto& id : account_model_ids(account)) models.push_back({{"id", id}, {"label", id}});
  const Json& efforts = json_member_or_null(account, "modelEfforts");
  return Json{{"id", json_member_or_null(account, "id")},
              {"name", json_member_or_null(account, "alias")},
              {"method", json_text(account, "method")},
              {"models", std::move(models)},
              {"efforts", method_effort_levels(account)},
              {"modelEfforts", efforts.is_object() ? efforts : Json::object()}};
}

// Changes the bytes A to Z and nothing else. Bytes of multi-byte UTF-8 characters lie outside that
// range, so the text stays valid and accented letters keep their case.
std::string with_lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

// Every use of a conversation id from the phone passes this test, which keeps a request for one
// agent away from another agent's chat. An empty or unknown id is a plain false; a failed read is
// an error.
Result<bool> is_agent_native_chat(store::WorkspaceStore& store, std::string_view agent_id,
                                  std::string_view conversation_id) {
  if (conversation_id.empty()) return false;
  VELMAR_TRY(payload, store::read_conversation_payload(store, conversation_id));
  if (!*payload) return false;
  const Json& agent = json_member_or_null(**payload, "agentId");
  const Json& type = json_member_or_null(**payload, "type");
  return agent.is_string() && agent.get_ref<const std::string&>() == agent_id && type.is_string() &&
         type.get_ref<const std::string&>() == "native";
}

// A failed read, a missing project and a name that is not text all give nullopt, because callers
// show the name as an extra and go on without it.
std::optional<std::string> read_project_name(store::WorkspaceStore& store, std::string_view project_id) {
  if (project_id.empty()) return std::nullopt;
  auto record = store::read_entity(store, store::EntityKind::projects, project_id);
  if (!record || !*record) return std::nullopt;
  const Json& name = json_member_or_null(**record, "name");
  if (!name.is_string()) return std::nullopt;
  return name.get<std::string>();
}

// Builds the chat page from two sources: the stored messages, and the task summaries that tell
// what is running, queued, waiting or failed. The summaries also supply the steps shown under
// answers.
Result<Json> phone_chat_view(store::WorkspaceStore& store, std::string_view agent_id, std::string_view conversation_id) {
  VELMAR_TRY(chosen, choose_chat(store, agent_id, conversation_id));
  // An agent without any chat gets this shorter object; the run, waiting and failed keys are
  // absent from it.
  if (!*chosen) return Json{{"conversationId", nullptr}, {"messages", Json::array()}, {"queue", Json::array()}};
  const std::string& chat = **chosen;
  VELMAR_TRY(header, store::read_conversation_header(store, chat));
  VELMAR_TRY(rows, last_messages(store, chat));

  // `kept` and `chat_tasks` hold pointers into these summaries, so `summaries` has to outlive
  // both.
  VELMAR_TRY(summaries, store::load_shared_task_summaries(store));
  std::vector<const Json*> kept;
  std::unordered_map<std::string, const Json*> chat_tasks;
  for (const auto& shared : *summaries) {
    const Json& task = *shared;
    const Json& conversation = json_member_or_null(task, "conversationId");
    if (!conversation.is_string() || conversation.get_ref<const std::string&>() != chat) continue;
    // The map is filled before the next line skips memory summaries and reviews. An answer can
    // thus find the steps of any task in this chat, while run, queue, waiting and failed come from
    // the kept tasks alone.
    if (const Json& id = json_member_or_null(task, "id"); id.is_string()) chat_tasks.emplace(id.get<std::string>(), &task);
    if (json_member_or_null(task, "memorySummary").is_string() || json_member_or_null(task, "reviewOf").is_string()) continue;
    kept.push_back(&task);
  }
  Json messages = Json::array();
  for (const auto& row : *rows) {
    Json item = chat_message_item(row);
    add_answer_steps(item, row, chat_tasks);
    messages.push_back(std::move(item));
  }
  Json run = nullptr, waiting = nullptr, failed = nullptr;
  std::vector<const Json*> queued;
  const Json* newest = nullptr;
  std::uint64_t newest_at = 0;
  for (const Json* task : kept) {
    // The first running task in list order is shown. Its `last` is the text of the final activity
    // entry, or null while there is none.
    if (run.is_null() && task_status_is(*task, "running")) {
      const Json& activity = json_member_or_null(*task, "activity");
      Json last = activity.is_array() && !activity.empty() ? Json(compact_text(json_member_or_null(activity.back(), "text"), 160))
                                                           : Json(nullptr);
      run = Json{{"id", json_member_or_null(*task, "id")}, {"status", "running"}, {"since", json_member_or_null(*task, "createdAt")},
                 {"last", std::move(last)}};
    }
    if (task_status_is(*task, "queued")) queued.push_back(task);
    if (waiting.is_null() && task_status_is(*task, "waiting-approval"))
      waiting = Json{{"id", json_member_or_null(*task, "id")}, {"prompt", compact_text(prompt_of(*task), 300)}};
    std::uint64_t at = phone_time_secs(json_member_or_null(*task, "createdAt"));
    // The first task is taken whatever its time, and >= lets a later entry win a tie. Two tasks
    // created in the same second therefore resolve to the one further down the list.
    if (!newest || at >= newest_at) {
      newest = task;
      newest_at = at;
    }
  }
  // Oldest first. The sort is stable, so tasks created in the same second keep the order of the
  // summaries.
  std::stable_sort(queued.begin(), queued.end(), [](const Json* a, const Json* b) {
    return phone_time_secs(json_member_or_null(*a, "createdAt")) < phone_time_secs(json_member_or_null(*b, "createdAt"));
  });
  Json queue = Json::array();
  for (const Json* task : queued) queue.push_back({{"id", json_member_or_null(*task, "id")}, {"text", compact_text(prompt_of(*task), 160)}});
  // A failure is reported while it belongs to the newest kept task. If a task fails at second 100
  // and another is created at 120, the second one is the newest and the old error disappears from
  // the view.
  if (newest && (task_status_is(*newest, "error") || task_status_is(*newest, "blocked") || task_status_is(*newest, "failed")))
    failed = compact_text(json_member_or_null(*newest, "error"), 300);

  Json project = nullptr;
  // A failed read leaves the project null; the chat is shown all the same.
  if (auto organization = store::read_conversation_organization(store, chat)) {
    const Json& project_id = json_member_or_null(*organization, "projectId");
    if (project_id.is_string())
      if (auto name = read_project_name(store, project_id.get_ref<const std::string&>())) project = *name;
  }
  return Json{{"conversationId", chat},
              {"title", json_member_or_null(json_member_or_null(*header, "header"), "title")},
              {"project", std::move(project)},
              {"messages", std::move(messages)},
              {"run", std::move(run)},
              {"queue", std::move(queue)},
              {"waiting", std::move(waiting)},
              {"failed", std::move(failed)}};
}

// Routing runs first, and the chat is stored under the id of the account it returned, which need
// not be the text passed in: callers may pass "auto".
Result<std::string> create_agent_chat(store::WorkspaceStore& store, const Json& agent, std::string_view account_id,
                                      std::string_view project_id) {
  VELMAR_TRY(route, requests::route_request_account(store, "planning", account_id, ""));
  std::string project;
  const Json& projects = json_member_or_null(agent, "projects");
  if (projects.is_array()) {
    // A requested project counts if the agent lists it; otherwise the agent's first project is
    // used. With projects ["a", "b"], asking for "b" gives "b" and asking for "c" gives "a". An
    // agent without projects gets a chat without one.
    bool listed = !project_id.empty() && std::any_of(projects.begin(), projects.end(), [&](const Json& p) {
      return p.is_string() && p.get_ref<const std::string&>() == project_id;
    });
    if (listed) {
      project = std::string(project_id);
    } else if (!projects.empty() && projects[0].is_string()) {
      project = projects[0].get<std::string>();
    }
  }
  const Json& chosen = json_member_or_null(route->account, "id");
  if (!chosen.is_string()) return fail("Invalid account");
  return store::create_native_chat(store, chosen.get_ref<const std::string&>(), json_text(agent, "id"), project);
}

// Works in a fixed order: check files and text, choose chat and account under the lock, prepare
// the task, adjust it, start it, then delete the uploads. The checks come before the first lock,
// so a refused message creates no chat.
Result<Json> send_phone_message(const PhoneContext& context, const Json& body) {
  if (!context.requests) return fail(std::string(kPhoneUnavailable));
  std::string agent_id = json_text(body, "agentId");
  std::string conversation_id = json_text(body, "conversationId");
  std::string raw_text = json_text(body, "text");

  // The upload folder is resolved like the files, so real locations are compared with real
  // locations. If it does not exist, no file can lie in it and any attachment is refused.
  std::optional<fs::path> uploads = resolved((context.services.root / "attachments" / "mobile").string());
  std::vector<std::string> accepted;
  if (const Json& files = json_member_or_null(body, "files"); files.is_array()) {
    for (const auto& entry : files) {
      auto real = resolved(entry.is_string() ? entry.get<std::string>() : std::string{});
      // A file that cannot be resolved and one outside the upload folder are told apart, so the
      // sender sees which of the two happened.
      if (!real) return fail(std::string(kAttachmentGone));
      if (!uploads || !path_within(*real, *uploads, false)) return fail(std::string(kAttachmentRefused));
      // The checked location is the one handed on, not the text as sent.
      accepted.push_back(real->string());
    }
  }
  std::string text(trim_unicode(raw_text));
  // Files sent without words still need a prompt, so a default one takes the place of the empty
  // text.
  if (text.empty() && !accepted.empty()) text = std::string(kDefaultAttachmentPrompt);
  // The limit counts bytes of UTF-8, so an accented letter such as "č" takes two of the 16,000.
  if (text.empty() || text.size() > 16'000) return fail(std::string(kMessageLength));

  requests::RequestArgs args;
  std::optional<std::string> effort;
  {
    // The guard lives to the end of this block, so the lock is released before
    // prepare_request_locked runs. Choosing or creating the chat and reading its choice happen
    // under one hold.
    VELMAR_TRY(guard, store::lock_workspace(context.services.store));
    auto& store = guard->store();
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
    if (!*agent) return fail(std::string(kAgentNotFound));
    std::string agent_account = json_text(**agent, "accountId");
    if (agent_account.empty()) agent_account = "auto";
    VELMAR_TRY(chosen, choose_chat(store, agent_id, conversation_id));
    std::string chat;
    if (*chosen) {
      chat = **chosen;
    } else {
      // Reached when the agent has no chat at all; an unusable conversation id has already been
      // replaced by the agent's current chat in choose_chat.
      VELMAR_TRY(made, create_agent_chat(store, **agent, agent_account, ""));
      chat = *made;
    }
    Json choice = nullptr;
    if (auto organization = store::read_conversation_organization(store, chat))
      choice = json_member_or_null(*organization, "chatChoice");
    // A saved choice counts while its account still exists and is connected. Otherwise account and
    // model both come from the agent, so the chosen model is not paired with a different account.
    bool use_choice = false;
    std::string choice_account = json_text(choice, "accountId");
    if (!choice_account.empty()) {
      auto account = store::read_entity(store, store::EntityKind::accounts, choice_account);
      use_choice = account && *account && task_status_is(**account, "connected");
    }
    args.conversation_id = chat;
    args.agent_id = agent_id;
    if (use_choice) {
      args.account_id = choice_account;
      args.model = json_text(choice, "model");
      // Effort is set from a saved choice alone. On the agent's own settings it stays empty and
      // the set_task_effort step below is skipped.
      if (std::string level = json_text(choice, "effort"); !level.empty()) effort = level;
    } else {
      args.account_id = agent_account;
      args.model = json_text(**agent, "model");
    }
  }
  args.prompt = text;
  args.include_context = true;
  args.include_history = false;
  // Preparation gets the number of files; their paths are handed over later, to
  // start_prepared_request.
  args.attachment_count = accepted.size();

  VELMAR_TRY(prepared, requests::prepare_request_locked(*context.requests, args));
  Json task = std::move(*prepared);
  {
    VELMAR_TRY(guard, store::lock_workspace(context.services.store));
    VELMAR_TRY_VOID(requests::move_agent_to_front(guard->store(), agent_id));
  }
  // Has to come after preparation, which yields the task, and before the start, so that the task
  // is started with its level already set.
  if (effort) {
    VELMAR_TRY(guard, store::lock_workspace(context.services.store));
    VELMAR_TRY_VOID(requests::set_task_effort(guard->store(), task, effort));
  }
  // The result is held rather than returned at once, so the uploads are removed whether the start
  // succeeded or failed.
  auto started = requests::start_prepared_request(context.requests, task, accepted);
  for (const auto& file : accepted) {
    fs::path folder = fs::path(file).parent_path();
    // The strict test protects the upload folder itself. For mobile/x1/photo.jpg the folder
    // mobile/x1 is removed; for mobile/photo.jpg the parent is the upload folder and nothing is
    // removed. Several files in one folder are fine, as removing an absent folder does nothing.
    if (uploads && path_within(folder, *uploads, true)) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }
  return started;
}

// Returns what can be chosen, the agent's own settings and the chat's saved choice, so the page
// can show which one applies.
Result<Json> phone_choices(store::WorkspaceStore& store, std::string_view agent_id, std::string_view conversation_id) {
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
  if (!*agent) return fail(std::string(kAgentNotFound));
  VELMAR_TRY(accounts, store::list_entities(store, store::EntityKind::accounts));
  Json offered = Json::array();
  for (const auto& account : *accounts)
    if (account.is_object() && task_status_is(account, "connected") && offered_method(account))
      offered.push_back(account_choice_entry(account));
  // Unlike choose_chat this has no fallback: an id that is not the agent's native chat yields a
  // null choice instead of the choice of some other chat.
  VELMAR_TRY(own, is_agent_native_chat(store, agent_id, conversation_id));
  Json chosen = nullptr;
  if (*own) {
    VELMAR_TRY(organization, store::read_conversation_organization(store, conversation_id));
    chosen = json_member_or_null(*organization, "chatChoice");
  }
  return Json{{"accounts", std::move(offered)},
              {"agent",
               {{"accountId", json_member_or_null(**agent, "accountId")},
                {"model", json_member_or_null(**agent, "model")},
                {"effort", json_member_or_null(**agent, "effort")}}},
              {"chosen", std::move(chosen)}};
}

// Checks the choice against the same lists that phone_choices sends, because the account may have
// changed since the page loaded. Nothing is stored until every check has passed.
Result<Json> phone_save_choice(store::WorkspaceStore& store, const Json& body) {
  std::string conversation_id = json_text(body, "conversationId");
  VELMAR_TRY(own, is_agent_native_chat(store, json_text(body, "agentId"), conversation_id));
  if (!*own) return fail("Chat nenalezen.");
  Json choice = nullptr;
  const Json& clear = json_member_or_null(body, "clear");
  // Just the JSON value true clears. `choice` then stays null and is stored as such, and the next
  // message goes back to the agent's own account and model.
  if (!(clear.is_boolean() && clear.get<bool>())) {
    std::string account_id = json_text(body, "accountId");
    VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, account_id));
    if (!*account || !(*account)->is_object() || !task_status_is(**account, "connected") || !offered_method(**account))
      return fail("Vyberte připojený účet.");
    std::string model = json_text(body, "model");
    std::string effort = json_text(body, "effort");
    // An empty model or effort means none was picked and passes unchecked. Effort is tested
    // against the chosen model's levels: for a "gemini-cli" account without its own list for the
    // model, "high" passes and "medium" is refused.
    if (!model.empty() && !contains_text(account_model_ids(**account), model)) return fail("Tento model účet nenabízí.");
    if (!effort.empty() && !contains_text(model_effort_levels(**account, model), effort))
      return fail("Tuto úroveň účet nepodporuje.");
    choice = Json{{"accountId", account_id}, {"model", model}, {"effort", effort}};
  }
  // The patch takes a copy of `choice`, which is why it can still be moved into the reply below.
  VELMAR_TRY(updated, store::update_conversation_organization(store, conversation_id, Json{{"chatChoice", choice}}));
  return Json{{"chosen", std::move(choice)}};
}

Result<Json> phone_new_chat(store::WorkspaceStore& store, const Json& body) {
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, json_text(body, "agentId")));
  if (!*agent) return fail(std::string(kAgentNotFound));
  std::string account = json_text(**agent, "accountId");
  // An agent stored without an account leaves the choice to routing, for which "auto" stands;
  // send_phone_message makes the same substitution.
  if (account.empty()) account = "auto";
  VELMAR_TRY(made, create_agent_chat(store, **agent, account, json_text(body, "projectId")));
  return Json{{"conversationId", *made}};
}

// Lists chats through the general conversation search, narrowed to this agent's native ones, and
// keeps the order in which the search returns them.
Result<Json> phone_conversations(store::WorkspaceStore& store, std::string_view agent_id) {
  auto filter = imports::read_search_request(Json{{"agent", std::string(agent_id)}, {"kind", "native"}});
  if (!filter) return fail("Invalid search");
  VELMAR_TRY(found, store::search_conversations(store, *filter));
  Json out = Json::array();
  const Json& items = json_member_or_null(*found, "items");
  if (items.is_array()) {
    for (const auto& item : items) {
      // The reply holds at most 30 chats; stopping here also saves the project lookups for the
      // rest.
      if (out.size() >= 30) break;
      Json project = nullptr;
      const Json& project_id = json_member_or_null(json_member_or_null(item, "organization"), "projectId");
      if (project_id.is_string())
        if (auto name = read_project_name(store, project_id.get_ref<const std::string&>())) project = *name;
      out.push_back({{"id", json_member_or_null(item, "id")},
                     {"title", compact_text(json_member_or_null(item, "title"), 80)},
                     {"at", phone_time_secs(json_member_or_null(item, "timestamp"))},
                     {"project", std::move(project)}});
    }
  }
  return Json{{"conversations", std::move(out)}};
}

Result<Json> phone_save_todo(store::WorkspaceStore& store, const Json& body) {
  Json item = Json::object();
  // Just these four keys are copied, and just when they hold text, so other fields in the request
  // do not reach the list.
  for (const char* key : {"id", "title", "due", "status"})
    if (json_member_or_null(body, key).is_string()) item[key] = body[key];
  // No id means a new task, which belongs to the user. For a change the owner is left out of the
  // payload, so the phone does not ask to reassign it.
  if (json_text(body, "id").empty()) item["owner"] = "user";
  return organiser::save_todo_item(store, item, "user");
}

// A draft approved with the digest of its media as they are now (a file
// changed later stops the post until it is approved again), or rejected.
// Read and written under one lock hold: a second decision finds no draft.
Result<Json> phone_post_decision(store::WorkspaceStore& store, const Json& body) {
  std::string post_id = json_text(body, "postId");
  const Json& approve = json_member_or_null(body, "approve");
  // Approval needs the JSON value true; a missing field or a text such as "true" counts as a
  // rejection.
  const bool approved = approve.is_boolean() && approve.get<bool>();
  if (post_id.empty()) return fail(std::string(kPostNotWaiting));
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments, post_id));
  // Posts share the attachments records with other kinds, so kind is checked along with status. A
  // post already approved or rejected is no longer a draft and gets the same refusal as an unknown
  // id.
  if (!*record || json_text(**record, "kind") != "post" || json_text(**record, "status") != "draft")
    return fail(std::string(kPostNotWaiting));
  Json post = std::move(**record);
  if (approved) {
    std::vector<std::string> files;
    if (const Json& media = json_member_or_null(post, "media"); media.is_array())
      for (const Json& item : media)
        if (item.is_string()) files.push_back(item.get<std::string>());
    // Computed before the status changes: if it fails, the function returns with nothing written
    // and the post remains a draft.
    VELMAR_TRY(digest, publishing::compute_post_media_digest(files));
    post["mediaDigest"] = *digest;
    post["status"] = "approved";
  } else {
    post["status"] = "rejected";
  }
  // Either decision clears an error left from before.
  post["error"] = nullptr;
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, post));
  return post;
}

Result<Json> phone_create_project(store::WorkspaceStore& store, const Json& body) {
  std::string name = name_form(json_member_or_null(body, "name"));
  // name_form does not cut, so a name that is too long is refused rather than silently shortened.
  // The limit is in characters, so 120 accented letters still fit.
  if (name.empty() || char_count(name) > 120) return fail("Napište název projektu, nejvýš 120 znaků.");
  VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
  // Both sides are folded for the comparison, so "Web" and "web" collide; the record keeps the
  // name as it was typed.
  std::string folded = with_lower_ascii(name);
  for (const auto& project : *projects) {
    const Json& existing = json_member_or_null(project, "name");
    if (existing.is_string() && with_lower_ascii(existing.get<std::string>()) == folded)
      return fail("Projekt s tímto názvem už existuje.");
  }
  std::string id = new_uuid();
  Json record{{"id", id}, {"name", name}, {"description", compact_text(json_member_or_null(body, "description"), 2000)}};
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::projects, record));
  return Json{{"id", id}, {"name", name}};
}

// The single write comes after all the checks, so a refused request leaves no partly made agent.
Result<Json> phone_create_agent(store::WorkspaceStore& store, const Json& body) {
  std::string name = name_form(json_member_or_null(body, "name"));
  if (name.empty() || char_count(name) > 120) return fail("Napište jméno agenta, nejvýš 120 znaků.");
  std::string role = compact_text(json_member_or_null(body, "role"), 200);
  std::string project_id = json_text(body, "projectId");
  if (project_id.empty()) return fail("Vyberte existující projekt.");
  VELMAR_TRY(project, store::read_entity(store, store::EntityKind::projects, project_id));
  if (!*project) return fail("Vyberte existující projekt.");
  std::string permission = "ask";
  if (const Json& given = json_member_or_null(body, "permission"); given.is_string()) {
    // Without a text value the agent gets "ask". A text outside the three known values is refused
    // instead of being replaced by the default.
    permission = given.get<std::string>();
    if (permission != "ask" && permission != "full" && permission != "read-only")
      return fail("Oprávnění musí být jen číst, ptát se, nebo Full auto.");
  }
  std::string account_id = json_text(body, "accountId");
  // "auto" is stored as an empty accountId, the form that phone_new_chat and send_phone_message
  // turn back into "auto".
  if (account_id == "auto") account_id.clear();
  if (!account_id.empty()) {
    VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, account_id));
    // The account has to exist but need not be connected at this point.
    if (!*account) return fail("Vyberte existující účet.");
  }
  std::string avatar = json_text(body, "avatar");
  // An avatar outside the catalogue does not stop the request; the default one is stored instead,
  // with the same prefix.
  std::string stored_avatar = "v3-" + (is_catalogue_avatar(avatar) ? avatar : std::string(kDefaultAvatarId));
  std::string id = new_uuid();
  // The chosen project is the only entry of `projects`, which makes it the one create_agent_chat
  // falls back to for this agent's new chats.
  Json record{{"id", id},
              {"name", name},
              {"role", role},
              {"personality", ""},
              {"projects", Json::array({project_id})},
              {"accountId", account_id},
              {"model", ""},
              {"permission", permission},
              {"avatar", stored_avatar},
              {"allowedCommands", Json::array()},
              {"juniors", Json::array()}};
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::agents, record));
  return Json{{"id", id}, {"name", name}};
}

}  // namespace velmar::phone
