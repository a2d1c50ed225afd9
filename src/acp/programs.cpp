/*
 * Turns an ACP account's settings into a startable program, its arguments and, if wanted, a
 * sign-in borrowed from another account. A start first resolves the account to a program name,
 * then searches for its file, and uses the missing-program message when the search finds nothing.
 * The built-in table serves both the resolving and the install hint. Validation runs the same
 * resolving step, so an account that passes it also resolves later. Nothing here starts a process
 * or keeps state between calls apart from the constant table.
 */
#include "acp/programs.h"

#include "base/text.h"

#include <cstdlib>
#include <system_error>

#include "platform/cli_dirs.h"
#include "accounts/discovery.h"
#include "prompts/text_util.h"

namespace velmar::acp {

namespace fs = std::filesystem;

namespace {

namespace text = prompts::text;

constexpr size_t kMaxProgramBytes = 400;
constexpr size_t kMaxArgs = 20;

// Code points below 32 and from 127 to 159.
bool has_control_characters(std::string_view value) {
  // Decodes whole characters instead of testing bytes, because UTF-8 continuation bytes fall in
  // the refused range. "À" is stored as the bytes 195 and 128; 128 alone would be refused, but the
  // decoded code point 192 passes.
  size_t pos = 0;
  while (pos < value.size()) {
    const char32_t c = text::next_char(value, pos);
    if (c < 32 || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

bool regular_file_at(const fs::path& path) {
  // The error_code overload makes a missing or unreadable path a plain false instead of an
  // exception.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_plain_account_id(std::string_view id) { return is_plain_id(id, SIZE_MAX); }

}  // namespace

const std::vector<AcpAgentProgram>& builtin_acp_agents() {
  static const std::vector<AcpAgentProgram> table = {
      // Its maker documents no Linux install command: the user installs it.
      {"antigravity", "Antigravity CLI", "agy", "acp",
       "the Antigravity CLI from its maker's site (https://antigravity.google); Velmar looks for agy in ~/.local/bin, "
       "~/.agy/bin, /usr/local/bin and on PATH"},
      {"goose", "Goose", "goose", "acp", "https://block.github.io/goose/docs/getting-started/installation"},
      {"qwen", "Qwen Code", "qwen", "--acp", "npm install -g @qwen-code/qwen-code"},
      {"opencode", "OpenCode", "opencode", "acp", "npm install -g opencode-ai"},
      {"gemini", "Gemini CLI", "gemini", "--acp", "npm install -g @google/gemini-cli"},
  };
  return table;
}

Result<ResolvedProgram> resolve_acp_agent_program(const Json& account) {
  const std::string agent = text::member_text(account, "acpAgent");
  // A table id wins over any `command` and `args` the account also holds. An account without
  // `acpAgent` gives an empty text, which equals no table id, and so goes on to the custom
  // program.
  for (const AcpAgentProgram& row : builtin_acp_agents()) {
    if (row.id == agent) return ResolvedProgram{std::string(row.program), {std::string(row.argument)}};
  }
  const std::string command(text::trim(text::member_text(account, "command")));
  // The limit counts bytes after trimming: 400 pass, 401 fail.
  if (command.empty() || command.size() > kMaxProgramBytes || has_control_characters(command))
    return fail("Enter the program that starts the agent");
  std::vector<std::string> args;
  if (const Json* list = text::member(account, "args"); list != nullptr && list->is_array()) {
    for (const Json& item : *list) {
      // Entries that are not text are skipped and do not count towards the limit.
      if (!item.is_string()) continue;
      const auto& arg = item.get_ref<const std::string&>();
      // The count is tested before the push, so the twentieth argument is still taken and a
      // twenty-first fails. Too long, empty and multi-line arguments share this one message.
      if (arg.empty() || arg.size() > kMaxProgramBytes || has_control_characters(arg) || args.size() == kMaxArgs)
        return fail("Give at most 20 arguments, each on one line");
      args.push_back(arg);
    }
  }
  return ResolvedProgram{command, std::move(args)};
}

Result<void> validate_acp_account(const Json& account) {
  const Json* provider = text::member(account, "provider");
  if (provider == nullptr || !provider->is_string() || provider->get_ref<const std::string&>() != "acp")
    return fail("Unsupported provider");
  // Only success matters here; the resolved program is dropped. Whether its file exists is not
  // part of validation, so an account can be saved before the agent is installed.
  VELMAR_TRY(resolved, resolve_acp_agent_program(account));
  return {};
}

std::optional<fs::path> find_agent_program(std::string_view program) {
  // A system call reads a path up to its first NUL, so such a name would be looked up as a shorter
  // one.
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  if (program.front() == '/') {
    fs::path path(program);
    return regular_file_at(path) ? std::optional<fs::path>(path) : std::nullopt;
  }
  if (program == "agy") return accounts::find_antigravity_cli();
  // A name with a folder part would reach outside the search folders.
  if (program.find('/') != std::string_view::npos) return std::nullopt;
  // The first folder with a match wins, so the order given by cli_search_folders decides between
  // two installed copies.
  for (const fs::path& folder : platform::cli_search_folders()) {
    fs::path candidate = folder / std::string(program);
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string program_missing_message(std::string_view program, bool with_hint) {
  std::string message = std::string(program) + " is not installed on this computer or not on PATH";
  if (!with_hint) return message;
  message += ".";
  for (const AcpAgentProgram& row : builtin_acp_agents()) {
    // Compares the program name, not the table id: "agy" finds the row whose id is "antigravity".
    // A custom program without a row gets no hint.
    if (row.program == program) {
      message += " Install it first: ";
      message += row.install_hint;
      break;
    }
  }
  return message;
}

Result<std::optional<std::pair<std::string, fs::path>>> acp_home_account_env(const fs::path& root, const Json& account,
                                                                              const std::vector<Json>& accounts) {
  using Found = std::optional<std::pair<std::string, fs::path>>;
  const std::string home = text::member_text(account, "homeAccount");
  // An empty optional is a success and means the agent keeps its own sign-in; the failures below
  // stop the start instead.
  if (home.empty()) return Found();
  const Json* other = nullptr;
  for (const Json& candidate : accounts) {
    // The order of the tests matters: operator[] on a const Json needs an object that has the key.
    if (text::member_text(candidate, "id") == home && candidate.is_object() && candidate["id"].is_string()) {
      other = &candidate;
      break;
    }
  }
  if (other == nullptr) return fail("The account chosen for the agent's sign-in no longer exists");
  if (text::member_text(*other, "profile") == "default")
    return fail("Choose an account with its own Velmar profile for the agent's sign-in");
  // Must come before the id is joined to a path, since joining an absolute right side would throw
  // away `root`.
  if (!is_plain_account_id(home)) return fail("Invalid account id");
  const fs::path folder = root / "profiles" / home;
  const std::string method = text::member_text(*other, "method");
  // Each sign-in method has its own variable for the profile folder. start_agent puts the pair
  // into the agent's environment and lists the folder as writable.
  if (method == "claude-code") return Found(std::pair{std::string("CLAUDE_CONFIG_DIR"), folder});
  if (method == "gemini-cli") return Found(std::pair{std::string("GEMINI_CLI_HOME"), folder});
  if (method == "codex") return Found(std::pair{std::string("CODEX_HOME"), folder});
  return fail("The agent's sign-in can come from a Codex, Claude or Gemini account");
}

}  // namespace velmar::acp
