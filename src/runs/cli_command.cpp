/*
 * Builds the command that starts an agent program for a run: arguments, environment and working
 * folder for Codex, Gemini or Claude Code. build_cli_run_command copies the base environment,
 * adjusts it and calls one builder per program, which fills the argument list; the Codex and
 * Gemini builders also add variables to the environment. Access, work mode and the task's
 * switched-off tool families decide which options a builder picks. Both results go into the
 * process spec only after the builder has succeeded. Small helpers turn tool families and effort
 * levels into each program's own names.
 */
#include "runs/cli_command.h"
#include "tools/tool_approval.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/tool_names.h"
#include "prompts/text_util.h"
#include "requests/tool_catalogue.h"

namespace velmar::engine {

using requests::TaskRecord;

namespace {

namespace text = prompts::text;

// The position in this list is a shared key: effort_for_cli uses it as an index into its value
// tables, and codex_effort_for_model walks it downwards. A level added here needs a value at the
// same place in those tables, and the order must stay from weakest to strongest.
constexpr std::array<std::string_view, 6> kEffortOrder = {"low", "medium", "high", "xhigh", "max", "ultra"};
constexpr std::string_view kIsolatingSettings =
    R"({"disableAllHooks":true,"autoMemoryEnabled":false,"enabledPlugins":{},"disableClaudeAiConnectors":true})";
const std::vector<std::string> kHistoryTools = {"mcp__velmar_history__search_history",
                                                "mcp__velmar_history__read_conversation"};
// Full names for Claude Code's disallowed list. The Codex builder cuts each down to the part after
// its last double underscore, so every entry needs one.
const std::vector<std::string> kBrowserNeverAllowed = {
    "mcp__velmar_browser__new_page", "mcp__velmar_browser__get_css_styles", "mcp__velmar_browser__screencast_start",
    "mcp__velmar_browser__screencast_stop"};

// Maps a tool family to Claude Code's names for it; an unknown family gives an empty list and so
// switches nothing off. The browser entries name whole MCP servers rather than single tools.
std::vector<std::string> category_tools(std::string_view category) {
  if (category == "edit") return {"Edit", "Write", "MultiEdit", "NotebookEdit"};
  if (category == "shell") return {"Bash", "PowerShell", "BashOutput", "KillShell"};
  if (category == "web") return {"WebSearch", "WebFetch"};
  if (category == "delegate") return {"Task", "Agent"};
  if (category == "browser") return {"mcp__plugin_chrome-devtools-mcp_chrome-devtools", "mcp__claude-in-chrome", "mcp__playwright"};
  return {};
}

bool tools_off_has(const TaskRecord& task, std::string_view category) {
  const Json& off = requests::or_null(task.tools_off);
  if (!off.is_array()) return false;
  for (const Json& item : off) {
    if (item.is_string() && item.get_ref<const std::string&>() == category) return true;
  }
  return false;
}

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

// Accepts 1 to 120 ASCII letters, digits, underscores and hyphens. Such names go unquoted into
// TOML keys and comma-joined rule lists, where other characters would change the meaning: a server
// called a.b would become a table b inside a.
bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > 120) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Invalid UTF-8 is replaced instead of making dump throw, so a bad byte in a configuration does
// not end the build with an exception.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The Velmar tool names of the run's own servers.
std::vector<std::string> app_tool_names(const RunTools& tools, bool read_only) {
  std::vector<std::string> families;
  for (const RunToolServer& server : tools.servers) families.push_back(server.name);
  return requests::collect_app_tool_names(families, read_only);
}

std::vector<std::string> image_paths(const TaskRecord& task) {
  std::vector<std::string> paths;
  const Json& attachments = requests::or_null(task.attachments);
  if (!attachments.is_array()) return paths;
  for (const Json& item : attachments) {
    if (text::member_text(item, "kind") == "file") {
      std::string path = text::member_text(item, "path");
      if (!path.empty()) paths.push_back(std::move(path));
    }
  }
  return paths;
}

// Codex leaves a server that is still starting out of the turn ("startup
// still pending") unless it is required: then the turn waits for it, and a
// server that cannot start fails the run instead of silently missing.
// Velmar's own servers are required; the user's are not.
void push_codex_required(std::vector<std::string>& args, const std::string& server) {
  args.push_back("-c");
  args.push_back("mcp_servers." + server + ".required=true");
}

void push_codex_servers(std::vector<std::string>& args, const CliRunPlan& plan, platform::Environment& env) {
  if (const auto& history = plan.tools.history) {
    args.push_back("-c");
    args.push_back("mcp_servers.velmar_history.command=" + toml_quoted(history->own_executable.string()));
    std::vector<std::string> items;
    for (const Json& item : history_server_args(*history)) items.push_back(toml_quoted(item.get<std::string>()));
    args.push_back("-c");
    args.push_back("mcp_servers.velmar_history.args=[" + join(items, ",") + "]");
    // The broker's token travels in the environment, never on the command line.
    const Json vars = history_server_env(*history);
    std::vector<std::string> names;
    for (const auto& [key, value] : vars.items()) {
      env[key] = value.get<std::string>();
      names.push_back(toml_quoted(key));
    }
    if (!names.empty()) {
      args.push_back("-c");
      args.push_back("mcp_servers.velmar_history.env_vars=[" + join(names, ",") + "]");
    }
    push_codex_required(args, "velmar_history");
  }
}

// The user's servers' variables never go on the command line (other users
// can read it): Codex passes the named ones on from its own environment.
Result<void> push_codex_run_servers(std::vector<std::string>& args, const CliRunPlan& plan, platform::Environment& env) {
  for (const RunToolServer& server : plan.tools.servers) {
    if (!is_plain_name(server.name)) continue;  // a name is a TOML key: plain names only
    // User servers and the browser server bring their own command. The others run the Velmar
    // executable, so only their arguments and variables are taken from the configuration.
    const bool other_program = server.name.starts_with("user_") || server.name == "velmar_browser";
    std::string command = other_program ? text::member_text(server.config, "command")
                                                           : plan.own_executable.string();
    args.push_back("-c");
    args.push_back("mcp_servers." + server.name + ".command=" + toml_quoted(command));
    std::vector<std::string> items;
    if (const Json* list = text::member(server.config, "args"); list != nullptr && list->is_array()) {
      for (const Json& item : *list) {
        std::string value = item.is_string() ? item.get<std::string>() : json_text(item);
        if (!item.is_string() && value.size() >= 2 && value.front() == '"' && value.back() == '"') {
          value = value.substr(1, value.size() - 2);
        }
        items.push_back(toml_quoted(value));
      }
    }
    args.push_back("-c");
    args.push_back("mcp_servers." + server.name + ".args=[" + join(items, ",") + "]");
    if (const Json* vars = text::member(server.config, "env"); vars != nullptr && vars->is_object() && !vars->empty()) {
      std::vector<std::string> names;
      for (const auto& [key, value] : vars->items()) {
        if (!is_plain_name(key) || !value.is_string()) continue;
        const std::string& wanted = value.get_ref<const std::string&>();
        // All servers share Codex's one environment, so a variable can hold a single value. If a
        // server wants MODE=a and env already has MODE=b, from the base environment or an earlier
        // server, the build fails here instead of giving one program the wrong value; equal values
        // pass.
        if (auto set = env.find(key); set != env.end() && set->second != wanted) {
          return fail("The tool server " + server.name + " sets " + key +
                      " to another value than the agent program or another tool server needs");
        }
        env[key] = wanted;
        names.push_back(toml_quoted(key));
      }
      args.push_back("-c");
      args.push_back("mcp_servers." + server.name + ".env_vars=[" + join(names, ",") + "]");
    }
    if (!server.name.starts_with("user_")) push_codex_required(args, server.name);
    if (server.name == "velmar_browser") {
      // The same tools stay out of reach as for Claude Code; the tool's Node
      // start-up needs more than Codex's default wait.
      std::vector<std::string> off;
      for (const std::string& tool : kBrowserNeverAllowed) {
        // Appended piece by piece: GCC 12 takes "'" + string for an overlapping copy (-Wrestrict).
        std::string quoted(1, '\'');
        // Takes the bare tool name, since this list belongs to one server:
        // mcp__velmar_browser__new_page becomes 'new_page'. The single quotes make it a TOML
        // literal string.
        quoted.append(tool, tool.rfind("__") + 2).push_back('\'');
        off.push_back(std::move(quoted));
      }
      args.push_back("-c");
      args.push_back("mcp_servers.velmar_browser.disabled_tools=[" + join(off, ",") + "]");
      args.push_back("-c");
      args.push_back("mcp_servers.velmar_browser.startup_timeout_sec=45");
    }
  }
  return {};
}

Result<void> build_codex_args(const CliRunPlan& plan, std::vector<std::string>& args, platform::Environment& env) {
  const TaskRecord task = TaskRecord::from_json(plan.task);
  const std::optional<std::string>& session_id = plan.resume_session_id;
  push_codex_exec_args(args, plan.may_resume, session_id);
  const bool resumed = session_id.has_value();
  const std::string& access = plan.access;
  // Access decides here before work mode does: "full" lifts the sandbox and approvals, "ask"
  // writes in the workspace with automatic approval review. Any other access falls to the closed
  // setups below, where the work flag picks between a writing run and a reading one.
  if (access == "full" || access == "ask") {
    if (access == "full") {
      args.push_back("--dangerously-bypass-approvals-and-sandbox");
    } else {
      push_codex_sandbox_mode(args, resumed, "workspace-write");
      for (auto& a : codex_auto_review_args()) args.push_back(a);
    }
    if (uses_personal_setup(task, access)) {
      // The user's own Codex setup instead of the clean one.
      args.insert(args.end(), plan.codex_setup_args.begin(), plan.codex_setup_args.end());
    } else {
      for (const char* a : {"--ignore-user-config", "--ignore-rules", "--disable", "hooks", "--disable", "plugins",
                            "--disable", "apps", "--disable", "skill_mcp_dependency_install", "-c", "mcp_servers={}",
                            "-c", "project_doc_max_bytes=0"}) {
        args.emplace_back(a);
      }
    }
    if (const Json& off = requests::or_null(task.tools_off); off.is_array()) {
      for (const Json& item : off) {
        if (!item.is_string()) continue;
        const std::string& family = item.get_ref<const std::string&>();
        // Each family has its own switch in Codex: web is a configuration value, the others are
        // features to disable. A family without a branch here, such as "edit", changes nothing for
        // Codex.
        if (family == "web") {
          args.insert(args.end(), {"-c", "web_search=\"disabled\""});
        } else if (family == "shell") {
          args.insert(args.end(), {"--disable", "shell_tool"});
        } else if (family == "browser") {
          args.insert(args.end(), {"--disable", "browser_use", "--disable", "in_app_browser", "--disable", "computer_use"});
        } else if (family == "delegate") {
          args.insert(args.end(), {"--disable", "multi_agent"});
        }
      }
    }
  } else {
    for (const char* a : {"--ignore-user-config", "--ignore-rules", "--disable", "hooks", "--disable", "plugins",
                          "--disable", "apps", "--disable", "skill_mcp_dependency_install", "--disable", "multi_agent",
                          "--disable", "computer_use", "--disable", "browser_use", "--disable", "in_app_browser", "-c",
                          "project_doc_max_bytes=0"}) {
      args.emplace_back(a);
    }
    if (plan.work_mode) {
      // A work run limited to its folder may write there, but has no network, web search or shell
      // tool. With the approval policy "never", a refused action is not put to anyone.
      push_codex_sandbox_mode(args, resumed, "workspace-write");
      for (const char* a : {"-c", "approval_policy=\"never\"", "-c", "sandbox_workspace_write.network_access=false", "-c",
                            "web_search=\"disabled\"", "-c", "mcp_servers={}", "-c", "windows.sandbox=\"mxc\"",
                            "--disable", "memories", "--disable", "shell_tool"}) {
        args.emplace_back(a);
      }
    } else if (text::member_text(plan.account, "execution") == "project-read") {
      // The permission profile denies the file system at large, opens the workspace for reading,
      // then closes paths in it again, such as .env files, keys and .git. It stands in for a
      // sandbox mode, which this branch does not push. Unlike the neighbouring branches it leaves
      // the shell tool on, so the profile is what limits reading.
      args.insert(args.end(),
                  {"-c", "default_permissions=\"halyx_readonly\"", "-c",
                   "permissions.halyx_readonly.filesystem={\":root\"=\"deny\",\":minimal\"=\"read\",glob_scan_max_depth=8,"
                   "\":workspace_roots\"={\".\"=\"read\",\".env\"=\"deny\",\".env.local\"=\"deny\",\"**/.env*\"=\"deny\","
                   "\"**/*.pem\"=\"deny\",\"**/*.key\"=\"deny\",\".ssh\"=\"deny\",\".aws\"=\"deny\",\".codex\"=\"deny\","
                   "\".git\"=\"deny\"}}",
                   "-c", "permissions.halyx_readonly.network.enabled=false", "-c", "approval_policy=\"never\"", "-c",
                   "web_search=\"disabled\"", "-c", "mcp_servers={}", "-c", "windows.sandbox=\"mxc\""});
    } else {
      push_codex_sandbox_mode(args, resumed, "read-only");
      for (const char* a : {"--disable", "shell_tool", "--disable", "multi_agent", "--disable", "computer_use",
                            "--disable", "apps", "--disable", "plugins", "--disable", "memories", "--disable",
                            "view_image", "--disable", "browser_use", "--disable", "in_app_browser", "-c",
                            "web_search=\"disabled\"", "-c", "mcp_servers={}"}) {
        args.emplace_back(a);
      }
    }
  }
  // The servers come after the branches, as several of those push `mcp_servers={}`, which would
  // clear them if applied later. History goes before the run's servers: it writes its variables
  // into env without a check, and the later push compares against env, so a clash with them is
  // reported instead of overwriting them.
  push_codex_servers(args, plan, env);
  std::string model = task.model.value_or("");
  if (!model.empty()) args.insert(args.end(), {"--model", model});
  if (auto effort = codex_effort_for_model(plan.account, model, task.effort.value_or(""))) {
    args.push_back("-c");
    args.push_back("model_reasoning_effort=\"" + *effort + "\"");
  }
  if (plan.skill_workspace) {
    // The reviewed skills reach Codex through the skill workspace, its run folder.
    args.insert(args.end(), {"-c", "skills.include_instructions=false", "-c", "project_doc_max_bytes=0", "--disable",
                             "hooks", "--disable", "skill_mcp_dependency_install", "--disable", "skill_search"});
  }
  if (auto pushed = push_codex_run_servers(args, plan, env); !pushed) return pushed;
  if (!plan.memory_summary) {
    for (const std::string& path : image_paths(task)) args.insert(args.end(), {"--image", path});
  }
  return {};
}

// The tool-server configuration as Claude Code's --mcp-config argument: the
// text itself, or, when the plan names a file (the servers carry variables
// that may be secrets), that file written owner-only and its path.
Result<std::string> mcp_config_argument(const CliRunPlan& plan, const std::string& config) {
  if (!plan.mcp_config_file) return config;
  const fs::path& file = *plan.mcp_config_file;
  if (!accounts::ensure_private_folder(file.parent_path())) return fail("Cannot prepare the tool servers of this run");
  std::error_code ec;
  // The old file goes first because O_EXCL refuses an existing one. This matters within one run
  // too: build_claude_args calls this function again with the final configuration, and that text
  // replaces the earlier one at the same path.
  fs::remove(file, ec);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Cannot prepare the tool servers of this run");
  size_t written = 0;
  // A write may take only part of the text or be interrupted by a signal, so the loop carries on
  // from the count reached. Any other failure ends it short, and the size comparison after closing
  // turns that into an error.
  while (written < config.size()) {
    ssize_t n = ::write(fd, config.data() + written, config.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  ::close(fd);
  if (written != config.size()) return fail("Cannot prepare the tool servers of this run");
  return file.string();
}

Result<void> build_claude_args(const CliRunPlan& plan, std::vector<std::string>& args, bool& stream_input) {
  const TaskRecord task = TaskRecord::from_json(plan.task);
  const bool quick = task.quick;
  const std::optional<std::string>& session_id = plan.resume_session_id;
  // One of three forms: continue a known session, start one under an id chosen beforehand so that
  // it can be resumed, or keep no session. A resumable run without a new id falls into the third.
  auto push_session = [&] {
    if (session_id) {
      args.insert(args.end(), {"--resume", *session_id});
      return;
    }
    if (plan.may_resume && !plan.new_claude_session_id.empty()) {
      args.insert(args.end(), {"--session-id", plan.new_claude_session_id});
    } else {
      args.emplace_back("--no-session-persistence");
    }
  };
  const bool has_history = plan.tools.history.has_value();
  const std::string model = task.model.value_or("");
  VELMAR_TRY(mcp_config_result, mcp_config_argument(plan, build_mcp_servers_config(plan.tools)));
  const std::string mcp_config = *mcp_config_result;
  // mcp_config may be a path by now, so the branches that build on the configuration parse this
  // text instead and pass their result through mcp_config_argument again.
  const std::string mcp_text = build_mcp_servers_config(plan.tools);
  if (plan.work_mode && plan.access == "folder") {
    args.insert(args.end(), {"-p", "--output-format", "stream-json", "--verbose", "--tools",
                             "Read,Edit,Write,Glob,Grep,ToolSearch", "--strict-mcp-config", "--mcp-config", mcp_config,
                             "--setting-sources", "", "--settings", std::string(kIsolatingSettings), "--permission-mode",
                             "default", "--permission-prompts", "none"});
    push_session();
    if (!model.empty()) args.insert(args.end(), {"--model", model});
    std::vector<std::string> allowed = {"Edit(./**)", "Write(./**)"};
    if (has_history) allowed.insert(allowed.end(), kHistoryTools.begin(), kHistoryTools.end());
    for (auto& name : app_tool_names(plan.tools, false)) allowed.push_back(name);
    args.push_back("--allowedTools=" + join(allowed, ","));
    args.insert(args.end(), {"--disallowedTools", "Bash", "PowerShell", "Agent", "Task"});
  } else if (plan.work_mode) {
    args.insert(args.end(), {"-p", "--output-format", "stream-json", "--verbose"});
    push_session();
    args.insert(args.end(), {"--tools", join(claude_tool_rules(task), ",")});
    if (uses_personal_setup(task, plan.access)) {
      args.insert(args.end(), {"--settings", plan.claude_settings});
      for (const fs::path& dir : plan.claude_plugin_dirs) args.insert(args.end(), {"--plugin-dir", dir.string()});
    } else {
      args.insert(args.end(),
                  {"--setting-sources", "", "--strict-mcp-config", "--settings", std::string(kIsolatingSettings)});
    }
    Json config = Json::parse(mcp_text, nullptr, false);
    if (config.is_discarded() || !config.is_object()) return fail("Invalid MCP setup");
    if (plan.access == "full") {
      VELMAR_TRY(argument, mcp_config_argument(plan, json_text(config)));
      args.insert(args.end(), {"--dangerously-skip-permissions", "--mcp-config", *argument});
    } else {
      VELMAR_TRY(approval_args, tools::approval_server_args(plan.root, task.id));
      // The key velmar_approvals and the tool name mcp__velmar_approvals__approve below belong
      // together: Claude Code sends its permission questions to that tool, so changing one name
      // alone leaves them without a receiver.
      config["mcpServers"]["velmar_approvals"] = {{"command", plan.own_executable.string()}, {"args", *approval_args}};
      VELMAR_TRY(argument, mcp_config_argument(plan, json_text(config)));
      args.insert(args.end(), {"--mcp-config", *argument, "--permission-mode", "default", "--permission-prompts",
                               "host", "--permission-prompt-tool", "mcp__velmar_approvals__approve"});
      std::vector<std::string> allowed;
      if (has_history) allowed.insert(allowed.end(), kHistoryTools.begin(), kHistoryTools.end());
      for (auto& name : app_tool_names(plan.tools, false)) allowed.push_back(name);
      for (auto& name : allowed_extra_tools(task)) allowed.push_back(name);
      // One argument: a list after the option could take in what follows it.
      if (!allowed.empty()) args.push_back("--allowedTools=" + join(allowed, ","));
    }
    std::vector<std::string> disallowed = disallowed_tool_names(task);
    // With the agent's own browser attached, the other browser servers are disallowed. If the task
    // also switched "browser" off, their names are in the list twice; unique drops only
    // neighbouring equals, hence the sort before it.
    if (task.agent_browser == true) {
      for (auto& name : category_tools("browser")) disallowed.push_back(name);
      disallowed.insert(disallowed.end(), kBrowserNeverAllowed.begin(), kBrowserNeverAllowed.end());
      requests::sort_tool_names(disallowed);
      disallowed.erase(std::unique(disallowed.begin(), disallowed.end()), disallowed.end());
    }
    if (!disallowed.empty()) {
      args.emplace_back("--disallowedTools");
      args.insert(args.end(), disallowed.begin(), disallowed.end());
    }
    if (!model.empty()) args.insert(args.end(), {"--model", model});
  } else {
    // A skill workspace decides before the quick flag, so a quick task with skills still gets the
    // Skill tool. The server configuration is left out below for skill runs because the skill
    // block further down passes its own.
    std::string tools = plan.skill_workspace ? "Skill" : quick ? "" : "ToolSearch";
    args.insert(args.end(), {"-p", "--output-format", "stream-json", "--verbose", "--tools", tools, "--strict-mcp-config",
                             "--setting-sources", "", "--settings", std::string(kIsolatingSettings)});
    push_session();
    if (!quick && !plan.skill_workspace) {
      args.insert(args.end(), {"--mcp-config", mcp_config});
      std::vector<std::string> allowed;
      if (has_history) allowed.insert(allowed.end(), kHistoryTools.begin(), kHistoryTools.end());
      for (auto& name : app_tool_names(plan.tools, true)) allowed.push_back(name);
      if (!allowed.empty()) args.insert(args.end(), {"--permission-prompts", "none", "--allowedTools=" + join(allowed, ",")});
    }
    if (!model.empty()) args.insert(args.end(), {"--model", model});
  }
  if (auto effort = effort_for_cli("claude-code", task.effort.value_or(""))) {
    args.insert(args.end(), {"--effort", *effort});
  }
  if (plan.skill_workspace) {
    // The reviewed skills as a plugin, their references through the reader.
    Json config = Json::parse(mcp_text, nullptr, false);
    if (config.is_discarded() || !config.is_object()) return fail("Invalid MCP setup");
    // Adds the reader to the run's own servers rather than replacing them. Its key has to match
    // the middle part of mcp__velmar_skills__read_reference, or the allowed name points to no
    // server.
    config["mcpServers"]["velmar_skills"] = {
        {"command", plan.own_executable.string()},
        {"args", {"--reviewed-skill-reader", plan.skill_workspace->string()}}};
    VELMAR_TRY(argument, mcp_config_argument(plan, json_text(config)));
    std::vector<std::string> allowed = {"mcp__velmar_skills__read_reference"};
    if (const Json& skills = requests::or_null(task.native_skills); skills.is_array()) {
      for (const Json& skill : skills) {
        const std::string name = text::member_text(skill, "name");
        // The name lands inside a rule in a comma-joined list, so only plain names are let in:
        // "release-notes" becomes Skill(velmar-reviewed:release-notes), while a name with a comma
        // or bracket gets no rule.
        if (is_plain_name(name)) allowed.push_back("Skill(velmar-reviewed:" + name + ")");
      }
    }
    if (has_history) allowed.insert(allowed.end(), kHistoryTools.begin(), kHistoryTools.end());
    for (auto& name : app_tool_names(plan.tools, true)) allowed.push_back(name);
    args.insert(args.end(), {"--restricted", "--permission-prompts", "none", "--plugin-dir",
                             (*plan.skill_workspace / "plugin").string(), "--mcp-config", *argument,
                             "--allowedTools=" + join(allowed, ",")});
  }
  const bool review = task.review_of.has_value();
  // Input is a JSON stream except for a memory summary or review without attached files: a review
  // alone reads plain text, the same review with one file switches to the stream. The caller
  // learns the choice through stream_input and has to write standard input in that form.
  stream_input = (!plan.memory_summary && !review) || !image_paths(task).empty();
  if (stream_input) args.insert(args.end(), {"--input-format", "stream-json"});
  return {};
}

Result<void> build_gemini_args(const CliRunPlan& plan, std::vector<std::string>& args, platform::Environment& env,
                               std::optional<fs::path>& run_home) {
  const TaskRecord task = TaskRecord::from_json(plan.task);
  // Three modes: plan outside work, auto_edit for folder access, yolo for other work runs. The
  // folder case is paired with the exclusion of run_shell_command below.
  std::string mode = !plan.work_mode ? "plan" : (plan.access == "folder" ? "auto_edit" : "yolo");
  args.insert(args.end(), {"--output-format", "stream-json", "--approval-mode", mode});
  Json settings;
  if (task.quick) {
    settings = {{"mcpServers", Json::object()}};
  } else {
    settings = Json::parse(build_mcp_servers_config(plan.tools), nullptr, false);
    if (settings.is_discarded() || !settings.is_object()) return fail("Invalid Gemini tools");
  }
  if (plan.work_mode && plan.access == "folder") settings["tools"] = {{"exclude", {"run_shell_command"}}};
  if (auto level = effort_for_cli("gemini-cli", task.effort.value_or(""))) {
    // The level is LOW or HIGH here, as medium gives none and leaves Gemini's defaults. The two
    // overrides carry the same wish in the form each model family takes: a thinking level for
    // chat-base-3, a token budget for chat-base-2.5, where LOW gives 1024 and HIGH gives -1, which
    // lets the model set the amount.
    int budget = *level == "LOW" ? 1024 : -1;
    settings["modelConfigs"] = {
        {"customOverrides",
         Json::array({{{"match", {{"model", "chat-base-3"}}},
                       {"modelConfig", {{"generateContentConfig", {{"thinkingConfig", {{"thinkingLevel", *level}}}}}}}},
                      {{"match", {{"model", "chat-base-2.5"}}},
                       {"modelConfig", {{"generateContentConfig", {{"thinkingConfig", {{"thinkingBudget", budget}}}}}}}}})}};
  }
  VELMAR_TRY(home, gemini_home_dir(plan.root, plan.account, env));
  std::string id = task.id;
  // An id that is not a plain name, such as "a/b", is replaced by the fixed name "run".
  std::string run_name = is_plain_name(id) ? id : "run";
  GeminiRunAuth auth;
  auth.api_key = env.contains("GEMINI_API_KEY");
  auth.personal_setup = uses_personal_setup(task, plan.access);
  // The settings, tool servers included, reach Gemini through this prepared home and not through
  // arguments, so GEMINI_CLI_HOME has to point to it. The path also goes back to the caller in
  // run_home.
  VELMAR_TRY(prepared, prepare_gemini_run_home(plan.root, *home, run_name, settings, auth));
  env["GEMINI_CLI_HOME"] = prepared->string();
  env["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
  run_home = *prepared;
  std::string model = task.model.value_or("");
  if (!model.empty()) args.insert(args.end(), {"--model", model});
  return {};
}

}  // namespace

bool uses_personal_setup(const Json& task, std::string_view access) {
  return uses_personal_setup(TaskRecord::from_json(task), access);
}

bool uses_personal_setup(const TaskRecord& task, std::string_view access) {
  // The task's wish and open access are both needed; with "folder" or an absent access the clean
  // setup stays even if the task asks for the personal one.
  return task.personal_setup && (access == "full" || access == "ask");
}

std::string toml_quoted(std::string_view value) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[pos]);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    else out.push_back(static_cast<char>(c));
    ++pos;
  }
  out += "\"";
  return out;
}

