/*
 * Keeps a websocket to the relay open and answers the phones' requests that arrive on it.
 * relay_reconnect_loop calls run_relay_session again and again; that prepares keys and address,
 * and open_and_run then connects step by step and hands the stream to a Session. The Session reads
 * one frame at a time and passes accepted requests to tasks, whose answers come back through the
 * outbox and are written by pump(). Its handlers run on the thread that runs the io_context, so
 * its own fields need no lock. The generation number ties it together: once the shared state holds
 * another one, session and loop both stop.
 */
#include "relay/connection.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/digest.h"
#include "base/loopback_setting.h"
#include "health/async_runtime.h"
#include "relay/envelope.h"
#include "relay/forwarding.h"
#include "relay/outbox.h"
#include "relay/page_bundle.h"
#include "relay/phone_frames.h"
#include "store/data_key.h"

namespace velmar::relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

// Tests trust their loopback relay's certificate authority through this.
constexpr const char* kTestRelayAuthorityVariable = "VELMAR_TEST_RELAY_AUTHORITY";

int64_t now_of(const RelayLoopOptions& options) {
  return options.now_secs ? options.now_secs() : static_cast<int64_t>(store::unix_now_secs());
}

// Finds control characters other than tab. A line break in the secret would end the Authorization
// header early and start another one. The bytes are read as unsigned char, so those above 0x7F
// pass instead of comparing as negative numbers.
bool bad_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

// What a connection works with once it is made.
struct SessionSetup {
  // The raw pointers in this struct are borrowed: state, options and recent have to outlive the
  // session.
  RelayRuntimeState* state;
  uint64_t generation;
  std::string pair;
  RelaySecretKey secret;
  RelayPageBundle bundle;
  PhoneServerTarget target;
  const RelayLoopOptions* options;
  RecentRequests* recent;
};

// One open websocket connection. The pending read, write and timer handlers each hold a shared_ptr
// to the session and so keep it alive; nobody else needs to own it after start(). The order is
// fixed by the handlers: one read at a time, one write at a time, and end() from whichever of them
// first meets an error or an old generation.
template <class Ws>
class Session : public std::enable_shared_from_this<Session<Ws>> {
 public:
  Session(asio::io_context& context, Ws& ws, SessionSetup setup, bool& ended)
      : context_(context), ws_(ws), setup_(std::move(setup)), phones_(setup_.pair, setup_.secret), timer_(context),
        ended_flag_(ended) {}

  void start() {
    // Weak, because the session owns the outbox and the outbox owns this callback: a shared_ptr
    // here would be a cycle that is never freed.
    std::weak_ptr<Session> weak = this->shared_from_this();
    outbox_ = std::make_shared<RelayOutbox>([this, weak] {
      // The outbox may call this on a forwarding task's thread. Posting moves pump() to the
      // context's thread, where writing_ and the stream are used.
      asio::post(context_, [weak] {
        if (auto self = weak.lock()) self->pump();
      });
    });
    watch_generation();
    std::string have = bundle_have_frame(setup_.bundle);
    (void)outbox_->offer(have);  // a failure to queue is ignored
    read_next();
  }

  ~Session() { setup_.secret.fill(0); }

 private:
  bool current() const { return setup_.state->generation.load(std::memory_order_acquire) == setup_.generation; }

