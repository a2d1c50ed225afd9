/*
 * Builds the program, arguments and environment for running an account's command-line agent, finds
 * the installed program with its version, and condenses a failed child's output into a short text.
 * build_agent_cli_command works in a fixed order: locate the program, copy this process's
 * environment, add and remove variables, then point the home variable at a folder from
 * ensure_profile_folder. detect_official_cli looks the program up and then runs it through
 * read_program_version. summarize_process_error passes each non-blank line through
 * redact_output_line before joining, so the length cut applies to text that is already redacted.
 */
#include "accounts/agent_command.h"

#include <cerrno>
#include <sys/stat.h>

#include "base/text.h"
#include "accounts/account_commands.h"
#include "accounts/account_records.h"
#include "accounts/claude_readers.h"
#include "accounts/discovery.h"
#include "accounts/text_utils.h"

namespace velmar::accounts {
namespace fs = std::filesystem;

// Erased from the copied environment in build_agent_cli_command and read_program_version.
// GEMINI_API_KEY is on the list although an account's own key travels in it, so that key has to be
// set after the erasing.
const std::vector<std::string_view> kRemovedAgentVariables = {
    "OPENAI_API_KEY",        "ANTHROPIC_API_KEY",
    "CODEX_ACCESS_TOKEN",    "CLAUDE_CODE_OAUTH_TOKEN",
    "ANTHROPIC_AUTH_TOKEN",  "CLAUDE_CODE_SESSION_ACCESS_TOKEN",
    "OPENAI_BASE_URL",       "ANTHROPIC_BASE_URL",
    "OPENAI_ORG_ID",         "OPENAI_PROJECT_ID",
    "ANTHROPIC_MODEL",       "ANTHROPIC_DEFAULT_OPUS_MODEL",
    "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL",
    "GEMINI_API_KEY",        "GOOGLE_API_KEY",
    "GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_CLOUD_PROJECT",
};

platform::ProcessSpec AgentCliCommand::to_process_spec(const std::vector<std::string>& extra_args) const {
  platform::ProcessSpec spec;
  spec.program = program.string();
  spec.args = args;
  spec.args.insert(spec.args.end(), extra_args.begin(), extra_args.end());
  spec.environment = environment;
  return spec;
}

void set_child_runtime_env(platform::Environment& env) {
  env["PYTHONUTF8"] = "1";
  env["PYTHONIOENCODING"] = "utf-8";
  env["AGY_CLI_DISABLE_AUTO_UPDATE"] = "true";
  env["PYTEST_ADDOPTS"] = "-p no:cacheprovider";
  env["PYTHONDONTWRITEBYTECODE"] = "1";
}

void set_gemini_api_key_env(platform::Environment& env, const std::string& key) { env["GEMINI_API_KEY"] = key; }

// Any method other than the two tested falls through to the Claude variable, so a new method needs
// its own line here.
std::string_view agent_home_variable(std::string_view method) {
  if (method == "codex") return "CODEX_HOME";
  if (method == "gemini-cli") return "GEMINI_CLI_HOME";
  return "CLAUDE_CONFIG_DIR";
}

// Creates first and inspects afterwards, so a folder that already exists and one just made go
// through the same checks. False means the path must not be used as a private folder.
bool ensure_private_folder(const fs::path& dir) {
  std::error_code ec;
  // An error here is not tested; if the parent is still missing, the mkdir below fails and reports
  // it.
  if (dir.has_parent_path() && !fs::exists(dir.parent_path(), ec)) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and accept a link to a folder
  // elsewhere.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The mask 07777 also covers the setuid, setgid and sticky bits, so a folder with mode 01700 is
  // reset too. This also restores owner bits that the umask took from mkdir's mode.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// Tightens "profiles" before the account's folder inside it, so both levels end up 0700; the root
// keeps the mode it has. The id is joined to the path as given, and build_agent_cli_command checks
// its characters beforehand.
Result<fs::path> ensure_profile_folder(const fs::path& root, std::string_view account_id) {
  std::error_code ec;
  fs::create_directories(root, ec);
  const fs::path profiles = root / "profiles";
  const fs::path folder = profiles / std::string(account_id);
  if (!ensure_private_folder(profiles) || !ensure_private_folder(folder))
    return fail("Cannot create isolated CLI profile");
  return folder;
}

Result<AgentCliCommand> build_agent_cli_command(const AccountServices& services, const nlohmann::json& account) {
  AgentCliCommand command;
  const std::string method = text_field(account, "method");
  if (method == "gemini-cli") {
    VELMAR_TRY(gemini, locate_gemini_cli());
    command.program = gemini->node;
    command.args.push_back(gemini->script.string());
  } else {
    VELMAR_TRY(executable, resolve_account_executable(account));
    command.program = *executable;
  }
  command.environment = platform::current_environment();
  set_child_runtime_env(command.environment);
  // Must run before the stored key is set below, or it would erase that key again.
  for (auto name : kRemovedAgentVariables) command.environment.erase(std::string(name));
  if (method == "gemini-cli") {
    // A missing key or an unavailable store leaves the program to its own sign-in.
    if (auto guard = store::lock_workspace(services.store)) {
      // The lock spans just this read and is released before the profile folder is made. The
      // result has two layers: a failed read and an account without a key both leave the variable
      // unset.
      auto key = read_api_key(guard->store(), text_field(account, "id"));
      guard->unlock();
      if (key && *key) set_gemini_api_key_env(command.environment, **key);
    }
  }
  // The "default" profile shares the user's own agent home: no home variable is set, an inherited
  // one stays in force, and profile_folder remains empty. The id is not checked on this path
  // because no folder is made from it.
  if (account.contains("profile") && account["profile"].is_string() && account["profile"].get<std::string>() == "default")
    return command;
  if (!account.contains("id") || !account["id"].is_string()) return fail("Missing account id");
  const std::string id = account["id"].get<std::string>();
  // The id becomes a folder name, so separators and dots are refused; "../x" fails at its first
  // character.
  for (char c : id)
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return fail("Invalid account id");
  // An empty id passes the loop above, and joining it would yield the shared "profiles" folder
  // instead of one for the account.
  if (id.empty()) return fail("Invalid account id");
  VELMAR_TRY(folder, ensure_profile_folder(services.root, id));
  command.environment[std::string(agent_home_variable(method))] = folder->string();
  command.profile_folder = *folder;
  return command;
}

// Judges the line word by word and joins the results with single spaces, so the original spacing
// is lost. A word can be hidden for its own content or because the word before it announced a
// value.
std::string redact_output_line(std::string_view line) {
  static constexpr std::string_view kSecretWords[] = {"token",         "secret", "password", "apikey",
                                                      "api_key",       "authorization", "bearer", "cookie"};
  static constexpr std::string_view kPathMarkers[] = {":\\Users\\", "/home/", "/Users/"};
  std::string out;
  bool hide_next = false;
  for (std::string_view word : split_white_space(line)) {
    if (!out.empty()) out += ' ';
    if (hide_next) {
      out += "[skryto]";
      hide_next = false;
      continue;
    }
    const std::string lower = ascii_lower(word);
    // Strips surrounding punctuation for the prefix and length tests, so a quoted value followed
    // by a comma is judged without either.
    size_t begin = 0, end = word.size();
    while (begin < end && !is_ascii_alnum(word[begin])) ++begin;
    while (end > begin && !is_ascii_alnum(word[end - 1])) --end;
    const std::string_view core = word.substr(begin, end - begin);

    bool secret = false;
    // A telling word counts only together with "=" or ":", so "password=abc" is hidden while
    // "token expired" stays readable.
    if (lower.find('=') != std::string::npos || lower.find(':') != std::string::npos) {
      for (auto w : kSecretWords)
        if (lower.find(w) != std::string::npos) secret = true;
    }
    // OpenAI secret keys carry this prefix.
    if (core.size() >= 3 && core.substr(0, 3) == "sk-") secret = true;
    // Catches long tokens without a known prefix: at least 24 characters from the token alphabet
    // with at least one digit. Since "/" and "." belong to that alphabet, a long path containing a
    // digit appears as "[skryto]" rather than "[cesta]".
    if (!secret && core.size() >= 24) {
      bool allowed = true, digit = false;
      for (char c : core) {
        if (c >= '0' && c <= '9') digit = true;
        if (!is_ascii_alnum(c) && c != '-' && c != '_' && c != '.' && c != '+' && c != '/' && c != '=') allowed = false;
      }
      secret = allowed && digit;
    }
    if (secret) {
      out += "[skryto]";
    } else {
      bool path = false;
      for (auto m : kPathMarkers)
        if (word.find(m) != std::string_view::npos) path = true;
      out += path ? std::string_view("[cesta]") : word;
    }
    auto ends_with = [&](std::string_view s) { return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0; };
    // The value may follow as a separate word: "Bearer abc" becomes "Bearer [skryto]". This looks
    // at the word itself even when it was just hidden, so "api_key: abc" loses both parts.
    if (lower == "bearer" || ends_with("token:") || ends_with("key:")) hide_next = true;
  }
  return out;
}

std::string summarize_process_error(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With "<=" the text after the last newline is still read; when that is empty, the blank test
  // drops it.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view piece = trim_white_space(text.substr(start, nl - start));
    if (!piece.empty()) lines.push_back(redact_output_line(piece));
    start = nl + 1;
  }
  std::string joined;
  const size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += lines[i];
  }
  // Cuts from the front, because the end of the output is what gets kept.
  if (char_count(joined) > 400) return "\u2026" + last_chars(joined, 400);
  return joined;
}

