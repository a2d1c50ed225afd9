/*
 * Talks to the shared ideas service through libcurl and checks what comes back. list_shared_ideas
 * completes the settings with a token, fetch_shared_ideas validates them, sends one request and
 * returns the parsed JSON, and parse_shared_ideas_list reduces that to the known fields. A failure
 * at any stage becomes an error with a text for the user. Nothing is shared between calls: each
 * request has its own connection handle, headers and buffer.
 */
#include "organiser/shared_ideas.h"

#include <memory>

#include <curl/curl.h>

#include "base/json_limits.h"
#include "base/loopback_setting.h"
#include "base/text.h"
#include "organiser/organiser_text.h"

namespace velmar::organiser {
namespace {

using Json = nlohmann::json;

Error message(std::string text) { return Error(std::move(text)); }

// `too_large` tells a transfer stopped by the size cap from one that broke off for another reason.
struct Sink {
  std::string body;
  bool too_large = false;
};

// libcurl may call this many times for one response, so the cap is tested against the total so
// far. Returning fewer bytes than were offered makes libcurl abort the transfer.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kSharedIdeasMaxBody) {
    sink->too_large = true;
    return 0;  // ends the transfer: nothing beyond the cap is kept
  }
  sink->body.append(data, n);
  return n;
}

// One rule serves both directions: ids put into a request path and ids read from the service's
// list.
bool is_idea_id(std::string_view id) { return is_plain_id(id); }

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The host of an address, "" when it has none; IPv6 in brackets.
std::string url_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr)
    return {};
  std::string out = host;
  // The string was allocated by libcurl and must be released with curl_free, hence the copy first.
  curl_free(host);
  return out;
}

bool url_part_present(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  CURLUcode code = curl_url_get(url, part, &value, 0);
  // A part that exists but is empty counts as absent.
  bool present = code == CURLUE_OK && value != nullptr && value[0] != '\0';
  curl_free(value);
  return present;
}

}  // namespace

Result<void> validate_shared_ideas_settings(const Json& settings) {
  std::string url = string_of(settings, "url");
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  // The flag lets the parser accept schemes libcurl cannot transfer, so such an address reaches
  // the HTTPS check below and gets its more exact message.
  if (!parsed || url.empty() ||
      curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(message("Enter the HTTPS KivoMail address"));
  char* scheme = nullptr;
  bool https = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr &&
               std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https || !url_part_present(parsed.get(), CURLUPART_HOST) || url_part_present(parsed.get(), CURLUPART_USER) ||
      url_part_present(parsed.get(), CURLUPART_PASSWORD) || url_part_present(parsed.get(), CURLUPART_QUERY) ||
      url_part_present(parsed.get(), CURLUPART_FRAGMENT) || url.find('?') != std::string::npos ||
      url.find('#') != std::string::npos || url.find('@') != std::string::npos)
    return std::unexpected(message("Use an HTTPS address without embedded credentials, query parameters or fragments"));
  // The length is measured in bytes, and both 8 and 500 are accepted.
  const Json& token = member_of(settings, "token");
  if (!token.is_string() || token.get<std::string>().size() < 8 || token.get<std::string>().size() > 500)
    return std::unexpected(message("Enter the separate KIVOFLOW_SHARED_TASKS_TOKEN for shared ideas"));
  return {};
}

