#include "phone/server.h"

#include <array>
#include <charconv>
#include <cstring>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/loopback_setting.h"
#include "base/threads.h"
#include "phone/uploads.h"

namespace velmar::phone {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Slot {
  std::uint16_t port = 0;
  std::shared_ptr<std::atomic<bool>> stop;
};
std::mutex g_server_mutex;
Slot g_slot;

struct Shared {
  PhoneContext context;
  PhoneServerOptions options;
  std::atomic<std::size_t> connections{0};
};

using RequestParser = http::request_parser<http::string_body>;

void limit_parser(RequestParser& parser) {
  parser.header_limit(16 * 1024);
  parser.body_limit(kBodyLimit);
}

// The router's view of a parsed head and what was read of its body.
PhoneRequest request_of(const RequestParser& parser, bool too_large) {
  PhoneRequest request;
  const auto& head = parser.get();
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  if (!too_large) request.body = head.body();
  request.body_too_large = too_large;
  return request;
}

// The body of a handed-over request read straight from its socket: first
// what the server had already taken in after the head, then the socket,
// never past the declared length, each wait bounded by the idle time.
class SocketBody : public BodySource {
 public:
  SocketBody(int fd, std::string early, std::optional<std::uint64_t> length, bool chunked,
             std::chrono::milliseconds idle, std::chrono::milliseconds whole)
      : fd_(fd), early_(std::move(early)), length_(length), chunked_(chunked), idle_(idle),
        until_(std::chrono::steady_clock::now() + whole) {}

