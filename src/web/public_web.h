#pragma once
// Reading public web pages for agents: an address is read only when every
// address its host resolves to is public, the connection goes to exactly the
// addresses that were checked (no second lookup, no proxy), and each
// redirect is checked the same way before it is followed. Also the decoding
// of page bytes and of HTML character references.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmar::web {

struct WebAddress {
  std::string text;    // as given, without a fragment
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  bool ipv6_literal = false;
  int port = 0;        // the explicit port or the scheme's default
};
Result<WebAddress> parse_web_address(std::string_view text);

// True for an IPv4 or IPv6 address (numeric text) in the user's own network
// or on this computer, also IPv6 forms that carry such an IPv4 address.
// Text that is not a numeric address counts as private.
bool is_private_address(std::string_view address);
// True when the text is a numeric IPv4 or IPv6 address.
bool is_ip_address(std::string_view text);

// Host name -> numeric addresses. The default asks the system resolver.
using Resolver = std::function<Result<std::vector<std::string>>(const std::string& host, int port)>;
Result<std::vector<std::string>> system_resolve(const std::string& host, int port);

struct FetchPolicy {
  Resolver resolve = system_resolve;
  bool allow_loopback = false;  // tests only: 127.0.0.1 counts as public
  long timeout_ms = 20'000;
  size_t max_body_bytes = 2'097'152;
  size_t max_addresses = 5;      // the first address and at most four redirects
  std::string ca_file;           // tests only: the authority of a loopback HTTPS server
  // Inside a confined run, which has no network of its own: the run's proxy
  // ("http://127.0.0.1:<port>"), Velmar's end of which checks and pins every
  // address with this same guard. The host is then neither resolved nor
  // reached here; every address and redirect still goes through the proxy.
  std::string run_proxy;
  std::string user_agent = "Mozilla/5.0 (Velmar website watch)";
  // Streaming (a large file): when set, the body of a final 2xx answer goes
  // here piece by piece instead of into PageAnswer::body, with no byte cap.
  // Returning false stops the reading as if the body had ended (capped).
  std::function<bool(std::string_view piece)> on_body;
  // A transfer slower than this many bytes a second for this many seconds
  // ends as a read failure (0: no such limit).
  long low_speed_bytes = 0;
  long low_speed_seconds = 0;
};

inline constexpr std::string_view kOwnNetwork =
    "Addresses in your own network or on this computer are not read for agents";

// The checked addresses to connect to, or the refusal.
Result<std::vector<std::string>> check_public_web_address(const WebAddress& address, const FetchPolicy& policy);

enum class FetchFailure { none, refused, timeout, connect, read, client };

struct PageAnswer {
  FetchFailure failure = FetchFailure::none;
  std::string message;           // the refusal or client message
  long status = 0;
  std::optional<std::string> content_type;  // visible ASCII and tabs only
  std::string body;
  bool capped = false;           // reading stopped at the byte cap
  std::vector<std::string> requested;  // every address requested, in order
  std::string connected_ip;      // of the last hop
};

// GET with the public-address rule on the first address and every redirect.
// A redirect that may not be followed is returned as the answer (3xx).
PageAnswer fetch_public_page(const WebAddress& address, const FetchPolicy& policy);

// Page bytes -> UTF-8 text, by the header's charset, the page's own
// declaration in its first 4096 bytes, a byte-order mark, UTF-8, or else
// windows-1250.
std::string decode_page_text(std::string_view bytes, const std::optional<std::string>& content_type);
// Page bytes -> UTF-8 text by a web encoding label (lower case), a
// byte-order mark taking precedence; none when the label names no encoding.
std::optional<std::string> decode_by_label(std::string_view bytes, std::string_view label);
// Decodes HTML character references (named ones of a small table, numeric).
std::string html_to_plain_text(std::string_view text);

}  // namespace velmar::web
