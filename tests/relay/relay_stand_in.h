/*
 * Runs all network work as asynchronous handlers on one thread. A connection is accepted,
 * optionally taken through the TLS handshake, and its first request decides its role: removal,
 * phone, page or computer. Frames from the computer are recorded and then acted on, and those for
 * a phone go through the send function stored under its channel; frames from phones go the other
 * way through send_. The test thread talks to this thread through posted jobs, atomic switches and
 * counters under a mutex, and waits with wait_for() for what it expects.
 */
#pragma once
// A loopback stand-in of the relay service: a Beast websocket server for
// /ws/pc that admits only the expected pair, `ph` and bearer secret, records
// every frame the computer sends, injects frames, drops connections, and
// takes the POST /remove. With `tls` it speaks wss with a certificate of a
// test authority made with the openssl tool.
// With serve_pages() it also does what the relay does for phones: it asks
// for the page bundle it lacks, serves its files under /p/<pair>/ with the
// bundle's policy, admits a phone's /ws/phone?pair=<pair>&t=<key> only with
// the key whose SHA-256 is `ph`, tells phones whether the computer is
// online, passes their "hello" and "msg" frames on with their channel `c`
// added, hands the computer's "msg" frames to phone `c` without it, and
// tells the computer "close" when a phone leaves.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/digest.h"

