/*
 * Fetches a web page by GET and, unless a run proxy is set, connects only to addresses that passed
 * a check against local and private ranges. fetch_public_page drives the loop: it checks an
 * address, hands the resulting IP list to one curl transfer, and takes a redirect's target as the
 * next address to check. The list limits which sockets curl may open, and for a host name it also
 * replaces curl's own lookup. With a run proxy the list holds the proxy's address alone, and host
 * names are left for the proxy to resolve. One deadline covers the whole chain.
 */
#include "web/public_web.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <unicode/unistr.h>

#include "base/text.h"
#include "accounts/url.h"

namespace velmar::web {
namespace {

bool private_v4(const uint8_t* b, bool allow_loopback) {
  // Tests may reach their own server on 127.0.0.1, and nothing else on this computer.
  if (b[0] == 127) return !(allow_loopback && b[1] == 0 && b[2] == 0 && b[3] == 1);
  if (b[0] == 0 || b[0] == 10) return true;
  if (b[0] == 100 && b[1] >= 64 && b[1] <= 127) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  if (b[0] == 172 && b[1] >= 16 && b[1] <= 31) return true;
  if (b[0] == 192 && b[1] == 168) return true;
  if (b[0] >= 224 && b[0] <= 239) return true;
  return b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255;
}

bool all_zero(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

bool private_v6(const uint8_t* b) {
  static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(b, kLoopback, 16) == 0) return true;
  if (all_zero(b, 16)) return true;
  if (b[0] == 0xff) return true;                            // multicast
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;   // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;   // old site-local
  if ((b[0] & 0xfe) == 0xfc) return true;                   // unique local
  // Forms that carry an IPv4 address: mapped (::ffff:a.b.c.d), compatible
  // (::a.b.c.d), translated (::ffff:0:a.b.c.d), NAT64 (64:ff9b::/96 and
  // 64:ff9b:1::/48) and 6to4 (2002:aabb:ccdd::/48).
  if (all_zero(b, 10) && b[10] == 0xff && b[11] == 0xff) return private_v4(b + 12, false);
  if (all_zero(b, 12)) return private_v4(b + 12, false);
  if (all_zero(b, 8) && b[8] == 0xff && b[9] == 0xff && b[10] == 0 && b[11] == 0) return private_v4(b + 12, false);
  if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b) {
    if (all_zero(b + 4, 8)) return private_v4(b + 12, false);
    if (b[4] == 0x00 && b[5] == 0x01) return private_v4(b + 12, false);
  }
  if (b[0] == 0x20 && b[1] == 0x02) return private_v4(b + 2, false);
  return false;
}

// Text that is neither an IPv4 nor an IPv6 address counts as private, so what cannot be read is
// refused. Brackets around an IPv6 literal are removed first because inet_pton does not take them.
bool is_private(std::string_view address, bool allow_loopback) {
  std::string text(address);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  uint8_t bytes[16];
  if (::inet_pton(AF_INET, text.c_str(), bytes) == 1) return private_v4(bytes, allow_loopback);
  if (::inet_pton(AF_INET6, text.c_str(), bytes) == 1) return private_v6(bytes);
  return true;
}

// The numeric text of a socket address.
std::string numeric_host(const sockaddr* address, socklen_t length) {
  char host[NI_MAXHOST];
  // An address that cannot be written as numbers gives an empty text, which matches no checked
  // address in on_open_socket and is left out by system_resolve.
  if (::getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

// Two numeric texts name the same address (IPv6 forms compared in binary).
bool same_address(const std::string& a, const std::string& b) {
  uint8_t x[16], y[16];
  if (::inet_pton(AF_INET, a.c_str(), x) == 1) return ::inet_pton(AF_INET, b.c_str(), y) == 1 && !std::memcmp(x, y, 4);
  if (::inet_pton(AF_INET6, a.c_str(), x) == 1) return ::inet_pton(AF_INET6, b.c_str(), y) == 1 && !std::memcmp(x, y, 16);
  return false;
}

// What one transfer shares with its curl callbacks. The pointers are borrowed and must last until
// curl_easy_perform returns; fetch_once fills the fields by position, so their order matters.
struct Transfer {
  const std::vector<std::string>* allowed = nullptr;
  std::string body;
  size_t cap = 0;
  bool capped = false;
  CURL* curl = nullptr;
  const std::function<bool(std::string_view)>* stream = nullptr;
};

// Curl ends the transfer with a write error when this returns a count other than the one it was
// given. The capped flag tells fetch_once that such an end was wanted.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->stream && *t->stream) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) return n;  // a redirect's or an error's own body
    if ((*t->stream)(std::string_view(data, n))) return n;
    t->capped = true;
    return 0;
  }
  t->body.append(data, n);
  // The chunk is added before the test, so the body can pass the cap: with a cap of 100, chunks of
  // 80 and 40 leave 120 bytes. A body of exactly the cap does not stop the transfer.
  if (t->body.size() > t->cap) {
    t->capped = true;
    return 0;  // stop reading; what arrived is used
  }
  return n;
}

// The connection may only go to an address that was checked.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  std::string ip = numeric_host(&address->addr, address->addrlen);
  bool allowed = false;
  for (const auto& checked : *t->allowed)
    if (same_address(ip, checked)) allowed = true;
  // A refused socket makes that connection attempt fail, so curl cannot reach an address outside
  // the list, however it came by it.
  if (!allowed) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> visible_ascii(const char* value) {
  if (!value) return std::nullopt;
  std::string s(value);
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return std::nullopt;
  return s;
}

// One GET without following redirects; `redirect` gets the target of a 3xx.
void fetch_once(const WebAddress& address, const std::vector<std::string>& addresses, const FetchPolicy& policy,
                long timeout_ms, PageAnswer& answer, std::string& redirect) {
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (!curl) {
    answer.failure = FetchFailure::client;
    answer.message = "Cannot prepare the website check";
    return;
  }
  Transfer transfer{&addresses, {}, policy.max_body_bytes, false, curl, &policy.on_body};
  curl_slist* resolve = nullptr;
  if (!is_ip_address(address.host) && policy.run_proxy.empty()) {
    std::string entry = address.host + ":" + std::to_string(address.port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (i) entry += ",";
      entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
    }
    resolve = curl_slist_append(resolve, entry.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_URL, address.text.c_str());
  if (policy.run_proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  } else {
    // A tunnel for plain HTTP too: the run's proxy takes CONNECT alone.
    curl_easy_setopt(curl, CURLOPT_PROXY, policy.run_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    // Emptied so that a no_proxy environment variable cannot send some hosts around the proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  }
  // Redirects go back to fetch_public_page, which checks each target before it is requested.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Zero would mean no time limit to curl, hence at least 1 ms.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, timeout_ms));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, policy.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer);
  if (!policy.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, policy.ca_file.c_str());
  if (policy.low_speed_bytes > 0 && policy.low_speed_seconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, policy.low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, policy.low_speed_seconds);
  }
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The texts curl hands out here belong to the handle, so they are copied before the cleanup.
  char* type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
  char* ip = nullptr;
  curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &ip);
  char* target = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
  answer.status = status;
  answer.content_type = visible_ascii(type);
  answer.connected_ip = ip ? ip : "";
  answer.body = std::move(transfer.body);
  answer.capped = transfer.capped;
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && transfer.capped)) {
    // No status means that no answer began, so the failure is one of connecting or of time; once a
    // status has arrived it counts as a read failure, a timeout included.
    if (status == 0) answer.failure = code == CURLE_OPERATION_TIMEDOUT ? FetchFailure::timeout : FetchFailure::connect;
    else answer.failure = FetchFailure::read;
  }
  if (!policy.run_proxy.empty() && answer.failure != FetchFailure::none) {
    // The run's proxy refuses an address that is not public with a 403.
    long refused = 0;
    // The status of the CONNECT is kept apart from the page's, so a site's own 403 is not taken
    // for the proxy's refusal.
    curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &refused);
    if (refused == 403) {
      answer.failure = FetchFailure::refused;
      answer.message = std::string(kOwnNetwork);
    }
  }
  if (answer.failure == FetchFailure::none && status >= 300 && status < 400 && target) redirect = target;
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view text) {
  auto parsed = accounts::parse_absolute_url(text);
  if (!parsed) return fail("not a web address");
  WebAddress out;
  out.text = parsed->text;
  out.scheme = parsed->scheme;
  out.host = parsed->host;
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
    out.ipv6_literal = true;
  }
  if (!parsed->port.empty()) {
    int port = 0;
    for (char c : parsed->port) {
      // The value is tested before each further digit, so it never passes 655,359 and cannot
      // overflow however long the port text is.
      if (c < '0' || c > '9' || port > 65535) return fail("not a web address");
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return fail("not a web address");
    out.port = port;
  } else {
    out.port = out.scheme == "http" ? 80 : 443;
  }
  return out;
}