  // A stopped relay ends its connection at once, not only at the next frame.
  void watch_generation() {
    // Checks the generation once a second, since a quiet connection may have no frame arriving for
    // much longer. An error means the timer was cancelled, which end() does, and the chain of
    // waits stops there.
    timer_.expires_after(std::chrono::seconds(1));
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      if (!self->current()) return self->end();
      self->watch_generation();
    });
  }

  void read_next() {
    if (ended_) return;
    ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->end();
      if (!self->current()) return self->end();
      const bool text = self->ws_.got_text();
      std::string message = beast::buffers_to_string(self->buffer_.data());
      // async_read appends to the buffer, so without this the next message would start with the
      // text of this one.
      self->buffer_.consume(self->buffer_.size());
      // Binary messages are skipped without ending the connection.
      if (!text) return self->read_next();
      self->dispatch(message);
    });
  }

  void dispatch(std::string_view text) {
    FrameOutcome outcome = phones_.read(text, now_of(*setup_.options), *setup_.recent);
    // The request is handed over before the bundle is dealt with, because queue_own may leave
    // reading paused for a while.
    if (outcome.accepted) forward(std::move(*outcome.accepted));
    // The bundle waits for room in the outbox, and no frame is read meanwhile.
    if (outcome.bundle_needed) return queue_own(bundle_frame(setup_.bundle));
    read_next();
  }

  void forward(AcceptedRequest accepted) {
    // The task owns the request, a share of the outbox and a copy of the target, but nothing of
    // the session, so a slow answer does not keep the session alive. It is mutable because it
    // overwrites its key at the end.
    auto task = [accepted = std::move(accepted), outbox = outbox_, target = setup_.target]() mutable {
      handle_relay_request(accepted.request, accepted.channel, accepted.key,
                           [&](std::string frame) { return outbox->send(std::move(frame)); }, target);
      accepted.key.fill(0);
    };
    if (setup_.options->spawn) {
      setup_.options->spawn(std::move(task));
    } else {
      // Without a thread to answer on, the phone runs into its own time limit.
      (void)shared_runtime().spawn(std::move(task));
    }
  }

  // Queues a frame of the session itself and carries on reading only when that worked. With a full
  // outbox the frame is parked in waiting_own_ and no read is started, so at most one frame can be
  // waiting there.
  void queue_own(std::string frame) {
    switch (outbox_->offer(frame)) {
      case RelayOutbox::Offer::queued:
        return read_next();
      case RelayOutbox::Offer::closed:
        return end();
      case RelayOutbox::Offer::full:
        waiting_own_ = std::move(frame);
        return;  // pump() queues it when a frame has gone out
    }
  }

  // Starts the next write if none is running. It is called by the outbox's callback and again
  // after each finished write, so the queue drains one frame after another until take() gives
  // nothing.
  void pump() {
    if (ended_ || writing_) return;
    if (waiting_own_) {
      std::string frame = std::move(*waiting_own_);
      // Tried before take(), so with a full outbox the parked frame stays parked this time; the
      // take() below makes room, and the call after that write tries again. Putting the frame back
      // relies on offer() leaving it whole when it answers full.
      if (outbox_->offer(frame) == RelayOutbox::Offer::full) {
        waiting_own_ = std::move(frame);
      } else {
        waiting_own_.reset();
        // Reading stopped when the frame was parked, so this starts the one read that is missing.
        asio::post(context_, [self = this->shared_from_this()] { self->read_next(); });
      }
    }
    auto frame = outbox_->take();
    if (!frame) return;
    // Beast allows one outstanding write per websocket, and pump() can be called again before this
    // one has finished.
    writing_ = true;
    current_frame_ = std::move(*frame);
    ws_.text(true);
    // asio::buffer only points at the text, so current_frame_ must stay unchanged until the
    // handler runs.
    ws_.async_write(asio::buffer(current_frame_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->writing_ = false;
      self->current_frame_.clear();
      if (ec) return self->end();
      self->pump();
    });
  }

  // Several handlers can fail one after another, so only the first call does anything. The socket
  // is closed directly, without a websocket closing handshake; a read or write still pending then
  // finishes with an error and comes back here without effect.
  void end() {
    if (ended_) return;
    ended_ = true;
    ended_flag_ = true;
    outbox_->close();
    timer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  asio::io_context& context_;
  Ws& ws_;
  SessionSetup setup_;
  RelayPhones phones_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::shared_ptr<RelayOutbox> outbox_;
  std::optional<std::string> waiting_own_;
  std::string current_frame_;
  bool writing_ = false;
  bool ended_ = false;
  // Refers to a local variable of open_and_run. Setting it ends the loop there, after which the
  // context is not run again.
  bool& ended_flag_;
};

// Runs the context until the step's handler has run (not until the context
// is idle: the websocket's own timers stay queued after a step).
template <class Start>
beast::error_code step(asio::io_context& context, Start start) {
  // This result stands if the context runs out of work before the handler was called, so such a
  // step counts as failed.
  beast::error_code result = asio::error::operation_aborted;
  bool finished = false;
  start([&](beast::error_code ec, auto&&...) {
    result = ec;
    finished = true;
  });
  // A context that ran out of work is stopped, and run_one() would return 0 at once without this.
  context.restart();
  while (!finished && context.run_one() > 0) {
  }
  return result;
}

Result<void> unreachable(const beast::error_code& ec) { return fail("Relay unreachable: " + ec.message()); }