namespace velmar::relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// `pair` and `ph` are compared with the request target as written, so they must need no URL
// encoding. For phones to be admitted, `ph` must be in the form that sha256_hex gives.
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
      // The certificate is self-signed, so the same file serves clients as their authority. It
      // names the IP address as an alternative name because clients check an address against that
      // entry. The paths stand in single quotes, so the folder's name must not contain one.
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
    // Queued before the thread starts: run() returns at once when it has no work, and the pending
    // accept keeps it going.
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~RelayStandIn() {
    asio::post(context_, [this] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      for (auto& drop : drops_) drop();
    });
    // Makes run() return without waiting for open reads and accepts. The join must follow before
    // the members go, because the handlers use them.
    context_.stop();
    thread_.join();
  }

  std::string address() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return ca_file_; }
  // Without TLS there is nothing to fail, so this is true; with TLS it tells whether the openssl
  // command succeeded.
  bool tls_ok() const { return !tls_ || tls_ok_; }
  uint16_t port() const { return port_; }
  // Every connection is closed right after it was accepted.
  void close_on_accept(bool on) { close_on_accept_ = on; }
  // Serve the phone web app and carry phones' frames (see above).
  void serve_pages(bool on) { serve_pages_ = on; }
  // Whether the page bundle has come.
  bool has_bundle() {
    std::lock_guard lock(mutex_);
    return bundle_.is_object();
  }
  // Counts admissions since the start, not the phones connected now.
  int phones_admitted() {
    std::lock_guard lock(mutex_);
    return phones_admitted_;
  }

  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  // Includes connections that close_on_accept() ended straight away, since they are counted first.
  int accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Counts computers and phones turned away alike.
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
    // The test usually calls the methods above, which take the mutex themselves. Holding it here
    // as well would block for good, as the mutex is not recursive.
    while (!test()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
  }
  // Frames to the computer on the newest connection.
  void inject(std::string text, bool binary = false) {
    // Posted because send_ is changed on the other thread. A frame injected while no computer is
    // connected is dropped, not kept for later.
    asio::post(context_, [this, text = std::move(text), binary] {
      if (send_) send_(text, binary);
    });
  }
  void drop() {
    asio::post(context_, [this] {
      // The newest connection of either sort: if a phone came after the computer, the phone is cut
      // off.
      if (!drops_.empty()) drops_.back()();
    });
  }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // An error, such as the acceptor having been closed, ends the accepting because no new wait
      // is started.
      if (ec) return;
      if (tls_) {
        auto stream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(socket), *tls_);
        stream->async_handshake(asio::ssl::stream_base::server, [this, stream](boost::system::error_code e) {
          if (!e) read_request(stream);
        });
      } else {
        read_request(std::make_shared<beast::tcp_stream>(std::move(socket)));
      }
      // Waits for the next connection at once, without waiting for this one's handshake or
      // request, so a slow client holds up nobody.
      accept();
    });
  }

  template <class Stream>
  void read_request(std::shared_ptr<Stream> stream) {
    // Shared pointers captured by the handler, because both objects must live until the read has
    // finished, long after this function returned.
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
      // Phones and pages are sorted out before the computer's check. With serve_pages off, their
      // requests fall through to that check and are refused as unauthorized.
      if (serve_pages_ && websocket::is_upgrade(*request) && request->target().starts_with("/ws/phone?"))
        return phone_socket(stream, request);
      if (serve_pages_ && request->method() == http::verb::get && !websocket::is_upgrade(*request))
        return serve_page(stream, *request);
      // Compared as a whole, so the order of the two parameters matters and a further one is
      // refused.
      const std::string wanted = "/ws/pc?pair=" + expected_.pair + "&ph=" + expected_.ph;
      const bool admitted = websocket::is_upgrade(*request) && request->target() == wanted &&
                            (*request)[http::field::authorization] == "Bearer " + expected_.secret;
      if (!admitted) return refuse(stream, http::status::unauthorized);
      auto ws = std::make_shared<websocket::stream<Stream>>(std::move(*stream));
      // Raised above Beast's default of 16 MiB for large frames.
      ws->read_message_max(64u << 20);
      ws->async_accept(*request, [this, ws, request](boost::system::error_code e) {
        if (e) return;
        {
          std::lock_guard lock(mutex_);
          ++accepted_;
        }
        changed_.notify_all();
        // Cuts the TCP connection without a websocket close handshake, so the other side sees a
        // lost connection rather than a polite goodbye.
        auto drop = [ws] {
          boost::system::error_code ignored;
          beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(*ws).socket().close(ignored);
        };
        if (close_on_accept_) return drop();
        drops_.push_back(drop);
        // The number of this connection. read_frames() compares it with the counter to tell
        // whether a newer computer has taken its place.
        const int computer = ++computer_connections_;
        // Beast allows one write at a time on a websocket, so frames wait in a queue while
        // `writing` is set. The function that writes the next frame refers to itself weakly, as a
        // shared reference would keep it alive for ever; writers_ holds it instead.
        auto queue = std::make_shared<std::deque<std::pair<std::string, bool>>>();
        auto writing = std::make_shared<bool>(false);
        auto write_next = std::make_shared<std::function<void()>>();
        *write_next = [ws, queue, writing, weak = std::weak_ptr<std::function<void()>>(write_next)] {
          if (*writing || queue->empty()) return;
          *writing = true;
          ws->binary(queue->front().second);
          // The buffer points into the first entry, which therefore stays queued until the write
          // is over. Frames added at the back of a deque do not move it.
          ws->async_write(asio::buffer(queue->front().first), [queue, writing, weak](boost::system::error_code, size_t) {
            queue->pop_front();
            *writing = false;
            if (auto next = weak.lock()) (*next)();
          });
        };
        writers_.push_back(write_next);
        // Replaces the function of an earlier connection, so frames now go to the newest computer.
        send_ = [queue, write_next](const std::string& text, bool binary) {
          queue->emplace_back(text, binary);
          (*write_next)();
        };
        tell_phones_online(true);
        read_frames(ws, computer);
      });
    });
  }

  template <class Ws>
  void read_frames(std::shared_ptr<Ws> ws, int computer) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws->async_read(*buffer, [this, ws, buffer, computer](boost::system::error_code ec, size_t) {
      if (ec) {
        // Only the newest connection is the computer the phones see.
        if (computer == computer_connections_) {
          send_ = nullptr;
          tell_phones_online(false);
        }
        return;
      }
      std::string text = beast::buffers_to_string(buffer->data());
      {
        std::lock_guard lock(mutex_);
        // Recorded before the relay acts on it, so bundle and phone frames can be found in
        // frames() as well.
        frames_.push_back(text);
      }
      changed_.notify_all();
      if (serve_pages_) from_computer(text);
      // Starts the next read after this frame is dealt with, which keeps the frames in order.
      read_frames(ws, computer);
    });
  }

  // Counts the refusal, answers with `status` and closes.
  template <class Stream>
  void refuse(std::shared_ptr<Stream> stream, http::status status) {
    {
      std::lock_guard lock(mutex_);
      ++refused_;
    }
    changed_.notify_all();
    auto answer = std::make_shared<http::response<http::string_body>>(status, 11);
    // Tells the client that the connection ends here; the socket is shut down in the handler, once
    // the answer has been written.
    answer->keep_alive(false);
    answer->prepare_payload();
    http::async_write(*stream, *answer, [stream, answer](boost::system::error_code, size_t) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(*stream).socket().close(ignored);
    });
  }

  // Frames of the computer that the relay acts on.
  void from_computer(const std::string& text) {
    // Parsing without exceptions: broken text gives a discarded value, which is no object and is
    // left at the next line.
    const nlohmann::json frame = nlohmann::json::parse(text, nullptr, false);
    if (!frame.is_object()) return;
    const std::string type = frame.value("t", "");
    if (type == "bundle-have") {
      bool known = false;
      {
        std::lock_guard lock(mutex_);
        known = bundle_.is_object() && bundle_.value("hash", "") == frame.value("hash", "");
      }
      // Asks when no bundle is held or its hash differs; a computer that reconnects with the same
      // bundle is not asked again.
      if (!known && send_) send_("{\"t\":\"bundle-need\"}", false);
    } else if (type == "bundle") {
      {
        std::lock_guard lock(mutex_);
        // The new bundle replaces the old one whole, so files missing from it are no longer
        // served.
        bundle_ = frame;
      }
      changed_.notify_all();
    } else if (type == "msg") {
      // A message for a channel that has already left is dropped.
      auto phone = phones_.find(frame.value("c", ""));
      if (phone != phones_.end()) phone->second(nlohmann::json{{"t", "msg"}, {"d", frame.value("d", "")}}.dump());
    }
  }

  void tell_phones_online(bool online) {
    const std::string text = nlohmann::json{{"t", "pc"}, {"online", online}}.dump();
    for (auto& [channel, send] : phones_) send(text);
  }

  // Takes the first match and gives it back without URL decoding. For "/ws/phone?pair=p1&t=k" and
  // "t" it passes over "pair=p1" and returns "k". The check for "=" right after the name keeps "t"
  // from matching "token=1". A missing name and an empty value both give an empty text.
  static std::string query_value(std::string_view target, std::string_view name) {
    const size_t mark = target.find('?');
    std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view item = query.substr(0, amp);
      if (item.size() > name.size() && item.starts_with(name) && item[name.size()] == '=')
        return std::string(item.substr(name.size() + 1));
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
    return {};
  }

  // The page bundle's files: the page at /p/<pair>/ and every file by its
  // key under it. Nothing is served from the root: a relay serves many
  // pairs there.
  template <class Stream>
  void serve_page(std::shared_ptr<Stream> stream, const http::request<http::string_body>& request) {
    // Without a "?" the search gives npos, and substr then keeps the whole target.
    std::string path(request.target().substr(0, request.target().find('?')));
    const std::string prefix = "/p/" + expected_.pair + "/";
    // What follows the prefix is the bundle key: "/p/<pair>/font/x" gives "font/x". The page
    // itself has no key in its address and gets "app.html", with or without the closing slash.
    std::string key = path.starts_with(prefix) ? path.substr(prefix.size()) : "";
    if (path == prefix || path + "/" == prefix) key = "app.html";
    // Starts as not found and becomes a success once a file is there and its Base64 can be read.
    auto answer = std::make_shared<http::response<http::string_body>>(http::status::not_found, 11);
    {
      std::lock_guard lock(mutex_);
      const nlohmann::json* file = nullptr;
      // `file` points into bundle_, so the lock is held until the answer has been filled in; a new
      // bundle frame would otherwise take the entry away.
      if (bundle_.is_object() && bundle_.contains("files") && bundle_["files"].contains(key)) file = &bundle_["files"][key];
      auto body = file ? base64_decode((*file).value("b64", "")) : std::nullopt;
      if (body) {
        answer->result(http::status::ok);
        answer->set(http::field::content_type, (*file).value("type", "application/octet-stream"));
        if (key == "app.html") answer->set("Content-Security-Policy", bundle_.value("csp", ""));
        answer->body() = std::move(*body);
      }
    }
    answer->set(http::field::cache_control, "no-store");
    answer->keep_alive(false);
    answer->prepare_payload();
    http::async_write(*stream, *answer, [stream, answer](boost::system::error_code, size_t) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  // A phone: admitted with the computer's key, given a channel of its own.
  template <class Stream>
  void phone_socket(std::shared_ptr<Stream> stream, std::shared_ptr<http::request<http::string_body>> request) {
    const std::string target(request->target());
    // Both values have to match. The key itself is not known here, so its hash is compared.
    if (query_value(target, "pair") != expected_.pair || sha256_hex(query_value(target, "t")) != expected_.ph)
      return refuse(stream, http::status::forbidden);
    auto ws = std::make_shared<websocket::stream<Stream>>(std::move(*stream));
    ws->read_message_max(64u << 20);
    ws->async_accept(*request, [this, ws, request](boost::system::error_code e) {
      if (e) return;
      // The counter only goes up, so a late message for a phone that left cannot reach one that
      // came after it.
      const std::string channel = "phone-" + std::to_string(++phone_channels_);
      {
        std::lock_guard lock(mutex_);
        ++phones_admitted_;
      }
      changed_.notify_all();
      auto queue = std::make_shared<std::deque<std::string>>();
      auto writing = std::make_shared<bool>(false);
      // The same one-write-at-a-time queue as for the computer, with text frames throughout.
      auto write_next = std::make_shared<std::function<void()>>();
      *write_next = [ws, queue, writing, weak = std::weak_ptr<std::function<void()>>(write_next)] {
        if (*writing || queue->empty()) return;
        *writing = true;
        ws->text(true);
        ws->async_write(asio::buffer(queue->front()), [queue, writing, weak](boost::system::error_code, size_t) {
          queue->pop_front();
          *writing = false;
          if (auto next = weak.lock()) (*next)();
        });
      };
      writers_.push_back(write_next);
      phones_[channel] = [queue, write_next](const std::string& text) {
        queue->push_back(text);
        (*write_next)();
      };
      drops_.push_back([ws] {
        boost::system::error_code ignored;
        beast::get_lowest_layer(*ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(*ws).socket().close(ignored);
      });
      // The new phone learns the present state at once; later changes come through
      // tell_phones_online().
      phones_[channel](nlohmann::json{{"t", "pc"}, {"online", static_cast<bool>(send_)}}.dump());
      read_phone(ws, channel);
    });
  }

  template <class Ws>
  void read_phone(std::shared_ptr<Ws> ws, const std::string& channel) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    ws->async_read(*buffer, [this, ws, buffer, channel](boost::system::error_code ec, size_t) {
      if (ec) {
        // Removed first, so that nothing more is queued for this phone once the computer hears of
        // its leaving.
        phones_.erase(channel);
        if (send_) send_(nlohmann::json{{"t", "close"}, {"c", channel}}.dump(), false);
        return;
      }
      nlohmann::json frame = nlohmann::json::parse(beast::buffers_to_string(buffer->data()), nullptr, false);
      if (ws->got_text() && frame.is_object()) {
        const std::string type = frame.value("t", "");
        // With no computer connected the frame is lost, so a phone has to send its hello again
        // once the computer is back.
        if ((type == "hello" || type == "msg") && send_) {
          // Overwrites any channel the phone wrote itself, so a phone cannot speak for another
          // one.
          frame["c"] = channel;
          send_(frame.dump(), false);
        }
      }
      read_phone(ws, channel);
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
  std::atomic<bool> serve_pages_{false};
  nlohmann::json bundle_;  // the last "bundle" frame
  int phones_admitted_ = 0;
  std::thread thread_;
  // Guards the bundle, the frames, the removals and the three counters that the test reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> frames_;
  std::vector<std::string> removals_;
  int accepted_ = 0;
  int refused_ = 0;
  // Touched on the stand-in's own thread only.
  std::vector<std::function<void()>> drops_;
  std::vector<std::shared_ptr<std::function<void()>>> writers_;
  // Empty while no computer is connected, so it also serves as the online state told to phones.
  std::function<void(const std::string&, bool)> send_;
  int computer_connections_ = 0;
  int phone_channels_ = 0;
  std::map<std::string, std::function<void(const std::string&)>> phones_;
};

}  // namespace velmar::relay::testing
