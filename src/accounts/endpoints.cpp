/*
 * Asks model services which models they offer and turns the answers into connection results. A
 * check settles the address, adds the key if there is one, sends a GET through HttpClient, and
 * then sorts the HTTP status and JSON body into a result or a message for the user. All requests
 * share one process-wide libcurl setup, while each request has its own handle, deadline and size
 * limit. Service answers are treated as loosely shaped: entries of the wrong type are skipped, and
 * lists from OpenAI-style answers are capped.
 */
#include "accounts/endpoints.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include <curl/curl.h>

#include "base/json_limits.h"
#include "accounts/account_records.h"

namespace velmar::accounts {
namespace {

constexpr const char* kLocalDefault = "http://127.0.0.1:11434";
constexpr const char* kTavrenDefault = "http://127.0.0.1:4724";

// The setup runs once even when several threads arrive together, and its outcome is kept: after a
// failure every later call reports failure without trying again.
bool global_init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// The body belongs to the caller and must outlive the transfer. The overflow flag lets the caller
// tell an answer that was too large from a network failure.
struct BodySink {
  std::string* body;
  size_t limit;
  bool overflow = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // Checked before appending, so the body never grows past the limit. With 16 MiB, an answer of
  // exactly 16777216 bytes passes and one more byte ends it.
  if (sink->body->size() + n > sink->limit) {
    sink->overflow = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

// A line break in a value would start a new header, so all ASCII control characters are refused,
// tab included. The unsigned type matters: bytes from 0x80 up would be negative as signed char and
// fail the test.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

Result<HttpClient> build_local_http_client() {
  if (!global_init()) return fail("Cannot initialize local client");
  return HttpClient{};
}

Result<HttpResponse> HttpClient::get(const HttpRequest& request) const {
  if (!global_init()) return fail("Cannot initialize local client");
  // Checked before any libcurl resource exists, so this early return has nothing to free. A colon
  // in a name would move the point where the name ends and the value begins.
  for (const auto& [name, value] : request.headers)
    if (!valid_header_value(name) || !valid_header_value(value) || name.find(':') != std::string::npos)
      return fail("Invalid request header");
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Cannot initialize local client");
  HttpResponse response;
  BodySink sink{&response.body, max_body_bytes};
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  auto timeout = total_timeout;
  // A request can only shorten the client's limit: 10 s replaces 900 s, but a request for 1000 s
  // still stops at 900 s.
  if (request.timeout && *request.timeout < timeout) timeout = *request.timeout;

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Keeps libcurl from using signals for its timeouts, which is unsafe in a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A 3xx answer therefore comes back as an ordinary response, and callers see its status instead
  // of the redirect's target.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  // libcurl doesn't copy the header list, so it is freed only once the transfer is over and the
  // handle is gone.
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // Tested first because stopping in write_body also makes libcurl report an error, which would
  // otherwise be shown as an unreachable service.
  if (sink.overflow) return fail("The answer was too large");
  if (code == CURLE_OPERATION_TIMEDOUT) return fail("The request timed out");
  if (code != CURLE_OK) return fail("The service is unreachable");
  return response;
}

void add_provider_auth_headers(HttpRequest& request, std::string_view provider, std::string_view key) {
  request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  if (provider == "anthropic-api") {
    request.headers.emplace_back("x-api-key", std::string(key));
    request.headers.emplace_back("anthropic-version", "2023-06-01");
  }
}

Result<ParsedUrl> resolve_local_endpoint(const json& record) {
  std::string address = text_field(record, "endpoint");
  if (address.empty()) address = text_field(record, "method") == "tavren" ? kTavrenDefault : kLocalDefault;
  auto url = parse_absolute_url(address);
  if (!url) return fail("Invalid local endpoint");
  if (url->scheme != "http" || !is_loopback_host(url->host) || !url->user.empty() || url->has_password ||
      url->has_query)
    return fail("Only credential-free HTTP loopback endpoints are supported");
  return url;
}

std::vector<std::string> collect_model_ids(const json& answer) {
  std::vector<std::string> ids;
  if (!answer.is_object()) return ids;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_array()) return ids;
  for (const auto& element : *data) {
    // The limit counts accepted ids, so entries without a text id don't use it up.
    if (ids.size() >= 500) break;
    if (!element.is_object()) continue;
    auto id = element.find("id");
    if (id == element.end() || !id->is_string()) continue;
    // A view into the answer, so stripping copies nothing until the id is stored. The prefix is
    // removed repeatedly: "models/models/x" becomes "x".
    std::string_view text = id->get_ref<const std::string&>();
    while (text.substr(0, 7) == "models/") text.remove_prefix(7);
    ids.emplace_back(text);
  }
  return ids;
}

std::vector<std::string> merge_model_order(const json& stored, const std::vector<std::string>& offered) {
  std::vector<std::string> out;
  // With stored [b, x, a] and offered [a, b, c] the result is [b, a, c]: x is no longer offered
  // and drops out, and c is new and goes last.
  auto offered_has = [&](const std::string& s) { return std::find(offered.begin(), offered.end(), s) != offered.end(); };
  if (stored.is_array())
    for (const auto& v : stored)
      if (v.is_string() && offered_has(v.get_ref<const std::string&>())) out.push_back(v.get<std::string>());
  for (const auto& id : offered)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

std::optional<std::vector<std::string>> perplexity_model_ids(std::string_view provider) {
  if (provider != "perplexity") return std::nullopt;
  return std::vector<std::string>{"sonar", "sonar-pro", "sonar-reasoning-pro", "sonar-deep-research"};
}

namespace {

// Gemini CLI talks to GOOGLE_GEMINI_BASE_URL when the environment sets it, so
// the model list comes from that same service: the check and the run agree.
// The key goes there only over TLS or to this computer: plain HTTP to
// another host would hand it to anyone on the way.
std::string gemini_models_address() {
  // The environment is read on every call, so a change to the variable takes effect with the next
  // check.
  const char* set = std::getenv("GOOGLE_GEMINI_BASE_URL");
  std::string root = set ? set : "";
  auto url = parse_absolute_url(root);
  const bool honoured = url && (url->scheme == "https" || (url->scheme == "http" && is_loopback_host(url->host)));
  // An address that doesn't parse or isn't allowed falls back to the standard service without a
  // message. Nothing is put between the base and "models", so the base has to end in its own
  // slash.
  if (!honoured) return service_request_base("gemini") + "models";
  while (root.ends_with('/')) root.pop_back();
  return root + "/v1beta/openai/models";
}

}  // namespace

GeminiKeyAnswer ask_gemini_api_models(std::string_view key) {
  using Outcome = GeminiKeyAnswer::Outcome;
  auto client = build_local_http_client();
  // A default answer means unreachable with status 0, so failures before any HTTP status need no
  // values of their own.
  if (!client) return {};
  HttpRequest request;
  request.url = gemini_models_address();
  request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  request.timeout = std::chrono::seconds(10);
  auto response = client->get(request);
  if (!response) return {};
  const long status = response->status;
  // The service answers a key it does not accept with 400 (API_KEY_INVALID),
  // 401 or 403.
  if (status == 400 || status == 401 || status == 403) return {Outcome::refused, {}, status};
  // A busy or failing service, such as 429 or 503, says nothing about the key, so it isn't
  // reported as a refusal. The status goes along for the caller to tell these cases apart.
  if (status < 200 || status > 299) return {Outcome::unreachable, {}, status};
  const json body = parse_outside_json(response->body);
  if (body.is_discarded()) return {Outcome::unreachable, {}, status};
  GeminiKeyAnswer answer{Outcome::listed, {}, status};
  for (auto& id : collect_model_ids(body)) {
    if (answer.models.size() >= 200) break;
    // Keeps "gemini-2.5-pro" but drops "gemini-embedding-001" and names of other families. The
    // limit of 200 counts only ids that pass.
    if (id.rfind("gemini", 0) == 0 && id.find("embedding") == std::string::npos) answer.models.push_back(std::move(id));
  }
  return answer;
}

std::optional<std::vector<std::string>> list_gemini_api_models(std::string_view key) {
  GeminiKeyAnswer answer = ask_gemini_api_models(key);
  if (answer.outcome != GeminiKeyAnswer::Outcome::listed || answer.models.empty()) return std::nullopt;
  // The move is needed because a member of a local object would otherwise be copied on return.
  return std::move(answer.models);
}

Result<json> check_api_key_connection(const json& record, const std::optional<std::string>& key) {
  VELMAR_TRY(endpoint, resolve_provider_endpoint(record));
  const std::string provider = text_field(record, "provider");
  // Only the "local" provider may go without a key; a key given for it is still sent.
  if (!key && provider != "local") return fail("Enter the API key");
  VELMAR_TRY(client, build_local_http_client());
  HttpRequest request;
  request.url = endpoint->join("models");
  request.timeout = std::chrono::seconds(10);
  if (key) add_provider_auth_headers(request, provider, *key);
  auto response = client->get(request);
  // Timeouts and oversized answers end here too, under this one message.
  if (!response) return fail("The service is unreachable");
  const long status = response->status;
  // Builds the one success shape for all branches. Null models mean that no list is available, so
  // the name has to be entered by hand.
  auto connected = [](json models, std::string diagnostics) {
    return json{{"status", "connected"},
                {"models", std::move(models)},
                {"capabilities", json::array({"chat"})},
                {"diagnostics", std::move(diagnostics)}};
  };
  if (status == 401 || status == 403) return fail("The service refused this key");
  // These statuses are taken to mean that the service has no model list, not that the connection
  // failed, so the check still succeeds.
  if (status == 404 || status == 405) {
    if (auto fixed = perplexity_model_ids(provider)) return connected(*fixed, "Connected. Answers in chat only.");
    return connected(nullptr, "Connected. This service does not list its models, so enter the model name.");
  }
  if (status >= 200 && status <= 299) {
    const json body = parse_outside_json(response->body);
    if (body.is_discarded()) return fail("Invalid answer from the service");
    auto ids = collect_model_ids(body);
    // An empty list is turned into null, the same value as for a service that lists nothing.
    return connected(ids.empty() ? json(nullptr) : json(ids), "Connected. Answers in chat only.");
  }
  // Reached by everything else, including redirects, 400 and 5xx. Unlike the Gemini check, 400
  // isn't read as a refused key here.
  return fail("The service answered " + std::to_string(status));
}

Result<json> check_ollama_connection(const json& record) {
  VELMAR_TRY(base, resolve_local_endpoint(record));
  VELMAR_TRY(client, build_local_http_client());
  HttpRequest request;
  request.url = base->origin() + "/api/tags";
  request.timeout = std::chrono::seconds(5);
  auto response = client->get(request);
  if (!response) return fail("Local Ollama is unavailable");
  if (response->status < 200 || response->status > 299) return fail("Ollama rejected model discovery");
  const json body = parse_outside_json(response->body);
  if (body.is_discarded()) return fail("Invalid Ollama model response");
  // The order matters: the lookup on a const object is valid only once the key is known to exist.
  if (!body.is_object() || !body.contains("models") || !body["models"].is_array()) return fail("No model catalog");
  json names = json::array();
  // Entries without a text name are skipped. An empty catalog still counts as connected and stays
  // an empty array, where the API key check would give null.
  for (const auto& m : body["models"])
    if (m.is_object() && m.contains("name") && m["name"].is_string()) names.push_back(m["name"]);
  return json{{"status", "connected"},
              {"models", std::move(names)},
              {"capabilities", json::array({"chat", "stream", "cancel"})},
              {"diagnostics", "Ollama model discovery succeeded on loopback"}};
}

// Has the same four fields as a real check, with empty arrays instead of null, so callers can read
// it the same way.
json deferred_tavren_result() {
  return json{{"status", "deferred"},
              {"models", json::array()},
              {"capabilities", json::array()},
              {"diagnostics", "Tavren integration is deferred. No ORDAVA or Tavren service is contacted."}};
}

}  // namespace velmar::accounts
