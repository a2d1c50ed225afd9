#pragma once
// The agent programs an ACP account starts: the built-in table, a custom
// program and its arguments, where the program file is found, the account's
// validation, and the sign-in it may borrow from another account.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::acp {

using Json = nlohmann::json;

struct AcpAgentProgram {
  std::string_view id;
  std::string_view label;
  std::string_view program;
  std::string_view argument;
  std::string_view install_hint;
};

// The built-in agents, in table order.
const std::vector<AcpAgentProgram>& builtin_acp_agents();

struct ResolvedProgram {
  std::string program;
  std::vector<std::string> args;
};

// A table id gives its row; anything else reads `command` and `args`.
Result<ResolvedProgram> resolve_acp_agent_program(const Json& account);

// "Unsupported provider" unless `provider` is exactly "acp", then the
// program's own check.
Result<void> validate_acp_account(const Json& account);

// The program file: an absolute name as it is; `agy` in its own install
// places first (accounts::find_antigravity_cli); then the absolute folders
// of PATH and the usual install folders. A candidate must be a regular file after following links.
std::optional<std::filesystem::path> find_agent_program(std::string_view program);

// "<program> is not installed on this computer or not on PATH", with the
// install hint of a built-in program when `with_hint`.
std::string program_missing_message(std::string_view program, bool with_hint);

// The variable and folder of a borrowed sign-in, none when the account uses
// its own, or a message.
Result<std::optional<std::pair<std::string, std::filesystem::path>>> acp_home_account_env(
    const std::filesystem::path& root, const Json& account, const std::vector<Json>& accounts);

}  // namespace velmar::acp
