/*
 * Checks account records before they are stored and works out the service address, model names and
 * key text that belong to them. Validation sends an API account through the same endpoint resolver
 * that model list requests use, so an address that fails there is refused up front. Known services
 * take their address from a fixed table. The validator for "acp" accounts and the address
 * overrides are process-wide and share one mutex.
 */
#include "accounts/account_records.h"

#include <array>
#include <map>
#include <mutex>

#include "base/json_members.h"
#include "accounts/text_utils.h"

namespace velmar::accounts {
namespace {

struct KnownService {
  const char* id;
  const char* base;
};

constexpr std::array<KnownService, 19> kServices{{
    {"openai-api", "https://api.openai.com/v1/"},
    {"anthropic-api", "https://api.anthropic.com/v1/"},
    {"gemini", "https://generativelanguage.googleapis.com/v1beta/openai/"},
    {"xai", "https://api.x.ai/v1/"},
    {"deepseek", "https://api.deepseek.com/v1/"},
    {"mistral", "https://api.mistral.ai/v1/"},
    {"openrouter", "https://openrouter.ai/api/v1/"},
    {"perplexity", "https://api.perplexity.ai/"},
    {"groq", "https://api.groq.com/openai/v1/"},
    {"moonshot", "https://api.moonshot.ai/v1/"},
    {"zai", "https://api.z.ai/api/paas/v4/"},
    {"qwen", "https://dashscope-intl.aliyuncs.com/compatible-mode/v1/"},
    {"together", "https://api.together.xyz/v1/"},
    {"fireworks", "https://api.fireworks.ai/inference/v1/"},
    {"deepinfra", "https://api.deepinfra.com/v1/openai/"},
    {"cerebras", "https://api.cerebras.ai/v1/"},
    {"ollama-cloud", "https://ollama.com/v1/"},
    {"minimax", "https://api.minimax.io/v1/"},
    {"vercel", "https://ai-gateway.vercel.sh/v1/"},
}};

// Guards both the validator and the override map below.
std::mutex g_hooks_mutex;
AcpAccountValidator g_acp_validator;
// The transparent comparison lets find take a string_view without building a string.
std::map<std::string, std::string, std::less<>> g_base_overrides;

// The list works twice: validate_account_record refuses these fields and account_for_window erases
// them, so a name added here affects both.
constexpr const char* kSecretFields[] = {"apiKey", "token", "password"};

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> options) {
  for (auto o : options)
    if (value == o) return true;
  return false;
}

}  // namespace

std::string api_key_record_id(std::string_view account_id) { return "api-key:" + std::string(account_id); }

json member_or_null(const json& object, std::string_view key) { return json_member_or_null(object, key); }

// A member of the wrong type looks the same as an absent or empty one. Where that difference
// matters, as for the method and provider below, the type is checked separately.
std::string text_field(const json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

void set_acp_account_validator(AcpAccountValidator validator) {
  std::lock_guard lock(g_hooks_mutex);
  g_acp_validator = std::move(validator);
}

// API and "acp" accounts return early, so the profile, execution and provider pairing checks apply
// only to the remaining methods.
Result<void> validate_account_record(const json& record) {
  if (!record.is_object()) return fail("Invalid account identifier");
  auto id = record.find("id");
  if (id == record.end() || !id->is_string() || !is_plain_id(id->get_ref<const std::string&>(), 80))
    return fail("Invalid account identifier");

  auto alias = record.find("alias");
  if (alias == record.end() || !alias->is_string()) return fail("Provide an account alias");
  const auto& alias_text = alias->get_ref<const std::string&>();
  // The limit of 120 is in bytes and includes surrounding white space, which is trimmed only for
  // the blank test.
  if (alias_text.size() > 120 || trim_white_space(alias_text).empty()) return fail("Provide an account alias");

  // Presence alone is enough to refuse the record, even with a null or empty value.
  for (const char* field : kSecretFields)
    if (record.contains(field)) return fail("Keys are stored separately, never in account metadata");

  const std::string method = text_field(record, "method");
  const bool method_is_text = record.contains("method") && record["method"].is_string();
  if (method_is_text && method == account_method::api) {
    // Only success or failure matters here; the resolved address is dropped and an error is passed
    // on.
    VELMAR_TRY(endpoint, resolve_provider_endpoint(record));
    return {};
  }
  if (method_is_text && method == account_method::acp) {
    if (text_field(record, "provider") != "acp" || !record["provider"].is_string()) return fail("Unsupported provider");
    // The validator is copied under the lock and called after its release. The mutex is not
    // recursive, so a validator that came back to service_request_base would otherwise deadlock.
    AcpAccountValidator validator;
    {
      std::lock_guard lock(g_hooks_mutex);
      validator = g_acp_validator;
    }
    if (validator) return validator(record);
    return {};
  }
  if (!method_is_text || !is_one_of(method, {"codex", "ollama", "tavren", "gemini-cli", "claude-code"}))
    return fail("This connection method is not implemented yet");

  const bool provider_is_text = record.contains("provider") && record["provider"].is_string();
  const std::string provider = text_field(record, "provider");
  if (!provider_is_text || !is_one_of(provider, {"anthropic", "openai", "google", "ollama", "tavren"}))
    return fail("Unsupported provider");

  // The profile may be absent, but a null one is refused, and the same goes for the execution
  // mode.
  if (auto profile = record.find("profile"); profile != record.end()) {
    if (!profile->is_string() || !is_one_of(profile->get_ref<const std::string&>(), {"default", "isolated"}))
      return fail("Invalid account profile");
  }
  if (auto execution = record.find("execution"); execution != record.end()) {
    if (!execution->is_string() || !is_one_of(execution->get_ref<const std::string&>(), {"chat", "project-read"}))
      return fail("Unsupported execution mode");
  }

  // Needs an entry for each method accepted above, since the result of find is used without a
  // check. A codex account with provider "anthropic" passes both earlier lists and is stopped
  // here.
  static const std::map<std::string, std::string, std::less<>> kRequired = {
      {"codex", "openai"}, {"claude-code", "anthropic"}, {"gemini-cli", "google"},
      {"ollama", "ollama"}, {"tavren", "tavren"}};
  if (kRequired.find(method)->second != provider) return fail("Provider and connection method do not match");
  return {};
}

std::optional<std::string> known_service_base(std::string_view provider_id) {
  for (const auto& s : kServices)
    if (provider_id == s.id) return std::string(s.base);
  return std::nullopt;
}

// Built on the first call, which the language makes thread-safe for a local static; the returned
// reference stays valid while the program runs.
const std::vector<std::string>& known_service_ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& s : kServices) out.emplace_back(s.id);
    return out;
  }();
  return ids;
}