// An unknown effort or method gives nothing, and the callers then leave the option out. Levels a
// program lacks fall to its strongest: "ultra", index 5, is "xhigh" for Codex, "max" for Claude
// Code and HIGH for Gemini. "medium" for Gemini gives nothing.
std::optional<std::string> effort_for_cli(std::string_view method, std::string_view effort) {
  auto index = std::find(kEffortOrder.begin(), kEffortOrder.end(), effort);
  if (index == kEffortOrder.end()) return std::nullopt;
  size_t i = static_cast<size_t>(index - kEffortOrder.begin());
  if (method == "codex") {
    static constexpr std::array<std::string_view, 6> values = {"low", "medium", "high", "xhigh", "xhigh", "xhigh"};
    return std::string(values[i]);
  }
  if (method == "claude-code") {
    static constexpr std::array<std::string_view, 6> values = {"low", "medium", "high", "xhigh", "max", "max"};
    return std::string(values[i]);
  }
  if (method == "gemini-cli") {
    if (i == 1) return std::nullopt;
    return std::string(i == 0 ? "LOW" : "HIGH");
  }
  return std::nullopt;
}

std::optional<std::string> codex_effort_for_model(const Json& account, std::string_view model, std::string_view effort) {
  auto index = std::find(kEffortOrder.begin(), kEffortOrder.end(), effort);
  if (index == kEffortOrder.end()) return std::nullopt;
  const Json* efforts = text::member(account, "modelEfforts");
  if (efforts != nullptr && efforts->is_object()) {
    auto list = efforts->find(std::string(model));
    if (list != efforts->end() && list->is_array()) {
      // Starts one past the wanted level and steps back before each look, so the wanted level is
      // tried first and then the weaker ones. Wanted "max" with a list of low and high tries max,
      // xhigh and high, and returns "high". If the list holds only stronger levels, the loop ends
      // and the general table below answers.
      for (auto it = index + 1; it != kEffortOrder.begin();) {
        --it;
        for (const Json& item : *list) {
          if (item.is_string() && item.get_ref<const std::string&>() == *it) return std::string(*it);
        }
      }
    }
  }
  return effort_for_cli("codex", effort);
}

