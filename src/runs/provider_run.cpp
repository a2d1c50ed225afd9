/*
 * Runs one prepared task against its account and returns the answer with its usage. run_provider
 * first checks that what was approved still holds (kit, account, folders, messages, connections),
 * adds the user's message to the chat when needed, then picks a route by the account's method. The
 * command-line route, run_cli, chooses a folder, prepares tools and session, builds and confines
 * the command, and runs it. The task JSON is the shared state: steps read it into a TaskRecord and
 * write it back, so a record read before another step wrote is stale. Cleanup hangs on local
 * objects, which also covers early returns.
 */
#include "runs/provider_run.h"

#include "base/text.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "files/working_folders/project_folders.h"
#include "health/workspace_services.h"
#include "mail/connections.h"
#include "platform/system_open.h"
#include "accounts/session_files.h"
#include "accounts/session_scrub.h"
#include "accounts/agent_command.h"
#include "accounts/cli_sessions.h"
#include "accounts/session_files.h"
#include "accounts/text_utils.h"
#include "runs/acp_runs.h"
#include "runs/cli_command.h"
#include "runs/cli_process.h"
#include "runs/codex_images.h"
#include "runs/codex_plugins.h"
#include "runs/personal_claude_plugin.h"
#include "runs/http_runs.h"
#include "runs/agent_browser.h"
#include "runs/run_notices.h"
#include "runs/run_tools.h"
#include "runs/session_resume.h"
#include "runs/stream_events.h"
#include "prompts/text_util.h"
#include "requests/json_fields.h"
#include "requests/run_intake.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "requests/user_setup.h"
#include "requests/text_helpers.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/reviewed_skills.h"
#include "tools/tool_approval.h"
#include "runs/run_confinement.h"
#include "localtools/local_tools.h"
#include "workfolders/checkpoint.h"
#include "workfolders/folder_guard.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

using requests::or_null;
using requests::TaskRecord;

using mail::verify_connection_snapshot;

// ---- Neighbours this engine needs that are not built yet -----------------
using localtools::tool_dirs_for_commands;

// Compares the kit frozen in the request with the one the engine offers now. A kit lacking an id,
// version or digest is never current, and without a provider function the current pack is an empty
// object, so no kit matches.
bool is_current_marketing_skill_pack(const RunContext& context, const Json& kit) {
  Json current = context.services->neighbours.builtin_marketing_skill_pack
                     ? context.services->neighbours.builtin_marketing_skill_pack()
                     : Json::object();
  for (const char* key : {"id", "version", "digest"}) {
    if (json_member_or_null(kit, key) != json_member_or_null(current, key) || json_member_or_null(kit, key).is_null()) return false;
  }
  return true;
}

// Tells whether the account still has the settings the request was approved with. Members outside
// this list can change without stopping the run, so a new setting that affects what is run or
// where it connects belongs here.
bool snapshot_matches(const Json& account, const Json& snapshot) {
  // An ACP account's program, arguments and borrowed sign-in count too.
  for (const char* key : {"method", "profile", "executable", "endpoint", "provider", "execution", "acpAgent", "command",
                          "args", "homeAccount"}) {
    if (json_member_or_null(account, key) != json_member_or_null(snapshot, key)) return false;
  }
  return true;
}



// The user's own setup for a personal-setup run (the plugins the task
// selected, or all of it when it selected none that exist).
void prepare_personal_setup(const RunContext& context, const Json& task, const Json& account, CliRunPlan& plan) {
  const std::string method = text::member_text(account, "method");
  const auto home = platform::home_dir();
  const Json plugins = or_null(TaskRecord::from_json(task).plugins);
  const std::vector<std::string> selected = requests::string_items(plugins);
  if (method == "codex") {
    // The default profile gets no extra arguments; another profile gets them built from the
    // account and the task.
    if (text::member_text(account, "profile") != "default") {
      plan.codex_setup_args = codex_personal_setup_args(context.root(), account, task);
    }
    return;
  }
  if (method != "claude-code") return;
  // An unset filter and an empty one differ: plugins that are not an array leave it unset, while
  // an array with no strings gives an empty list.
  std::optional<std::vector<std::string>> filter;
  if (plugins.is_array()) filter = selected;
  requests::ClaudeUserSettings settings = requests::read_claude_user_settings(filter, home);
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw on it.
  const std::string text = settings.settings.dump(-1, ' ', false, Json::error_handler_t::replace);
  const fs::path folder = context.root() / "run-settings";
  // The name carries the digest of the content, so equal settings share one file and changed
  // settings get a new one. That is why an existing file can be used below without reading or
  // rewriting it.
  const fs::path file = folder / ("personal-settings-" + accounts::sha256_hex(text) + ".json");
  std::error_code ec;
  fs::create_directories(folder, ec);
  bool ready = fs::exists(file, ec);
  if (!ready && !ec) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    ready = static_cast<bool>(out);
  }
  // When the file could not be written, the JSON text itself is passed instead of a path.
  // run_confinement tells the two apart by the first character.
  plan.claude_settings = ready ? file.string() : text;
  plan.claude_plugin_dirs = std::move(settings.install_folders);
  // An isolated profile does not see the user's own skills, agents and commands.
  if (home && text::member_text(account, "profile") != "default") {
    if (auto own = write_personal_claude_plugin(*home, context.root())) plan.claude_plugin_dirs.push_back(*own);
  }
}

