#pragma once
// Connection checks of the accounts that work through the official agent
// programs: Codex and Claude Code through their own status commands, the
// Gemini CLI through the credential files of its home and one short prompt
// started the way a run starts it. They never sign in and never read the
// programs' credentials. Blocking; run them without the workspace lock.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"

namespace velmar::accounts {

// The failure of a check that the user cancelled.
inline constexpr std::string_view kCheckCancelled = "Connection check cancelled";

// The address the identity group of a Gemini API key is built from.
inline constexpr std::string_view kGeminiApiRoot = "https://generativelanguage.googleapis.com/";

// False only for an object whose `loggedIn` is the boolean false.
// True when `claude auth status` says its key comes from an apiKeyHelper or
// a variable, which only the user's settings can supply to our children.
bool claude_key_from_settings(const std::optional<nlohmann::json>& answer);
bool claude_status_signed_in(const std::optional<nlohmann::json>& answer);
// None without an answer; else its `email` (null when absent or not an object).
std::optional<nlohmann::json> status_answer_email(const std::optional<nlohmann::json>& answer);
// The "gemini-cli" group of google_accounts.json's trimmed, lower-cased `active`.
nlohmann::json gemini_google_identity_group(const std::optional<nlohmann::json>& accounts_file);

// Methods "codex" ("login status") and "claude-code" ("auth status"), 15 s.
// `stop`, when set, ends the status program with its group: kCheckCancelled.
Result<nlohmann::json> check_official_cli_status(const nlohmann::json& account, const AccountServices& services,
                                                 const std::function<bool()>& stop = {});

// Method "gemini-cli"; `key` is the account's saved key, read beforehand.
// With a key or a Google sign-in, Gemini CLI is asked once with the run's
// environment and a run home of its settings, in a private folder made for
// the check and removed after it: Connected only when it answered;
// "disconnected" with the service's message when it refused.
// `stop`, when set and true, ends the probe's program; the check then fails.
Result<nlohmann::json> check_gemini_cli_account(const nlohmann::json& account, const std::optional<std::string>& key,
                                                const AccountServices& services,
                                                const std::function<bool()>& stop = {});

}  // namespace velmar::accounts
