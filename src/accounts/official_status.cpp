/*
 * Works out whether an account that runs through an official agent program can be used, and
 * returns the verdict as one JSON record of status, identity, models, capabilities and
 * diagnostics. Codex and Claude Code are judged by how their own status command ends, for Claude
 * Code together with the JSON it prints. Gemini CLI is judged first by what its home holds, then
 * by a model listing when a key is saved, or by one real prompt when there is only a Google
 * sign-in. A negative verdict is still a successful Result; an error means that the check could
 * not be carried out or was cancelled.
 */
#include "accounts/official_status.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json_limits.h"
#include "platform/fresh_folder.h"
#include "platform/process.h"
#include "accounts/account_identity.h"
#include "accounts/account_records.h"
#include "accounts/agent_command.h"
#include "accounts/discovery.h"
#include "accounts/endpoints.h"
#include "accounts/gemini_run_home.h"
#include "accounts/text_utils.h"

namespace velmar::accounts {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kStatusDeadline{15};
// Longer than the status limit because the probe waits for a model's reply, not just for a local
// command. Running past it is reported as unreachable, not as a refusal.
constexpr std::chrono::seconds kGeminiProbeDeadline{45};

// Turns the parser's discarded value into an empty optional, so callers can tell "no readable
// answer" from an answer that lacks a field.
std::optional<json> parse_answer(const std::string& text) {
  json parsed = parse_outside_json(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}


// Invalid UTF-8 sequences become U+FFFD so the markers are found in any output.
std::string lossy_utf8(std::string_view bytes) {
  // Walks the input one character at a time: next_char moves `pos` past what it decoded, and the
  // bytes from `start` to `pos` are that character's own. A lone 0xFF between "a" and "b" comes
  // out as "a", the three bytes of U+FFFD, "b".
  std::string out;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    const char32_t c = next_char(bytes, pos);
    // U+FFFD is also what next_char yields for a replacement character really present in the
    // input; its three-byte form tells the two apart, and it is copied as it stands.
    if (c == 0xFFFD && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, pos - start));
  }
  return out;
}

// stat follows symbolic links, so a link to a regular file counts. A folder, a dangling link or a
// path that cannot be examined gives false.
bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that cannot be opened and one that does not parse both give none; the caller cannot tell
// them apart and then goes on without an identity.
std::optional<json> read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parse_answer(buffer.str());
}

// The message of the JSON object a failed Gemini CLI prints last
// ({"error":{"message":…}}), else a redacted summary of its output.
std::string gemini_failure_message(const std::string& out, const std::string& err) {
  // Standard output is searched before standard error, and the first stream with a usable message
  // wins.
  for (const std::string* stream : {&out, &err}) {
    size_t at = stream->rfind("\n{");
    // The object must start at the beginning of a line, so braces nested inside indented JSON are
    // not mistaken for it. For "warn\n{…" rfind gives 4 and the object starts at 5; with no such
    // line break, only a stream whose very first byte is "{" qualifies, at 0.
    at = at == std::string::npos ? (stream->starts_with("{") ? 0 : at) : at + 1;
    if (at == std::string::npos) continue;
    const json parsed = parse_outside_json(std::string_view(*stream).substr(at));
    if (parsed.is_discarded() || !parsed.is_object()) continue;
    const json message = member_or_null(member_or_null(parsed, "error"), "message");
    if (message.is_string() && !trim_white_space(message.get_ref<const std::string&>()).empty())
      return summarize_process_error(message.get_ref<const std::string&>());
  }
  // Reached when neither stream held a usable message; both are then summarized together, and the
  // fixed sentence keeps the result from being empty.
  const std::string summary = summarize_process_error(out + "\n" + err);
  return summary.empty() ? "Gemini CLI stopped without saying why." : summary;
}

// How the trial prompt ended. `message` stays empty for answered, google_refused and stopped,
// whose wording is up to the caller; an outcome nobody set counts as failed.
struct GeminiProbe {
  enum class Outcome { answered, google_refused, unreachable, failed, stopped } outcome = Outcome::failed;
  std::string message;
};