// Removes a folder of the run when it ends, whatever the way out.
struct RunFolderCleanup {
  // Filled while the run is being set up, so an early return removes what was listed by then. An
  // entry may be a plain file such as the MCP configuration, as remove_all takes those too.
  std::vector<fs::path> paths;
  ~RunFolderCleanup() {
    // Errors are collected and dropped: a destructor that throws would end the process.
    std::error_code ec;
    for (const fs::path& path : paths) fs::remove_all(path, ec);
  }
};

// What of the data folder an agent run sees: its own folders read-write, its
// settings and the decisions on its requests read-only.
RunConfinement run_confinement(const CliRunPlan& plan, const accounts::AgentCliCommand& base, const CliCommand& command) {
  RunConfinement out = tool_confinement(plan.root, plan.task, plan.run_folder, plan.tools);
  if (base.profile_folder) out.writable.push_back(*base.profile_folder);
  if (command.run_home) out.writable.push_back(*command.run_home);
  // The two folders are listed apart on purpose: the program must be able to place a request, but
  // must not be able to write the decision on it.
  if (auto approvals = tools::tool_approvals_dir(plan.root, TaskRecord::from_json(plan.task).id)) {
    out.writable.push_back(*approvals / "requests");
    out.read_only.push_back(*approvals / "decisions");
  }
  for (const fs::path& dir : plan.claude_plugin_dirs) out.read_only.push_back(dir);
  if (plan.mcp_config_file) out.read_only.push_back(*plan.mcp_config_file);
  // Only a value starting with a slash is a settings file to list; inline JSON text has no path to
  // show.
  if (!plan.claude_settings.empty() && plan.claude_settings.front() == '/') out.read_only.emplace_back(plan.claude_settings);
  return out;
}

// The reviewed skills, laid out for this run only; the folder goes with it.
Result<std::optional<tools::StagedSkillWorkspace>> stage_run_skills(const fs::path& root, const TaskRecord& task,
                                                                    bool memory_summary) {
  std::optional<tools::StagedSkillWorkspace> staged_skills;
  // A memory summary, or a task with no skills, gives an empty optional, which is success. Only a
  // failed staging is an error.
  if (const Json& skills = or_null(task.native_skills); !memory_summary && skills.is_array() && !skills.empty()) {
    VELMAR_TRY(staged, tools::stage_reviewed_skill_plugin(root / "skill-runs", skills));
    staged_skills.emplace(std::move(*staged));
  }
  return staged_skills;
}

