/*
 * Carries out publishing requests with libcurl and holds the address, form and redaction helpers
 * around them. A request passes the host check and the deadline check before a curl handle exists,
 * then gets one kind of body: multipart parts, a streamed file range, a ready string or an empty
 * POST. Callbacks feed file bytes in, collect the reply and stop the transfer at the deadline.
 * What curl is given by pointer, such as header lists, ranges and the request's own strings, has
 * to outlive the blocking curl_easy_perform call.
 */
#include "publishing/platform_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "base/loopback_setting.h"
#include "publishing/curl_handles.h"
#include "publishing/replies.h"
#include "publishing/x_signing.h"

namespace velmar::publishing {
namespace {

struct MimeFree {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using UrlFree = CurlUrlOwner;
constexpr auto url_part = curl_url_text;

// Only https on port 443 of an allowed host, without user names in the address.
std::string refusal_of(const std::string& address, const std::set<std::string>& allowed) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  // An address that does not parse gets its own message, so it can be told apart from a
  // well-formed one on a host that is not allowed.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return "Invalid platform address";
  if (allowed_https_host(address, allowed).empty())
    return "The platform named an address outside its own hosts; nothing was sent";
  return {};
}

std::string host_of(const std::string& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  return url_part(url.get(), CURLUPART_HOST);
}

struct Sink {
  std::string body;
};

// Tells curl that every byte was taken even when some are dropped, because a smaller count would
// make curl abort the transfer. The body can grow to one byte over the limit, and that extra byte
// marks it as too long: with 10 bytes of room left, a 100-byte chunk adds 11.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t bytes = size * count;
  // Past the reply limit the rest is drained unread: the reader then sees no JSON.
  if (sink->body.size() <= kMaxReplyBytes) sink->body.append(data, std::min(bytes, kMaxReplyBytes + 1 - sink->body.size()));
  return bytes;
}

// A failed file read aborts the transfer, whereas returning 0 would tell curl that the body had
// ended normally.
size_t read_range(char* buffer, size_t size, size_t count, void* user) {
  auto* range = static_cast<MediaRange*>(user);
  auto read = range->read(buffer, size * count);
  return read ? *read : CURL_READFUNC_ABORT;
}

// curl calls this during the transfer, also while no data moves, and a nonzero result ends it.
// That is how a stalled connection still stops at the deadline.
int past_deadline(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* deadline = static_cast<const std::chrono::steady_clock::time_point*>(user);
  return std::chrono::steady_clock::now() >= *deadline ? 1 : 0;
}

}  // namespace

std::string allowed_https_host(const std::string& address, const std::set<std::string>& allowed) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  std::string host = url_part(url.get(), CURLUPART_HOST);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string port = url_part(url.get(), CURLUPART_PORT);
  if (url_part(url.get(), CURLUPART_SCHEME) != "https" || (!port.empty() && port != "443") ||
      !url_part(url.get(), CURLUPART_USER).empty() || !allowed.contains(host))
    return {};
  return host;
}

