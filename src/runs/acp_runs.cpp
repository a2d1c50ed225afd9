/*
 * Runs a task on an ACP account and builds the options and tool server list its session needs.
 * run_acp picks the folder and access, prepares the tools, builds the prompt and starts the
 * session, whose confine callback restricts the agent process. Afterwards it ends the browser
 * hand-over and stores the usage in the task. install_acp_account_hooks reuses the same options
 * for the connection check of an account.
 */
#include "runs/acp_runs.h"

#include <algorithm>

#include "base/text.h"
#include "accounts/account_check.h"
#include "accounts/account_records.h"
#include "acp/programs.h"
#include "runs/agent_browser.h"
#include "runs/run_confinement.h"
#include "runs/session_resume.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "requests/text_helpers.h"

namespace velmar::engine {

namespace text = prompts::text;

acp::AcpRunOptions acp_run_options(const fs::path& root, const EngineOptions& options) {
  return acp_run_options(RunConfinement{root, {}, {}, {}}, options);
}

acp::AcpRunOptions acp_run_options(RunConfinement sandbox, const EngineOptions& options) {
  acp::AcpRunOptions out;
  // The callback owns its copy of the confinement, because it is called after this function has
  // returned.
  out.confine = [sandbox = std::move(sandbox)](platform::ProcessSpec& spec, const fs::path& folder,
                                               const std::vector<fs::path>& writable) {
    // Each start works on a fresh copy, so writable paths added for one process do not pile up for
    // the next. The work folder is replaced, while the writable paths are appended.
    RunConfinement run = sandbox;
    run.work_folder = folder;
    run.writable.insert(run.writable.end(), writable.begin(), writable.end());
    confine_run(spec, run);
  };
  out.client_version = options.app_version;
  out.read_only_deadline = options.limits.acp_read_only_deadline;
  out.work_deadline = options.limits.acp_work_deadline;
  out.check_deadline = options.limits.acp_check_deadline;
  out.cancel_grace = options.limits.acp_cancel_grace;
  return out;
}

namespace {

// {NAME: value, ...} as session/new lists variables: [{name, value}].
Json variable_list(const Json* vars) {
  Json list = Json::array();
  // Null or a value that is not an object gives an empty list, and values that are not strings are
  // skipped: {"A": "x", "B": 1} yields one entry, for A.
  if (vars == nullptr || !vars->is_object()) return list;
  for (const auto& [name, value] : vars->items())
    if (value.is_string()) list.push_back({{"name", name}, {"value", value}});
  return list;
}

}  // namespace

Json acp_tool_server_list(const RunTools& tools) {
  Json list = Json::array();
  // The history server is listed first, and only when the run has one.
  if (tools.history) {
    const Json env = history_server_env(*tools.history);
    list.push_back({{"name", "velmar_history"},
                    {"command", utf8_lossy(tools.history->own_executable.string())},
                    {"args", history_server_args(*tools.history)},
                    {"env", variable_list(&env)}});
  }
  for (const RunToolServer& server : tools.servers) {
    // A missing or malformed args becomes an empty array, so the field is present in each entry.
    const Json* args = text::member(server.config, "args");
    list.push_back({{"name", server.name},
                    {"command", text::member_text(server.config, "command")},
                    {"args", args != nullptr && args->is_array() ? *args : Json::array()},
                    {"env", variable_list(text::member(server.config, "env"))}});
  }
  return list;
}

Result<ProviderAnswer> run_acp(const RunContext& context, Json& task, const Json& account,
                               const requests::StopFlag& stop) {
  const fs::path& root = context.root();
  auto own = own_executable_path(context);
  if (!own) return fail("Cannot locate the Velmar history tool");
  const requests::TaskRecord request = requests::TaskRecord::from_json(task);
  std::optional<std::string> history_scope;
  // A quick request leaves the scope unset, even when its record names one.
  if (!request.quick) history_scope = request.history_scope;
  fs::path folder = acp_run_folder(requests::or_null(request.working_folder_canonical), root, task);
  // An isolated run works in its sandbox folder, which takes precedence over the folder chosen
  // above.
  if (request.isolated && request.sandbox) folder = *request.sandbox;
  std::string access = request.access;
  if (access.empty()) access = "folder";
  VELMAR_TRY(tools, prepare_agent_run_tools(context, task,
                                            {task, account, folder, access, history_scope,
                                             request.conversation_id.value_or(""), *own, root / "workspace.sqlite3"}));
  // The destructor ends the browser hand-over on every way out from here, early returns and
  // exceptions included.
  const EndsAgentBrowser ends_browser{request.id};

  // The run's notes join the instructions only on their way to the agent.
  const Json* messages = text::member(task, requests::task_member::kRequestMessages);
  const acp::AcpPrompt prompt = acp_run_prompt(
      context, task, account, messages_with_run_notes(messages != nullptr ? *messages : Json::array(), *tools));
  auto answer = acp::run_acp_agent_task(context.services, task, account, prompt, acp_tool_server_list(*tools), stop,
                                        acp_run_options(tool_confinement(root, task, folder, *tools), context.options));
  // Ends the hand-over as soon as the session is over, before the answer is looked at. The guard
  // above then finds no entry and does nothing.
  if (std::any_of(tools->servers.begin(), tools->servers.end(),
                  [](const RunToolServer& server) { return server.name == "velmar_browser"; })) {
    end_agent_browser(task);
  }
  if (!answer) return std::unexpected(answer.error());
  if (!answer->usage.is_null()) {
    // Read afresh from the task: request dates from before the session, and writing it back could
    // undo changes made since.
    requests::TaskRecord record = requests::TaskRecord::from_json(task);
    record.usage = answer->usage;
    record.write_to(task);
  }
  return ProviderAnswer{std::move(answer->answer), std::move(answer->usage)};
}

void install_acp_account_hooks(const EngineOptions& options) {
  accounts::set_acp_account_validator([](const Json& record) { return acp::validate_acp_account(record); });
  // The options are captured by value because the hook outlives this call. The data folder comes
  // from the services passed in at each check.
  accounts::set_acp_agent_check([options](const Json& account, const accounts::AccountServices& services,
                                           const std::function<bool()>& stop) {
    return acp::check_acp_agent(services, account, acp_run_options(services.root, options), stop);
  });
}

}  // namespace velmar::engine
