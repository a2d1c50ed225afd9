#include "promotion/service_http.h"

#include <curl/curl.h>

#include <memory>
#include <set>

#include "base/json_limits.h"
#include "promotion/services.h"
#include "publishing/curl_handles.h"
#include "publishing/platform_http.h"

namespace velmar::promotion {
namespace {

// The host of an https address on port 443 of the services, or empty.
std::string checked_host(const std::string& address) {
  const std::vector<std::string> hosts = promotion_hosts();
  return publishing::allowed_https_host(address, std::set<std::string>(hosts.begin(), hosts.end()));
}

struct Sink {
  std::string body;
  size_t cap = 0;
  bool over = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  if (sink->body.size() + bytes > sink->cap) {
    sink->over = true;
    return 0;  // stops the transfer: nothing past the cap is read
  }
  sink->body.append(data, bytes);
  return bytes;
}

}  // namespace

std::expected<ServiceAnswer, SendFailure> send_service_request(const ServiceRequest& request, size_t cap,
                                                               std::chrono::seconds timeout) {
  const std::string host = checked_host(request.url);
  if (host.empty()) return std::unexpected(SendFailure::not_sent);
  std::unique_ptr<CURL, publishing::CurlEasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(SendFailure::no_client);
  CURL* e = easy.get();
  std::unique_ptr<curl_slist, publishing::CurlListFree> headers;
  for (const std::string& header : request.headers) headers.reset(curl_slist_append(headers.release(), header.c_str()));
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  // A test's loopback stand-in takes every service host (loopback only).
  const publishing::PublishingNetwork network = publishing::publishing_network_from_environment();
  std::unique_ptr<curl_slist, publishing::CurlListFree> connect_to;
  std::string connect_entry;
  if (network.connect_port > 0) {
    connect_entry = host + ":443:" + network.connect_host + ":" + std::to_string(network.connect_port);
    connect_to.reset(curl_slist_append(nullptr, connect_entry.c_str()));
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    if (!network.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, network.ca_file.c_str());
  }
  if (request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  Sink sink;
  sink.cap = cap;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Velmar/Promotion");
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return std::unexpected(SendFailure::not_sent);
  ServiceAnswer answer;
  answer.status = static_cast<int>(status);
  answer.over_limit = sink.over;
  answer.interrupted = code != CURLE_OK && !sink.over;
  answer.body = std::move(sink.body);
  return answer;
}

Result<nlohmann::json> read_service_json(const ServiceAnswer& answer) {
  if (answer.status < 200 || answer.status > 299)
    return fail("Service request failed (HTTP " + std::to_string(answer.status) +
                "). Reconnect if access was revoked or expired.");
  if (answer.over_limit) return fail("Service response exceeded its limit");
  if (answer.interrupted) return fail("Service response interrupted");
  nlohmann::json value = parse_outside_json(answer.body);
  if (value.is_discarded()) return fail("Service response was invalid");
  return value;
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  return publishing::form_encode(fields);
}

}  // namespace velmar::promotion