bool is_ip_address(std::string_view text) {
  std::string s(text);
  uint8_t bytes[16];
  return ::inet_pton(AF_INET, s.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, s.c_str(), bytes) == 1;
}

bool is_private_address(std::string_view address) { return is_private(address, false); }

Result<std::vector<std::string>> system_resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return fail("");
  std::vector<std::string> out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    std::string ip = numeric_host(a->ai_addr, a->ai_addrlen);
    if (!ip.empty() && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  ::freeaddrinfo(list);
  return out;
}

Result<std::vector<std::string>> check_public_web_address(const WebAddress& address, const FetchPolicy& policy) {
  if (address.scheme != "http" && address.scheme != "https") return fail("Only web addresses can be read");
  if (address.host.empty()) return fail("This address has no host");
  if (address.host.find('%') != std::string::npos) return fail("This address cannot be found");
  std::vector<std::string> addresses;
  if (is_ip_address(address.host)) {
    addresses.push_back(address.host);
  } else {
    auto resolved = policy.resolve(address.host, address.port);
    if (!resolved) return fail("This address cannot be found");
    addresses = std::move(*resolved);
  }
  if (addresses.empty()) return fail(std::string(kOwnNetwork));
  // One private address refuses the whole host, even if the others are public, since curl may
  // connect to any in the list.
  for (const auto& ip : addresses)
    if (is_private(ip, policy.allow_loopback)) return fail(std::string(kOwnNetwork));
  return addresses;
}

