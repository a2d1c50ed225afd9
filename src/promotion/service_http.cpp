#include "promotion/service_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "base/json_limits.h"
#include "promotion/service_addresses.h"
#include "promotion/services.h"
#include "publishing/curl_handles.h"
#include "publishing/platform_http.h"

namespace velmar::promotion {
namespace {

struct Transfer {
  CURL* easy = nullptr;
  const BodyPiece* receive = nullptr;
  int status = 0;
  bool stopped = false;
  std::string location;
  AnswerHeaders headers;
};

size_t deliver(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (transfer->status == 0) {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    transfer->status = static_cast<int>(status);
  }
  if (!(*transfer->receive)(transfer->status, std::string_view(data, bytes))) {
    transfer->stopped = true;
    return 0;  // stops the transfer: nothing more is read
  }
  return bytes;
}

constexpr size_t kMaxAnswerHeaders = 100;
constexpr size_t kMaxHeaderValue = 8192;

size_t header_line(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  // A new status line (after an interim answer) starts the headers again.
  if (line.starts_with("HTTP/")) {
    transfer->headers.clear();
    transfer->location.clear();
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return size * count;
  std::string name(line.substr(0, colon));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.size() > kMaxHeaderValue) return size * count;
  if (name == "location") transfer->location = std::string(value);
  if (transfer->headers.size() < kMaxAnswerHeaders) transfer->headers.emplace_back(std::move(name), std::string(value));
  return size * count;
}

size_t read_upload(char* buffer, size_t size, size_t count, void* user) {
  auto* range = static_cast<publishing::MediaRange*>(user);
  auto read = range->read(buffer, size * count);
  return read ? *read : CURL_READFUNC_ABORT;
}

bool service_host(const std::string& host) {
  const std::vector<std::string> hosts = promotion_hosts();
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

}  // namespace

std::expected<StreamedAnswer, SendFailure> stream_service_request(const ServiceRequest& request,
                                                                  const BodyPiece& receive,
                                                                  const HostRule& host_allowed,
                                                                  std::chrono::seconds timeout) {
  const std::string host = https_443_host(request.url);
  if (host.empty() || !(host_allowed ? host_allowed(host) : service_host(host)))
    return std::unexpected(SendFailure::not_sent);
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
  if (request.upload && request.upload->range != nullptr) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &read_upload);
    curl_easy_setopt(e, CURLOPT_READDATA, request.upload->range);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload->range->length()));
  } else if (request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  Transfer transfer;
  transfer.easy = e;
  transfer.receive = &receive;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, "Velmar/Promotion");
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // A transfer that stalls for the service limit ends, however long it may take in all.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kServiceTimeout.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &deliver);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_line);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return std::unexpected(SendFailure::not_sent);
  StreamedAnswer answer;
  answer.status = static_cast<int>(status);
  answer.location = std::move(transfer.location);
  answer.headers = std::move(transfer.headers);
  answer.stopped = transfer.stopped;
  answer.interrupted = code != CURLE_OK && !transfer.stopped;
  return answer;
}

std::expected<ServiceAnswer, SendFailure> send_service_request(const ServiceRequest& request, size_t cap,
                                                               std::chrono::seconds timeout) {
  ServiceAnswer answer;
  const BodyPiece keep = [&](int, std::string_view piece) {
    if (answer.body.size() + piece.size() > cap) {
      answer.over_limit = true;
      return false;  // nothing past the cap is read
    }
    answer.body.append(piece);
    return true;
  };
  auto streamed = stream_service_request(request, keep, {}, timeout);
  if (!streamed) return std::unexpected(streamed.error());
  answer.status = streamed->status;
  answer.interrupted = streamed->interrupted;
  answer.headers = std::move(streamed->headers);
  return answer;
}

std::optional<std::string> answer_header(const AnswerHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return std::nullopt;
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
