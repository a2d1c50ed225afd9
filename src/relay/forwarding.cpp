/*
 * Decides whether an opened phone request may be answered, replays it as an HTTP call to the
 * loopback interface and sends the reply back as sealed chunks. accept_relay_request has to come
 * first: handle_relay_request and relay_answer_document do not look at the time or at repeated ids
 * again. Failures while forwarding do not leave as errors but as ordinary answer documents with
 * status 400, 404, 413 or 502, so they take the same sealing and chunking path as a real reply.
 * The HTTP exchange blocks the calling thread until it ends or the target's limit runs out.
 */
#include "relay/forwarding.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "base/json_members.h"
#include "relay/relay_base64.h"

namespace velmar::relay {

using Json = nlohmann::json;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr std::string_view kForwardedHeaders[] = {"authorization", "x-file-name", "content-type", "x-velmar-lang",
                                                   "x-velmar-audio"};

// A signed 64-bit whole number; anything else (a fraction, too large, no
// number) counts as 0.
int64_t request_time(const Json& request) {
  const Json* ts = json_member(request, "ts");
  if (ts == nullptr) return 0;
  // is_number_integer() is also true for unsigned values, and the JSON parser stores non-negative
  // numbers as unsigned. This branch therefore takes the negative times, the next one the usual
  // timestamps.
  if (ts->is_number_integer() && !ts->is_number_unsigned()) return ts->get<int64_t>();
  if (ts->is_number_unsigned()) {
    const uint64_t value = ts->get<uint64_t>();
    return value > static_cast<uint64_t>(INT64_MAX) ? 0 : static_cast<int64_t>(value);
  }
  return 0;
}

// Control characters could end the header line or the request line early.
bool holds_control(std::string_view text, bool allow_tab) {
  // Read as unsigned, so bytes from 0x80 up, as in UTF-8 file names, do not turn negative and
  // count as control characters.
  for (unsigned char c : text)
    if ((c < 0x20 && !(allow_tab && c == '\t')) || c == 0x7F) return true;
  return false;
}

// The message is wrapped in JSON and Base64-encoded like a real body, so the reader of `b` needs
// no special case for errors.
Json error_answer(const Json& id, int status, std::string_view message) {
  const std::string body = Json{{"error", message}}.dump();
  return Json{{"id", id}, {"s", status}, {"ty", "application/json"}, {"b", relay_base64_encode(body)}};
}

std::string answer_type(const http::response_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  auto field = head.find(http::field::content_type);
  if (field == head.end()) return "application/octet-stream";
  const std::string_view value(field->value().data(), field->value().size());
  // The type ends up in a JSON text whose dump() throws on invalid UTF-8. Letting through only
  // printable ASCII and tab keeps a strange header from breaking the whole answer.
  for (unsigned char c : value)
    if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return "application/octet-stream";
  return std::string(value);
}

}  // namespace

std::optional<std::string> accept_relay_request(const Json& request, int64_t now_secs, RecentRequests& recent) {
  if (!request.is_object()) return std::nullopt;
  std::string id = json_text(request, "id");
  if (id.empty() || id.size() > kMaxMessageIdBytes) return std::nullopt;
  // Truncated toward zero like the phone's milliseconds; computed wide, so
  // no time makes the difference wrap.
  const __int128 difference = static_cast<__int128>(now_secs) - static_cast<__int128>(request_time(request) / 1000);
  // With now at 1000 s, a `ts` of 700999 becomes 700, differs by exactly 300 and passes; 699999
  // becomes 699 and is refused. A missing `ts` counts as 0 and so fails against any present-day
  // clock.
  if (difference > kRequestWindowSecs || difference < -kRequestWindowSecs) return std::nullopt;
  if (recent.contains(id)) return std::nullopt;
  // Remembered only after the other checks, so a request refused for its time does not use up its
  // id. It happens before forwarding, so an accepted id stays used even if the phone server cannot
  // be reached.
  recent.remember(id);
  return id;
}

