#pragma once
// The child command of an account's official agent program: which program,
// which environment, and the private home folder of an isolated account.
// Also the one-line, redacted summary of a failed child's error output.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/process.h"
#include "accounts/services.h"

namespace velmar::accounts {

// Inherited variables that never reach an agent program: credentials,
// service addresses and model choices of the user's shell.
extern const std::vector<std::string_view> kRemovedAgentVariables;

struct AgentCliCommand {
  std::filesystem::path program;
  std::vector<std::string> args;  // leading arguments (the Gemini CLI script); the caller appends its own
  platform::Environment environment;
  std::optional<std::filesystem::path> profile_folder;  // the private home of an isolated account

  // A process spec with the caller's arguments appended. The process helper
  // starts every child as the leader of its own process group and kills the
  // group when the handle is dropped.
  platform::ProcessSpec to_process_spec(const std::vector<std::string>& extra_args = {}) const;
};

// The five fixed variables of every agent child (also used for ACP agents).
void set_child_runtime_env(platform::Environment& environment);
void set_gemini_api_key_env(platform::Environment& environment, const std::string& key);

// The method's home variable: CODEX_HOME, GEMINI_CLI_HOME or CLAUDE_CONFIG_DIR.
std::string_view agent_home_variable(std::string_view method);

// A private folder (its missing parents made too): created 0700, an
// existing one tightened to 0700; a link or a non-folder in its place is
// refused.
bool ensure_private_folder(const std::filesystem::path& dir);

// Creates <root>/profiles/<id> (0700, also when it existed looser), or
// "Cannot create isolated CLI profile".
Result<std::filesystem::path> ensure_profile_folder(const std::filesystem::path& root, std::string_view account_id);

// Must not be called with the workspace lock held (a Gemini CLI account's
// key is read under it).
Result<AgentCliCommand> build_agent_cli_command(const AccountServices& services, const nlohmann::json& account);

// One line of at most 401 characters: the last four non-blank lines,
// redacted, joined by " | ", cut to the last 400 characters behind "…".
std::string summarize_process_error(std::string_view text);
// The line with secret-looking words as "[skryto]" and personal paths as "[cesta]".
std::string redact_output_line(std::string_view line);

// The first line a program prints for "--version" (15 s at most), or
// "<name> printed no version", "<name> stopped unexpectedly" (a crash or a
// failing exit), "<name> did not answer in time". Blocking.
Result<std::string> read_program_version(const std::filesystem::path& program,
                                         const std::vector<std::string>& leading_args = {},
                                         std::string_view display_name = {});

struct OfficialCli {
  std::filesystem::path program;  // Node.js for Gemini CLI
  std::vector<std::string> leading_args;  // the Gemini CLI script
  std::string version;
};
// The official program of a method ("codex", "claude-code", "gemini-cli")
// found on this computer, with its version. Blocking.
Result<OfficialCli> detect_official_cli(std::string_view method);

// The official Claude Code program when it reports 2.1.318 or later.
// Blocking (at most 15 s); run it off the main thread.
std::optional<std::filesystem::path> find_supported_claude_code();
inline constexpr std::string_view kMinimumClaudeCodeVersion = "2.1.318";

}  // namespace velmar::accounts