// The order is part of the command's form: `resume` follows `exec` directly, the session id comes
// before `-`, and `-` makes Codex read the prompt from standard input. A run that may not be
// resumed is ephemeral, so no session is kept.
void push_codex_exec_args(std::vector<std::string>& args, bool may_resume, const std::optional<std::string>& session_id) {
  args.emplace_back("exec");
  if (session_id) args.emplace_back("resume");
  args.emplace_back("--json");
  if (!may_resume) args.emplace_back("--ephemeral");
  args.emplace_back("--skip-git-repo-check");
  if (session_id) args.push_back(*session_id);
  args.emplace_back("-");
}

void push_codex_sandbox_mode(std::vector<std::string>& args, bool resumed, std::string_view mode) {
  if (resumed) {
    args.emplace_back("-c");
    args.push_back("sandbox_mode=\"" + std::string(mode) + "\"");
  } else {
    args.emplace_back("--sandbox");
    args.emplace_back(mode);
  }
}

std::vector<std::string> codex_auto_review_args() {
  return {"-c", "approval_policy=\"on-request\"", "-c", "approvals_reviewer=\"auto_review\""};
}

std::vector<std::string> claude_tool_rules(const Json& task) { return claude_tool_rules(TaskRecord::from_json(task)); }

std::vector<std::string> claude_tool_rules(const TaskRecord& task) {
  std::vector<std::string> tools = {"Read", "Glob", "Grep", "TodoWrite", "TaskCreate", "TaskUpdate", "TaskList", "TaskGet", "ToolSearch"};
  // A switched-off family stays out of --tools, and disallowed_tool_names puts the same family on
  // the disallowed list, so it is closed in two places. TaskStop follows the shell family although
  // category_tools does not list it.
  for (std::string_view category : {"edit", "shell", "web", "delegate"}) {
    if (!tools_off_has(task, category)) {
      for (auto& name : category_tools(category)) tools.push_back(name);
    }
  }
  if (!tools_off_has(task, "shell")) tools.emplace_back("TaskStop");
  if (task.personal_setup) tools.emplace_back("Skill");
  return tools;
}