// Node's words for a service it could not reach.
bool names_network_failure(const std::string& out, const std::string& err) {
  // Matched as exact, case-sensitive substrings anywhere in either stream.
  for (std::string_view marker : {"ENOTFOUND", "EAI_AGAIN", "ECONNREFUSED", "ECONNRESET", "ETIMEDOUT", "ENETUNREACH",
                                  "EHOSTUNREACH", "fetch failed", "getaddrinfo"})
    if (out.find(marker) != std::string::npos || err.find(marker) != std::string::npos) return true;
  return false;
}

// One short prompt through Gemini CLI started as a run starts it: the
// account's environment and key, a run home with the run's settings, and a
// private working folder made for this check (trusted, since only Velmar
// writes it), all removed afterwards.
GeminiProbe probe_gemini_run(const json& account, const AccountServices& services, const std::function<bool()>& stop) {
  using Outcome = GeminiProbe::Outcome;
  auto command = build_agent_cli_command(services, account);
  if (!command) return {Outcome::failed, command.error().message};
  // Resolved from the environment the command was built with, so the probe's run home is prepared
  // from the home that this command would use.
  auto account_home = gemini_home_dir(services.root, account, command->environment);
  if (!account_home) return {Outcome::failed, account_home.error().message};
  // The working folder, the run home and the program's temporary files all
  // live in one folder of the workspace made for this check.
  platform::FreshFolder folder(services.root, "gemini-check-");
  const fs::path work = folder.path() / "work", temp = folder.path() / "tmp";
  // The empty path is tested first: joined to an empty path, "work" and "tmp" would be relative
  // and would be created in the current directory.
  if (folder.path().empty() || !ensure_private_folder(work) || !ensure_private_folder(temp))
    return {Outcome::failed, "Cannot prepare the Gemini CLI check folder"};
  GeminiRunAuth auth;
  // Taken from the built environment rather than from a parameter, so the run home is prepared for
  // the kind of sign-in the program will really find.
  auth.api_key = command->environment.contains("GEMINI_API_KEY");
  // An empty server list: the check needs one reply and no MCP servers.
  auto run_home = prepare_gemini_run_home(folder.path(), *account_home, "home", json{{"mcpServers", json::object()}}, auth);
  if (!run_home) return {Outcome::failed, run_home.error().message};

  // JSON output is asked for so that a failure ends in an object gemini_failure_message can pick
  // apart.
  platform::ProcessSpec spec = command->to_process_spec({"-p", "Reply with OK", "--output-format", "json"});
  platform::Environment environment = command->environment;
  // Points the program at the prepared run home instead of the account's own home. The copy of the
  // environment is edited first and then replaces the one in `spec`.
  environment["GEMINI_CLI_HOME"] = run_home->string();
  environment["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
  environment["TMPDIR"] = temp.string();
  spec.environment = std::move(environment);
  spec.working_directory = work;
  spec.timeout = kGeminiProbeDeadline;
  spec.stop_requested = stop;
  auto output = platform::run_process(spec);
  if (!output) return {Outcome::failed, "Cannot start Gemini CLI"};
  // Stop and timeout are handled before the output or exit status is looked at, since a program
  // that was ended early would otherwise read as an ordinary failure.
  if (output->stopped) return {Outcome::stopped, {}};
  if (output->timed_out) return {Outcome::unreachable, "Gemini CLI did not answer in time."};
  const std::string out = lossy_utf8(output->standard_output), err = lossy_utf8(output->standard_error);
  // Searched before the exit status is considered, so this refusal is recognized however the
  // program ended.
  for (std::string_view marker : {"IneligibleTierError", "no longer supported for Gemini Code Assist", "UNSUPPORTED_CLIENT"})
    if (out.find(marker) != std::string::npos || err.find(marker) != std::string::npos)
      return {Outcome::google_refused, {}};
  if (output->exit_code == 0 && output->term_signal == 0) return {Outcome::answered, {}};
  // Looked for only after success has been ruled out, so a network error the program printed but
  // recovered from does not spoil an answered prompt.
  if (names_network_failure(out, err)) return {Outcome::unreachable, gemini_failure_message(out, err)};
  return {Outcome::failed, gemini_failure_message(out, err)};
}

}  // namespace

// Lenient on purpose of the exit status, which the caller also requires: an absent or unreadable
// answer, or a `loggedIn` that is not a boolean, such as the string "false", does not count as
// signed out.
bool claude_status_signed_in(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return true;
  auto it = answer->find("loggedIn");
  return !(it != answer->end() && it->is_boolean() && !it->get<bool>());
}

