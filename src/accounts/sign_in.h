#pragma once
// Signing an agent program account in: `login_account` opens the program's
// own sign-in in a terminal; `login_action` runs it as a child without one,
// reads the sign-in address (and Codex's device code) from its output,
// opens the address and passes a pasted code back.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"

namespace velmar::accounts {

// How long an in-window sign-in may run: in all, and after a code was
// pasted. Process-wide; tests shorten them.
struct SignInDeadlines {
  std::chrono::milliseconds whole{std::chrono::minutes(20)};
  std::chrono::milliseconds after_code{std::chrono::seconds(90)};
};
SignInDeadlines sign_in_deadlines();
void set_sign_in_deadlines(const SignInDeadlines& deadlines);

// One word for a POSIX shell: wrapped in single quotes, each "'" as "'\''".
std::string shell_single_quote(std::string_view text);

// The terminal programs tried in order, each with the option that runs a
// command after it.
struct TerminalProgram {
  std::filesystem::path program;
  std::string run_option;
};
// The first terminal program on PATH, or a message naming which to install.
Result<TerminalProgram> find_terminal_program();

// Writes <root>/sign-in/sign-in-<id>.sh (0700, every value quoted) and
// opens it in the terminal. `exports` are (name, value) pairs.
Result<std::filesystem::path> write_cli_sign_in_script(const std::filesystem::path& root, std::string_view account_id,
                                                       const std::string& command_text,
                                                       const std::vector<std::pair<std::string, std::string>>& exports,
                                                       const std::vector<std::string>& unset_names, bool open = true);

// Window command `login_account` {id}: null once the terminal was asked to
// open the script.
Result<nlohmann::json> login_account(const AccountServices& services, std::string_view id);

// Window command `login_action` {action, id, code}.
Result<nlohmann::json> login_action(const AccountServices& services, std::string_view action, std::string_view id,
                                    const std::optional<std::string>& code);

// Output reading.
std::string strip_terminal_escapes(std::string_view text);
// The first accepted sign-in address among the words of `text`: https, an
// allowed domain or one of its subdomains, a sign-in path, no user name.
std::optional<std::string> find_sign_in_address(std::string_view text);
// A line of two dash-separated parts of 4 to 6 capital letters or digits.
std::optional<std::string> find_device_code(std::string_view text);
// A short failure text from the program's output; never empty.
std::string sign_in_failure_text(std::string_view text);

}  // namespace velmar::accounts
