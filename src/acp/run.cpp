/*
 * Runs one ACP agent from start to end, for a task or for a connection check. Both resolve and
 * find the program, prepare a folder, start the process and hand its pipes to run_acp_session,
 * then judge the outcome. A task run also makes a restore point when it works in the user's
 * folder, and copies activity, plan and partial output to the task before any failure of the
 * session is returned. The AgentChild must outlive the session, because its end kills the process
 * and the session uses its descriptors.
 */
#include "acp/run.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "accounts/agent_command.h"
#include "accounts/official_status.h"
#include "accounts/process_io.h"
#include "acp/models.h"
#include "acp/programs.h"
#include "acp/session.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/tool_approval.h"
#include "workfolders/checkpoint.h"
#include "workfolders/folder_guard.h"

namespace velmar::acp {

namespace fs = std::filesystem;

namespace {

namespace text = prompts::text;
using Clock = std::chrono::steady_clock;

void set_nonblocking(int fd) {
  // Adds the flag to those already set. A negative descriptor means the pipe is not there and is
  // skipped.
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The name that stands for the agent in texts: the table's label, else the program.
std::string agent_label(const Json& account, const ResolvedProgram& program) {
  const std::string id = text::member_text(account, "acpAgent");
  for (const AcpAgentProgram& row : builtin_acp_agents())
    if (row.id == id) return std::string(row.label);
  // For a custom program only the file name is shown: "/opt/tools/agent" gives "agent".
  return fs::path(program.program).filename().string();
}

Result<std::vector<Json>> list_accounts(const store::WorkspaceStoreHandle& handle) {
  // The lock is held for the listing only, not while the agent starts.
  VELMAR_TRY(guard, store::lock_workspace(handle));
  return store::list_entities(guard->store(), store::EntityKind::accounts);
}

// The started agent; its whole group is killed when this goes.
struct AgentChild {
  platform::ChildProcess process;
  bool ended = false;
  void end() {
    // A pid of 0 or -1 must never reach kill: it would signal Velmar's own group or every process
    // it may signal. After wait the number can belong to another process, so `ended` keeps a
    // second call from signalling it.
    if (ended || process.pid() <= 0) return;
    ended = true;
    ::kill(-process.pid(), SIGKILL);
    ::kill(process.pid(), SIGKILL);
    // Collects the killed child, which would otherwise stay as a zombie.
    process.wait();
  }
  ~AgentChild() { end(); }
};

// Holds references only, so it is built in the call to start_agent and must not be kept longer
// than the caller's variables.
struct StartInputs {
  const fs::path& root;
  const Json& account;
  const fs::path& program;
  const ResolvedProgram& resolved;
  const fs::path& folder;
  const store::WorkspaceStoreHandle& store;
  const ConfineAgent& confine;
};

Result<void> start_agent(const StartInputs& in, AgentChild& child) {
  // The borrowed sign-in is settled before anything is started, so a wrong choice fails without
  // leaving a process behind.
  VELMAR_TRY(accounts, list_accounts(in.store));
  VELMAR_TRY(borrowed, acp_home_account_env(in.root, in.account, *accounts));

  platform::ProcessSpec spec;
  spec.program = in.program.string();
  spec.args = in.resolved.args;
  spec.working_directory = in.folder;
  spec.environment = platform::current_environment();
  accounts::set_child_runtime_env(*spec.environment);
  std::vector<fs::path> writable;
  // Comes after the inherited environment and the runtime variables, so the borrowed folder
  // replaces a value the user has set for the same variable.
  if (*borrowed) {
    (*spec.environment)[(*borrowed)->first] = (*borrowed)->second.string();
    writable.push_back((*borrowed)->second);
  }
  // Runs last before the spawn, since it needs the finished spec and the full list of writable
  // folders. Without a confine function the spec is started as it is.
  if (in.confine) in.confine(spec, in.folder, writable);

  ::signal(SIGPIPE, SIG_IGN);
  auto spawned = platform::spawn_process(spec);
  if (!spawned) return fail("Cannot start " + in.resolved.program);
  // Handed to the caller's object before the checks below, so when one of them fails the caller's
  // AgentChild still ends the process.
  child.process = std::move(*spawned);
  if (child.process.pid() <= 0) return fail("The agent program disappeared");
  VELMAR_TRY_VOID(accounts::cli_containment_error(static_cast<std::uint32_t>(child.process.pid())));
  if (child.process.stdin_fd() < 0) return fail("Agent input unavailable");
  if (child.process.stdout_fd() < 0) return fail("Agent output unavailable");
  // AcpLineReader needs a non-blocking descriptor: a read without data must return at once, or the
  // deadline could not be kept.
  set_nonblocking(child.process.stdout_fd());
  set_nonblocking(child.process.stderr_fd());
  return {};
}

// The last non-blank line of the agent's error output, summarised.
std::string last_error_line(const std::string& tail) {
  std::string_view rest(tail);
  while (!rest.empty()) {
    // Works from the end backwards, cutting trailing white space and then one line at a time.
    // "warn\nfatal: no key\n\n" gives "fatal: no key".
    const size_t end = rest.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return {};
    rest = rest.substr(0, end + 1);
    const size_t start = rest.rfind('\n');
    std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
    // The agent may write bytes that are not UTF-8, so the line is converted before it becomes
    // part of a message.
    if (!text::is_blank(line)) return accounts::summarize_process_error(utf8_lossy(line));
    if (start == std::string_view::npos) return {};
    rest = rest.substr(0, start);
  }
  return {};
}

// "<failure> (<the agent's last error line>)", or the failure alone.
std::string with_error_line(const std::string& failure, const std::string& tail) {
  const std::string said = last_error_line(tail);
  return said.empty() ? failure : failure + " (" + said + ")";
}

std::string strip_warning_signs(std::string_view answer) {
  std::string_view rest = text::trim(answer);
  for (;;) {
    // The warning sign U+26A0 and the variation selector U+FE0F that often follows it are three
    // bytes each in UTF-8. The loop also removes several signs with spaces between them.
    if (rest.starts_with("\u26A0")) rest.remove_prefix(3);
    else if (rest.starts_with("\uFE0F")) rest.remove_prefix(3);
    else break;
    rest = text::trim(rest);
  }
  return std::string(rest);
}

// What is said under an answer that ended on `reason`; empty for a finished turn.
std::string_view unfinished_notice(std::string_view reason) {
  if (reason == "max_tokens") return "(The answer stops here: the agent reached its output limit.)";
  if (reason == "max_turn_requests") return "(The answer stops here: the agent reached its limit of steps.)";
  if (reason == "refusal") return "(The agent refused to go on with this request.)";
  // Any other reason, known or not, leaves the answer without a note.
  return {};
}

// A short answer that only says the quota is used up.
bool is_usage_limit_answer(std::string_view answer) {
  const std::string lower = text::unicode_lower(text::trim(answer));
  // The limits on length and lines keep a real answer that merely talks about quotas from being
  // taken for a failure. At most 399 bytes and three lines qualify, as "Quota reached, try again
  // later" does.
  if (lower.size() >= 400) return false;
  if (std::count(lower.begin(), lower.end(), '\n') > 2) return false;
  return lower.find("quota reached") != std::string::npos || lower.find("quota exceeded") != std::string::npos ||
         lower.find("usage limit reached") != std::string::npos;
}

Result<void> write_task(const requests::ServicesHandle& services, const Json& task) {
  VELMAR_TRY(guard, store::lock_workspace(services->store));
  return store::write_entity(guard->store(), store::EntityKind::tasks, task);
}

// The agent's folder: the user's folder when the task names one that
// exists, else acp-runs/<task id> of the workspace; a work run in the
// user's folder gets its restore point (and work copy) first.
Result<fs::path> prepare_folder(const requests::ServicesHandle& services, Json& stored) {
  const fs::path& root = services->root;
  requests::TaskRecord task = requests::TaskRecord::from_json(stored);
  const std::optional<std::string> chosen = task.working_folder_canonical;
  // An empty, missing or vanished folder is no error here; the run falls back to its own folder in
  // the workspace.
  const bool user_folder = chosen && !chosen->empty() && is_folder(*chosen);
  fs::path folder;
  if (!user_folder) {
    // The id becomes a folder name, so one that is not a valid run id is replaced by "run".
    folder = root / "acp-runs" / (tools::is_valid_run_id(task.id) ? task.id : std::string("run"));
  } else {
    folder = *chosen;
  }
  if (user_folder && task.execution_mode == requests::execution_mode::kWork) {
    // A checkpoint from an earlier start of this task is kept, so the restore point still shows
    // the folder as it was before the agent first changed it.
    const bool had_checkpoint = task.checkpoint.has_value();
    if (!had_checkpoint) {
      // Stored before the work begins, because a restore point can take a while and the window
      // should show why. The entry is only temporary; the list is emptied again once the coverage
      // is known.
      stored[requests::task_member::kActivity] = Json::array(
          {{{"at", store::unix_now_secs()}, {"kind", "checkpoint"}, {"text", "Saving a restore point of the folder"}}});
      VELMAR_TRY_VOID(write_task(services, stored));
      VELMAR_TRY(made, workfolders::create_restore_point(root, folder, "Before Velmar run " + task.id));
      task.checkpoint = *made;
      task.write_to(stored);
    }
    const std::string checkpoint = *task.checkpoint;
    // Worked out on every start, also when the checkpoint already existed.
    VELMAR_TRY(coverage, workfolders::restore_point_coverage_summary(root, folder, checkpoint));
    task.checkpoint_coverage = *coverage;
    task.write_to(stored);
    if (!had_checkpoint) stored[requests::task_member::kActivity] = Json::array();
    if (task.isolated) {
      const std::optional<std::string>& sandbox = task.sandbox;
      if (!sandbox) return fail("Missing work copy");
      // The copy is made along with the checkpoint. A later start opens the existing copy and
      // finds the earlier changes in it.
      if (!had_checkpoint) {
        VELMAR_TRY_VOID(workfolders::create_work_copy(root, folder, checkpoint, *sandbox));
      }
      auto copy = workfolders::canonical_path(*sandbox);
      if (!copy || !is_folder(*copy)) return fail("Cannot open the work copy");
      // From here on the agent gets the copy, not the user's folder.
      folder = *copy;
    }
    VELMAR_TRY_VOID(write_task(services, stored));
  }
  std::error_code ec;
  // An existing folder is no error for create_directories, so this serves the user's folder and
  // the work copy as well.
  fs::create_directories(folder, ec);
  if (ec || !is_folder(folder)) return fail("Cannot prepare the agent's folder");
  return folder;
}

}  // namespace

AcpPermissionLevel acp_permission_level(const Json& stored) {
  const requests::TaskRecord task = requests::TaskRecord::from_json(stored);
  // The access setting counts in work mode only: a run in another mode with access "full" is still
  // read_only.
  if (task.execution_mode != requests::execution_mode::kWork) return AcpPermissionLevel::read_only;
  const std::string& access = task.access;
  if (access == "full") return AcpPermissionLevel::full;
  if (access == "ask") return AcpPermissionLevel::ask;
  // An empty or unknown access value gives the work level, not full.
  return AcpPermissionLevel::work;
}

Result<AcpRunAnswer> run_acp_agent_task(const requests::ServicesHandle& services, Json& task, const Json& account,
                                        const AcpPrompt& prompt, const Json& tool_servers,
                                        const requests::StopFlag& stop, const AcpRunOptions& options) {
  VELMAR_TRY(resolved, resolve_acp_agent_program(account));
  auto program = find_agent_program(resolved->program);
  // Checked before the folder is prepared, so a missing program does not cost a restore point
  // first.
  if (!program) return fail(program_missing_message(resolved->program, false));
  VELMAR_TRY(folder, prepare_folder(services, task));

  const AcpPermissionLevel level = acp_permission_level(task);
  // Taken after the folder is ready: the time spent on a restore point does not count against the
  // deadline, but starting the agent does.
  const auto started = Clock::now();
  AgentChild child;
  if (auto ok = start_agent({services->root, account, *program, *resolved, *folder, services->store, options.confine}, child);
      !ok) {
    return std::unexpected(ok.error());
  }

  // Read after prepare_folder, which may have changed the task.
  const requests::TaskRecord request = requests::TaskRecord::from_json(task);
  // Points into `task`, so the task must not be changed until the merged list has been built from
  // it below.
  const Json* earlier = text::member(task, requests::task_member::kActivity);
  const std::string label = agent_label(account, *resolved);
  AcpProgressSink sink(services, request.id, request.agent_id.value_or(""),
                       earlier != nullptr && earlier->is_array() ? *earlier : Json::array(), label);
  AcpSessionInputs inputs;
  inputs.agent_input = child.process.stdin_fd();
  inputs.agent_output = child.process.stdout_fd();
  inputs.agent_errors = child.process.stderr_fd();
  inputs.folder = *folder;
  inputs.tool_servers = tool_servers.is_array() ? tool_servers : Json::array();
  inputs.prompt = prompt.text;
  inputs.load_session_id = prompt.load_session_id;
  inputs.loaded_prompt = prompt.loaded_text;
  inputs.model = request.model.value_or("");
  inputs.effort = request.effort.value_or("");
  inputs.level = level;
  inputs.run_id = request.id;
  // Holds its own copy of the stop flag; a null flag means the run cannot be stopped this way.
  inputs.cancel_requested = [stop] { return stop && stop->stop_requested(); };
  // A plain pointer: the sink has to live until run_acp_session returns.
  inputs.sink = &sink;
  inputs.deadline = started + (level == AcpPermissionLevel::read_only ? options.read_only_deadline : options.work_deadline);
  inputs.client_version = options.client_version;
  inputs.cancel_grace = options.cancel_grace;
  AcpSessionOutcome outcome = run_acp_session(inputs);

  // Whatever the end: what the run gathered goes on the task, and the agent
  // goes with its whole group.
  Json activity = earlier != nullptr && earlier->is_array() ? *earlier : Json::array();
  for (const Json& entry : sink.activity_list()) activity.push_back(entry);
  // Only now is the old list replaced. `earlier` pointed to it and is not used again.
  task[requests::task_member::kActivity] = std::move(activity);
  // Read again from the task so that writing the record back starts from the merged activity.
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  // Null means the session reported nothing, and then the task's former value stays. Mode and
  // model follow the same rule.
  if (!sink.latest_plan().is_null()) record.plan = sink.latest_plan();
  record.partial_output = outcome.answer_text;
  if (!sink.mode().is_null()) record.acp_mode = sink.mode();
  if (!sink.model().is_null()) record.acp_model = sink.model();
  // A loaded session that then failed is what the run's one fresh retry is for.
  if (outcome.loaded) record.resumed_session = true;
  // Changes the caller's Json only; storing it is left to the caller. It stands before the failure
  // returns, so a failed run keeps its partial output and activity too.
  record.write_to(task);
  // The outcome is already complete, so the agent need not live through the checks below. The
  // destructor's second call then does nothing.
  child.end();

  if (outcome.deadline_passed) return fail("The agent did not finish in time");
  if (!outcome.answer) {
    const std::string& failure = outcome.answer.error().message;
    // A stop can show up as some other failure, such as a closed pipe, so the flag is asked as
    // well and the user sees a cancelled run.
    if (failure == "Run cancelled" || (stop && stop->stop_requested())) return fail("Run cancelled");
    return fail(with_error_line(failure, outcome.error_tail));
  }
  std::string answer = *outcome.answer;
  // Some agents report a used-up quota as an ordinary answer. Turning it into a failure keeps it
  // from being stored as the reply.
  if (is_usage_limit_answer(answer)) return fail("The account hit its usage limit: " + strip_warning_signs(answer));
  if (text::is_blank(answer)) return fail("The agent finished without an answer");
  // An answer the agent did not finish is kept, stored and shown as what it is.
  if (const std::string_view notice = unfinished_notice(outcome.stop_reason); !notice.empty()) {
    record.acp_stop_reason = outcome.stop_reason;
    record.write_to(task);
    // The note goes into the returned answer only; partial_output keeps the agent's own words.
    answer += "\n\n";
    answer += notice;
  }
  // The session the next message of the conversation may load.
  if (prompt.keep_session && !outcome.session_id.empty()) {
    // Reached only with a usable answer, so a failed run does not record its session. sentLines
    // takes the count that fits the prompt used: the loaded one for a resumed session, else the
    // new one.
    record.cli_session = Json{{"sessionId", outcome.session_id},
                              {"resumed", outcome.loaded},
                              {"signature", prompt.signature},
                              {"sentLines", outcome.loaded ? prompt.loaded_lines : prompt.new_lines}};
    record.write_to(task);
  }
  // The usage is null when the agent reported none.
  return AcpRunAnswer{answer, sink.usage()};
}

Result<Json> check_acp_agent(const health::WorkspaceServices& services, const Json& account,
                             const AcpRunOptions& options, const std::function<bool()>& stop) {
  VELMAR_TRY(resolved, resolve_acp_agent_program(account));
  auto program = find_agent_program(resolved->program);
  if (!program) return fail(program_missing_message(resolved->program, true));
  // All checks share this one folder, apart from the folders of runs and of the user.
  const fs::path folder = services.root / "acp-runs" / "check";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !is_folder(folder)) return fail("Cannot prepare the agent's folder");