namespace {

// What may be checked here of an address fetched through the run's proxy
// (its host is resolved and checked at the proxy's end), and the one address
// the connection then goes to: the proxy's.
Result<std::vector<std::string>> through_run_proxy(const WebAddress& address, const FetchPolicy& policy) {
  if (address.scheme != "http" && address.scheme != "https") return fail("Only web addresses can be read");
  if (address.host.empty()) return fail("This address has no host");
  if (address.host.find('%') != std::string::npos) return fail("This address cannot be found");
  if (is_ip_address(address.host) && is_private(address.host, policy.allow_loopback)) return fail(std::string(kOwnNetwork));
  auto proxy = parse_web_address(policy.run_proxy);
  // The proxy must be plain http at a literal IP address, so no lookup is needed to learn the one
  // address the socket check will allow. That address is not tested for being private, so the
  // proxy may be local.
  if (!proxy || proxy->scheme != "http" || !is_ip_address(proxy->host)) return fail("This address cannot be found");
  return std::vector<std::string>{proxy->host};
}

}  // namespace

// The first address counts toward max_addresses too: with 3, it and two redirects are requested,
// and if the last one redirects again its 3xx answer is returned.
PageAnswer fetch_public_page(const WebAddress& first, const FetchPolicy& policy) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(policy.timeout_ms);
  PageAnswer answer;
  WebAddress address = first;
  for (;;) {
    auto checked = policy.run_proxy.empty() ? check_public_web_address(address, policy) : through_run_proxy(address, policy);
    if (!checked) {
      if (answer.requested.empty()) {
        answer.failure = FetchFailure::refused;
        answer.message = checked.error().message;
      }
      return answer;  // a refused redirect: its 3xx answer stands
    }
    answer.requested.push_back(address.text);
    PageAnswer hop;
    std::string redirect;
    // All hops share the one deadline: if 10,000 ms were given and the first hop took 4,000, the
    // next gets at most 6,000.
    long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) {
      answer.failure = FetchFailure::timeout;
      return answer;
    }
    fetch_once(address, *checked, policy, left, hop, redirect);
    // The list of requested addresses moves into the new answer before that replaces the old one;
    // the other order would lose it.
    hop.requested = std::move(answer.requested);
    answer = std::move(hop);
    if (redirect.empty() || answer.requested.size() >= policy.max_addresses) return answer;
    auto next = parse_web_address(redirect);
    if (!next) return answer;
    address = std::move(*next);
  }
}

}  // namespace velmar::web