// Where the program works: the linked folder of a work run, the approved
// folder of a read-only Codex project, the staged skills, or else a private
// folder of its own under readonly-runs, so nothing one agent leaves there
// reaches the next.
Result<fs::path> choose_run_folder(const TaskRecord& task, const fs::path& root, const fs::path& readonly_runs,
                                   bool work_mode, bool readonly_codex_project,
                                   const std::optional<tools::StagedSkillWorkspace>& staged_skills,
                                   RunFolderCleanup& cleanup) {
  std::error_code ec;
  fs::path chosen;
  // The order of the branches matters: a work run keeps its linked folder even when skills were
  // staged, and so does a read-only Codex project.
  if (work_mode) {
    if (!task.working_folder_canonical) return fail("Missing work folder");
    chosen = *task.working_folder_canonical;
  } else if (readonly_codex_project) {
    VELMAR_TRY(approved, files::check_approved_work_folder(or_null(task.working_folder), root));
    chosen = *approved;
  } else if (staged_skills) {
    chosen = staged_skills->folder();
  } else {
    const std::string& id = task.id;
    // The task id becomes a folder name here, so an id that is not plain is replaced by "run" and
    // can't lead the path elsewhere.
    chosen = readonly_runs / (is_plain_id(id) ? id : std::string("run"));
    fs::remove_all(chosen, ec);
    // mkdir fails if the folder still exists, so leftovers that remove_all could not delete stop
    // the run instead of being reused. Mode 0700 leaves access to the owner alone.
    if (::mkdir(chosen.c_str(), 0700) != 0) return fail("Cannot create task workspace");
    // Only this private folder is listed for removal. The work and project folders belong to the
    // user and must never be added to the cleanup.
    cleanup.paths.push_back(chosen);
  }
  // Later steps use the resolved path, with links followed, and a path that is not a directory
  // ends the run here.
  auto canonical = workfolders::canonical_path(chosen.string());
  if (!canonical || !fs::is_directory(*canonical, ec)) return fail("Linked project folder is unavailable");
  return *canonical;
}

// A work run starts from a restore point (made here unless the task brings
// one); an isolated run then works in its own copy made from that point.
Result<fs::path> prepare_work_run_folder(const RunContext& context, Json& stored, const fs::path& root,
                                         fs::path run_folder) {
  std::error_code ec;
  // Remembers whether the restore point is new, because that decides below whether the work copy
  // still has to be made.
  bool made_here = false;
  TaskRecord task = TaskRecord::from_json(stored);
  if (!task.checkpoint) {
    VELMAR_TRY(made, workfolders::create_restore_point(root, run_folder, "Before Velmar run " + task.id));
    task.checkpoint = *made;
    task.write_to(stored);
    made_here = true;
  }
  const std::string checkpoint = *task.checkpoint;
  // Measured on the linked folder, so it has to come before run_folder is switched to the copy.
  VELMAR_TRY(coverage, workfolders::restore_point_coverage_summary(root, run_folder, checkpoint));
  task.checkpoint_coverage = *coverage;
  task.write_to(stored);
  if (task.isolated) {
    if (!task.sandbox) return fail("Missing work copy");
    fs::path sandbox = *task.sandbox;
    // A task that brings its own restore point must also have its copy already: none is made for
    // it, and a missing one fails at the directory check below. This keeps the work already in
    // that copy.
    if (made_here) {
      VELMAR_TRY_VOID(workfolders::create_work_copy(root, run_folder, checkpoint, sandbox));
    }
    auto copy = workfolders::canonical_path(sandbox.string());
    if (!copy || !fs::is_directory(*copy, ec)) return fail("Cannot open the work copy");
    run_folder = *copy;
  }
  // The record is written before the program starts, so the restore point is on it when files
  // begin to change.
  VELMAR_TRY_VOID(write_running_task(context, stored));
  return run_folder;
}

// A stored session of this chat may go on, when every rule allows it; a new
// Claude Code session is given its id up front so a later message can resume it.
std::optional<Json> resume_stored_session(const RunContext& context, Json& task, const Json& account,
                                          const std::string& signature, CliRunPlan& plan) {
  std::optional<Json> resumed;
  if (plan.may_resume) {
    // The stored record is looked up by the signature and its session files are unsealed into the
    // account's profile. If either gives nothing, the run starts a new session.
    resumed = unseal_cli_session_files(find_resumable_session(context, task, account, signature),
                                       accounts::account_profile_dir(context.root(), account), text::member_text(account, "method"));
    if (resumed) {
      plan.resume_session_id = text::member_text(*resumed, "sessionId");
      TaskRecord record = TaskRecord::from_json(task);
      record.resumed_session = true;
      record.write_to(task);
    }
  }
  // At most one of the two ids is set: resume_session_id for a found session, or this one for a
  // new Claude Code session. Codex gets no id here, as its thread id is read from its stream.
  if (plan.may_resume && !resumed && text::member_text(account, "method") == "claude-code") {
    plan.new_claude_session_id = new_uuid();
  }
  return resumed;
}

// What goes to the program, and the digests of the instruction lines it now has.
struct SentMessages {
  Json messages;
  std::vector<std::string> digests;
};

