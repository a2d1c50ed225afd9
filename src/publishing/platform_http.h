#pragma once
// The HTTP client of publishing: one request at a time to a platform's real
// https host on port 443, refused before any byte leaves when the host is
// not one the platform allows; request bodies streamed from the approved
// media files; redirects never followed (a token never reaches another
// host); every request ends at the send's deadline.
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "publishing/post_media.h"

namespace velmar::publishing {

// A test's loopback stand-in: every platform host is reached at
// 127.0.0.1:`port` and trusted through `ca_file`. Honoured only for a
// loopback target, so it cannot send a real install anywhere else.
struct PublishingNetwork {
  std::string connect_host;
  int connect_port = 0;
  std::string ca_file;
};
// From VELMAR_TEST_PUBLISHING_CONNECT ("127.0.0.1:<port>") and
// VELMAR_TEST_PUBLISHING_AUTHORITY; empty when unset or not loopback.
PublishingNetwork publishing_network_from_environment();

struct HttpPart {
  std::string name;
  std::string text;  // a text field when `media` is null
  const OpenedMedia* media = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;   // sent as it stands (with its Content-Type header)
  std::vector<HttpPart> parts;       // a multipart/form-data body when not empty
  // A body streamed from a range of an approved file (sent with PUT, or
  // with POST when that is the method).
  std::optional<HttpPart> upload;
  std::string user_agent = "Velmar";
};

struct HttpReply {
  int status = 0;
  std::string body;
};

// The words of the "no reply" messages stay the caller's: a failure here
// means no reply came (or the request was refused before it was sent, with
// `refused` set to say why).
struct HttpFailure {
  std::string refused;
};

class PublishingHttp {
 public:
  PublishingHttp(PublishingNetwork network, std::set<std::string> allowed_hosts,
                 std::chrono::steady_clock::time_point deadline);
  std::expected<HttpReply, HttpFailure> perform(const HttpRequest& request) const;
  // The same network and deadline (or `most` from now, when sooner) for
  // other hosts: an address a platform named, once it was checked.
  PublishingHttp narrowed(std::set<std::string> hosts, std::chrono::seconds most) const;
  // When the send ends, whatever is still under way.
  std::chrono::steady_clock::time_point deadline() const { return deadline_; }

 private:
  PublishingNetwork network_;
  std::set<std::string> allowed_hosts_;
  std::chrono::steady_clock::time_point deadline_;
};

// Seconds a whole send may take.
inline constexpr std::chrono::seconds kSendDeadline{210};

// The lower-case host of an https address on port 443 without user names
// when it is one of `allowed`; empty otherwise.
std::string allowed_https_host(const std::string& address, const std::set<std::string>& allowed);
// Form-encoded "name=value&..." with every byte outside the unreserved set escaped.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// `text` with every secret (of four or more bytes) replaced by "[hidden]".
std::string redact_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace velmar::publishing