// The default is the opposite of claude_status_signed_in: without a readable answer nothing points
// to a settings key, so the result is false. The source must equal one of the three names exactly.
bool claude_key_from_settings(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return false;
  const json source = member_or_null(*answer, "apiKeySource");
  if (!source.is_string()) return false;
  const std::string& text = source.get_ref<const std::string&>();
  return text == "apiKeyHelper" || text == "ANTHROPIC_API_KEY" || text == "ANTHROPIC_AUTH_TOKEN";
}

std::optional<json> status_answer_email(const std::optional<json>& answer) {
  if (!answer) return std::nullopt;
  return member_or_null(*answer, "email");
}

// Trimming and lower-casing come before the digest, so " ABC " and "abc" land in the same group. A
// missing file, a non-string `active` or a blank one gives null, meaning no group.
json gemini_google_identity_group(const std::optional<json>& accounts_file) {
  if (!accounts_file) return nullptr;
  const json active = member_or_null(*accounts_file, "active");
  if (!active.is_string()) return nullptr;
  const std::string_view trimmed = trim_white_space(active.get_ref<const std::string&>());
  if (trimmed.empty()) return nullptr;
  return identity_group_digest("gemini-cli", json::array({ascii_lower(trimmed)}));
}

Result<json> check_official_cli_status(const json& account, const AccountServices& services,
                                       const std::function<bool()>& stop) {
  const std::string method = text_field(account, "method");
  VELMAR_TRY(command, build_agent_cli_command(services, account));
  // Every method other than "codex" gets "auth status", so a further method added here needs its
  // own arguments.
  platform::ProcessSpec spec = command->to_process_spec(
      method == "codex" ? std::vector<std::string>{"login", "status"} : std::vector<std::string>{"auth", "status"});
  spec.timeout = kStatusDeadline;
  spec.stop_requested = stop;
  auto output = platform::run_process(spec);
  if (!output) return fail("Cannot launch official CLI");
  if (output->stopped) return fail(std::string(kCheckCancelled));
  if (output->timed_out) return fail("CLI status timed out");
  const std::optional<json> answer = parse_answer(output->standard_output);
  // An exit code of 0 is not enough by itself; a program ended by a signal must not pass as signed
  // in.
  bool signed_in = output->exit_code == 0 && output->term_signal == 0;
  if (method == "claude-code") signed_in = signed_in && claude_status_signed_in(answer);
  // A key that only Claude Code's settings supply (an apiKeyHelper or an
  // environment entry) is a sign-in too: runs on the user's own setup read
  // those settings, isolated runs do not, and the diagnostics say so.
  const bool settings_key = method == "claude-code" && claude_key_from_settings(answer) &&
                            output->term_signal == 0 && claude_status_signed_in(answer);
  // The exit code plays no part in `settings_key`. A Claude Code that exits with 1 but prints
  // {"loggedIn": true, "apiKeySource": "apiKeyHelper"} has `signed_in` false and `settings_key`
  // true, and so is still reported as connected.
  if (!signed_in && !settings_key)
    return json{{"status", "not-configured"},
                {"identityGroup", nullptr},
                {"identityEmail", nullptr},
                {"models", json::array()},
                {"capabilities", json::array()},
                {"diagnostics", "Sign in to this account profile using the official CLI."}};
  // The status command only reads the local sign-in; no model service is
  // reached, and the record says so.
  return json{{"status", "connected"},
              {"checkScope", "sign-in"},
              {"identityGroup", method == "claude-code" && answer ? claude_identity_group(*answer) : json(nullptr)},
              {"identityEmail", status_answer_email(answer).value_or(nullptr)},
              {"models", json::array()},
              {"capabilities", json::array({"chat", "cancel"})},
              {"diagnostics",
               settings_key ? "Claude Code gets its key from its own settings (apiKeyHelper or an environment entry). "
                              "Agents that use your own setup run with it; agents without your own setup do not read "
                              "those settings. The service itself was not contacted."
                            : "Official CLI reports signed in. The service itself was not contacted; model catalog "
                              "and subscription quota are not exposed by this check."}};
}