// An id with neither an override nor a table entry gives an empty string. Overrides reach only
// callers of this function; resolve_provider_endpoint reads the table directly.
std::string service_request_base(std::string_view provider_id) {
  {
    std::lock_guard lock(g_hooks_mutex);
    if (auto it = g_base_overrides.find(provider_id); it != g_base_overrides.end()) return it->second;
  }
  return known_service_base(provider_id).value_or("");
}

void override_service_base_for_tests(std::string_view provider_id, std::string base) {
  std::lock_guard lock(g_hooks_mutex);
  if (base.empty())
    g_base_overrides.erase(std::string(provider_id));
  else
    g_base_overrides[std::string(provider_id)] = std::move(base);
}

Result<ParsedUrl> resolve_provider_endpoint(const json& record) {
  if (!record.is_object() || !record.contains("provider") || !record["provider"].is_string())
    return fail("Unsupported provider");
  const std::string provider = record["provider"].get<std::string>();
  std::string address;
  // For a known service the table wins and any endpoint in the record is ignored.
  if (auto base = known_service_base(provider)) {
    address = *base;
  } else if (provider == "local" || provider == "custom") {
    address = text_field(record, "endpoint");
    if (!address.empty() && address.back() != '/') address += '/';
  } else {
    return fail("Unsupported provider");
  }
  auto url = parse_absolute_url(address);
  if (!url) return fail("Enter the address of the service");
  if (url->text.back() != '/') url->text += '/';  // a fragment held the appended "/"
  // A query is refused even when empty; the parser keeps a bare "?" as one.
  if (!url->user.empty() || url->has_password || url->has_query)
    return fail("The address must not contain a name, password or query");
  const bool loopback = is_loopback_host(url->host);
  // A "local" provider must use plain http on a loopback host, whereas "custom" needs https
  // whatever its host.
  if (provider == "local") {
    if (url->scheme != "http" || !loopback)
      return fail("A home assistant must run on this computer, e.g. http://127.0.0.1:1234/v1");
    return url;
  }
  if (url->scheme != "https") return fail("A service on the internet must use https://");
  return url;
}

// Extra entries without a text id are skipped, and a name that repeats a built-in one is kept
// twice.
std::vector<std::string> claude_code_model_names(const json& record) {
  std::vector<std::string> names = {"opus", "sonnet", "haiku", "fable"};
  if (record.is_object()) {
    auto extra = record.find("extraModels");
    if (extra != record.end() && extra->is_array()) {
      for (const auto& e : *extra)
        if (e.is_object() && e.contains("id") && e["id"].is_string()) names.push_back(e["id"].get<std::string>());
    }
  }
  return names;
}

// The limit of 1000 bytes applies after trimming, and white space inside the key is refused. Blank
// input succeeds with an empty result, so callers have to handle that case.
Result<std::string> normalize_api_key(std::string_view key) {
  const std::string_view trimmed = trim_white_space(key);
  if (trimmed.size() > 1000 || contains_white_space(trimmed)) return fail("This does not look like an API key");
  return std::string(trimmed);
}

// Works on a copy, so the stored record keeps its fields. Anything but an object comes back
// unchanged, without hasApiKey.
json account_for_window(const json& record, bool has_api_key) {
  json out = record;
  if (!out.is_object()) return out;
  for (const char* field : kSecretFields) out.erase(field);
  out["hasApiKey"] = has_api_key;
  return out;
}

}  // namespace velmar::accounts