  Result<std::size_t> read(char* into, std::size_t size) override {
    if (chunked_) return fail("chunked bodies are not read here");
    if (!length_ || taken_ >= *length_) return std::size_t{0};
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *length_ - taken_));
    if (early_at_ < early_.size()) {
      std::size_t n = std::min(size, early_.size() - early_at_);
      std::memcpy(into, early_.data() + early_at_, n);
      early_at_ += n;
      taken_ += n;
      return n;
    }
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("body took too long");
      pollfd ready{fd_, POLLIN, 0};
      int polled = ::poll(&ready, 1, static_cast<int>(std::min(idle_, left).count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return fail("body timed out");
      ssize_t n = ::recv(fd_, into, size, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return fail("body cut short");
      taken_ += static_cast<std::size_t>(n);
      return static_cast<std::size_t>(n);
    }
  }
  std::optional<std::uint64_t> declared_length() const override { return length_; }
  bool whole() const { return !chunked_ && (!length_ || taken_ >= *length_); }

 private:
  int fd_;
  std::string early_;
  std::size_t early_at_ = 0;
  std::optional<std::uint64_t> length_;
  bool chunked_;
  std::chrono::milliseconds idle_;
  std::chrono::steady_clock::time_point until_;
  std::uint64_t taken_ = 0;
};

void send_on_socket(int fd, std::string_view bytes, std::chrono::milliseconds deadline) {
  while (!bytes.empty()) {
    pollfd ready{fd, POLLOUT, 0};
    int polled = ::poll(&ready, 1, static_cast<int>(deadline.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return;
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Answers a handed-over request and closes its connection. A body left
// unread is read and dropped for a short while (at most 1 MiB), so that the
// close does not reset the connection before the client read the answer.
void answer_on_socket(int fd, const PhoneAnswer& answer, bool body_read, std::chrono::milliseconds deadline) {
  std::string reason(http::obsolete_reason(static_cast<http::status>(answer.status)));
  std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason + "\r\n";
  for (auto& [name, value] : phone_answer_headers(answer)) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  bytes += answer.body;
  send_on_socket(fd, bytes, deadline);
  ::shutdown(fd, SHUT_WR);
  if (!body_read) {
    char scratch[8192];
    std::size_t drained = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (drained <= (1u << 20)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd, scratch, sizeof(scratch), 0);
      if (n <= 0) break;
      drained += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Shared> shared) : stream_(std::move(socket)), shared_(std::move(shared)) {
    ++shared_->connections;
  }
  ~Session() { --shared_->connections; }

  void start() {
    parser_.emplace();
    limit_parser(*parser_);
    stream_.expires_after(shared_->options.head_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

 private:
  void on_header(beast::error_code ec) {
    // A declared length over the 64 KiB limit ends the head's reading with
    // body_limit, the head itself complete.
    if ((!ec && parser_->is_header_done()) || ec == http::error::body_limit) {
      const auto& head = parser_->get();
      auto [path, query] = split_target(head.target());
      if (is_phone_stream_route(head.method_string(), path)) return hand_over();
    }
    // A declared length over the limit ends the head's reading with this
    // error, once the head itself is complete.
    if (ec == http::error::body_limit) {
      too_large_ = true;
      return respond();
    }
    if (ec) return close();
    auto declared = parser_->content_length();
    if (declared && *declared > kBodyLimit) {
      // Cut before reading: none of the body is taken in.
      too_large_ = true;
      return respond();
    }
    if (parser_->is_done()) return respond();
    stream_.expires_after(shared_->options.body_deadline);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) {
        self->too_large_ = true;
        return self->respond();
      }
      if (ec) return self->close();
      self->respond();
    });
  }

  void fill_addresses(PhoneRequest& request) {
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) request.peer_ip = peer.address().to_string();
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) request.local_ip = local.address().to_string();
  }

  // Uploads and dictation: the router checks the head; an accepted request
  // leaves this loop with its socket, body unread, for a thread of its own.
  void hand_over() {
    PhoneRequest request = request_of(*parser_, true);
    request.body_too_large = false;
    fill_addresses(request);
    std::optional<PhoneStreamRoute> route;
    run_guarded("phone request", [&] { route = route_phone_stream(shared_->context, request); });
    if (!route) route = PhoneAnswer{500, "", "", "no-store"};
    if (auto* answer = std::get_if<PhoneAnswer>(&*route)) {
      too_large_ = true;  // the body stays unread: answer, drain, close
      return write_answer(std::move(*answer), parser_->get().version());
    }
    auto job = std::get<PhoneStreamJob>(std::move(*route));
    std::string early = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // Read from the fields: the parser keeps its own view only of a head it
    // accepted, and it refused one declaring more than 64 KiB.
    const auto& fields = parser_->get();
    std::optional<std::uint64_t> length;
    if (auto declared = fields.find(http::field::content_length); declared != fields.end()) {
      std::string text(declared->value());
      std::uint64_t value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      if (error != std::errc{} || end != text.data() + text.size()) return close();
      length = value;
    }
    // Any transfer coding: the body is not read (the phone sends lengths).
    bool chunked = fields.find(http::field::transfer_encoding) != fields.end();
    stream_.expires_never();
    beast::error_code ec;
    int fd = stream_.socket().release(ec);
    if (ec) return close();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    auto options = shared_->options;
    auto started = start_detached_thread(job.name, [fd, early = std::move(early), length, chunked, options,
                                                    job = std::move(job)]() mutable {
      SocketBody body(fd, std::move(early), length, chunked, options.body_deadline, options.stream_deadline);
      PhoneAnswer answer{500, "", "", "no-store"};
      run_guarded("phone upload", [&] { answer = job.run(body); });
      job.run = nullptr;  // its slots go back before the answer is written
      answer_on_socket(fd, answer, body.whole(), options.write_deadline);
    });
    if (!started) ::close(fd);
  }

  void respond() {
    PhoneRequest request = request_of(*parser_, too_large_);
    const auto& head = parser_->get();
    fill_addresses(request);

    PhoneAnswer answer{500, "", "", "no-store"};
    run_guarded("phone request", [&] { answer = handle_phone_request(shared_->context, request); });
    write_answer(std::move(answer), head.version());
  }

  void write_answer(PhoneAnswer answer, unsigned version) {
    keep_alive_ = !too_large_ && parser_->is_done() && parser_->get().keep_alive();
    response_.emplace();
    response_->version(version);
    response_->result(answer.status);
    for (auto& [name, value] : phone_answer_headers(answer)) response_->set(name, value);
    response_->body() = std::move(answer.body);
    response_->keep_alive(keep_alive_);
    response_->prepare_payload();
    stream_.expires_after(shared_->options.write_deadline);
    http::async_write(stream_, *response_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec && self->too_large_) return self->drain();
      if (ec || !self->keep_alive_) return self->close();
      self->response_.reset();
      self->start();
    });
  }

  // After a body was cut: the answer is out; what the client still sends
  // is read and dropped for a short while (at most 1 MiB), so that closing
  // does not reset the connection before the client read the answer.
  void drain() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    drain_some();
  }
  void drain_some() {
    stream_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > (1u << 20)) return self->close();
      self->drain_some();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::shared_ptr<Shared> shared_;
  bool too_large_ = false;
  std::array<char, 8192> scratch_{};
  std::size_t drained_ = 0;
  bool keep_alive_ = false;
};

