/*
 * Relays DevTools messages between a browser's two pipe descriptors and one WebSocket client on a
 * loopback port. One thread runs the io_context and owns the relay's state; hand-over calls from
 * other threads are posted to it and waited for. A command gets a relay id on its way to the
 * browser, and its answer is matched in pending_ and given the client's id back, while events go
 * to the connected client as they are. Ending a hand-over closes its port and resets what the
 * client set up. The start-up probe reads the same pipe directly, so it must finish before a relay
 * opens.
 */
#include "browser/devtools_pipe.h"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <deque>
#include <future>
#include <poll.h>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/json_limits.h"

namespace velmar::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {

// A page's screenshot travels as one message; more than this is no browser
// of ours. A client sends commands, which are small.
constexpr size_t kMessageLimit = 256u << 20;
// Given to the WebSocket as its largest message; a longer command fails the read and the
// connection is dropped.
constexpr size_t kCommandLimit = 16u << 20;
// Connections still in their handshake; more are closed at once, so no
// local program can hold this process's descriptors.
constexpr int kHandshakes = 8;
// Covers the reading of the HTTP request; the timer is cancelled once that read ends.
constexpr auto kHandshakeTime = std::chrono::seconds(10);

using Socket = websocket::stream<tcp::socket>;

// What is needed to bring an answer back: whose command it was, and the id its sender gave it,
// kept as JSON so that it returns in the same form.
struct Pending {
  uint64_t hand_over = 0;  // 0: the relay's own
  Json client_id;
  std::string method;
};

// One hand-over. It exists from its start to its end, whether or not anyone is connected.
struct Client {
  uint64_t id = 0;
  std::string path;
  std::shared_ptr<tcp::acceptor> acceptor;
  std::shared_ptr<Socket> socket;  // the one connected client
  // Set once the websocket handshake's answer has gone out: until then the
  // stream's own write is in flight and a second one may not start.
  bool open = false;
  // The stream allows one write at a time, so messages wait here while one is under way or the
  // handshake is unfinished.
  std::deque<std::string> queue;
  bool writing = false;
};

// An accepted connection that has not yet proved itself. The pending read holds it; when the last
// reference goes, the socket closes with it.
struct Handshake {
  explicit Handshake(tcp::socket s) : socket(std::move(s)), deadline(socket.get_executor()) {}
  tcp::socket socket;
  asio::steady_timer deadline;
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
};

}  // namespace