Result<std::string> read_program_version(const fs::path& program, const std::vector<std::string>& leading_args,
                                         std::string_view display_name) {
  const std::string name = display_name.empty() ? program.filename().string() : std::string(display_name);
  platform::ProcessSpec spec;
  spec.program = program.string();
  spec.args = leading_args;
  spec.args.push_back("--version");
  spec.environment = platform::current_environment();
  for (auto variable : kRemovedAgentVariables) spec.environment->erase(std::string(variable));
  spec.timeout = std::chrono::seconds(15);
  spec.output_limit = 64 * 1024;
  auto out = platform::run_process(spec);
  if (!out) return fail(name + " could not be started");
  if (out->timed_out) return fail(name + " did not answer in time");
  if (out->term_signal != 0 || out->exit_code != 0) return fail(name + " stopped unexpectedly");
  const std::string text = utf8_lossy(out->standard_output);
  // Without a newline, find returns npos and substr takes the whole text.
  const std::string_view first_line = trim_white_space(std::string_view(text).substr(0, text.find('\n')));
  if (first_line.empty()) return fail(name + " printed no version");
  return std::string(first_line);
}

Result<OfficialCli> detect_official_cli(std::string_view method) {
  OfficialCli cli;
  if (method == "gemini-cli") {
    VELMAR_TRY(gemini, locate_gemini_cli());
    cli.program = gemini->node;
    cli.leading_args = {gemini->script.string()};
  } else if (method == "codex" || method == "claude-code") {
    auto found = find_official_cli_candidates(method);
    const std::string program = method == "codex" ? "codex" : "claude";
    if (!found) return fail(program + " was not found. Install the official CLI and select its executable.");
    cli.program = *found;
  } else {
    return fail("Unsupported account method");
  }
  // A program that cannot report its version counts as not detected, and the message from
  // read_program_version is passed on.
  VELMAR_TRY(version, read_program_version(cli.program, cli.leading_args, method == "gemini-cli" ? "Gemini CLI" : ""));
  cli.version = std::move(*version);
  return cli;
}

// Gives no reasons: not found, not started, too slow, unreadable version and too old all end in
// nullopt. It parses the output itself because it needs the version number, not the whole first
// line.
std::optional<fs::path> find_supported_claude_code() {
  auto program = find_official_cli_candidates("claude-code");
  if (!program) return std::nullopt;
  platform::ProcessSpec spec;
  spec.program = program->string();
  spec.args = {"--version"};
  spec.environment = platform::current_environment();
  (*spec.environment)["DISABLE_AUTOUPDATER"] = "1";
  // The helper kills the whole group when the deadline passes.
  spec.timeout = std::chrono::seconds(15);
  spec.output_limit = 64 * 1024;
  auto out = platform::run_process(spec);
  if (!out || out->timed_out) return std::nullopt;
  const std::string text = utf8_lossy(out->standard_output);
  const auto words = split_white_space(text);
  if (words.empty()) return std::nullopt;
  // Takes the first word alone, so "2.1.318 (Claude Code)" is read as 2.1.318.
  auto parts = version_parts_strict(words.front());
  if (!parts) return std::nullopt;
  if (!version_at_least(*parts, version_parts_lenient(kMinimumClaudeCodeVersion))) return std::nullopt;
  return program;
}

}  // namespace velmar::accounts
