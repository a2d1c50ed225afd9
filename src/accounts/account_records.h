#pragma once
// Provider account records: validation, the service table, keys kept apart
// from the records, and the account commands that exist at this stage.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/url.h"

namespace velmar::accounts {

using nlohmann::json;

// A provider account as stored in the `accounts` table (camelCase JSON).
// Kept as JSON so unknown fields survive every rewrite.
using ProviderAccount = json;

// Values of an account's `method`.
namespace account_method {
inline constexpr std::string_view api = "api";
inline constexpr std::string_view acp = "acp";
inline constexpr std::string_view codex = "codex";
inline constexpr std::string_view claude_code = "claude-code";
inline constexpr std::string_view gemini_cli = "gemini-cli";
inline constexpr std::string_view ollama = "ollama";
inline constexpr std::string_view tavren = "tavren";
}  // namespace account_method

// The settings id of an account's key record: "api-key:<accountId>".
std::string api_key_record_id(std::string_view account_id);

// Text field of a JSON object, or empty when absent or not a text.
std::string text_field(const json& object, std::string_view key);
// A member of a JSON object, or null when absent or not an object.
json member_or_null(const json& object, std::string_view key);

// The checks an account record must pass before it is stored; the first
// failing message in a fixed order.
Result<void> validate_account_record(const json& record);

// The validation of "acp" accounts lives with the ACP agents, which sit above
// this library; they register it at start-up. Until then only the provider is
// checked.
using AcpAccountValidator = std::function<Result<void>(const json& record)>;
void set_acp_account_validator(AcpAccountValidator validator);

// Base address of an "api" account, always ending in "/".
Result<ParsedUrl> resolve_provider_endpoint(const json& record);

// The base address of a known service, or none for an unknown id.
std::optional<std::string> known_service_base(std::string_view provider_id);
// All provider ids of the service table, in table order.
const std::vector<std::string>& known_service_ids();

// Where requests to a fixed service host go (the model list of a Gemini key):
// the table's address unless a test replaced it.
std::string service_request_base(std::string_view provider_id);
// Tests only: send a fixed service's requests to a loopback stand-in instead
// (an empty value restores the real address).
void override_service_base_for_tests(std::string_view provider_id, std::string base);

// "opus", "sonnet", "haiku", "fable", then the ids of `extraModels`.
std::vector<std::string> claude_code_model_names(const json& record);

// The trimmed key, or "This does not look like an API key".
Result<std::string> normalize_api_key(std::string_view key);

// The copy of an account record that may leave the backend: fields that can
// only hold secrets are dropped (records written before validation refused
// them), and `hasApiKey` tells the window whether a key is saved.
json account_for_window(const json& record, bool has_api_key);

}  // namespace velmar::accounts