// Connects in order: name lookup, TCP, TLS where the stream has it, websocket handshake. Each step
// blocks until its handler has run, and the first failure returns an error. After that the session
// runs until it ends, which counts as success whatever ended it.
template <class Ws>
Result<void> open_and_run(asio::io_context& context, Ws& ws, const RelayWebsocketAddress& address,
                          const std::string& secret, SessionSetup setup) {
  const RelayLoopOptions& options = *setup.options;
  tcp::resolver resolver(context);
  tcp::resolver::results_type endpoints;
  beast::error_code ec = step(context, [&](auto done) {
    resolver.async_resolve(address.host, std::to_string(address.port),
                           [&, done](beast::error_code e, tcp::resolver::results_type r) {
                             endpoints = std::move(r);
                             done(e);
                           });
  });
  if (ec) return unreachable(ec);
  auto& lowest = beast::get_lowest_layer(ws);
  // One deadline for the TCP connect and the TLS handshake together; the name lookup before it is
  // not covered.
  lowest.expires_after(options.setup_limit);
  ec = step(context, [&](auto done) { lowest.async_connect(endpoints, [done](beast::error_code e, auto&&) { done(e); }); });
  if (ec) return unreachable(ec);
  if constexpr (!std::is_same_v<Ws, websocket::stream<beast::tcp_stream>>) {
    auto& tls = ws.next_layer();
    // Names the host in the TLS greeting, so that a server with several certificates can choose
    // the right one.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), address.host.c_str()))
      return unreachable(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    // Checking the certificate chain alone would accept a valid certificate issued for some other
    // host.
    tls.set_verify_callback(ssl::host_name_verification(address.host));
    ec = step(context, [&](auto done) { tls.async_handshake(ssl::stream_base::client, done); });
    if (ec) return unreachable(ec);
  }
  // The websocket has its own timeouts from here on. The earlier deadline would otherwise cut off
  // a working connection once setup_limit had passed.
  lowest.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = options.setup_limit;
  timeouts.idle_timeout = options.idle_limit;
  timeouts.keep_alive_pings = true;
  ws.set_option(timeouts);
  // A longer message makes the read fail and so ends the connection. The limit leaves 348,576
  // bytes around a full chunk of 700,000.
  ws.read_message_max(kMaxRelayFrameBytes);
  ws.set_option(websocket::stream_base::decorator([&secret](websocket::request_type& request) {
    request.set(http::field::authorization, "Bearer " + secret);
    request.set(http::field::user_agent, "Velmar");
  }));
  // The Host header names the port only when it is not the usual one: 443 with TLS gives the bare
  // host, 8443 gives "host:8443".
  const bool default_port = address.port == (address.tls ? 443 : 80);
  const std::string host = address.host + (default_port ? "" : ":" + std::to_string(address.port));
  ec = step(context, [&](auto done) { ws.async_handshake(host, address.target, done); });
  if (ec) return unreachable(ec);

  setup.state->connected.store(true, std::memory_order_release);
  setup.state->set_error("");
  bool ended = false;
  auto session = std::make_shared<Session<Ws>>(context, ws, std::move(setup), ended);
  session->start();
  // From here the pending read and timer handlers own the session.
  session.reset();
  // What is still queued when the connection has ended is dropped with the context.
  context.restart();
  while (!ended && context.run_one() > 0) {
  }
  return {};
}

}  // namespace

Result<RelayWebsocketAddress> relay_websocket_address(std::string_view relay_address, std::string_view pair,
                                                      std::string_view ph) {
  auto bad = [] { return fail("Bad relay address"); };
  RelayWebsocketAddress out;
  std::string_view rest;
  if (relay_address.starts_with("https://")) {
    out.tls = true;
    rest = relay_address.substr(8);
  } else if (relay_address.starts_with("http://")) {
    out.tls = false;
    rest = relay_address.substr(7);
  } else if (relay_address.starts_with("wss://")) {
    out.tls = true;
    rest = relay_address.substr(6);
  } else if (relay_address.starts_with("ws://")) {
    out.tls = false;
    rest = relay_address.substr(5);
  } else {
    return bad();
  }
  const size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  const std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos || after.find('#') != std::string_view::npos)
    return bad();
  std::string_view host = authority;
  std::string_view port_text;
  // An IPv6 host has colons of its own, so the port is looked for after the closing bracket. The
  // brackets are not kept in the host.
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(1, close - 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return bad();
      port_text = tail.substr(1);
    }
  } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
  }
  if (host.empty()) return bad();
  out.host = std::string(host);
  out.port = out.tls ? 443 : 80;
  // A colon with nothing after it keeps the default port. At most five digits are read, so the
  // value cannot pass 99,999 before the range check.
  if (!port_text.empty()) {
    if (port_text.size() > 5) return bad();
    unsigned value = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return bad();
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return bad();
    out.port = static_cast<uint16_t>(value);
  }
  if (!out.tls && !is_loopback_host_name(out.host)) return bad();
  out.target = std::string(after) + "/ws/pc?pair=" + std::string(pair) + "&ph=" + std::string(ph);
  // What follows the host may begin with "?" instead of "/", and a request target has to start
  // with a slash.
  if (!out.target.starts_with('/')) out.target.insert(0, "/");
  // The target is placed in the request line, where a space or line break would end it early.
  for (unsigned char c : out.target)
    if (c <= 0x20 || c == 0x7F) return bad();
  return out;
}

