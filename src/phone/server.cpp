#include "phone/server.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/loopback_setting.h"
#include "base/threads.h"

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

  void respond() {
    PhoneRequest request = request_of(*parser_, too_large_);
    const auto& head = parser_->get();
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) request.peer_ip = peer.address().to_string();
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) request.local_ip = local.address().to_string();

    PhoneAnswer answer{500, "", "", "no-store"};
    run_guarded("phone request", [&] { answer = handle_phone_request(shared_->context, request); });

    keep_alive_ = !too_large_ && parser_->is_done() && head.keep_alive();
    response_.emplace();
    response_->version(head.version());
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
