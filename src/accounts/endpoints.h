#pragma once
// HTTP to model services: the address of a local server account, the client
// used for every provider request, authorization headers, and model lists.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/url.h"

namespace velmar::accounts {

using nlohmann::json;

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Per-request deadline; the client's own limit applies when absent.
  std::optional<std::chrono::milliseconds> timeout;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// No proxy at all, 900 s per request unless the request sets less, no
// redirects (a key must reach only the host it was meant for), http and
// https only, answers over 16 MiB cut off as failures.
class HttpClient {
 public:
  std::chrono::milliseconds total_timeout{900'000};
  size_t max_body_bytes = 16u << 20;

  // A transport failure or the deadline is an error ("timed out" or
  // "unreachable" in the message); any HTTP status is a response.
  Result<HttpResponse> get(const HttpRequest& request) const;
};

// "Cannot initialize local client" when libcurl cannot be set up.
Result<HttpClient> build_local_http_client();

// Authorization: Bearer <key>; for "anthropic-api" also x-api-key and
// anthropic-version. A key with control characters makes the request fail
// when sent, never adds a header of its own.
void add_provider_auth_headers(HttpRequest& request, std::string_view provider, std::string_view key);

// The base address of an "ollama" or "tavren" account: credential-free http
// on loopback only. No "/" is appended.
Result<ParsedUrl> resolve_local_endpoint(const json& record);

// Ids of an OpenAI-style models answer ({data: [{id}]}), "models/" prefixes
// removed, at most 500.
std::vector<std::string> collect_model_ids(const json& answer);

// Stored order kept for models still offered, new ones appended.
std::vector<std::string> merge_model_order(const json& stored, const std::vector<std::string>& offered);

// The fixed list of a service that does not list its models.
std::optional<std::vector<std::string>> perplexity_model_ids(std::string_view provider);

// What the Gemini service said of a key when asked for its models (10 s):
// the models, a refusal of the key, or no usable answer at all. Asks
// nothing of a model, so it costs the user no request. Blocking.
struct GeminiKeyAnswer {
  enum class Outcome { listed, refused, unreachable } outcome = Outcome::unreachable;
  std::vector<std::string> models;  // when listed; may be empty
  long status = 0;                  // the HTTP status, 0 without an answer
};
GeminiKeyAnswer ask_gemini_api_models(std::string_view key);
// The Gemini models of a key, none on any failure or an empty list.
std::optional<std::vector<std::string>> list_gemini_api_models(std::string_view key);

// Connection check of an "api" account: its model list with a 10 s
// deadline. Answers {status, models, capabilities, diagnostics} or the
// user's message. Blocking; call it without the workspace lock.
Result<json> check_api_key_connection(const json& record, const std::optional<std::string>& key);

// Connection check of an "ollama" account through /api/tags (5 s).
Result<json> check_ollama_connection(const json& record);

// The deferred "tavren" method: nothing is contacted.
json deferred_tavren_result();

}  // namespace velmar::accounts