// A resumed session holds the earlier chat and the instructions it was
// given: it gets only the instruction lines it has not seen, then the new
// message.
SentMessages messages_to_send(const Json& with_notes, const std::optional<Json>& resumed) {
  SentMessages out{with_notes, {}};
  if (resumed) {
    auto preface = resumed_session_messages(with_notes, *resumed);
    out.messages = std::move(preface.messages);
    out.digests = std::move(preface.digests);
  } else {
    // A new session receives all messages, so the digests cover the whole first system text. They
    // are stored later, so that a resumed run can tell which lines are new.
    out.digests = accounts::line_digests(first_system_text(with_notes));
  }
  return out;
}

// A run the user stopped from the browser answers with a notice of what it had gathered.
void finish_browser_run(Json& task, const StreamState& state, Result<std::string>& answer) {
  if (!state.browser_attached) return;
  end_agent_browser(task);
  if (state.browser_stopped) {
    const std::string gathered =
        state.output.empty() ? requests::text_of(TaskRecord::from_json(task).partial_output) : state.output;
    // This overwrites an error as well as an answer, so a run stopped from the browser ends as a
    // success with the notice as its text.
    answer = agent_browser_stopped_notice(task, gathered, state.browser_tool_calls);
    TaskRecord record = TaskRecord::from_json(task);
    record.final_output.reset();  // the notice is the whole answer
    record.write_to(task);
  }
}

// The record a later message resumes the session from.
Json cli_session_record(const CliRunPlan& plan, const std::string& method, const StreamState& state,
                        const std::optional<Json>& resumed, const std::string& signature,
                        std::vector<std::string>& sent_now) {
  // The id the program's own stream reported; none leaves the stored record alone.
  std::string session_id = method == "codex" ? state.thread_id.value_or("") : state.session_id.value_or("");
  // A resumed Codex run that reported no thread id keeps the id it was resumed with. A Claude Code
  // run gets no such fallback.
  if (session_id.empty() && method == "codex" && plan.resume_session_id) session_id = *plan.resume_session_id;
  // The record merges these into the lines the session already had.
  Json lines = Json::array();
  // The digests are moved out, so the caller's list holds no usable values afterwards.
  for (auto& digest : sent_now) lines.push_back(std::move(digest));
  return {{"sessionId", session_id},
          {"resumed", resumed.has_value()},
          {"turns", resumed ? resumed->value("turns", Json(nullptr)) : Json(nullptr)},
          {"signature", signature},
          {"contextTokens", state.context_tokens ? Json(*state.context_tokens) : Json(nullptr)},
          {"codexTotals", state.codex_totals},
          {"linksHash", ""},
          {"sentLines", lines}};
}

