/*
 * Checks whether an account's official CLI is signed in and turns the outcome into a status object
 * with identity, models, capabilities and a diagnostic text. Codex and Claude Code are asked
 * through their own status commands, and the exit code and any JSON answer are judged together.
 * Gemini is judged from its credential files or an API key, plus a short trial run when just a
 * Google sign-in exists. A CLI that is not signed in gives a normal result with status
 * "not-configured", not an error.
 */
#include "providers/accounts/official_status.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/json_limits.h"
#include "platform/process.h"
#include "providers/accounts/account_identity.h"
#include "providers/accounts/account_records.h"
#include "providers/accounts/agent_command.h"
#include "providers/accounts/discovery.h"
#include "providers/accounts/endpoints.h"
#include "providers/accounts/text_utils.h"

namespace velmar::accounts {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kStatusDeadline{15};
// Longer than the status deadline, because the probe sends a real prompt and waits for the reply.
constexpr std::chrono::seconds kGeminiProbeDeadline{45};

// Unparsable text gives no value, whereas a literal JSON null gives a value that holds null.
std::optional<json> parse_answer(const std::string& text) {
  json parsed = parse_outside_json(text);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}


// Invalid UTF-8 sequences become U+FFFD so the markers are found in any output.
std::string lossy_utf8(std::string_view bytes) {
  // A broken sequence and a genuine U+FFFD both come out as EF BF BD; other characters are copied
  // byte for byte.
  std::string out;
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t start = pos;
    const char32_t c = next_char(bytes, pos);
    if (c == 0xFFFD && !(pos - start == 3 && bytes.substr(start, 3) == "\xEF\xBF\xBD"))
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, pos - start));
  }
  return out;
}

// The default profile uses the first non-empty variable, GEMINI_CLI_HOME before HOME; other
// profiles have a folder of their own under the services root.
Result<fs::path> gemini_home(const json& account, const AccountServices& services) {
  if (text_field(account, "profile") == "default") {
    for (const char* name : {"GEMINI_CLI_HOME", "HOME"})
      if (const char* value = std::getenv(name); value && *value) return fs::path(value);
    return fail("Cannot locate the Gemini profile");
  }
  const std::string id = text_field(account, "id");
  // The id becomes a path component below, so it is checked before the path is built.
  if (!is_plain_id(id, 199)) return fail("Cannot locate the Gemini profile");
  return services.root / "profiles" / id;
}

// stat follows symbolic links, so a link to a regular file counts as well.
bool is_plain_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<json> read_json_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return parse_answer(buffer.str());
}

// True when Google refuses the personal account the CLI is signed in with.
bool gemini_probe_refused(const json& account, const AccountServices& services) {
  // Being unable to build the command, run it or finish in time says nothing about a refusal, so
  // those cases give false and the sign-in stands.
  auto command = build_agent_cli_command(services, account);
  if (!command) return false;
  const fs::path folder = fs::temp_directory_path() / "velmar-gemini-check";
  std::error_code ec;
  fs::create_directories(folder, ec);
  platform::ProcessSpec spec = command->to_process_spec({"-p", "Reply with OK", "--output-format", "json"});
  // The optional must hold an environment before the next statement writes into it.
  if (!spec.environment) spec.environment = command->environment;
  (*spec.environment)["GEMINI_CLI_TRUST_WORKSPACE"] = "true";
  spec.working_directory = folder;
  spec.timeout = kGeminiProbeDeadline;
  auto output = platform::run_process(spec);
  if (!output || output->timed_out) return false;
  // The message may be on either stream, so both are searched; the exit code is not consulted.
  const std::string joined = lossy_utf8(output->standard_output) + lossy_utf8(output->standard_error);
  for (std::string_view marker : {"IneligibleTierError", "no longer supported for Gemini Code Assist", "UNSUPPORTED_CLIENT"})
    if (joined.find(marker) != std::string::npos) return true;
  return false;
}

}  // namespace

// Just an explicit loggedIn of false means signed out. With no JSON answer, or one without that
// boolean, this returns true and leaves the decision to the caller's exit code check.
bool claude_status_signed_in(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return true;
  auto it = answer->find("loggedIn");
  return !(it != answer->end() && it->is_boolean() && !it->get<bool>());
}

bool claude_key_from_settings(const std::optional<json>& answer) {
  if (!answer || !answer->is_object()) return false;
  const json source = member_or_null(*answer, "apiKeySource");
  if (!source.is_string()) return false;
  const std::string& text = source.get_ref<const std::string&>();
  return text == "apiKeyHelper" || text == "ANTHROPIC_API_KEY" || text == "ANTHROPIC_AUTH_TOKEN";
}

// No answer gives nullopt, and an answer without an email gives a JSON null; the caller's value_or
// turns both into null.
std::optional<json> status_answer_email(const std::optional<json>& answer) {
  if (!answer) return std::nullopt;
  return member_or_null(*answer, "email");
}