// Owns both descriptors and closes them when destroyed. Its callbacks hold a bare this, so none
// may run once the members begin to go.
class DevToolsPipe {
 public:
  DevToolsPipe(int to_browser, int from_browser)
      : to_(io_, to_browser), from_(io_, from_browser), input_(kMessageLimit), guard_(asio::make_work_guard(io_)) {}
  // The thread is joined before any member is destroyed. The last reference must not be dropped on
  // the pipe's own thread, which cannot join itself.
  ~DevToolsPipe() {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  void start() {
    // The first read is queued before the thread exists, so nothing else touches the state yet.
    read_browser();
    thread_ = std::thread([this] { io_.run(); });
  }

  bool open() const { return open_; }
  std::optional<uint64_t> current() const {
    const uint64_t id = current_;
    return id == 0 ? std::nullopt : std::optional<uint64_t>(id);
  }

  // The posted work refers to a promise on this stack, which is sound only because get() waits for
  // it. Called from the pipe's own thread, it would wait for ever.
  Result<HandOver> hand_over() {
    std::promise<Result<HandOver>> done;
    auto answer = done.get_future();
    asio::post(io_, [this, &done] { done.set_value(start_client()); });
    return answer.get();
  }

  void end(uint64_t id) {
    std::promise<void> done;
    auto answer = done.get_future();
    asio::post(io_, [this, id, &done] {
      // Ids differ between hand-overs, so a late end of an old one leaves its successor alone.
      if (client_ && client_->id == id) end_client();
      done.set_value();
    });
    answer.get();
  }

 private:
  // ---- the browser's side ----
  void read_browser() {
    asio::async_read_until(from_, input_, '\0', [this](boost::system::error_code ec, size_t size) {
      if (ec) {
        // The browser closed: so does the run's endpoint.
        open_ = false;
        if (client_) end_client();
        return;
      }
      auto begin = asio::buffers_begin(input_.data());
      // The size counts the closing NUL, so the text is one byte shorter. The buffer may already
      // hold the start of the next message; only this one is consumed.
      std::string message(begin, begin + static_cast<std::ptrdiff_t>(size - 1));
      input_.consume(size);
      from_browser(message);
      read_browser();
    });
  }

  // Ends the message with the NUL that the pipe protocol expects. The queue keeps one write in
  // flight, so two messages cannot mix.
  void write_browser(std::string message) {
    message.push_back('\0');
    to_queue_.push_back(std::move(message));
    if (!writing_browser_) next_browser_write();
  }

  void next_browser_write() {
    if (to_queue_.empty()) {
      writing_browser_ = false;
      return;
    }
    writing_browser_ = true;
    // The shared string stays alive in the callback until the whole write is done.
    auto message = std::make_shared<std::string>(std::move(to_queue_.front()));
    to_queue_.pop_front();
    asio::async_write(to_, asio::buffer(*message), [this, message](boost::system::error_code ec, size_t) {
      if (ec) {
        // Commands still queued are dropped. open_ is left alone here; it is the reading side that
        // turns it off.
        to_queue_.clear();
        writing_browser_ = false;
        return;
      }
      next_browser_write();
    });
  }

  void from_browser(const std::string& message) {
    Json doc = parse_outside_json(message);
    if (!doc.is_object()) return;
    // A message with a sessionId belongs to a session; one without it is at the browser's level.
    const bool top_level = !doc.contains("sessionId");
    if (auto id = doc.find("id"); id != doc.end() && id->is_number_unsigned()) {
      const uint64_t own = id->get<uint64_t>();
      auto it = pending_.find(own);
      // No entry is left once a hand-over has ended, so answers that arrive late stop here.
      if (it == pending_.end()) return;
      Pending pending = std::move(it->second);
      pending_.erase(it);
      // The relay's own commands need no answer.
      if (pending.hand_over == 0) return;
      if (!client_ || client_->id != pending.hand_over) return;
      if (top_level && pending.method == "Target.attachToTarget") {
        if (const Json* result = doc.contains("result") ? &doc["result"] : nullptr;
            result != nullptr && result->is_object() && result->contains("sessionId") &&
            (*result)["sessionId"].is_string()) {
          // The answer and the attachedToTarget event may both name the session; in a set it still
          // counts once.
          sessions_.insert((*result)["sessionId"].get<std::string>());
        }
      }
      doc["id"] = pending.client_id;
      // The replace handler keeps dump from throwing on text that is not valid UTF-8.
      send_client(doc.dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
    }
    // An event. Sessions attached at the browser's level are what a client
    // leaves behind; they are detached when its hand-over ends.
    const std::string method = doc.value("method", "");
    if (top_level && (method == "Target.attachedToTarget" || method == "Target.detachedFromTarget")) {
      const Json params = doc.value("params", Json::object());
      if (params.is_object() && params.contains("sessionId") && params["sessionId"].is_string()) {
        const std::string session = params["sessionId"].get<std::string>();
        if (method == "Target.attachedToTarget") {
          sessions_.insert(session);
        } else {
          sessions_.erase(session);
        }
      }
    }
    // Events carry no relay id, so the text is passed on as it came. With nobody connected, it is
    // dropped.
    if (client_) send_client(message);
  }

  // ---- the run's side ----
  Result<HandOver> start_client() {
    if (!open_) return fail("The agent's browser is closed");
    // A new hand-over ends the one before it, so at most one exists.
    if (client_) end_client();
    auto acceptor = std::make_shared<tcp::acceptor>(io_);
    boost::system::error_code ec;
    acceptor->open(tcp::v4(), ec);
    // Port 0 lets the system choose a free port, and the loopback address keeps it unreachable
    // from other machines.
    if (!ec) acceptor->bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("No free local port for the browser");
    Client client;
    // Counts from 1, because 0 stands for no hand-over in current_ and for the relay itself in
    // Pending.
    client.id = ++hand_overs_;
    client.path = "/devtools/browser/" + random_letters(32);
    client.acceptor = acceptor;
    const uint16_t port = acceptor->local_endpoint(ec).port();
    if (ec) return fail("No free local port for the browser");
    // Built before the client is moved from, as it still needs the path.
    HandOver out{client.id, "ws://127.0.0.1:" + std::to_string(port) + client.path};
    client_ = std::move(client);
    current_ = out.id;
    accept(out.id, acceptor);
    return out;
  }

  void accept(uint64_t id, const std::shared_ptr<tcp::acceptor>& acceptor) {
    acceptor->async_accept([this, id, acceptor](boost::system::error_code ec, tcp::socket socket) {
      if (ec || !client_ || client_->id != id) return;
      // Waits for the next connection before judging this one; otherwise a refusal below would end
      // accepting for good.
      accept(id, acceptor);
      // One client at a time; this one is closed.
      if (client_->socket || handshakes_ >= kHandshakes) return;
      ++handshakes_;
      auto shake = std::make_shared<Handshake>(std::move(socket));
      shake->deadline.expires_after(kHandshakeTime);
      // The timer holds only a weak reference, so it does not keep a finished connection alive.
      // Closing the socket makes the pending read fail, and that callback lowers the count.
      shake->deadline.async_wait([weak = std::weak_ptr<Handshake>(shake)](boost::system::error_code wait_ec) {
        auto alive = weak.lock();
        boost::system::error_code ignored;
        if (!wait_ec && alive) alive->socket.close(ignored);
      });
      http::async_read(shake->socket, shake->buffer, shake->request,
                       [this, id, shake](boost::system::error_code read_ec, size_t) {
                         // Runs once for each counted handshake, whether the read succeeded,
                         // failed or timed out.
                         --handshakes_;
                         shake->deadline.cancel();
                         // Several handshakes can be under way together, so another may have taken
                         // the place since this one was accepted.
                         if (read_ec || !client_ || client_->id != id || client_->socket) return;
                         // Only the run's tool knows the path; a web page (which sends
                         // an Origin) is never let in.
                         const auto& request = shake->request;
                         if (!websocket::is_upgrade(request) || request.target() != client_->path ||
                             request.count(http::field::origin) != 0) {
                           // Returning drops the last owner, which closes the connection without
                           // an HTTP answer.
                           return;
                         }
                         auto socket = std::make_shared<Socket>(std::move(shake->socket));
                         socket->read_message_max(kCommandLimit);
                         // The place is taken before the handshake's answer is sent, so a second
                         // connection is refused meanwhile. Events arriving in between wait in the
                         // queue.
                         client_->socket = socket;
                         socket->async_accept(request, [this, id, socket, shake](boost::system::error_code accept_ec) {
                           // The socket is compared as well as the id: within one hand-over a
                           // dropped connection may have been followed by another.
                           if (!client_ || client_->id != id || client_->socket != socket) return;
                           if (accept_ec) {
                             drop_socket();
                             return;
                           }
                           client_->open = true;
                           // Sends what gathered in the queue during the handshake.
                           if (!client_->writing) next_client_write();
                           read_client(id, socket);
                         });
                       });
    });
  }

  // Handles one message, then waits for the next with a fresh buffer, so commands reach the
  // browser in the order they were sent.
  void read_client(uint64_t id, const std::shared_ptr<Socket>& socket) {
    auto buffer = std::make_shared<beast::flat_buffer>();
    socket->async_read(*buffer, [this, id, socket, buffer](boost::system::error_code ec, size_t) {
      if (!client_ || client_->id != id || client_->socket != socket) return;
      if (ec) {
        drop_socket();
        return;
      }
      from_client(id, beast::buffers_to_string(buffer->data()));
      read_client(id, socket);
    });
  }

  // Every command gets an id of the relay's own, so answers reach only the
  // client that asked.
  void from_client(uint64_t id, const std::string& message) {
    // A message that is no proper command is ignored, and the client gets no answer to it.
    auto command = relay_command(message, next_id_);
    if (!command) return;
    // The same next_id_ went into the text above; it moves on only here. The entry is stored
    // before the write, so the answer always finds it.
    pending_[next_id_++] = Pending{id, std::move(command->client_id), std::move(command->method)};
    write_browser(std::move(command->text));
  }

  void send_client(std::string message) {
    if (!client_ || !client_->socket) return;
    client_->queue.push_back(std::move(message));
    if (client_->open && !client_->writing) next_client_write();
  }

  void next_client_write() {
    if (!client_->open || client_->queue.empty()) {
      client_->writing = false;
      return;
    }
    client_->writing = true;
    auto socket = client_->socket;
    // Moved into shared storage that the callback holds, since the bytes must last until the write
    // ends.
    auto message = std::make_shared<std::string>(std::move(client_->queue.front()));
    client_->queue.pop_front();
    socket->text(true);
    socket->async_write(asio::buffer(*message), [this, id = client_->id, socket, message](boost::system::error_code ec,
                                                                                          size_t) {
      if (!client_ || client_->id != id || client_->socket != socket) return;
      if (ec) {
        drop_socket();
        return;
      }
      next_client_write();
    });
  }

  // The client went away; the hand-over stays open for it to come back.
  void drop_socket() {
    // The acceptor, sessions_ and pending_ are kept; they belong to the hand-over and not to the
    // connection.
    boost::system::error_code ec;
    if (client_->socket) beast::get_lowest_layer(*client_->socket).close(ec);
    client_->socket.reset();
    client_->open = false;
    // Messages meant for the old connection are not replayed to the next.
    client_->queue.clear();
    client_->writing = false;
  }

  // Closes the run's endpoint and leaves the browser as a fresh client would
  // find it: nothing attached, nothing waiting for a debugger.
  void end_client() {
    // Needs client_ to be set; each caller tests that first.
    boost::system::error_code ec;
    client_->acceptor->close(ec);
    if (client_->socket) beast::get_lowest_layer(*client_->socket).close(ec);
    const uint64_t ended = client_->id;
    // Reset before the clean-up commands below. Callbacks still to come for this client find it
    // gone and do nothing.
    client_.reset();
    current_ = 0;
    // An answer still on its way will find no entry and be dropped, so it cannot reach the next
    // client.
    std::erase_if(pending_, [ended](const auto& entry) { return entry.second.hand_over == ended; });
    for (const std::string& session : sessions_) {
      internal("Target.detachFromTarget", {{"sessionId", session}});
    }
    sessions_.clear();
    // These two settings hold for the whole browser connection and would otherwise outlast the
    // client that turned them on.
    internal("Target.setAutoAttach", {{"autoAttach", false}, {"waitForDebuggerOnStart", false}});
    internal("Target.setDiscoverTargets", {{"discover", false}});
  }

  // Stored under hand-over 0, so its answer is recognised and discarded.
  void internal(const std::string& method, Json params) {
    const uint64_t own = next_id_++;
    pending_[own] = Pending{0, nullptr, method};
    write_browser(Json{{"id", own}, {"method", method}, {"params", std::move(params)}}.dump());
  }

  // Declared first, so it is destroyed last, after the descriptors and the guard that refer to it.
  asio::io_context io_;
  asio::posix::stream_descriptor to_;
  asio::posix::stream_descriptor from_;
  asio::streambuf input_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;

  // Only on the pipe's thread.
  std::deque<std::string> to_queue_;
  bool writing_browser_ = false;
  // Never set back, so an id is not used again in a later hand-over. The start-up probe uses 0.
  uint64_t next_id_ = 1;
  uint64_t hand_overs_ = 0;
  int handshakes_ = 0;
  std::map<uint64_t, Pending> pending_;
  // Browser-level sessions now attached, gathered from answers and events, so that end_client
  // knows what to detach.
  std::set<std::string> sessions_;
  std::optional<Client> client_;

  // Read from other threads.
  std::atomic<uint64_t> current_{0};
  // Goes from true to false once and never back; a closed browser needs a new pipe.
  std::atomic<bool> open_{true};
};

// With own_id 41, {"id":7,"method":"M"} becomes the same command with id 41, and 7 is kept as
// client_id. Other members, such as params and sessionId, pass through unchanged.
std::optional<RelayedCommand> relay_command(std::string_view message, uint64_t own_id) {
  Json doc = parse_outside_json(message);
  if (!doc.is_object()) return std::nullopt;
  auto id = doc.find("id");
  auto method = doc.find("method");
  if (id == doc.end() || !id->is_number() || method == doc.end() || !method->is_string()) return std::nullopt;
  // Copies the client's id first, because the next line overwrites it in place.
  RelayedCommand out{{}, *id, method->get<std::string>()};
  *id = own_id;
  out.text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  return out;
}

std::shared_ptr<DevToolsPipe> open_devtools_pipe(int to_browser, int from_browser) {
  auto pipe = std::make_shared<DevToolsPipe>(to_browser, from_browser);
  // Begins reading at once, so nothing else may read from these descriptors after this call.
  pipe->start();
  return pipe;
}

// Asks for the version and waits for the first complete message. It blocks the caller, and may
// overrun the given time by about one poll.
bool devtools_pipe_answers(int to_browser, int from_browser, const std::function<bool()>& browser_ended,
                           std::chrono::milliseconds within) {
  // The NUL is appended separately, since it ends the message and must be sent with it.
  const std::string probe = std::string(R"({"id":0,"method":"Browser.getVersion"})") + '\0';
  for (size_t sent = 0; sent < probe.size();) {
    // A pipe may take only part of the bytes, so the loop goes on from where the write stopped; a
    // write interrupted by a signal is tried again.
    const ssize_t n = ::write(to_browser, probe.data() + sent, probe.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  const auto until = std::chrono::steady_clock::now() + within;
  std::string answer;
  while (std::chrono::steady_clock::now() < until) {
    pollfd fd{from_browser, POLLIN, 0};
    // Wakes at least every 200 ms, so an ended browser is noticed long before the full time is up.
    const int ready = ::poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      char chunk[4096];
      const ssize_t n = ::read(from_browser, chunk, sizeof chunk);
      if (n <= 0) return false;
      answer.append(chunk, static_cast<size_t>(n));
      // A version answer is short; more than 64 KiB without an end mark is taken as a failure.
      if (answer.size() > 65'536) return false;
      if (const size_t end = answer.find('\0'); end != std::string::npos) {
        const Json doc = parse_outside_json(std::string_view(answer).substr(0, end));
        // Only the first message is judged: it must carry the probe's id 0 and a result, so an
        // error answer counts as a failure.
        return doc.is_object() && doc.value("id", -1) == 0 && doc.contains("result");
      }
    }
    if (browser_ended()) return false;
  }
  return false;
}
bool devtools_pipe_open(const DevToolsPipe& pipe) { return pipe.open(); }
Result<HandOver> hand_over_devtools(DevToolsPipe& pipe) { return pipe.hand_over(); }
void end_devtools_hand_over(DevToolsPipe& pipe, uint64_t id) { pipe.end(id); }
std::optional<uint64_t> current_devtools_hand_over(const DevToolsPipe& pipe) { return pipe.current(); }

}  // namespace velmar::browser