// Carries a task through a command-line program. The order is fixed by what later steps need: the
// folder must be final before the tools and signature, the plan complete before the command, and
// the command built before it is confined. Results are written to the task only after the process
// has ended and the browser and session were dealt with.
Result<ProviderAnswer> run_cli(const RunContext& context, Json& task, const Json& account, const requests::StopFlag& stop) {
  const fs::path& root = context.root();
  health::WorkspaceServices account_services{root, context.services->store, nullptr};
  VELMAR_TRY(base, accounts::build_agent_cli_command(account_services, account));

  // What the request fixed before the run; the run's own writes go to `task`.
  const TaskRecord request = TaskRecord::from_json(task);
  const std::string& id = request.id;
  const bool memory_summary = request.memory_summary.has_value();
  std::optional<std::string> history_scope;
  // Memory summaries and quick tasks get no history scope, so the tools are prepared without one.
  if (!memory_summary && !request.quick) history_scope = request.history_scope;
  const std::string conversation_id = request.conversation_id.value_or("");
  auto own = own_executable_path(context);
  if (!own) return fail("Cannot locate the Velmar history tool");
  const fs::path database = root / "workspace.sqlite3";

  VELMAR_TRY(staged, stage_run_skills(root, request, memory_summary));
  std::optional<tools::StagedSkillWorkspace> staged_skills = std::move(*staged);

  const fs::path readonly_runs = root / "readonly-runs";
  std::error_code ec;
  fs::create_directories(readonly_runs, ec);
  if (ec || !fs::is_directory(readonly_runs, ec)) return fail("Cannot create task workspace");
  // Locals are destroyed in reverse order, so the session scrub declared further down runs before
  // these folders are removed.
  RunFolderCleanup cleanup;

  const std::string method = text::member_text(account, "method");
  const bool work_mode = request.execution_mode == requests::execution_mode::kWork;
  const bool readonly_codex_project = method == "codex" && text::member_text(account, "execution") == "project-read" && !memory_summary;
  // A memory summary ignores the access and commands of the request: it gets "folder" and an empty
  // command list. An empty access value also becomes "folder".
  std::string access = memory_summary ? "folder" : request.access;
  if (access.empty()) access = "folder";
  std::vector<std::string> allowed =
      memory_summary ? std::vector<std::string>() : requests::string_items(or_null(request.allowed_commands));
  std::vector<fs::path> tool_dirs = tool_dirs_for_commands(allowed);

  VELMAR_TRY(chosen, choose_run_folder(request, root, readonly_runs, work_mode, readonly_codex_project, staged_skills, cleanup));
  fs::path run_folder = *chosen;
  if (work_mode) {
    VELMAR_TRY(prepared, prepare_work_run_folder(context, task, root, run_folder));
    run_folder = *prepared;
  }
  // Making a restore point or copy can take a while, so a stop asked for meanwhile is honoured
  // here, before tools are prepared.
  if (stop && stop->stop_requested()) return fail(std::string(kRunCancelled));

  VELMAR_TRY(tools, prepare_agent_run_tools(
      context, task, {task, account, run_folder, access, history_scope, conversation_id, *own, database}));
  const EndsAgentBrowser ends_browser{id};
  CliRunPlan plan{task, account, root, run_folder, work_mode, access, memory_summary, std::move(*tools), tool_dirs, *own};
  // The program keeps its session when a later message may resume it.
  plan.may_resume = accounts::may_resume_cli_session(task, account, staged_skills.has_value());
  // The digest includes the run folder, so it must be taken after an isolated run has switched to
  // its copy. Without permission to resume it stays empty and is not used for a lookup.
  const std::string signature = plan.may_resume ? accounts::cli_session_config_digest(task, account, run_folder) : "";
  const std::optional<Json> resumed = resume_stored_session(context, task, account, signature, plan);
  if (uses_personal_setup(task, access)) prepare_personal_setup(context, task, account, plan);
  if (staged_skills) plan.skill_workspace = run_folder;
  if (has_server_environment(plan.tools)) {
    plan.mcp_config_file = root / "run-settings" / ("mcp-" + (is_plain_id(id) ? id : std::string("run")) + ".json");
    // Listed before the command is built, so the file is removed even if building fails halfway.
    cleanup.paths.push_back(*plan.mcp_config_file);
  }
  VELMAR_TRY(command, build_cli_run_command(plan, *base));
  if (command->run_home) cleanup.paths.push_back(*command->run_home);
  // Claude Code asks before each action through the approvals server: its
  // folder and secret exist before the program can ask.
  std::optional<tools::ToolRequestWatcher> approvals;
  // All three conditions are needed; in other runs the watcher stays unset and a null pointer goes
  // to the process input.
  if (command->method == "claude-code" && work_mode && access == "ask") {
    VELMAR_TRY_VOID(tools::prepare_tool_approvals(root, id));
    approvals.emplace(root, id);
  }
  // Comes last because the allowed paths include the run home, which is known only once the
  // command is built, and the plan's settings and MCP files.
  command->confined = confine_run(command->spec, run_confinement(plan, *base, *command));

  // Whatever way the run ends, its session is sealed and the program's own
  // copies of finished conversations scrubbed.
  accounts::CliSessionScrub scrub(accounts::account_profile_dir(root, account), command->method);
  // The id of a new Claude Code session is known before the start, so it is set now; a Codex id is
  // set after the run.
  if (plan.may_resume && command->method == "claude-code") scrub.set_session_id(plan.new_claude_session_id);
  const Json* messages = text::member(task, requests::task_member::kRequestMessages);
  StreamState state;
  state.method = command->method;
  state.account = account;
  // The run's notes join the frozen instructions only on their way to the program.
  const Json with_notes = messages_with_run_notes(messages ? *messages : Json::array(), plan.tools);
  SentMessages sent = messages_to_send(with_notes, resumed);
  CliProcessInput input{*command, cli_stdin_text(command->method, command->stream_json_input, sent.messages),
                        work_mode, approvals ? &*approvals : nullptr};
  // Tells finish_browser_run whether it has anything to do; without this server it returns at
  // once.
  state.browser_attached = std::any_of(plan.tools.servers.begin(), plan.tools.servers.end(),
                                       [](const RunToolServer& server) { return server.name == "velmar_browser"; });
  auto answer = run_cli_process(context, task, state, input, stop);
  // What was forged in the run's last moments is on its record too.
  if (approvals) note_approval_forgeries(context, task, *approvals, true);
  // Must run before the error check below, since it can replace a failed result by the notice.
  finish_browser_run(task, state, answer);
  // Also ahead of the error check, so a failed Codex run still hands its thread id to the scrub.
  if (plan.may_resume && command->method == "codex") scrub.set_session_id(state.thread_id.value_or(""));
  if (!answer) return std::unexpected(answer.error());
  // Read again because the run itself wrote to the task. Writing back the `request` record from
  // the start would undo those changes.
  TaskRecord record = TaskRecord::from_json(task);
  // The images are found by thread id and filed under the task id, so both must be usable. An
  // error while collecting them fails the run even though an answer exists.
  if (command->method == "codex" && state.thread_id && is_plain_id(id)) {
    VELMAR_TRY(images, collect_codex_generated_images(root, account, *state.thread_id, id));
    if (!images->empty()) record.generated_images = std::move(*images);
  }
  if (plan.may_resume) record.cli_session = cli_session_record(plan, command->method, state, resumed, signature, sent.digests);
  record.write_to(task);
  return ProviderAnswer{std::move(*answer), or_null(record.usage)};
}

}  // namespace

