/*
 * Runs a small blocking HTTP server on a thread of its own, so that a test can look at what was
 * really sent over the network. The thread takes one connection at a time, reads one request,
 * records it, copies the answer set at that moment and writes it back. The test thread changes the
 * answer and reads the records under the same mutex. Destruction ends the loop and joins the
 * thread, so the records have to be fetched before that.
 */
#pragma once
// A plain HTTP server on 127.0.0.1 standing for the phone server: it records
// every request and answers with what the test set (status, type, body, a
// pause before the head).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmar::relay::testing {

struct SeenPhoneRequest {
  std::string method, target, body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Gives the first match and compares the case too, so the name has to be written as it was sent.
  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

struct PhoneServerAnswer {
  int status = 200;
  // Without a value the Content-Type header is left out altogether.
  std::optional<std::string> type = std::string("application/json");
  std::string body = "{\"ok\":true}";
  std::chrono::milliseconds before_head{0};
};

class PhoneServerStandIn {
 public:
  // Port 0 lets the system choose a free port, which is read back before the thread starts.
  PhoneServerStandIn() : acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }
  ~PhoneServerStandIn() {
    // Set before the connection below: the loop looks at it once accept returns, and would
    // otherwise go back to waiting.
    stop_ = true;
    boost::system::error_code ignored;
    // Wake the accept with a connection of our own.
    boost::asio::ip::tcp::socket poke(context_);
    poke.connect({boost::asio::ip::address_v4::loopback(), port_}, ignored);
    poke.close(ignored);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  void answer(PhoneServerAnswer a) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(a);
  }
  std::vector<SeenPhoneRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    while (!stop_) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(context_);
      acceptor_.accept(socket, ec);
      if (ec || stop_) continue;
      boost::beast::flat_buffer buffer;
      http::request_parser<http::string_body> parser;
      // Beast's default limit for request bodies is far lower, about 1 MB.
      parser.body_limit(64u << 20);
      http::read(socket, buffer, parser, ec);
      if (ec) continue;
      auto& request = parser.get();
      SeenPhoneRequest seen{std::string(request.method_string()), std::string(request.target()), request.body(), {}};
      for (const auto& field : request) seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      PhoneServerAnswer a;
      {
        // Recorded before the answer goes out, so a client that has its answer will find the
        // request in seen(). The lock is released before the pause, which keeps the test thread
        // free to act meanwhile.
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        a = answer_;
      }
      std::this_thread::sleep_for(a.before_head);
      http::response<http::string_body> response{static_cast<http::status>(a.status), 11};
      if (a.type) response.set(http::field::content_type, *a.type);
      response.body() = a.body;
      // Sets the Content-Length from the body, so it has to come after the body is filled in.
      response.prepare_payload();
      http::write(socket, response, ec);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    }
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  PhoneServerAnswer answer_;
  std::vector<SeenPhoneRequest> seen_;
  // Declared last, so the members that serve() uses are built before the thread can start.
  std::thread thread_;
};

}  // namespace velmar::relay::testing