Result<Json> fetch_shared_ideas(const Json& settings, const SharedIdeasRequest& request,
                                const SharedIdeasTransport& transport) {
  // Runs before anything is sent, so the token does not go to an address that fails these rules.
  VELMAR_TRY_VOID(validate_shared_ideas_settings(settings));
  std::string url = string_of(settings, "url");
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += "/api/shared-quick-tasks";
  if (!request.idea_id.empty()) {
    // The id goes into the path without escaping, so it has to pass the check first.
    if (!is_idea_id(request.idea_id)) return std::unexpected(message("Invalid shared task identifier"));
    url += "/" + request.idea_id;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(message("Cannot create ideas connection"));
  CURL* e = easy.get();
  Sink sink;
  std::string authorization = "Authorization: Bearer " + string_of(settings, "token");
  std::unique_ptr<curl_slist, ListDeleter> headers(curl_slist_append(nullptr, authorization.c_str()));
  // The token's copy in this string is wiped once the request is over.
  struct Wipe {
    // The guard is declared after the string it refers to and is therefore destroyed before it, on
    // every return path below.
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe{authorization};
  std::string body;
  if (request.body) {
    body = request.body->dump();
    headers.reset(curl_slist_append(headers.release(), "Content-Type: application/json"));
    // libcurl keeps this pointer and does not copy the data, so `body` is declared outside the
    // block and must stay unchanged until the transfer ends.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  if (!headers) return std::unexpected(message("Cannot create ideas connection"));
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // This replaces only the method name. A PATCH with a body is sent the way libcurl sends a POST,
  // but under its own name.
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so the request stays with the configured host; a 302 ends below as
  // an HTTP error.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Velmar");
  curl_easy_setopt(e, CURLOPT_TIMEOUT, transport.timeout_secs);
  // Keeps libcurl from using signals for its timeouts, which matters in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  // Refuses a response whose announced length is over the cap; write_body covers one that
  // announces no length.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kSharedIdeasMaxBody));
  std::string ca_file = transport.ca_file;
  // An authority file given by the transport takes precedence; the test setting is consulted only
  // without one.
  if (ca_file.empty()) ca_file = loopback_test_setting(kTestIdeasAuthorityVariable, url_host(url)).value_or("");
  if (!ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, ca_file.c_str());

  CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // The order of these checks matters. The size cap comes first because stopping the transfer also
  // makes `code` an error. The status comes before `code`, so a 401 whose body broke off is still
  // reported as a rejected token.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(message("Shared ideas response exceeded 512 KiB"));
  // Zero means that no HTTP response arrived, for example after a failed connection or TLS
  // handshake.
  if (status == 0) return std::unexpected(message("KivoMail shared ideas are unreachable"));
  if (status == 401)
    return std::unexpected(
        message("KivoMail rejected the shared ideas token; use KIVOFLOW_SHARED_TASKS_TOKEN, not the KivoBot read token"));
  if (status < 200 || status > 299)
    return std::unexpected(message("KivoMail shared ideas returned HTTP " + std::to_string(status)));
  // Reached with a 2xx status, when the headers arrived but the transfer did not complete.
  if (code != CURLE_OK) return std::unexpected(message("Shared ideas response was interrupted"));
  Json parsed = parse_outside_json(sink.body);
  if (parsed.is_discarded()) return std::unexpected(message("KivoMail shared ideas response is not valid JSON"));
  return parsed;
}

// A single entry with a bad id, title or completion state rejects the whole list, so callers do
// not get a partial one. Fields not named here are left out of the result.
Result<Json> parse_shared_ideas_list(const Json& answer) {
  const Json& tasks = member_of(answer, "tasks");
  if (!tasks.is_array()) return std::unexpected(message("KivoMail did not return a shared tasks list"));
  Json ideas = Json::array();
  for (const Json& task : tasks) {
    const Json& id = member_of(task, "id");
    if (!task.is_object() || !id.is_string() || !is_idea_id(id.get<std::string>()))
      return std::unexpected(message("Invalid shared task identifier"));
    const Json& title = member_of(task, "title");
    if (!title.is_string() || title.get<std::string>().size() > 8000)
      return std::unexpected(message("Invalid shared task title"));
    const Json& done = member_of(task, "done");
    if (!done.is_boolean()) return std::unexpected(message("Invalid shared task completion state"));
    Json idea = {{"id", id}, {"title", title}, {"done", done}};
    const Json& created = member_of(task, "createdAt");
    // The creation time is optional: one that is not text, or has 80 bytes or more, is dropped and
    // the idea is kept.
    if (created.is_string() && created.get<std::string>().size() < 80) idea["createdAt"] = created;
    ideas.push_back(std::move(idea));
  }
  return ideas;
}

// The settings are taken by value, so a token from the environment goes into this copy and not
// into the caller's settings. A saved token takes precedence; with neither, validation in
// fetch_shared_ideas answers with the token message.
Result<Json> list_shared_ideas(Json settings, const SharedIdeasTransport& transport) {
  if (string_of(settings, "token").empty())
    if (const char* token = std::getenv("KIVOFLOW_SHARED_TASKS_TOKEN"); token != nullptr) settings["token"] = token;
  VELMAR_TRY(answer, fetch_shared_ideas(settings, {}, transport));
  return parse_shared_ideas_list(*answer);
}

}  // namespace velmar::organiser