Result<void> run_relay_session(const RelayPairing& pairing, uint64_t generation, uint16_t port,
                               const RelayLoopOptions& options, RecentRequests& recent) {
  RelayRuntimeState* state = options.state ? options.state : &relay_runtime();
  const std::string server = relay_server_address(pairing);
  const std::string pair = pairing.pair();
  VELMAR_TRY(public_key, relay_public_key(pairing));
  VELMAR_TRY(address, relay_websocket_address(server, pair, sha256_hex(*public_key)));
  const std::string secret = pairing.secret();
  if (bad_header_value(secret)) return fail("Bad relay secret");
  VELMAR_TRY(scalar, load_relay_secret_key(pairing));

  SessionSetup setup{state,
                     generation,
                     pair,
                     *scalar,
                     build_relay_page_bundle(relay_page_files(), server),
                     PhoneServerTarget{port, options.forward_limit},
                     &options,
                     &recent};
  scalar->fill(0);
  // Declared before the streams, so it is destroyed after them; they need their context until the
  // end.
  asio::io_context context;
  if (!address->tls) {
    websocket::stream<beast::tcp_stream> ws(context);
    return open_and_run(context, ws, *address, secret, std::move(setup));
  }
  ssl::context tls(ssl::context::tls_client);
  tls.set_options(ssl::context::no_sslv2 | ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  beast::error_code ec;
  if (auto authority = loopback_test_setting(kTestRelayAuthorityVariable, address->host))
    tls.load_verify_file(*authority, ec);
  else
    tls.set_default_verify_paths(ec);
  if (ec) return unreachable(ec);
  // Without this a client accepts whatever certificate the server shows.
  tls.set_verify_mode(ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(context, tls);
  return open_and_run(context, ws, *address, secret, std::move(setup));
}

void relay_reconnect_loop(const RelayPairing& pairing, uint64_t generation, uint16_t port,
                          const RelayLoopOptions& options) {
  RelayRuntimeState* state = options.state ? options.state : &relay_runtime();
  state->loops.fetch_add(1);
  // Lowers the count on each way out of the function, the early return inside the loop included.
  struct Leave {
    RelayRuntimeState* state;
    ~Leave() { state->loops.fetch_sub(1); }
  } leave{state};
  auto current = [&] { return state->generation.load(std::memory_order_acquire) == generation; };
  // Accepted ids are kept across this loop's connections: a relay that drops
  // the connection cannot have an old request opened again on the next one.
  RecentRequests recent;
  std::chrono::seconds wait(2);
  while (current()) {
    auto result = run_relay_session(pairing, generation, port, options, recent);
    // A newer loop may already be using the shared state, so this one leaves without touching the
    // error or the connected flag.
    if (!current()) return;
    if (result) {
      // Failures in a row wait 2, 4, 8, 16, 32 and then 60 seconds. A connection that was made
      // sets the wait back to 2; the doubling below still follows, so a failure right after it
      // waits 4.
      wait = std::chrono::seconds(2);
    } else {
      state->set_error(result.error().message);
    }
    state->connected.store(false, std::memory_order_release);
    state->next_try.store(now_of(options) + wait.count());
    if (options.sleep)
      options.sleep(wait);
    else
      state->pause(wait, generation);
    state->next_try.store(0);
    wait = std::min(wait * 2, std::chrono::seconds(60));
  }
}

}  // namespace velmar::relay