std::vector<std::string> disallowed_tool_names(const Json& task) { return disallowed_tool_names(TaskRecord::from_json(task)); }

std::vector<std::string> disallowed_tool_names(const TaskRecord& task) {
  std::vector<std::string> names;
  const Json& off = requests::or_null(task.tools_off);
  if (!off.is_array()) return names;
  for (const Json& item : off) {
    if (!item.is_string()) continue;
    for (auto& name : category_tools(item.get_ref<const std::string&>())) names.push_back(name);
  }
  return names;
}

std::vector<std::string> allowed_extra_tools(const Json& task) { return allowed_extra_tools(TaskRecord::from_json(task)); }

std::vector<std::string> allowed_extra_tools(const TaskRecord& task) {
  std::vector<std::string> names;
  const Json& list = requests::or_null(task.always_allow);
  if (!list.is_array()) return names;
  for (const Json& item : list) {
    // Entries that are not strings or fail is_tool_name are dropped, as the result is joined with
    // commas into one --allowedTools argument.
    if (item.is_string() && is_tool_name(item.get_ref<const std::string&>())) names.push_back(item.get<std::string>());
  }
  return names;
}

Result<CliCommand> build_cli_run_command(const CliRunPlan& plan, const accounts::AgentCliCommand& base) {
  CliCommand command;
  command.method = text::member_text(plan.account, "method");
  // Any other or missing method runs as Claude Code, so past this line the value is one of three.
  if (command.method != "codex" && command.method != "gemini-cli") command.method = "claude-code";
  platform::Environment env = base.environment;
  // Git does not look for a repository at or above the ceiling: for a run in /work/app the ceiling
  // is /work, so a repository there is not taken for the run's. The test leaves out a folder
  // without a parent, and the root, whose parent is itself.
  if (plan.run_folder.has_parent_path() && plan.run_folder.parent_path() != plan.run_folder) {
    env["GIT_CEILING_DIRECTORIES"] = plan.run_folder.parent_path().string();
  }
  if (command.method == "claude-code" && !plan.work_mode) env["CLAUDE_CODE_SESSION_KIND"] = "bg";
  if (!plan.approved_dirs.empty()) {
    std::vector<std::string> parts;
    for (const fs::path& dir : plan.approved_dirs) parts.push_back(dir.string());
    // The approved folders come first, so their programs are found before others of the same name:
    // with /opt/a approved, /usr/bin:/bin becomes /opt/a:/usr/bin:/bin. The `<=` keeps a trailing
    // empty entry, so the inherited part comes out as it went in.
    if (auto it = env.find("PATH"); it != env.end()) {
      size_t start = 0;
      const std::string& inherited = it->second;
      while (start <= inherited.size()) {
        size_t end = inherited.find(':', start);
        if (end == std::string::npos) end = inherited.size();
        parts.push_back(inherited.substr(start, end - start));
        start = end + 1;
      }
    }
    for (const fs::path& dir : plan.approved_dirs) {
      // A colon inside a folder name would split it into two PATH entries, and PATH has no way to
      // escape it, so the build fails.
      if (dir.string().find(':') != std::string::npos) return fail("Approved program paths are invalid");
    }
    env["PATH"] = join(parts, ":");
  }
  std::vector<std::string> args;
  if (command.method == "codex") {
    VELMAR_TRY_VOID(build_codex_args(plan, args, env));
  } else if (command.method == "gemini-cli") {
    VELMAR_TRY_VOID(build_gemini_args(plan, args, env, command.run_home));
  } else {
    VELMAR_TRY_VOID(build_claude_args(plan, args, command.stream_json_input));
  }
  command.spec = base.to_process_spec(args);
  // Moved only now, because the builders above still write to env. It began as a copy of the base
  // environment, so it replaces the spec's environment without losing the base variables.
  command.spec.environment = std::move(env);
  command.spec.working_directory = plan.run_folder;
  return command;
}

}  // namespace velmar::engine