bool is_forwarded_path(std::string_view path) {
  if (path.size() > kMaxForwardedPathBytes) return false;
  if (!path.starts_with("/api/") && !path.starts_with("/avatars/") && !path.starts_with("/project-icons/")) return false;
  // ".." is refused anywhere in the text, also inside a name or a query, because the path is
  // passed on exactly as it came.
  if (path.find("..") != std::string_view::npos || path.find('\\') != std::string_view::npos) return false;
  // Nothing that would end or split the request line.
  for (unsigned char c : path)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

Json relay_answer_document(const Json& request, const PhoneServerTarget& target) {
  const Json id = json_member_or_null(request, "id");
  const std::string path = json_text(request, "p");
  if (!is_forwarded_path(path)) return error_answer(id, 404, "Not found");
  // Anything but the exact text "POST", a missing method included, is sent as GET.
  const bool post = json_text(request, "m") == "POST";

  http::request<http::string_body> outgoing{post ? http::verb::post : http::verb::get, path, 11};
  outgoing.set(http::field::host, "127.0.0.1:" + std::to_string(target.port));
  if (const Json* headers = json_member(request, "h"); headers != nullptr && headers->is_object()) {
    // Runs over the allow-list, not over the phone's headers, so a phone cannot set Host or
    // Content-Length itself. A value that is too long or holds control characters is left out, and
    // the request still goes ahead.
    for (std::string_view name : kForwardedHeaders) {
      const std::string* value = json_string(*headers, name);
      if (value == nullptr || value->size() > kMaxForwardedHeaderBytes || holds_control(*value, true)) continue;
      outgoing.set(name, *value);
    }
  }
  if (const std::string* body = json_string(request, "b"); body != nullptr && !body->empty()) {
    auto decoded = relay_base64_decode(*body);
    if (!decoded) return error_answer(id, 400, "Bad body");
    outgoing.body() = std::move(*decoded);
  }
  // Derives Content-Length from the body, so it has to come after the body is in place.
  outgoing.prepare_payload();

  // Each step runs the private context to its end; the stream's deadline
  // covers them all.
  asio::io_context context;
  beast::tcp_stream stream(context);
  stream.expires_after(target.limit);
  beast::error_code failed;
  // run() returns once the pending operation's handler has set `failed`. The context then counts
  // as stopped, and without restart() the next run() would return at once with its step undone.
  auto run = [&] {
    context.run();
    context.restart();
  };
  const asio::ip::tcp::endpoint server(asio::ip::address_v4::loopback(), target.port);
  stream.async_connect(server, [&](beast::error_code ec) { failed = ec; });
  run();
  if (!failed) {
    http::async_write(stream, outgoing, [&](beast::error_code ec, size_t) { failed = ec; });
    run();
  }
  // Shared by both reads: reading the head may already pull in the first bytes of the body, and
  // the second read must find them here.
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // The limit is 40 MiB (40 x 1048576). It has to be set before the head is read, since an
  // announced length is checked there.
  parser.body_limit(kMaxAnswerBodyBytes);
  if (!failed) {
    http::async_read_header(stream, buffer, parser, [&](beast::error_code ec, size_t) { failed = ec; });
    run();
  }
  // A head that announces a body above the limit already fails here.
  if (failed == http::error::body_limit) return error_answer(id, 413, "Too large for the relay");
  if (failed) return error_answer(id, 502, "Phone access is switched off on the computer");
  const int status = static_cast<int>(parser.get().result_int());
  const std::string type = answer_type(parser);
  http::async_read(stream, buffer, parser, [&](beast::error_code ec, size_t) { failed = ec; });
  run();
  std::string body;
  // The limit can also be hit here, when the head announced no length and the body grows past it
  // while being read.
  if (failed == http::error::body_limit) return error_answer(id, 413, "Too large for the relay");
  // After any other failed read the body stays empty: the server's status and type are kept, but
  // no partial body is passed on.
  if (!failed) body = std::move(parser.get().body());
  parser.release();
  return Json{{"id", id}, {"s", status}, {"ty", type}, {"b", relay_base64_encode(body)}};
}

std::string message_frame(std::string_view channel, std::string_view line) {
  // The JSON object keeps its keys sorted, which gives the order c, d, t whatever order they are
  // written in here.
  return Json{{"c", channel}, {"d", line}, {"t", "msg"}}.dump();
}

void handle_relay_request(const Json& request, const std::string& channel, const PhoneKey& key, const FrameSender& send,
                          const PhoneServerTarget& target) {
  const std::string id = json_text(request, "id");
  std::string answer = relay_answer_document(request, target).dump();
  auto sealed = seal_answer_message(key, answer);
  // Gives the plain text's memory back before the chunks go out. A 40 MiB body is about 56 million
  // characters in Base64, which would otherwise be held beside the sealed copy for the whole loop.
  answer.clear();
  answer.shrink_to_fit();
  if (!sealed) return;
  const size_t count = chunk_count(sealed->size());
  // Each line carries the request's id, its index from 0 and the total. The first refused frame
  // ends the loop, as the outbox is then closed for the rest too.
  for (size_t i = 0; i < count; ++i)
    if (!send(message_frame(channel, chunk_line(id, *sealed, i, count)))) return;
}

}  // namespace velmar::relay
