/*
 * Creates and stores the task for one stage of a confirmed team run: planning, a worker's part or
 * the review. The member is taken from the run's snapshot and compared with the current agent
 * record, a chat is made for it, and a task is filled in. The run's options then decide the tool
 * groups, and from these the task is either locked to plain text or given its tools. The
 * instructions are built from the finished task. At the end the task, its approval and the changed
 * run are written in that order.
 */
#include "teams/stage_tasks.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/utf8.h"
#include "accounts/account_identity.h"
#include "prompts/notification_text.h"
#include "prompts/run_instructions.h"
#include "requests/prepare_request.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "publishing/agent_context.h"
#include "store/entities.h"
#include "teams/team_json.h"
#include "tools/builtin_skills.h"

namespace velmar::teams {
namespace {

// Counts characters of the objective; the fixed prefix of the title comes on top.
constexpr size_t kTitleChars = 60;
constexpr std::string_view kTextOnlyLog =
    "Approved as one bounded text-only team workflow; no file changes or external actions";
constexpr std::string_view kWorkLog =
    "Approved team work run; may change files in the work folder after a restore point";
// Starts with a space because it is appended directly to the description of the channels.
constexpr std::string_view kPublishNote =
    " Your team's drafts are not queued: only the posts in your own final answer are, so write each one whole, and "
    "only when the user asked for posts.";

bool is_agent_program(std::string_view method) {
  return method == "acp" || method == "codex" || method == "gemini-cli" || method == "claude-code";
}

// Anything that is not a list contains nothing, so callers can pass a missing member without a
// check of their own.
bool list_has(const Json& list, std::string_view value) {
  return list.is_array() && std::find(list.begin(), list.end(), Json(value)) != list.end();
}

void add_once(Json& list, std::string_view value) {
  if (!list_has(list, value)) list.push_back(value);
}

// Orders the access values so that two can be compared. An unknown value ranks lowest, with
// "folder".
int access_rank(std::string_view access) { return access == "full" ? 2 : access == "ask" ? 1 : 0; }
// Must agree with the way build_team_member derives the access value, because the two results are
// compared by rank.
std::string access_of_permission(std::string_view permission) {
  return permission == "full" ? "full" : permission == "ask" ? "ask" : "folder";
}
// A missing or unknown setting ranks in the middle, between "off" and "all"; it stands for the
// history of the team's project.
int history_rank(const Json& agent) {
  const std::string h = text(agent, "historyAccess");
  return h == "off" ? 0 : h == "all" ? 2 : 1;
}

// Items of `frozen` that `current` still holds (both lists of JSON values).
Json intersect(const Json& frozen, const Json& current) {
  // Keeps the order of the frozen list. If either side is no list the result is empty, so a
  // missing setting grants nothing: ["a","b"] against ["b","c"] gives ["b"].
  Json out = Json::array();
  if (!frozen.is_array()) return out;
  for (const Json& v : frozen)
    if (current.is_array() && std::find(current.begin(), current.end(), v) != current.end()) out.push_back(v);
  return out;
}

// Reads the whole payload, changes two fields and writes it back, so the other fields survive. A
// chat without a payload is left alone and counts as success.
Result<void> mark_team_internal(store::WorkspaceStore& store, const std::string& chat, const Json& scope) {
  const std::string title = "T\u00fdm: " + first_chars(text(scope, "objective"), kTitleChars);
  VELMAR_TRY(payload, store::read_conversation_payload(store, chat));
  if (!*payload) return {};
  Json header = std::move(**payload);
  header["teamInternal"] = true;
  header["title"] = title;
  // The payload is stored sealed, so it has to be sealed again after the change and is bound as a
  // blob.
  VELMAR_TRY(sealed, store::seal_json_value(header));
  // The parameters are numbered, so the id is bound as 1 although it stands last in the statement.
  auto update = store.prepare("UPDATE conversations SET payload=?2 WHERE id=?1");
  if (!update || !update->bind_text(1, chat) || !update->bind_blob(2, *sealed) || !update->run())
    return fail("Local database operation failed; data was not reset");
  return {};
}

// Adds to a task that already has its access, its switched-off tools and its account. Neighbour
// functions that are not set are passed over, and the feature behind them stays off.
Result<void> grant_stage_tools(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                               const Json& run, const Json& member, std::string_view stage, const StageTools& tools,
                               Json& task) {
  const Json& scope = member_or_null(run, "snapshot");
  const Json& agent = member_or_null(member, "agent");
  const bool works = text_is(member, "permission", "work");
  // The test command is for members who may work. A reader with the files group gets the team's
  // folder under another key instead, and only if the scope has one.
  if (works) {
    if (const std::string* test = json_string(agent, "testCommand"); test && !trim_unicode_start(*test).empty())
      task["testCommand"] = *test;
  } else if (list_has(tools.groups, "files") && json_string(scope, "workFolder")) {
    task["teamFolder"] = text(scope, "workFolder");
  }
  // The task has an access value only for a working member, so a reader skips this whole block,
  // browser and plugins included.
  const std::string access = text(task, "access");
  if (access == "full" || access == "ask") {
    if (access == "ask") task["alwaysAllow"] = member_or_null(member, "alwaysAllow");
    const std::string method = text(member_or_null(member, "account"), "method");
    // The switched-off tools, the account's method and an installed Chrome must all allow the
    // browser. The search for Chrome comes last and runs only if the others agree.
    bool browser = !list_has(member_or_null(task, "toolsOff"), "browser") &&
                   requests::supports_ask_or_full_access(method, access) &&
                   neighbours.find_chrome_executable && neighbours.find_chrome_executable().has_value();
    // A codex account gets the browser even when the group was not chosen, but needsBrowser is set
    // only for a chosen group. With codex and the groups ["files"], agentBrowser is true and
    // needsBrowser stays unset.
    if (browser) browser = list_has(tools.groups, "browser") || method == "codex";
    task["agentBrowser"] = browser;
    if (browser && list_has(tools.groups, "browser")) task["needsBrowser"] = true;
    if (neighbours.browser_downloads_folder)
      task["downloadsDir"] = neighbours.browser_downloads_folder(store).string();
    if (tools.plugins.is_array() && !tools.plugins.empty()) {
      task["personalSetup"] = true;
      task["plugins"] = tools.plugins;
      requests::load_user_instructions(neighbours, task);
    }
  }
  // Null means no history, "*" means all of it, and anything else limits the member to the team's
  // project.
  const std::string history = text(agent, "historyAccess");
  if (history == "off") task["historyScope"] = nullptr;
  else if (history == "all") task["historyScope"] = "*";
  else task["historyScope"] = text(scope, "projectId");
  if (auto chosen = tools::chosen_builtin_skills(agent); !chosen.empty()) task["velmarSkills"] = chosen;

  if (list_has(tools.groups, "marketing") && neighbours.request_uses_marketing_kit) {
    // Changes for the check are made on a copy, so the agent given to the other steps keeps its
    // own settings.
    Json kit_agent = agent;
    // The review can receive the marketing group because of a worker's assignment, even when the
    // reviewing agent does not use the kit itself. The copy is then marked as using it. In other
    // stages the agent's own settings decide.
    if (stage == kReview && !neighbours.request_uses_marketing_kit(store, agent)) {
      kit_agent["promotionKit"] = true;
      kit_agent["projects"] = Json::array();
    }
    if (neighbours.request_uses_marketing_kit(store, kit_agent)) {
      if (neighbours.builtin_marketing_skill_pack) task["promotionKit"] = neighbours.builtin_marketing_skill_pack();
      if (neighbours.build_managed_media_scope)
        if (auto scoped = neighbours.build_managed_media_scope(store, text(scope, "projectId"), kit_agent, task);
            !scoped)
          return scoped;
      if (!text(scope, "projectId").empty()) {
        // Ids already on the task come first, then those of the run: ["a"] and ["b","c"] give
        // ["a","b","c"]. With no ids, neither field is set here.
        Json ids = Json::array();
        if (const Json* own = teams::member(task, "mediaChatAssets"); own && own->is_array()) ids = *own;
        if (const Json* started = teams::member(run, "mediaChatAssets"); started && started->is_array())
          for (const Json& id : *started) ids.push_back(id);
        if (!ids.empty()) {
          task["mediaChatAssets"] = ids;
          task["mediaPreparation"] = true;
        }
      }
    }
  }
  return {};
}

}  // namespace

// Decides by stage where the choice comes from: a worker's from the assignment options, a review's
// from the review options. Planning has no option and ends up with no groups.
StageTools stage_tool_groups(const Json& run, std::string_view stage, const Json& member) {
  const Json* option = nullptr;
  if (stage == kWorker) {
    const uint64_t index = whole_or(run, "workerIndex", 0);
    // The list is checked before the run is indexed, because reading a missing key of a constant
    // JSON object is undefined. An index past the end leaves the worker without an option.
    if (const Json* options = member_or_null(run, "assignmentOptions").is_array() ? &run["assignmentOptions"] : nullptr;
        options && index < options->size())
      option = &(*options)[index];
  } else if (stage == kReview) {
    option = teams::member(run, "reviewOptions");
  }
  if (option && !option->is_object()) option = nullptr;
  StageTools out;
  // A tools list counts as a choice even when it is empty. The defaults in the other branch apply
  // only when there is no such list and the member may work.
  if (const Json* tools = option ? teams::member(*option, "tools") : nullptr; tools && tools->is_array()) {
    for (const Json& t : *tools)
      if (t.is_string()) out.groups.push_back(t);
  } else if (stage != kPlanning && text_is(member, "permission", "work")) {
    out.groups = Json::array({"files", "web", "attachments"});
  }
  // The review gets what it needs to look at the workers' results, on top of its own choice. For a
  // reading lead without a choice, changed files and one assignment with marketing give
  // ["files","marketing"].
  if (stage == kReview) {
    auto any_option_has = [&](std::string_view group) {
      const Json* options = teams::member(run, "assignmentOptions");
      if (!options || !options->is_array()) return false;
      return std::any_of(options->begin(), options->end(),
                         [&](const Json& o) { return list_has(member_or_null(o, "tools"), group); });
    };
    if (text_is(member, "permission", "work") || json_true(run, "filesChanged")) add_once(out.groups, "files");
    if (any_option_has("marketing")) add_once(out.groups, "marketing");
    if (json_true(run, "alone") || any_option_has("attachments")) add_once(out.groups, "attachments");
  }
  if (option)
    if (const Json* plugins = teams::member(*option, "plugins")) out.plugins = *plugins;
  return out;
}

// For a worker the groups alone decide, so a working member given an empty tools list still runs
// as text only. In the review, the permission to work is enough to avoid that.
bool uses_text_only_tools(std::string_view stage, const Json& member, bool has_groups) {
  if (stage == kPlanning) return true;
  if (stage == kWorker) return !has_groups;
  if (text_is(member, "permission", "work")) return false;
  return !has_groups;
}

// Takes away folder, programs, access and project sources, so it must run after they have been
// set. Accounts with another method are left unchanged.
void lock_text_only_stage(Json& task) {
  if (!is_agent_program(text(member_or_null(task, "accountSnapshot"), "method"))) return;
  for (const char* key : {"workingFolderCanonical", "allowedCommands", "access", "projectSources"}) task.erase(key);
  task["executionMode"] = "chat";
  task["quick"] = true;
}

// Joins the channels of the lead and the workers without repeats, in the order first seen:
// ["a","b"] and ["b","c"] give ["a","b","c"].
Json team_publish_channels(const Json& run) {
  Json out = Json::array();
  const Json& scope = member_or_null(run, "snapshot");
  auto walk = [&](const Json& m) {
    const Json* channels = teams::member(member_or_null(m, "agent"), "publishChannels");
    if (!channels || !channels->is_array()) return;
    for (const Json& c : *channels)
      if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
  };
  walk(member_or_null(scope, "lead"));
  if (const Json* workers = teams::member(scope, "workers"); workers && workers->is_array())
    for (const Json& w : *workers) walk(w);
  return out;
}

// Returns a changed copy of the frozen member and leaves the snapshot as it is. An agent deleted
// since the confirmation is an error, because there is no current record to compare with.
Result<Json> member_with_current_rights(store::WorkspaceStore& store, const Json& frozen) {
  const Json& frozen_agent = member_or_null(frozen, "agent");
  const std::string agent_id = text(frozen_agent, "id");
  VELMAR_TRY(current_read, store::read_entity(store, store::EntityKind::agents, agent_id));
  const std::string name = json_string(frozen_agent, "name") ? text(frozen_agent, "name") : agent_id;
  if (!*current_read) return fail(fmt::format("{} was removed after the team was confirmed", name));
  const Json& current = **current_read;
  Json m = frozen;
  Json& agent = m["agent"];
  const std::string now_permission = text(current, "permission");
  const bool may_work = now_permission == "ask" || now_permission == "work" || now_permission == "full";
  // The list of programs is emptied together with the permission, so a member who has become a
  // reader keeps none of them.
  if (text_is(m, "permission", "work") && !may_work) {
    m["permission"] = "read-only";
    m["allowedCommands"] = Json::array();
  }
  const std::string frozen_access = text(m, "access");
  const std::string now_access = access_of_permission(now_permission);
  // The lower rank wins: frozen "full" and current "ask" give "ask", while frozen "folder" and
  // current "full" stay at "folder".
  m["access"] = access_rank(now_access) < access_rank(frozen_access) ? now_access : frozen_access;
  // If the current list cannot be parsed, the member gets no programs rather than the frozen ones.
  if (auto programs = requests::parse_allowed_programs(member_or_null(current, "allowedCommands")); programs)
    m["allowedCommands"] = intersect(member_or_null(m, "allowedCommands"), Json(*programs));
  else
    m["allowedCommands"] = Json::array();
  m["alwaysAllow"] = intersect(Json(requests::agent_always_allow(frozen_agent)),
                               Json(requests::agent_always_allow(current)));
  // Changed only when the current setting is narrower. A frozen "all" with no current setting
  // falls from rank 2 to 1.
  if (history_rank(current) < history_rank(frozen_agent)) agent["historyAccess"] = member_or_null(current, "historyAccess");
  agent["velmarSkills"] = intersect(Json(tools::chosen_builtin_skills(frozen_agent)),
                                    Json(tools::chosen_builtin_skills(current)));
  agent["publishChannels"] = intersect(member_or_null(frozen_agent, "publishChannels"),
                                       member_or_null(current, "publishChannels"));
  agent["tools"] = member_or_null(current, "tools");
  // Checks only that the agent still has a test command; the text that runs is the frozen one.
  if (!json_string(current, "testCommand")) agent.erase("testCommand");
  return m;
}

// The run is changed in place as well as stored, so the caller goes on with the new task id and
// stage. The prompt is taken as given.
Result<Json> create_team_stage_task(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                                    Json& run, const Json& frozen_member, std::string_view stage,
                                    std::string_view prompt) {
  const Json& scope = member_or_null(run, "snapshot");
  const std::string* account_id = json_string(member_or_null(frozen_member, "account"), "id");
  if (!account_id) return fail("Invalid account");
  const std::string* agent_id = json_string(member_or_null(frozen_member, "agent"), "id");
  if (!agent_id) return fail("Invalid agent");
  // Comes before the chat is created, so a removed agent ends the call before anything has been
  // written.
  VELMAR_TRY(narrowed, member_with_current_rights(store, frozen_member));
  const Json member = std::move(*narrowed);
  const Json& agent = member_or_null(member, "agent");

  VELMAR_TRY(chat, store::create_native_chat(store, *account_id, *agent_id, text(scope, "projectId")));
  VELMAR_TRY_VOID(mark_team_internal(store, *chat, scope));

  // Read again because the switched-off tool categories come from the stored agent record, not
  // from the narrowed member.
  VELMAR_TRY(current, store::read_entity(store, store::EntityKind::agents, *agent_id));
  const std::string task_id = new_uuid();
  const Json account = member_or_null(member, "account");
  // Starts as a queued chat task without folder, programs or access. The steps below add these for
  // a working member.
  Json task = {{"id", task_id},
               {"conversationId", *chat},
               {"contextConversationId", *chat},
               {"accountId", *account_id},
               {"agentId", *agent_id},
               {"model", member_or_null(member, "model")},
               {"prompt", std::string(prompt)},
               {"includeContext", false},
               {"branch", nullptr},
               {"status", "queued"},
               {"createdAt", store::unix_now_secs()},
               {"logs", Json::array({kTextOnlyLog})},
               {"output", ""},
               {"usage", nullptr},
               {"accountSnapshot", account},
               {"dependsOn", Json::array()},
               {"executionMode", "chat"},
               {"routeRole", stage == kReview ? "review" : "planning"},
               {"routingReason", "Explicit frozen team assignment; only the approved backup accounts, no API billing"},
               {"projectContext", member_or_null(member, "projectContext")},
               {"contextSnapshot", Json::array()},
               {"nativeSkills", member_or_null(member, "nativeSkills")},
               {"environmentBindings", member_or_null(member, "environmentBindings")},
               {"workingFolder", member_or_null(member, "workingFolder")},
               {"teamRunId", member_or_null(run, "id")},
               {"teamStage", std::string(stage)},
               {"teamBackups", member_or_null(member, "backups")},
               {"projectId", member_or_null(scope, "projectId")},
               {"language", prompts::read_ui_language(store)},
               {"languageText", member_or_null(scope, "objective")},
               {"toolsOff", requests::agent_tool_categories(*current)}};
  const bool works = text_is(member, "permission", "work");
  if (works) {
    task["executionMode"] = "work";
    task["workingFolderCanonical"] = member_or_null(scope, "workFolder");
    task["allowedCommands"] = member_or_null(member, "allowedCommands");
    task["access"] = member_or_null(member, "access");
    task["logs"] = Json::array({kWorkLog});
  }
  // Set before the choice between locking and granting, so that a text-only stage has its project
  // sources removed again.
  VELMAR_TRY(folders, store::read_entity(store, store::EntityKind::settings, "agent-folders"));
  if (*folders && requests::keep_if_allowed_list(**folders))
    task["projectSources"] = {{"allowed", member_or_null(**folders, "allowed")},
                              {"base", member_or_null(**folders, "base")}};
  const StageTools tools = stage_tool_groups(run, stage, member);
  task["teamRound"] = member_or_null(run, "round");
  const auto effort = requests::valid_effort_of(agent);
  task["effort"] = effort ? Json(*effort) : Json(nullptr);
  if (uses_text_only_tools(stage, member, !tools.groups.empty())) {
    lock_text_only_stage(task);
  } else {
    VELMAR_TRY_VOID(grant_stage_tools(neighbours, store, run, member, stage, tools, task));
    // The log says what was granted, not a text-only run it is not.
    if (!works)
      task["logs"] = Json::array({fmt::format("Approved team stage with the tool groups {}; no file changes",
                                              tools.groups.dump())});
  }
  // Planning and review receive the files of the chat that started the run; a worker receives them
  // only with the attachments group.
  if (json_string(run, "originConversation") && !(stage == kWorker && !list_has(tools.groups, "attachments"))) {
    task["filesConversation"] = run["originConversation"];
    task["attachments"] = member_or_null(run, "attachments");
  }
  // Publishing belongs to the review alone, since its answer is the team's final one. Without
  // described channels the task gets neither field.
  if (stage == kReview) {
    const Json channels = team_publish_channels(run);
    VELMAR_TRY(described, publishing::describe_publish_channels_for_agent(store, Json{{"publishChannels", channels}}));
    if (!described->empty()) {
      task["teamChannels"] = channels;
      task["publishing"] = *described + std::string(kPublishNote);
    }
  }
  // Built from the task itself, so it has to follow the steps that set tools, attachments and
  // publishing; a field set later would be absent from the instructions.
  task["requestMessages"] = prompts::build_run_instructions(task, std::optional<Json>(agent));
  VELMAR_TRY(identity, accounts::read_verified_identity(store, account));
  task["subscriptionSnapshot"] = *identity;
  task["connectionBindings"] = member_or_null(member, "connectionBindings");
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::tasks, task));
  // Shares its id with the task, so one leads to the other, and carries the digest of the scope
  // under which the task was approved.
  Json approval = {{"id", task_id},
                   {"taskId", task_id},
                   {"status", "approved"},
                   {"teamRunId", member_or_null(run, "id")},
                   {"permission", works ? "work" : "text-only"},
                   {"at", store::unix_now_secs()},
                   {"scopeDigest", member_or_null(scope, "digest")}};
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::approvals, approval));
  if (!is_list(run, "taskIds")) return fail("Invalid team task list");
  // The list keeps the id of every stage's task, while activeTaskId and stage are overwritten and
  // describe the latest one.
  run["taskIds"].push_back(task_id);
  run["activeTaskId"] = task_id;
  run["stage"] = std::string(stage);
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, run));
  return task;
}

}  // namespace velmar::teams