  AgentChild child;
  if (auto ok = start_agent({services.root, account, *program, *resolved, folder, services.store, options.confine}, child);
      !ok) {
    return std::unexpected(ok.error());
  }
  AcpSessionInputs inputs;
  inputs.agent_input = child.process.stdin_fd();
  inputs.agent_output = child.process.stdout_fd();
  inputs.agent_errors = child.process.stderr_fd();
  inputs.folder = folder;
  // The session is opened without a prompt. Level, run id and sink keep their defaults, as there
  // is no turn to report on.
  inputs.open_only = true;
  inputs.deadline = Clock::now() + options.check_deadline;
  inputs.client_version = options.client_version;
  // A stopped check has no turn to wind down: the agent ends at once.
  if (stop) inputs.cancel_requested = stop;
  inputs.cancel_grace = std::chrono::milliseconds(0);
  AcpSessionOutcome outcome = run_acp_session(inputs);
  // Asked before the outcome is judged, since a stopped check would otherwise be reported as a
  // timeout or a failed session.
  if (stop && stop()) {
    child.end();
    return fail(std::string(accounts::kCheckCancelled));
  }
  if (outcome.deadline_passed) return fail("The agent did not answer within three minutes");
  if (!outcome.answer) return fail(with_error_line(outcome.answer.error().message, outcome.error_tail));

  const Json* models = text::member(outcome.session_result, "models");
  // An agent that lists no models is still connected; the parser then gets null.
  AcpModelOptions parsed = parse_acp_model_options(models != nullptr ? *models : Json(nullptr));
  std::string name;
  if (const Json* info = text::member(outcome.initialize_result, "agentInfo")) {
    // The title is preferred, then the name, and last the label Velmar itself uses for the agent.
    name = text::member_text(*info, "title");
    if (text::is_blank(name)) name = text::member_text(*info, "name");
  }
  if (text::is_blank(name)) name = agent_label(account, *resolved);
  return Json{{"status", "connected"},
              {"models", parsed.names},
              {"modelEfforts", parsed.efforts},
              {"capabilities", {"chat", "stream", "cancel", "work"}},
              {"diagnostics", "Connected to " + text::shorten_to_one_line(name, 80) + " over ACP."}};
}

}  // namespace velmar::acp