// Gives the text for the program's standard input in one of three forms: plain prompt text for
// Codex, one JSON user message for Claude Code with streamed input, and otherwise the whole
// message array as JSON.
std::string cli_stdin_text(std::string_view method, bool stream_json_input, const Json& request_messages) {
  const auto prompt = [&] { return requests::earlier_chat_reference_text(request_messages); };
  if (method == "codex") return prompt();
  if (method == "claude-code" && stream_json_input) {
    Json line = {{"type", "user"},
                 {"message", {{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", prompt()}}})}}}};
    // dump without indentation escapes line breaks inside the text, so the message stays on one
    // line and the added line break marks its end. A prompt of two lines is thus still one input
    // line.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  }
  return request_messages.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only works out the path and creates nothing. An approved folder wins; otherwise a task with id
// "t1" gets acp-runs/t1 under the root, and one with an empty id gets acp-runs/run.
fs::path acp_run_folder(const Json& approved_folder, const fs::path& root, const Json& task) {
  if (approved_folder.is_string() && !approved_folder.get_ref<const std::string&>().empty()) {
    return approved_folder.get<std::string>();
  }
  const std::string id = TaskRecord::from_json(task).id;
  return root / "acp-runs" / (id.empty() ? std::string("run") : id);
}

// Checks come before effects: nothing is added to the chat or sent to a service until the approved
// state has been compared with the present one. A mismatch asks for a new request and does not
// adapt the old one.
Result<ProviderAnswer> run_provider(const RunContext& context, Json& task, const requests::StopFlag& stop) {
  TaskRecord request = TaskRecord::from_json(task);
  const bool memory_summary = request.memory_summary.has_value();
  // Marketing kit.
  if (!memory_summary) {
    const Json& kit = or_null(request.promotion_kit);
    if (!kit.is_null() && !is_current_marketing_skill_pack(context, kit)) {
      return fail("The marketing kit changed after this request was prepared. Prepare the request again.");
    }
  }
  Json account;
  Json conversation;
  {
    // The lock lives only in this block. Account and conversation are moved out of it, so the
    // later checks work on copies and take the lock again where they need the store.
    VELMAR_TRY(guard, store::lock_workspace(context.services->store));
    // Account.
    if (!request.account_id) return fail("Invalid account");
    VELMAR_TRY(read, store::read_entity(guard->store(), "accounts", *request.account_id));
    if (!*read) return fail("Account removed");
    account = std::move(**read);
    // Conversation.
    if (!request.context_conversation_id) return fail("Invalid conversation");
    VELMAR_TRY(header, store::read_conversation_header(guard->store(), *request.context_conversation_id));
    conversation = std::move(*header);
  }
  // Account snapshot.
  if (!snapshot_matches(account, or_null(request.account_snapshot))) {
    return fail("Account configuration changed after this request. Create a new run for approval.");
  }
  const std::string& mode = request.execution_mode;
  std::string project_id = text::member_text(json_member_or_null(conversation, "organization"), "projectId");
  // Work folder.
  if (mode == "work") {
    VELMAR_TRY(guard, store::lock_workspace(context.services->store));
    VELMAR_TRY(folder, files::resolve_project_work_folder(guard->store(), project_id, context.root()));
    auto canonical = workfolders::canonical_path(folder->string());
    // An unset canonical folder compares unequal to any string, so a request that never recorded
    // one is refused too.
    if (!canonical || request.working_folder_canonical != canonical->string()) {
      return fail("The work folder changed after approval. Create a new request.");
    }
  }
  // Project folder.
  if (mode == "project-read") {
    VELMAR_TRY(guard, store::lock_workspace(context.services->store));
    VELMAR_TRY(source, files::project_folder_source(guard->store(), project_id));
    // The lock is needed only for reading the setting; it is given up before the folder itself is
    // checked.
    guard->unlock();
    if (*source != or_null(request.working_folder)) {
      return fail("The working folder changed after approval preview. Create a new request.");
    }
    VELMAR_TRY(checked, files::check_approved_work_folder(*source, context.root()));
    // The setting can be unchanged while the path now resolves to another place, for example
    // through a changed link, so the resolved path is compared as well.
    if (request.working_folder_canonical != checked->string()) {
      return fail("The working folder changed after approval preview. Create a new request.");
    }
  }
  // Frozen request.
  if (const Json* messages = text::member(task, requests::task_member::kRequestMessages);
      messages == nullptr || !messages->is_array()) {
    return fail("This older request has no context preview. Retry with new approval before running.");
  }
  // Connections, then the user's message.
  {
    VELMAR_TRY(guard, store::lock_workspace(context.services->store));
    VELMAR_TRY_VOID(verify_connection_snapshot(guard->store(), or_null(request.connection_bindings)));
    const Json& tried = or_null(request.tried_accounts);
    // The message is already in the chat, or does not belong there, when an earlier account was
    // tried, the run summarises memory, or the task was switched, continued or retried. The last
    // test catches a repeat: a task "t1" whose marker already holds "t1" adds nothing.
    bool skip = (tried.is_array() && !tried.empty()) || memory_summary || request.switched_for_task ||
                request.continued || request.resume_retry == true ||
                (request.user_message_for && *request.user_message_for == Json(request.id));
    if (!skip) {
      Json metadata = {{"taskId", request.id},
                       {"accountId", json_member_or_null(account, "id")},
                       {"model", or_null(request.model)},
                       {"attachments", or_null(request.attachments)}};
      // The message goes to conversation_id, while the project was read from
      // context_conversation_id; the two are separate fields and may differ.
      VELMAR_TRY(appended, store::append_chat_message(guard->store(), request.conversation_id.value_or(""), "user",
                                                      requests::request_prompt_text(task), metadata));
      // Set only after the append succeeded, so a failed append leaves the task unmarked and a
      // later attempt can add the message.
      request.user_message_for = Json(request.id);
      request.write_to(task);
    }
  }
  // A stop that arrived during the checks ends the run before a service or program is started; a
  // message added above stays in the chat.
  if (stop && stop->stop_requested()) return fail(std::string(kRunCancelled));
  // Dispatch.
  const std::string method = text::member_text(account, "method");
  // The HTTP routes return their own answer type, so both parts are moved into a ProviderAnswer.
  // The other routes already return one, and a method not named here ends in an error.
  if (method == "ollama") {
    VELMAR_TRY(answer, run_ollama_chat(context, task, account, stop));
    return ProviderAnswer{std::move(answer->answer), std::move(answer->usage)};
  }
  if (method == "api") {
    VELMAR_TRY(answer, run_openai_compatible_chat(context, task, account, stop));
    return ProviderAnswer{std::move(answer->answer), std::move(answer->usage)};
  }
  if (method == "acp") return run_acp(context, task, account, stop);
  if (method == "claude-code" || method == "gemini-cli" || method == "codex") return run_cli(context, task, account, stop);
  return fail(std::string(kUnsupportedMethod));
}

}  // namespace velmar::engine
