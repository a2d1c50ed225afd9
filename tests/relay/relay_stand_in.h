#pragma once
// A loopback stand-in of the relay service: a Beast websocket server for
// /ws/pc that admits only the expected pair, `ph` and bearer secret, records
// every frame the computer sends, injects frames, drops connections, and
// takes the POST /remove. With `tls` it speaks wss with a certificate of a
// test authority made with the openssl tool.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmar::relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct RelayExpectation {
  std::string pair, ph, secret;
};

class RelayStandIn {
 public:
  // With a folder, the stand-in speaks TLS with a certificate made there.
  explicit RelayStandIn(RelayExpectation expected, const std::filesystem::path& tls_folder = {})
      : expected_(std::move(expected)), acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
    if (!tls_folder.empty()) {
      const std::string key = (tls_folder / "relay-key.pem").string(), cert = (tls_folder / "relay-cert.pem").string();
      const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                                  "subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
      tls_ok_ = std::system(command.c_str()) == 0;
      tls_.emplace(asio::ssl::context::tls_server);
      boost::system::error_code ec;
      tls_->use_certificate_chain_file(cert, ec);
      tls_->use_private_key_file(key, asio::ssl::context::pem, ec);
      ca_file_ = cert;
    }
    port_ = acceptor_.local_endpoint().port();
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~RelayStandIn() {
    asio::post(context_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& drop : drops_) drop();
    });
    context_.stop();
    thread_.join();
  }

  std::string address() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return ca_file_; }
  bool tls_ok() const { return !tls_ || tls_ok_; }
  uint16_t port() const { return port_; }
  // Every connection is closed right after it was accepted.
  void close_on_accept(bool on) { close_on_accept_ = on; }

  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  int refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::vector<std::string> removals() {
    std::lock_guard lock(mutex_);
    return removals_;
  }
  // Waits (up to 20 s, a generous bound for a loaded machine) until the test holds.
  // The test runs without the stand-in's lock, so a change can come between
  // it and the wait: the wait is short and the test runs again.
  bool wait_for(const std::function<bool()>& test) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!test()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  // Frames to the computer on the newest connection.
  void inject(std::string text, bool binary = false) {
    asio::post(context_, [this, text = std::move(text), binary] {
      if (send_) send_(text, binary);
    });
  }
  void drop() {
    asio::post(context_, [this] {
      if (!drops_.empty()) drops_.back()();
    });
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      if (tls_) {
        auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls_);
        stream->async_handshake(asio::ssl::stream_base::server, [this, stream](boost::system::error_code e) {
          if (!e) read_request(stream);
        });
      } else {
        read_request(std::make_shared<beast::tcp_stream>(std::move(socket)));
      }
      accept();
    });
  }

  template <class Stream>
  void read_request(std::shared_ptr<Stream> stream) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    auto request = std::make_shared<http::request<http::string_body>>();
    http::async_read(*stream, *buffer, *request, [this, stream, buffer, request](boost::system::error_code ec, size_t) {
      if (ec) return;
      if (request->method() == http::verb::post && request->target() == "/remove") {
        {
          std::lock_guard lock(mutex_);
          removals_.push_back(request->body());
        }
        changed_.notify_all();
        auto answer = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
        answer->body() = "{}";
        answer->prepare_payload();
        http::async_write(*stream, *answer, [stream, answer](boost::system::error_code, size_t) {});
        return;
      }
      const std::string wanted = "/ws/pc?pair=" + expected_.pair + "&ph=" + expected_.ph;
      const bool admitted = websocket::is_upgrade(*request) && request->target() == wanted &&
                            (*request)[http::field::authorization] == "Bearer " + expected_.secret;
      if (!admitted) {
        {
          std::lock_guard lock(mutex_);
          ++refused_;
        }
        changed_.notify_all();
        auto answer = std::make_shared<http::response<http::string_body>>(http::status::unauthorized, 11);
        answer->keep_alive(false);
        answer->prepare_payload();
        http::async_write(*stream, *answer, [stream, answer](boost::system::error_code, size_t) {
          boost::system::error_code ignored;
          beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(*stream).socket().close(ignored);
        });
        return;
      }
      auto ws = std::make_shared<websocket::stream<Stream>>(std::move(*stream));
      ws->read_message_max(64u << 20);
      ws->async_accept(*request, [this, ws, request](boost::system::error_code e) {
        if (e) return;
        {
          std::lock_guard lock(mutex_);
          ++accepted_;
        }
        changed_.notify_all();
        auto drop = [ws] {
          boost::system::error_code ignored;
          beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(*ws).socket().close(ignored);
        };
        if (close_on_accept_) return drop();
        drops_.push_back(drop);
        auto queue = std::make_shared<std::deque<std::pair<std::string, bool>>>();
        auto writing = std::make_shared<bool>(false);
        auto write_next = std::make_shared<std::function<void()>>();
        *write_next = [ws, queue, writing, weak = std::weak_ptr<std::function<void()>>(write_next)] {
          if (*writing || queue->empty()) return;
          *writing = true;
          ws->binary(queue->front().second);
          ws->async_write(asio::buffer(queue->front().first), [queue, writing, weak](boost::system::error_code, size_t) {
            queue->pop_front();
            *writing = false;
            if (auto next = weak.lock()) (*next)();
          });
        };
        writers_.push_back(write_next);
        send_ = [queue, write_next](const std::string& text, bool binary) {
          queue->emplace_back(text, binary);
          (*write_next)();
        };
        read_frames(ws);
      });
    });
  }

  template <class Ws>
  void read_frames(std::shared_ptr<Ws> ws) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws->async_read(*buffer, [this, ws, buffer](boost::system::error_code ec, size_t) {
      if (ec) return;
      {
        std::lock_guard lock(mutex_);
        frames_.push_back(beast::buffers_to_string(buffer->data()));
      }
      changed_.notify_all();
      read_frames(ws);
    });
  }

  RelayExpectation expected_;
  asio::io_context context_;
  tcp::acceptor acceptor_;
  std::optional<asio::ssl::context> tls_;
  bool tls_ok_ = false;
  std::string ca_file_;
  uint16_t port_ = 0;
  std::atomic<bool> close_on_accept_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
  std::vector<std::string> removals_;
  int accepted_ = 0;
  int refused_ = 0;
  // Touched on the stand-in's own thread only.
  std::vector<std::function<void()>> drops_;
  std::vector<std::shared_ptr<std::function<void()>>> writers_;
  std::function<void(const std::string&, bool)> send_;
};

}  // namespace velmar::relay::testing
