#pragma once
// The command line of an agent-program run: working folder, environment and
// the exact arguments of Codex, Claude Code and Gemini CLI for the task and
// the account, appended to the account's base command.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/process.h"
#include "accounts/agent_command.h"
#include "accounts/gemini_run_home.h"
#include "requests/task_record.h"
#include "runs/run_tools.h"

namespace velmar::engine {

// The prepared state a command line is built from.
struct CliRunPlan {
  const Json& task;
  const Json& account;
  fs::path root;        // the workspace root
  fs::path run_folder;  // canonical
  bool work_mode = false;
  std::string access = "folder";
  bool memory_summary = false;
  RunTools tools;
  std::vector<fs::path> approved_dirs;  // folders of the approved programs, PATH first
  fs::path own_executable;
  // The program keeps its session of the conversation (so a later message
  // may resume it); Claude Code is then given this new session id.
  bool may_resume = false;
  std::string new_claude_session_id;
  // The stored session this run resumes (Codex `exec resume`, Claude Code `--resume`).
  std::optional<std::string> resume_session_id;
  // The user's own setup of a personal-setup run (full or ask access).
  // Codex: the arguments of the user's setup (none for the default
  // profile, which is the user's own Codex home anyway).
  std::vector<std::string> codex_setup_args;
  // Claude Code: the settings file (or its JSON text) and the plugin folders.
  std::string claude_settings;
  std::vector<fs::path> claude_plugin_dirs;
  // Claude Code reads its tool servers from this file (written owner-only)
  // instead of the command line.
  std::optional<fs::path> mcp_config_file;
  // The staged reviewed skills of the run.
  std::optional<fs::path> skill_workspace;
};

bool uses_personal_setup(const Json& task, std::string_view access);
bool uses_personal_setup(const requests::TaskRecord& task, std::string_view access);

struct CliCommand {
  platform::ProcessSpec spec;
  std::string method;
  // Claude Code reads its prompt as stream-json user lines (and can then be
  // steered while it runs).
  bool stream_json_input = false;
  // Started inside the run sandbox.
  bool confined = false;
  // The per-run Gemini CLI home, removed when the run ends.
  std::optional<fs::path> run_home;
};

Result<CliCommand> build_cli_run_command(const CliRunPlan& plan, const accounts::AgentCliCommand& base);

// The effort value the program accepts for the exact texts low, medium,
// high, xhigh, max and ultra; none for anything else.
std::optional<std::string> effort_for_cli(std::string_view method, std::string_view effort);
// Codex: the effort fitted to the model's `modelEfforts` list first.
std::optional<std::string> codex_effort_for_model(const Json& account, std::string_view model, std::string_view effort);

void push_codex_exec_args(std::vector<std::string>& args, bool may_resume, const std::optional<std::string>& session_id);
void push_codex_sandbox_mode(std::vector<std::string>& args, bool resumed, std::string_view mode);
std::vector<std::string> codex_auto_review_args();

// Claude Code tool rules.
std::vector<std::string> claude_tool_rules(const Json& task);
std::vector<std::string> claude_tool_rules(const requests::TaskRecord& task);
std::vector<std::string> disallowed_tool_names(const Json& task);
std::vector<std::string> disallowed_tool_names(const requests::TaskRecord& task);
std::vector<std::string> allowed_extra_tools(const Json& task);
std::vector<std::string> allowed_extra_tools(const requests::TaskRecord& task);

// A TOML basic string (for Codex "-c" values): quotes, backslashes and
// control characters escaped, so a value can never add keys of its own.
std::string toml_quoted(std::string_view text);

// The Gemini CLI run home is shared with the account check.
using accounts::gemini_home_dir;
using accounts::GeminiRunAuth;
using accounts::merge_gemini_settings;
using accounts::prepare_gemini_run_home;

}  // namespace velmar::engine