Result<json> check_gemini_cli_account(const json& account, const std::optional<std::string>& key,
                                      const AccountServices& services, const std::function<bool()>& stop) {
  VELMAR_TRY(cli, locate_gemini_cli());
  VELMAR_TRY(home, gemini_home_dir(services.root, account, platform::current_environment()));
  const fs::path folder = *home / ".gemini";
  // Only the file's presence is tested; its content is not opened here. Whether the sign-in still
  // works is left to the probe.
  const bool google = is_plain_file(folder / "oauth_creds.json");
  const bool has_key = key.has_value();
  const bool credentials = google || has_key;

  std::optional<json> google_accounts;
  // A saved key takes precedence over a Google sign-in, so the Google account is not even read
  // then, and the record carries the key's identity group and no e-mail.
  if (google && !has_key) google_accounts = read_json_file(folder / "google_accounts.json");
  const json identity_group = has_key ? api_key_identity_group(kGeminiApiRoot, *key)
                                      : gemini_google_identity_group(google_accounts);
  const json identity_email = google_accounts ? member_or_null(*google_accounts, "active") : json(nullptr);
  // Builds every record below with the same identity, so that a failed check still says which
  // account it concerned. Capabilities are filled in only for "connected".
  auto answer = [&](std::string_view status, json models, std::string diagnostics) {
    const bool connected = status == "connected";
    return json{{"status", status},
                {"identityGroup", identity_group},
                {"identityEmail", identity_email},
                {"models", std::move(models)},
                {"capabilities", connected ? json::array({"chat", "cancel"}) : json::array()},
                {"diagnostics", std::move(diagnostics)}};
  };
  if (!credentials)
    return answer("not-configured", nullptr,
                  "Sign in to Gemini CLI with Google, or enter an API key from Google AI Studio.");

  constexpr std::string_view kUnreachable = "The Gemini service could not be reached, so the account was not checked. "
                                             "Check the connection and try again.";
  // A key is checked by asking the service for the key's models: no prompt,
  // so a check costs the user no request.
  if (has_key) {
    GeminiKeyAnswer listed = ask_gemini_api_models(*key);
    if (listed.outcome == GeminiKeyAnswer::Outcome::refused)
      return answer("disconnected", nullptr, "The service refused this key");
    // A status of 0 stands for no HTTP answer at all and gets the connection advice; any other,
    // such as 503, is quoted in the message. Neither is blamed on the key, hence "unavailable" and
    // not "disconnected".
    if (listed.outcome == GeminiKeyAnswer::Outcome::unreachable)
      return answer("unavailable", nullptr,
                    listed.status == 0 ? std::string(kUnreachable)
                                       : "The Gemini service answered " + std::to_string(listed.status) +
                                             ", so the key was not checked. Try again later.");
    // An empty listing is stored as null rather than as an empty array.
    return answer("connected", listed.models.empty() ? json(nullptr) : json(listed.models),
                  google ? "Gemini CLI is signed in with a Google account."
                         : "Gemini CLI uses your API key from Google AI Studio.");
  }

  // A Google sign-in can only be tried with a prompt: the program is asked
  // once, the way a run starts it, and a refusal is reported as the service
  // worded it.
  const GeminiProbe probe = probe_gemini_run(account, services, stop);
  // Cancelling is the one probe outcome returned as an error; the others become records.
  if (probe.outcome == GeminiProbe::Outcome::stopped) return fail(std::string(kCheckCancelled));
  if (probe.outcome == GeminiProbe::Outcome::google_refused)
    return answer("unavailable", json::array(),
                  "Google no longer accepts Gemini CLI with a personal Google account (Gemini Code Assist for "
                  "individuals); a Google AI Pro subscription does not change it. Connect Gemini with an API key "
                  "from Google AI Studio instead.");
  if (probe.outcome == GeminiProbe::Outcome::unreachable)
    return answer("unavailable", nullptr,
                  std::string(kUnreachable) + (probe.message.empty() ? "" : " (" + probe.message + ")"));
  // What is left is `failed`, which covers local trouble too, such as a check folder that could
  // not be prepared or a program that did not start; its message is passed on.
  if (probe.outcome != GeminiProbe::Outcome::answered)
    return answer("disconnected", nullptr,
                  "Gemini CLI could not start a chat: " +
                      (probe.message.empty() ? std::string("the service refused this account.") : probe.message));
  return answer("connected", nullptr, "Gemini CLI is signed in with a Google account.");
}

}  // namespace velmar::accounts