void accept_next(tcp::acceptor& acceptor, const std::shared_ptr<Shared>& shared) {
  acceptor.async_accept([&acceptor, shared](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, say: try again a little later, not in a tight loop.
      auto pause = std::make_shared<asio::steady_timer>(acceptor.get_executor(), std::chrono::milliseconds(50));
      pause->async_wait([&acceptor, shared, pause](beast::error_code) {
        if (acceptor.is_open()) accept_next(acceptor, shared);
      });
      return;
    }
    if (shared->connections.load() >= shared->options.max_connections) {
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<Session>(std::move(socket), shared)->start();
    }
    accept_next(acceptor, shared);
  });
}

struct Listener {
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
};

Result<Listener> listen_on(const std::string& address, std::uint16_t port) {
  Listener listener;
  listener.io = std::make_unique<asio::io_context>(1);
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return fail("Invalid listening address");
  listener.acceptor = std::make_unique<tcp::acceptor>(*listener.io);
  tcp::endpoint endpoint(ip, port);
  listener.acceptor->open(endpoint.protocol(), ec);
  if (!ec) listener.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener.acceptor->bind(endpoint, ec);
  if (!ec) listener.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  return listener;
}

void server_loop(Listener listener, std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> stop) {
  accept_next(*listener.acceptor, shared);
  while (!stop->load()) {
    listener.io->run_for(std::chrono::milliseconds(500));
    if (listener.io->stopped()) listener.io->restart();
  }
  beast::error_code ec;
  listener.acceptor->close(ec);  // frees the port
  listener.io->stop();
  // The io_context goes with its pending work, and so do the connections.
}

// The listening address of this process: a loopback address from
// VELMAR_PHONE_LISTEN narrows it; nothing can widen it.
std::string listen_address(const PhoneServerOptions& options) {
  const char* value = std::getenv("VELMAR_PHONE_LISTEN");
  if (value && is_loopback_host_name(value) && std::string_view(value) != "localhost") return value;
  return options.listen_address;
}

}  // namespace

PhoneServerOptions& phone_server_options() {
  static PhoneServerOptions options;
  return options;
}

Result<void> start_phone_page_server(const PhoneContext& context, std::uint16_t port) {
  std::lock_guard lock(g_server_mutex);
  if (g_slot.stop && g_slot.port == port && port != 0) return {};
  if (g_slot.stop) {
    g_slot.stop->store(true);
    g_slot = {};
  }
  PhoneServerOptions options = phone_server_options();
  std::string address = listen_address(options);
  std::optional<Listener> listener;
  for (int attempt = 0; attempt < std::max(1, options.bind_attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(options.bind_interval);
    auto made = listen_on(address, port);
    if (made) {
      listener = std::move(*made);
      break;
    }
  }
  if (!listener) return fail("Port " + std::to_string(port) + " is in use; choose another");
  std::uint16_t bound = listener->acceptor->local_endpoint().port();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<Shared>();
  shared->context = context;
  shared->options = options;
  auto holder = std::make_shared<Listener>(std::move(*listener));
  auto started = start_detached_thread("phone server", [holder, shared, stop] {
    server_loop(std::move(*holder), shared, stop);
  });
  if (!started) return fail(std::string(kPhoneUnavailable));
  g_slot = {bound, stop};
  return {};
}

void stop_phone_page_server() {
  std::lock_guard lock(g_server_mutex);
  if (!g_slot.stop) return;
  g_slot.stop->store(true);
  g_slot = {};
}

std::optional<PhoneRequest> parse_phone_request_bytes(std::string_view bytes) {
  RequestParser parser;
  limit_parser(parser);
  parser.eager(true);
  beast::error_code ec;
  parser.put(asio::buffer(bytes.data(), bytes.size()), ec);
  // A declared length over the limit stops the reading at the end of the head.
  if (ec == http::error::body_limit) return request_of(parser, true);
  if (ec || !parser.is_header_done()) return std::nullopt;
  if (!parser.is_done()) {
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return std::nullopt;
  }
  return request_of(parser, false);
}

std::optional<std::uint16_t> running_phone_port() {
  std::lock_guard lock(g_server_mutex);
  if (!g_slot.stop) return std::nullopt;
  return g_slot.port;
}

}  // namespace velmar::phone
