/*
 * Turns one chat request into a stored task that waits for the user's approval; no provider runs
 * here. prepare_request sends a shared Preparation through a fixed chain of steps, and the first
 * step that fails ends the chain. Routing comes first because later steps need the account and its
 * method, and the work mode must be settled before folders and skills, which branch on it. The
 * task exists both as a typed record and as JSON, and stored() copies the first into the second.
 * prepare_request_in_savepoint wraps the chain so that a failed step takes back the writes made
 * before it.
 */
#include "requests/prepare_request.h"

#include <array>

#include "files/working_folders/project_folders.h"
#include "accounts/account_identity.h"
#include "accounts/codex_setup.h"
#include "platform/system_open.h"
#include "prompts/language.h"
#include "prompts/run_instructions.h"
#include "publishing/agent_context.h"
#include "requests/json_fields.h"
#include "requests/routing.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "requests/unicode_text.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "tools/builtin_skills.h"

namespace velmar::requests {
namespace fs = std::filesystem;

namespace {

// Names are compared after lower-casing and after a trailing ".exe" is cut, so an entry here must
// be lower case and without that suffix, or it would not match. The array size has to grow with
// the list.
constexpr std::array<std::string_view, 23> kBlockedPrograms = {
    "sh",   "nc",   "gh",   "rm",   "cmd",  "zsh",   "wsl",    "ssh",      "scp",       "ftp",       "del",       "pwsh",
    "bash", "curl", "wget", "sftp", "ncat", "rsync", "telnet", "format",   "certutil",  "bitsadmin", "powershell"};

constexpr std::string_view kGeminiNote =
    "Gemini cannot hand its approval questions to Velmar; this run uses the narrower project-folder work mode.";
constexpr std::string_view kBrowserExtra =
    " The agent can use its browser in the panel next to the chat; sites you signed in to there stay signed in.";

// Gate for apply_work_mode: an "api" or "ollama" account whose agent has the permission "ask",
// "work" or "full" fails there instead of falling back to a chat.
bool is_work_method(std::string_view method) {
  return method == "acp" || method == "codex" || method == "gemini-cli" || method == "claude-code";
}

// Puts each block on its own line after what is already there. Empty text adds nothing, not even
// the line break, so callers can pass a result on without checking it.
void append_block(TaskRecord& task, std::string_view text) {
  if (text.empty()) return;
  std::string context = task.project_context.value_or("");
  context += "\n";
  context += text;
  task.project_context = std::move(context);
}

// "\nProject instructions: ..." of the conversation's project, then the
// memory, business and open-task blocks.
Result<std::string> read_project_context(const RequestNeighbours& neighbours, store::WorkspaceStore& store,
                                         std::string_view project_id, std::string_view conversation_id,
                                         std::string_view request_text, std::string_view agent_id) {
  // An empty project id skips only the project's instructions; the three blocks below are still
  // requested for a chat outside projects.
  std::string context;
  if (!project_id.empty()) {
    VELMAR_TRY(project, store::read_entity(store, "projects", project_id));
    if (*project) {
      if (auto instructions = text_field(**project, "instructions")) context += "\nProject instructions: " + *instructions;
    }
  }
  // The braced list makes all three calls before the loop looks at the first result, so an error
  // in one does not stop the others from running; the first error in list order is returned. The
  // blocks are joined as they come, with no line break added here.
  for (auto block : {neighbours.build_memory_context(store, project_id, request_text, conversation_id),
                     neighbours.build_business_context(store, request_text),
                     neighbours.open_todos_for_agent(store, agent_id)}) {
    if (!block) return std::unexpected(block.error());
    context += *block;
  }
  return context;
}

// [{role, text}] of the conversation's active branch (from `branch` when given).
Json active_branch_messages_json(const Json& conversation, const std::optional<std::string>& branch) {
  // The branch choice is written into a copy, so the caller's conversation keeps its own current
  // node.
  Json view = conversation;
  if (branch && view.is_object()) {
    // Indexing creates a missing header as null, and a header of another type could not take the
    // member below, so both are replaced by an empty object first.
    if (!view["header"].is_object()) view["header"] = Json::object();
    view["header"]["currentNode"] = *branch;
  }
  Json out = Json::array();
  for (const prompts::BranchMessage& message : prompts::active_branch_messages(view)) {
    out.push_back({{"role", message.role}, {"text", message.text}});
  }
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "high" is returned, while "High" or an unknown word gives
// none, and the task then carries no effort setting.
std::optional<std::string> valid_effort_of(const Json& agent) {
  auto effort = text_field(agent, "effort");
  if (!effort) return std::nullopt;
  for (std::string_view valid : {"low", "medium", "high", "xhigh", "max", "ultra"}) {
    if (*effort == valid) return effort;
  }
  return std::nullopt;
}

std::optional<long long> record_at_secs(const Json& record) {
  const Json* at = field(record, "at");
  if (at == nullptr) return std::nullopt;
  // The JSON library also counts unsigned numbers as integers, so they are handled first; the next
  // line is left with signed values and drops negative ones. A fraction such as 1.5 or a text
  // gives none.
  if (at->is_number_unsigned()) return static_cast<long long>(at->get<uint64_t>());
  if (at->is_number_integer() && at->get<int64_t>() >= 0) return at->get<int64_t>();
  return std::nullopt;
}

bool json_array_has_text(std::string_view text, const Json& array) {
  for (const std::string& item : string_items(array)) {
    if (item == text) return true;
  }
  return false;
}

// add_work_tools passes the list of switched-off tools, so true there means that the agent may not
// use the browser.
bool tools_include_browser(const Json& list) { return json_array_has_text("browser", list); }

// The limit is exclusive: an age of 7199 seconds counts, 7200 does not. A time in the future gives
// a negative age and counts as recent.
bool within_two_hours(long long at) { return now_secs() - at < 7200; }

// Starts with a space because it is added after a finished sentence: ["web", "shell"] becomes "
// Switched off: web, shell.". An empty list would leave a bare label, so approval_action_text
// checks for that before calling.
std::string format_joined_list(const Json& list) {
  std::string out = " Switched off: ";
  bool first = true;
  for (const std::string& item : string_items(list)) {
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  return out + ".";
}

// Returns the access and whether the Gemini note must be shown. "ask" stays "ask" except for
// gemini-cli, which is narrowed to "folder" with the note; "work" becomes "folder" without it.
// "full" is decided first, so it holds for every method.
std::pair<std::string, bool> access_for_permission(std::string_view method, std::string_view permission) {
  if (permission == "full") return {"full", false};
  if (permission == "ask") return method == "gemini-cli" ? std::pair<std::string, bool>{"folder", true}
                                                          : std::pair<std::string, bool>{"ask", false};
  return {"folder", false};
}

// gemini-cli is left out even with "full" access, so add_work_tools does not give it the agent
// browser.
bool supports_ask_or_full_access(std::string_view method, std::string_view access) {
  return (method == "acp" || method == "codex" || method == "claude-code") && (access == "ask" || access == "full");
}

Result<std::vector<std::string>> parse_allowed_programs(const Json& value) {
  std::vector<std::string> names;
  if (!value.is_array()) return names;
  // The limit counts the raw entries, before any check, so duplicates use up places too; they are
  // also kept in the result.
  if (value.size() > kMaxAllowedPrograms) return fail("Allow at most 10 programs");
  for (const Json& item : value) {
    // An entry that is not a string becomes an empty name and fails the check below. One bad entry
    // rejects the whole list rather than being skipped.
    std::string name = item.is_string() ? ascii_lower(trim_unicode(item.get<std::string>())) : std::string();
    // Cut before the blocked list is searched, or the suffix would be a way past it:
    // "PowerShell.exe" is lower-cased, shortened to "powershell" and refused. A bare ".exe" ends
    // up empty and fails the next check.
    if (name.size() > 3 && name.ends_with(".exe")) name.resize(name.size() - 4);
    bool plain = !name.empty() && name.size() <= 40;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) plain = false;
    }
    if (!plain) return fail("Program names may contain letters, digits, dot, dash and underscore only");
    for (std::string_view blocked : kBlockedPrograms) {
      if (name == blocked) return fail(name + " cannot be allowed: shells and network tools stay blocked");
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::vector<std::string> agent_always_allow(const Json& agent) { return string_items(json_member_or_null(agent, "alwaysAllow")); }

// Lists the categories that are switched off, in the fixed order of the loop. Only a real boolean
// false counts: a missing member or the text "false" leaves the tool on, and so does having no
// agent.
Json agent_tool_categories(const std::optional<Json>& agent) {
  Json off = Json::array();
  if (!agent) return off;
  const Json tools = json_member_or_null(*agent, "tools");
  for (std::string_view category : {"web", "shell", "edit", "browser", "delegate"}) {
    const Json* value = field(tools, category);
    if (value != nullptr && value->is_boolean() && !value->get<bool>()) off.push_back(std::string(category));
  }
  return off;
}

namespace {

// Reads the instruction file that the user keeps for the CLI in the home folder. An isolated
// profile, another method, an unknown home folder or an empty file leaves the field unset.
void load_user_instructions(TaskRecord& task) {
  const Json& account = or_null(task.account_snapshot);
  if (text_equals(account, "profile", "isolated")) return;
  std::string method = text_or_empty(account, "method");
  fs::path relative;
  if (method == "codex") {
    relative = fs::path(".codex") / "AGENTS.md";
  } else if (method == "claude-code") {
    relative = fs::path(".claude") / "CLAUDE.md";
  } else {
    return;
  }
  auto home = platform::home_dir();
  if (!home) return;
  std::string text = accounts::read_capped_text_file(*home / relative);
  if (!text.empty()) task.user_instructions = std::move(text);
}

// Builds the sentence the user reads before approving, so it has to follow the record: a change to
// access, isolation or setup in apply_work_mode needs a matching change here.
std::string approval_action_text(const TaskRecord& task) {
  std::string folder = task.working_folder_canonical.value_or("the project folder");
  if (task.isolated) folder = "a copy of " + folder + " (you apply the changes after review)";
  std::string setup = task.personal_setup ? "with your own CLI plugins, skills, connectors and settings"
                                          : "with a clean CLI setup (no personal plugins, hooks or connectors)";
  std::string extra;
  if (const Json& off = or_null(task.tools_off); off.is_array() && !off.empty()) extra = format_joined_list(off);
  if (task.agent_browser == true) extra += kBrowserExtra;
  std::string method = text_or_empty(or_null(task.account_snapshot), "method");
  if (task.access == "full") {
    return "Run with full access starting in " + folder + ", " + setup +
           ", without per-action confirmations (project restore point first)." + extra;
  }
  if (task.access == "ask") {
    if (method == "codex") {
      return "Work in " + folder + ", " + setup +
             "; when a command needs more (the internet, files elsewhere), Codex's automatic review decides (restore "
             "point first)." + extra;
    }
    return "Work in " + folder + ", " + setup +
           "; every action that needs permission waits for your approval in Velmar (restore point first)." + extra;
  }
  // Reached in work mode with "folder" access, since "full" and "ask" have returned above. The
  // setup and switched-off tools are left out, but a copied folder is still named through the
  // folder text.
  if (task.execution_mode == execution_mode::kWork) {
    return "Let the agent create and edit files in " + folder + " (a restore point is taken first)";
  }
  return "Send bounded conversation context and execute a read-only provider task";
}

}  // namespace

// Form for callers that hold the stored JSON: it reads the record out, fills in the instructions
// and writes the fields back into the same object.
void load_user_instructions(const RequestNeighbours& /*neighbours*/, Json& task) {
  TaskRecord record = TaskRecord::from_json(task);
  load_user_instructions(record);
  record.write_to(task);
}

std::string approval_action_text(const Json& task) { return approval_action_text(TaskRecord::from_json(task)); }

namespace {

// What the steps of one preparation share: the inputs, the routed account
// and the record as it grows.
struct Preparation {
  // The first four inputs are references, so a Preparation must not outlive the call that supplied
  // them; prepare_request keeps it on its own stack.
  const RequestNeighbours& neighbours;
  const fs::path& root;
  store::WorkspaceStore& store;
  const RequestArgs& args;
  std::string role;
  AccountRoute route;
  std::string method;
  std::string account_id;
  Json conversation;
  std::string project_id;
  std::string conversation_id;  // the imported chat's native copy, or the chat itself
  std::optional<Json> agent;
  TaskRecord record;            // the named fields as they are set
  Json task = Json::object();   // the stored record: the growing members, and the fields once written back

  const Json& account() const { return route.account; }
  bool in_mode(std::string_view mode) const { return record.execution_mode == mode; }
  // The record with the named fields written back, for the readers of the
  // stored form.
  Json& stored() {
    // The returned reference shows the fields as they are now. A field set on the record
    // afterwards reaches the JSON only with the next call, so call this again before reading or
    // storing the task.
    record.write_to(task);
    return task;
  }
};

Result<std::string> check_message_and_role(const RequestArgs& args) {
  if (is_blank(args.prompt) || char_count(args.prompt) > kMaxPromptChars) return fail(std::string(kMessageLength));
  std::string role = args.route_role.value_or("planning");
  if (role != "planning" && role != "review" && role != "implementation" && role != "fallback") {
    return fail("Unknown routing role");
  }
  return role;
}

// The routed account must be connected and able to take this request.
Result<void> route_to_account(Preparation& p) {
  VELMAR_TRY(route, route_request_account(p.store, p.role, p.args.account_id, p.args.model));
  p.route = std::move(*route);
  const Json& account = p.account();
  p.method = text_or_empty(account, "method");
  if (p.args.attachment_count > kMaxAttachedFiles) return fail("Attach at most 20 files in one message");
  if (p.args.attachment_count > 0 && p.method != "acp" && p.method != "claude-code" && p.method != "codex") {
    return fail("Attachments need a Codex or Claude Code account");
  }
  auto account_id = text_field(account, "id");
  if (!account_id) return fail("Invalid routed account");
  p.account_id = *account_id;
  // A missing status fails as well; only the exact text "connected" passes.
  if (!text_equals(account, "status", "connected")) return fail("Check and connect this account before sending");
  if (p.method == "api" && p.route.model.empty()) return fail("Choose a model for this connection");
  if (p.method == "ollama") {
    bool offered = false;
    // The chosen model must be in the list stored with the account. With an empty or missing list
    // nothing matches and the request is refused.
    for (const std::string& model : string_items(json_member_or_null(account, "models"))) offered = offered || model == p.route.model;
    if (!offered) return fail("Select a model discovered from this Ollama account");
  }
  return {};
}

// An imported branch goes out only with the user's consent, and the run
// writes to a new native chat rather than to the import.
Result<void> open_conversation(Preparation& p) {
  const RequestArgs& args = p.args;
  // Turns are loaded only when they will be sent; otherwise the header is enough, because the code
  // below needs just the chat's type and its project.
  Result<Json> conversation = args.include_context
                                  ? store::load_recent_conversation_turns(
                                        p.store, args.conversation_id,
                                        args.branch ? std::optional<Json>(Json(*args.branch)) : std::nullopt)
                                  : store::read_conversation_header(p.store, args.conversation_id);
  if (!conversation) return std::unexpected(conversation.error());
  p.conversation = std::move(*conversation);
  const Json header = json_member_or_null(p.conversation, "header");
  // An empty project id stands for a chat outside projects in all later steps.
  p.project_id = text_or_empty(json_member_or_null(p.conversation, "organization"), "projectId");
  bool imported = text_equals(header, "type", "imported");
  if (imported && !args.include_context) {
    return fail("Confirm that the selected imported branch may be sent as context to this provider");
  }
  p.conversation_id = args.conversation_id;
  if (imported) {
    // This writes to the store while later steps can still fail, so the savepoint around the
    // preparation is needed to remove the new chat again. The record keeps both ids: the new chat
    // for the run and the imported one as the source of its context.
    VELMAR_TRY(created, store::create_native_chat(p.store, p.account_id, args.agent_id, p.project_id));
    p.conversation_id = *created;
  }
  return {};
}

// Gives an empty array when the request names no dependencies, so the record holds a list in
// either case. Each id must belong to a stored task, and one unknown id fails the request.
Result<Json> checked_dependencies(store::WorkspaceStore& store, const RequestArgs& args) {
  Json depends_on = Json::array();
  if (!args.depends_on) return depends_on;
  if (args.depends_on->size() > kMaxDependencies) return fail("Too many task dependencies");
  for (const std::string& dependency : *args.depends_on) {
    VELMAR_TRY(record, store::read_entity(store, "tasks", dependency));
    if (!*record) return fail("Unknown dependency");
    depends_on.push_back(dependency);
  }
  return depends_on;
}

// The record as it waits for approval, with the context frozen now.
Result<void> start_task_record(Preparation& p, Json depends_on) {
  const RequestArgs& args = p.args;
  const Json& account = p.account();
  TaskRecord& task = p.record;
  // Needed early: the sandbox path is built from this id, and the task event and the approval
  // refer to it.
  task.id = new_uuid();
  task.conversation_id = p.conversation_id;
  task.context_conversation_id = args.conversation_id;
  task.account_id = p.account_id;
  task.agent_id = args.agent_id;
  task.model = p.route.model;
  task.prompt = args.prompt;
  if (!p.project_id.empty()) task.project_id = p.project_id;
  task.write_field(p.task, &TaskRecord::project_id);  // null for a chat outside projects
  task.include_context = args.include_context;
  task.branch = args.branch ? Json(*args.branch) : Json(nullptr);
  task.status = task_status::kWaitingApproval;
  task.created_at = now_secs();
  p.task[std::string(task_member::kLogs)] = Json::array({"Waiting for user approval. No provider has run."});
  task.output = "";
  task.usage = Json(nullptr);
  task.account_snapshot = account;
  task.depends_on = std::move(depends_on);
  // A starting value: apply_work_mode may replace it with work mode once the agent's permission is
  // known.
  task.execution_mode = (p.method == "codex" && text_equals(account, "execution", "project-read"))
                            ? execution_mode::kProjectRead
                            : execution_mode::kChat;
  task.routing_reason = p.route.reason;
  task.route_role = p.role;
  auto project_context =
      read_project_context(p.neighbours, p.store, p.project_id, p.conversation_id, args.prompt, args.agent_id);
  if (!project_context) return std::unexpected(project_context.error());
  task.project_context = std::move(*project_context);
  // The messages are copied into the task now, so turns added to the chat while the approval waits
  // do not change what was recorded. Without consent to send context the list is empty.
  task.context_snapshot = args.include_context ? active_branch_messages_json(p.conversation, args.branch)
                                               : Json::array();
  return {};
}

Result<void> add_agent_and_history(Preparation& p) {
  if (!p.args.agent_id.empty()) {
    VELMAR_TRY(record, store::read_entity(p.store, "agents", p.args.agent_id));
    // If no agent is stored under this id, the field stays empty and the later steps go on as for
    // a request without an agent.
    p.agent = std::move(*record);
  }
  if (p.agent) {
    if (auto effort = valid_effort_of(*p.agent)) p.record.effort = *effort;
  }
  if (p.args.include_history) {
    VELMAR_TRY(history, p.neighbours.imported_history_passages(p.store, p.project_id, p.args.prompt, p.args.conversation_id));
    append_block(p.record, history->first);
    p.record.history_passages = history->second;
  }
  return {};
}

// Tools and the agent browser of a run that may ask or has full access.
Result<void> add_work_tools(Preparation& p, std::string_view access) {
  TaskRecord& task = p.record;
  Json off = agent_tool_categories(p.agent);
  // All three conditions must hold. For example, codex with "ask" access and Chrome found gets the
  // browser unless the agent switched it off. The switched-off list has to be read here, before
  // the next statement moves it into the record.
  bool browser = !tools_include_browser(off) && supports_ask_or_full_access(p.method, access) &&
                 p.neighbours.find_chrome_executable().has_value();
  task.tools_off = std::move(off);
  task.agent_browser = browser;
  task.downloads_dir = p.neighbours.browser_downloads_folder(p.store).string();
  task.write_field(p.task, &TaskRecord::downloads_dir);
  if (p.method == "codex" && browser) {
    // Codex gets the browser only when a run needs it; a chat that used it
    // lately likely needs it again.
    VELMAR_TRY(used, store::read_entity(p.store, "settings", "browser-used:" + p.conversation_id));
    if (*used) {
      if (auto at = record_at_secs(**used); at && within_two_hours(*at)) task.needs_browser = true;
    }
  }
  return {};
}

// An agent allowed to work gets the work mode, its access and what comes with it.
Result<void> apply_work_mode(Preparation& p) {
  const std::optional<Json>& agent = p.agent;
  // Without an agent the permission counts as "read-only", so the check below returns and the mode
  // set in start_task_record stands. Past that check an agent is therefore present.
  std::string permission = agent ? text_field(*agent, "permission").value_or("read-only") : "read-only";
  if (permission != "ask" && permission != "work" && permission != "full") return {};
  if (!is_work_method(p.method)) return fail("Work modes need a Claude Code, Codex, Gemini CLI or ACP agent account");
  TaskRecord& task = p.record;
  task.execution_mode = execution_mode::kWork;
  auto [access, note] = access_for_permission(p.method, permission);
  task.access = access;
  if (note) task.access_note = std::string(kGeminiNote);
  VELMAR_TRY(programs, parse_allowed_programs(agent ? json_member_or_null(*agent, "allowedCommands") : Json::array()));
  task.allowed_commands = Json(*programs);
  task.isolated = agent && is_true(*agent, "isolated");
  task.write_field(p.task, &TaskRecord::isolated);
  if (agent) {
    if (auto test = text_field(*agent, "testCommand"); test && !is_blank(*test)) task.test_command = *test;
  }
  // The task id in the path gives each isolated run a folder of its own.
  if (task.isolated) task.sandbox = (p.root / "sandboxes" / task.id).string();
  // "folder" access runs without the personal setup whatever the agent says. With "ask" or "full"
  // it is on unless the agent sets personalSetup to false.
  bool personal = access == "folder" ? false : (agent ? bool_field(*agent, "personalSetup").value_or(true) : true);
  task.personal_setup = personal;
  task.write_field(p.task, &TaskRecord::personal_setup);
  // Standing approvals are recorded only for "ask", the access in which actions wait for an
  // approval.
  if (access == "ask" && agent) task.always_allow = Json(agent_always_allow(*agent));
  if (personal) {
    if (agent) {
      if (const Json* plugins = field(*agent, "plugins"); plugins != nullptr && plugins->is_array()) {
        task.plugins = *plugins;
      }
    }
    load_user_instructions(task);
  }
  if (access != "folder") return add_work_tools(p, access);
  return {};
}

// Whose chat history the run may search ("*": every chat; none: no search).
std::optional<std::string> history_scope(const std::optional<Json>& agent, const std::string& project_id) {
  // An agent's "off" or "all" decides first. Otherwise the search stays within the chat's project,
  // so a chat without a project gets no search, while "all" gives it "*".
  std::string history_access = agent ? text_or_empty(*agent, "historyAccess") : "";
  if (agent && history_access == "off") return std::nullopt;
  if (agent && history_access == "all") return "*";
  return project_id.empty() ? std::nullopt : std::optional<std::string>(project_id);
}

Result<void> add_working_folders(Preparation& p) {
  TaskRecord& task = p.record;
  if (p.in_mode("work")) {
    VELMAR_TRY(folder, files::resolve_project_work_folder(p.store, p.project_id, p.root));
    task.working_folder_canonical = folder->string();
  }
  VELMAR_TRY(source, files::project_folder_source(p.store, p.project_id));
  task.working_folder = *source;
  // Outside work mode the folder is only mentioned to the agent as text, and the wording makes
  // clear that this grants no file access.
  if (auto path = text_field(*source, "path"); path && !p.in_mode("work")) {
    append_block(task, "Configured working-files folder: " + *path +
                           ". This assignment does not enable filesystem tools or editing; existing tool permissions "
                           "still apply.");
  }
  // A project-read run does use the folder, so the configured source must pass its check; a
  // failure there ends the preparation.
  if (p.in_mode("project-read")) {
    VELMAR_TRY(folder, files::check_approved_work_folder(*source, p.root));
    task.working_folder_canonical = folder->string();
  }
  return {};
}

// Instructions, connections and skills the user reviewed for this agent.
Result<void> add_reviewed_context(Preparation& p) {
  TaskRecord& task = p.record;
  const Json& account = p.account();
  // The text goes into the project context that the run will see, while the bindings are kept in a
  // field of their own. The connections below follow the same pattern.
  VELMAR_TRY(reviewed, p.neighbours.reviewed_instructions_for_run(p.store, account, p.args.agent_id, p.project_id));
  append_block(task, reviewed->text);
  task.environment_bindings = reviewed->bindings;
  VELMAR_TRY(connections, p.neighbours.collect_connection_context(p.store, account, p.args.agent_id, p.project_id));
  append_block(task, connections->text);
  task.connection_bindings = connections->bindings;
  VELMAR_TRY(skills, p.neighbours.collect_native_skill_bindings(p.store, account, p.args.agent_id, p.project_id));
  task.native_skills = *skills;
  // Most of the rest is about skills alone, so a request without them ends here and the two mode
  // limits below do not apply to it.
  if (!skills->is_array() || skills->empty()) return {};
  if (p.in_mode("work")) {
    return fail(
        "Reviewed skill packages are not available in work mode yet. Put the instructions in the agent's "
        "personality, or use a read-only agent.");
  }
  if (p.in_mode("project-read")) {
    return fail("Native skills currently use a separate bounded skill workspace. Choose chat execution for this account.");
  }
  append_block(task, p.neighbours.native_skills_prompt_section(*skills, p.method));
  return {};
}

// The agent's media, marketing kit, skills and channels.
Result<void> add_agent_resources(Preparation& p) {
  if (!p.agent) return {};
  const Json& agent = *p.agent;
  // The media scope reads and writes the stored form.
  VELMAR_TRY_VOID(p.neighbours.build_managed_media_scope(p.store, p.project_id, agent, p.stored()));
  // The media scope may have changed the JSON, so the record is read back from it. Without this,
  // the next stored() would write the older field values over those changes.
  p.record = TaskRecord::from_json(p.task);
  TaskRecord& task = p.record;
  if (p.neighbours.request_uses_marketing_kit(p.store, agent)) {
    task.promotion_kit = p.neighbours.builtin_marketing_skill_pack();
  }
  if (auto chosen = tools::chosen_builtin_skills(agent); !chosen.empty()) task.velmar_skills = Json(chosen);
  VELMAR_TRY(publishing, publishing::describe_publish_channels_for_agent(p.store, agent));
  if (!publishing->empty()) task.publishing = std::move(*publishing);
  return {};
}

// The folders agents may read, and the summary of the chat's earlier turns.
Result<void> add_sources_and_summary(Preparation& p) {
  VELMAR_TRY(folders, store::read_entity(p.store, "settings", "agent-folders"));
  if (*folders && keep_if_allowed_list(**folders)) {
    // Copies just these two members, so other members of the setting do not travel with the task.
    p.record.project_sources =
        Json{{"allowed", json_member_or_null(**folders, "allowed")}, {"base", json_member_or_null(**folders, "base")}};
  }
  const RequestArgs& args = p.args;
  // The summary belongs to the whole chat, so it is added only when the run continues that same
  // chat with its context and no chosen branch. An imported chat has a new id by now and is
  // skipped. The last test allows for a callback that was not supplied.
  if (args.include_context && !args.branch && p.conversation_id == args.conversation_id &&
      p.neighbours.conversation_summary_note) {
    VELMAR_TRY(summary, p.neighbours.conversation_summary_note(p.store, p.conversation_id));
    if (*summary) p.record.earlier_summary = **summary;
  }
  return {};
}

// The language, the request as it will be sent, and the verified plan identity.
Result<void> freeze_request(Preparation& p) {
  VELMAR_TRY(language, store::read_entity(p.store, "settings", "ui-language"));
  const bool language_set = *language && text_field(**language, "language");
  p.record.language = language_set ? json_member_or_null(**language, "language") : Json(nullptr);
  Json& task = p.stored();  // the instructions read the stored form
  // Built this late so that the context, tools, folders, summary and language from the earlier
  // steps are already in the task.
  task[std::string(task_member::kRequestMessages)] = prompts::build_run_instructions(task, p.agent);
  VELMAR_TRY(identity, accounts::read_verified_identity(p.store, p.account()));
  // Set after the JSON was last refreshed; it reaches the stored task through the stored() call in
  // write_request_records.
  p.record.subscription_snapshot = std::move(*identity);
  return {};
}

// The task, its first event and its approval; with attachments still to
// come, the approval waits for them.
Result<void> write_request_records(Preparation& p) {
  TaskRecord& record = p.record;
  const std::string& task_id = record.id;
  bool with_files = p.args.attachment_count > 0;
  // With files to come, both the status and the first log line from start_task_record are
  // replaced, and the approval below starts as preparing instead of pending.
  if (with_files) {
    record.status = task_status::kPreparingAttachments;
    p.task[std::string(task_member::kLogs)] =
        Json::array({"Preparing attachments. No provider has run and approval is not available yet."});
  }
  VELMAR_TRY_VOID(store::write_entity(p.store, "tasks", p.stored()));
  VELMAR_TRY_VOID(store::write_entity(p.store, "task_events", make_task_event(task_id, Json(record.status))));
  // The approval uses the task's id as its own, so either one can be found from the other. Its
  // text is made from the finished record.
  Json approval = {{"id", task_id},
                   {"taskId", task_id},
                   {"status", std::string(with_files ? approval_status::kPreparing : approval_status::kPending)},
                   {"action", approval_action_text(record)},
                   {"accountId", p.account_id},
                   {"createdAt", now_secs()}};
  return store::write_entity(p.store, "approvals", approval);
}

}  // namespace

Result<Json> prepare_request(const RequestNeighbours& neighbours, const fs::path& root, store::WorkspaceStore& store,
                             const RequestArgs& args) {
  VELMAR_TRY(role, check_message_and_role(args));
  // The empty braces are the route, which route_to_account fills; the members after it start out
  // empty. The role is moved in, so read it from p from here on.
  Preparation p{neighbours, root, store, args, std::move(*role), {}};
  VELMAR_TRY_VOID(route_to_account(p));
  VELMAR_TRY_VOID(open_conversation(p));
  VELMAR_TRY(depends_on, checked_dependencies(store, args));
  VELMAR_TRY_VOID(start_task_record(p, std::move(*depends_on)));
  VELMAR_TRY_VOID(add_agent_and_history(p));
  VELMAR_TRY_VOID(apply_work_mode(p));
  // Must follow add_agent_and_history, which loads the agent whose setting decides the scope.
  p.record.history_scope = history_scope(p.agent, p.project_id);
  p.record.write_field(p.task, &TaskRecord::history_scope);  // null: no history search
  VELMAR_TRY_VOID(add_working_folders(p));
  VELMAR_TRY_VOID(add_reviewed_context(p));
  VELMAR_TRY_VOID(add_agent_resources(p));
  VELMAR_TRY_VOID(add_sources_and_summary(p));
  VELMAR_TRY_VOID(freeze_request(p));
  VELMAR_TRY_VOID(write_request_records(p));
  return std::move(p.stored());
}

Result<Json> prepare_request_in_savepoint(const RequestNeighbours& neighbours, const fs::path& root,
                                          store::WorkspaceStore& store, const RequestArgs& args) {
  // Nothing has been written at this point, so a failure needs no rollback.
  if (!store::begin_savepoint(store, "prepare_run")) return fail("Cannot prepare request");
  auto prepared = prepare_request(neighbours, root, store, args);
  if (prepared) {
    if (!store::release_savepoint(store, "prepare_run")) {
      // Leave nothing half-written behind a failed release.
      (void)store::rollback_savepoint(store, "prepare_run");
      return fail("Cannot finish request preparation");
    }
    return prepared;
  }
  // If the rollback itself fails, its message replaces the error that stopped the preparation,
  // because the store may then still hold part of the request. Otherwise the first error is
  // returned below.
  if (!store::rollback_savepoint(store, "prepare_run")) return fail("Cannot roll back failed request");
  return prepared;
}

}  // namespace velmar::requests