PublishingNetwork publishing_network_from_environment() {
  PublishingNetwork network;
  const char* connect = std::getenv("VELMAR_TEST_PUBLISHING_CONNECT");
  if (connect == nullptr) return network;
  const std::string target(connect);
  const size_t colon = target.rfind(':');
  if (colon == std::string::npos || !is_loopback_host_name(target.substr(0, colon))) return network;
  const int port = std::atoi(target.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return network;
  network.connect_host = target.substr(0, colon);
  network.connect_port = port;
  network.ca_file = loopback_test_setting("VELMAR_TEST_PUBLISHING_AUTHORITY", network.connect_host).value_or("");
  return network;
}

PublishingHttp::PublishingHttp(PublishingNetwork network, std::set<std::string> allowed_hosts,
                               std::chrono::steady_clock::time_point deadline)
    : network_(std::move(network)), allowed_hosts_(std::move(allowed_hosts)), deadline_(deadline) {
  // Repeats the loopback check for networks that were not read from the environment. Failing it
  // clears the port and CA file too, so perform() connects to the real host with curl's usual
  // certificates.
  if (!is_loopback_host_name(network_.connect_host)) network_ = {};
}

std::expected<HttpReply, HttpFailure> PublishingHttp::perform(const HttpRequest& request) const {
  if (std::string refused = refusal_of(request.url, allowed_hosts_); !refused.empty())
    return std::unexpected(HttpFailure{refused});
  // The failure carries no text here, so a caller sees the same result as for a reply that never
  // came.
  if (std::chrono::steady_clock::now() >= deadline_) return std::unexpected(HttpFailure{});
  std::unique_ptr<CURL, CurlEasyFree> easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpFailure{"Network unavailable"});
  CURL* e = easy.get();
  std::unique_ptr<curl_slist, CurlListFree> headers;
  for (const std::string& header : request.headers) headers.reset(curl_slist_append(headers.release(), header.c_str()));
  // Without this curl would wait for a "100 Continue" before large bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  std::unique_ptr<curl_slist, CurlListFree> connect_to;
  std::string connect_entry;
  if (network_.connect_port > 0) {
    connect_entry = host_of(request.url) + ":443:" + network_.connect_host + ":" + std::to_string(network_.connect_port);
    connect_to.reset(curl_slist_append(nullptr, connect_entry.c_str()));
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
    if (!network_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, network_.ca_file.c_str());
  }
  std::unique_ptr<curl_mime, MimeFree> mime;
  // curl keeps a raw pointer to each range. Holding them through unique_ptr keeps those addresses
  // fixed when the vector grows with a second or third file part.
  std::vector<std::unique_ptr<MediaRange>> ranges;
  if (!request.parts.empty()) {
    mime.reset(curl_mime_init(e));
    for (const HttpPart& item : request.parts) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, item.name.c_str());
      if (item.media == nullptr) {
        curl_mime_data(part, item.text.data(), item.text.size());
        continue;
      }
      auto range = read_approved_media_range(*item.media, item.offset, item.length);
      if (!range) return std::unexpected(HttpFailure{range.error().message});
      ranges.push_back(std::make_unique<MediaRange>(std::move(*range)));
      // The length is announced up front and the range must deliver that many bytes. There is no
      // free callback because `ranges` owns the object, and no seek callback, so curl cannot
      // rewind the part to send it again.
      curl_mime_data_cb(part, static_cast<curl_off_t>(item.length), &read_range, nullptr, nullptr, ranges.back().get());
      curl_mime_filename(part, media_part_name(item.media->path()).c_str());
      if (curl_mime_type(part, item.media->type().c_str()) != CURLE_OK)
        return std::unexpected(HttpFailure{"Invalid media type"});
    }
    curl_easy_setopt(e, CURLOPT_MIMEPOST, mime.get());
  } else if (request.upload && request.upload->media != nullptr) {
    auto range = read_approved_media_range(*request.upload->media, request.upload->offset, request.upload->length);
    if (!range) return std::unexpected(HttpFailure{range.error().message});
    ranges.push_back(std::make_unique<MediaRange>(std::move(*range)));
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &read_range);
    curl_easy_setopt(e, CURLOPT_READDATA, ranges.back().get());
    // With POST and no POSTFIELDS set, curl takes the body from the read callback; UPLOAD does the
    // same but makes the request a PUT.
    if (request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.upload->length));
    } else {
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload->length));
    }
  } else if (request.body) {
    // curl does not copy this string, which is fine as `request` outlives the call. The explicit
    // size lets a body contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    // Makes a POST with an empty body; without these options the request would go out as curl's
    // default GET.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }
  // Comes after the body options and overrides them, so a caller that sends a body must also
  // change `method` from its default "GET".
  if (request.method == "GET") curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  Sink sink;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  // A fixed cap on the whole transfer; a nearer deadline_ ends it sooner through the progress
  // callback.
  curl_easy_setopt(e, CURLOPT_TIMEOUT, 300L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  // Progress reporting is off by default, and past_deadline would then never be called.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &past_deadline);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &deadline_);
  const CURLcode code = curl_easy_perform(e);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  // A transfer that breaks after the status line also counts as no reply, so callers never get a
  // half-received body as if it were whole.
  if (code != CURLE_OK || status == 0) return std::unexpected(HttpFailure{});
  return HttpReply{static_cast<int>(status), std::move(sink.body)};
}

// The new hosts replace the old set rather than adding to it, and the deadline can only move
// closer: with 40 s left and `most` at 90 s, 40 s remain; with 200 s left, 90 s do.
PublishingHttp PublishingHttp::narrowed(std::set<std::string> hosts, std::chrono::seconds most) const {
  PublishingHttp out = *this;
  out.allowed_hosts_ = std::move(hosts);
  out.deadline_ = std::min(deadline_, std::chrono::steady_clock::now() + most);
  return out;
}

// Keeps the order of the fields. A space becomes "%20", not "+", and "&" or "=" inside a value is
// escaped, so it cannot split a field.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += oauth_percent_encode(name) + "=" + oauth_percent_encode(value);
  }
  return out;
}

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty secret would match at any position and a very short one inside ordinary words, so
    // both are passed over.
    if (secret.size() < 4) continue;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 10))
      text.replace(at, secret.size(), "[hidden]");
  }
  return text;
}

}  // namespace velmar::publishing