json gemini_google_identity_group(const std::optional<json>& accounts_file) {
  if (!accounts_file) return nullptr;
  const json active = member_or_null(*accounts_file, "active");
  if (!active.is_string()) return nullptr;
  // Trimmed and lower-cased before hashing, so " AbC " and "abc" fall into the same group.
  const std::string_view trimmed = trim_white_space(active.get_ref<const std::string&>());
  if (trimmed.empty()) return nullptr;
  return identity_group_digest("gemini-cli", json::array({ascii_lower(trimmed)}));
}

// Failing to start and timing out are errors, since they leave the sign-in unknown; a non-zero
// exit is taken as signed out.
Result<json> check_official_cli_status(const json& account, const AccountServices& services) {
  const std::string method = text_field(account, "method");
  VELMAR_TRY(command, build_agent_cli_command(services, account));
  platform::ProcessSpec spec = command->to_process_spec(
      method == "codex" ? std::vector<std::string>{"login", "status"} : std::vector<std::string>{"auth", "status"});
  spec.timeout = kStatusDeadline;
  auto output = platform::run_process(spec);
  if (!output) return fail("Cannot launch official CLI");
  if (output->timed_out) return fail("CLI status timed out");
  // Plain text output simply gives no answer; the email is then null and the exit code alone
  // decides.
  const std::optional<json> answer = parse_answer(output->standard_output);
  // A program ended by a signal does not count as signed in, whatever its exit code field holds.
  bool signed_in = output->exit_code == 0 && output->term_signal == 0;
  if (method == "claude-code") signed_in = signed_in && claude_status_signed_in(answer);
  // Runs start Claude Code without the user's settings files and without
  // these variables in the environment, so a key that only they supply
  // would pass here and fail every run.
  const bool settings_only_key = method == "claude-code" && signed_in && claude_key_from_settings(answer);
  if (!signed_in || settings_only_key)
    return json{{"status", "not-configured"},
                {"identityGroup", nullptr},
                {"identityEmail", nullptr},
                {"models", json::array()},
                {"capabilities", json::array()},
                {"diagnostics", settings_only_key
                                    ? "Claude Code gets its key only from its settings (apiKeyHelper or an environment "
                                      "entry), which Velmar's runs do not use. Sign in to this account profile using "
                                      "the official CLI."
                                    : "Sign in to this account profile using the official CLI."}};
  return json{{"status", "connected"},
              {"identityGroup", method == "claude-code" && answer ? claude_identity_group(*answer) : json(nullptr)},
              {"identityEmail", status_answer_email(answer).value_or(nullptr)},
              {"models", json::array()},
              {"capabilities", json::array({"chat", "cancel"})},
              {"diagnostics",
               "Official CLI reports authenticated. Model catalog and subscription quota are not exposed by this check."}};
}

// A key takes precedence over a Google sign-in: it supplies the identity group, leaves the email
// null and skips the trial run.
Result<json> check_gemini_cli_account(const json& account, const std::optional<std::string>& key,
                                      const AccountServices& services) {
  VELMAR_TRY(cli, locate_gemini_cli());
  VELMAR_TRY(home, gemini_home(account, services));
  const fs::path folder = *home / ".gemini";
  // The presence of the file is enough to count as a Google sign-in; its content is not read here.
  const bool google = is_plain_file(folder / "oauth_creds.json");
  const bool has_key = key.has_value();
  const bool credentials = google || has_key;

  std::optional<json> google_accounts;
  if (google && !has_key) google_accounts = read_json_file(folder / "google_accounts.json");
  const json identity_group = has_key ? api_key_identity_group(kGeminiApiRoot, *key)
                                      : gemini_google_identity_group(google_accounts);
  const json identity_email = google_accounts ? member_or_null(*google_accounts, "active") : json(nullptr);

  // The trial run stands last in the condition because it starts the CLI and may take up to 45 s;
  // with a key, or without a Google sign-in, it is not reached.
  if (google && !has_key && gemini_probe_refused(account, services))
    return json{{"status", "unavailable"},
                {"identityGroup", identity_group},
                {"identityEmail", identity_email},
                {"models", json::array()},
                {"capabilities", json::array()},
                {"diagnostics",
                 "Google no longer accepts Gemini CLI with a personal Google account (Gemini Code Assist for "
                 "individuals); a Google AI Pro subscription does not change it. Connect Gemini with an API key "
                 "from Google AI Studio instead."}};

  // Stays null without a key or when listing fails, which differs from an empty list; a failed
  // listing does not change the status.
  json models = nullptr;
  if (has_key)
    if (auto ids = list_gemini_api_models(*key)) models = *ids;
  std::string diagnostics = google    ? "Gemini CLI is signed in with a Google account."
                            : has_key ? "Gemini CLI uses your API key from Google AI Studio."
                                      : "Sign in to Gemini CLI with Google, or enter an API key from Google AI Studio.";
  return json{{"status", credentials ? "connected" : "not-configured"},
              {"identityGroup", identity_group},
              {"identityEmail", identity_email},
              {"models", models},
              {"capabilities", credentials ? json::array({"chat", "cancel"}) : json::array()},
              {"diagnostics", diagnostics}};
}

}  // namespace velmar::accounts
