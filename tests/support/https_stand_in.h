#pragma once
// The loopback HTTPS server of every stand-in for an outside service (the
// shared ideas service, calendars, feeds, the publishing platforms): a
// certificate made with openssl for 127.0.0.1 and the host names given
// (trusted by the client as its own authority), one thread answering each
// connection through a handler. A client that keeps a service's real host
// name and port 443 reaches it through libcurl's CURLOPT_CONNECT_TO with
// connect_to(host) and trusts it with CURLOPT_CAINFO set to ca_file().
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace velmar::testing {

struct SeenRequest {
  std::string method, path, authorization, body;
  std::string head;  // the request line and every header, as sent
};
struct CannedAnswer {
  int status = 200;
  std::string body;
  int delay_ms = 0;  // before the answer is sent
  std::string location;  // a Location header when not empty
  // A broken answer: only this many bytes of the body are sent (the header
  // still announces all of it), then the server waits stall_ms and hangs up.
  std::optional<size_t> cut_after;
  int stall_ms = 0;
  std::vector<std::string> headers;  // further "Name: value" header lines
};

class HttpsStandIn {
 public:
  using Handler = std::function<CannedAnswer(const SeenRequest&)>;

  // `hosts`: the DNS names the certificate is valid for, besides 127.0.0.1
  // (plain host names only: they go into the openssl command line).
  explicit HttpsStandIn(const std::filesystem::path& dir, const std::vector<std::string>& hosts = {"calendar.test"})
      : dir_(dir) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up early must not end the test
    std::string names = "IP:127.0.0.1";
    for (const std::string& host : hosts) {
      for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return;
      names += ",DNS:" + host;
    }
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                          "subjectAltName=" + names + " -keyout '" + (dir / "key.pem").string() + "' -out '" +
                          (dir / "cert.pem").string() + "' >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
    ctx_ = SSL_CTX_new(TLS_server_method());
    ok_ = ok_ && ctx_ != nullptr &&
          SSL_CTX_use_certificate_file(ctx_, (dir / "cert.pem").c_str(), SSL_FILETYPE_PEM) == 1 &&
          SSL_CTX_use_PrivateKey_file(ctx_, (dir / "key.pem").c_str(), SSL_FILETYPE_PEM) == 1;
    listener_ = velmar::testing::listen_on_loopback();
    ok_ = ok_ && listener_.fd >= 0;
    if (ok_) thread_ = std::thread([this] { serve(); });
  }
  ~HttpsStandIn() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_.fd >= 0) ::close(listener_.fd);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  }

  bool ok() const { return ok_; }
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(listener_.port); }
  int port() const { return listener_.port; }
  // "host:443:127.0.0.1:<port>", the CURLOPT_CONNECT_TO entry that sends the
  // real address of `host` here.
  std::string connect_to(const std::string& host) const {
    return host + ":443:127.0.0.1:" + std::to_string(listener_.port);
  }
  void on(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<SeenRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0) continue;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) answer(ssl);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      ::close(fd);
    }
  }

  void answer(SSL* ssl) {
    std::string raw;
    char buffer[4096];
    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      raw.append(buffer, static_cast<size_t>(n));
      header_end = raw.find("\r\n\r\n");
    }
    SeenRequest request;
    std::string head = raw.substr(0, header_end);
    request.head = head;
    request.method = head.substr(0, head.find(' '));
    size_t path_start = head.find(' ') + 1;
    request.path = head.substr(path_start, head.find(' ', path_start) - path_start);
    size_t length = 0;
    for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
      std::string line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      std::string lower;
      for (char c : line) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("authorization: ", 0) == 0) request.authorization = line.substr(15);
      if (lower.rfind("content-length: ", 0) == 0) length = std::stoul(line.substr(16));
    }
    request.body = raw.substr(header_end + 4);
    while (request.body.size() < length) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      request.body.append(buffer, static_cast<size_t>(n));
    }
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
      handler = handler_;
    }
    CannedAnswer canned = handler ? handler(request) : CannedAnswer{404, "{}"};
    for (int waited = 0; waited < canned.delay_ms && !stop_; waited += 20) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string response = "HTTP/1.1 " + std::to_string(canned.status) + " X\r\nContent-Type: application/json\r\n" +
                           (canned.location.empty() ? std::string() : "Location: " + canned.location + "\r\n") +
                           extra_headers(canned) +
                           "Content-Length: " + std::to_string(canned.body.size()) + "\r\nConnection: close\r\n\r\n" +
                           canned.body;
    if (canned.cut_after) response.resize(response.size() - canned.body.size() + std::min(*canned.cut_after, canned.body.size()));
    for (size_t sent = 0; sent < response.size();) {
      int n = SSL_write(ssl, response.data() + sent, static_cast<int>(std::min<size_t>(response.size() - sent, 65536)));
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    for (int waited = 0; canned.cut_after && waited < canned.stall_ms && !stop_; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  static std::string extra_headers(const CannedAnswer& canned) {
    std::string out;
    for (const std::string& line : canned.headers) out += line + "\r\n";
    return out;
  }

  std::filesystem::path dir_;
  bool ok_ = false;
  SSL_CTX* ctx_ = nullptr;
  velmar::testing::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  Handler handler_;
  std::vector<SeenRequest> seen_;
};

}  // namespace velmar::testing

// The organiser's tests, where the harness began, name it from here.
namespace velmar::organiser::testing {
using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;
}  // namespace velmar::organiser::testing
