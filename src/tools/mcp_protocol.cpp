/*
 * Speaks MCP as JSON-RPC, one message per line, over a pair of file descriptors. run_mcp_server
 * cuts the input into lines with LineReader and hands them to McpSession, which validates each
 * message and gets its answer from handle_mcp_request. With parallel_calls above zero, a lone
 * tools/call runs on its own thread, so answers may leave in another order than their requests
 * came; one mutex guards the output and the table of running calls. Those threads must be joined
 * before the session goes. serve_request_lines is a simpler loop that answers one request at a
 * time through a callback.
 */
#include "tools/mcp_protocol.h"

#include <cctype>
#include <atomic>
#include <cerrno>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"
#include "base/threads.h"
#include "tools/input_schema.h"

namespace velmar::tools {

using nlohmann::json;

json McpToolDefinition::to_json() const {
  json out = {{"name", name}, {"description", description}, {"inputSchema", input_schema}};
  if (annotations) out["annotations"] = *annotations;
  return out;
}

// With is_error left empty, to_json leaves isError out instead of writing false.
McpToolResult McpToolResult::text(std::string text, std::optional<bool> is_error) {
  McpToolResult r;
  r.content = json::array({json{{"type", "text"}, {"text", std::move(text)}}});
  r.is_error = is_error;
  return r;
}

json McpToolResult::to_json() const {
  json out = {{"content", content}};
  if (is_error) out["isError"] = *is_error;
  return out;
}

json read_only_annotations() {
  return json{{"destructiveHint", false}, {"openWorldHint", false}, {"readOnlyHint", true}};
}

namespace {
constexpr int kInvalidParams = -32602;

// Gives null when there is no id, which is what JSON-RPC puts in an answer that cannot be matched
// to a request.
json request_id(const McpMessage& request) {
  if (request.is_object()) {
    auto it = request.find("id");
    if (it != request.end()) return *it;
  }
  return nullptr;
}
}  // namespace

McpMessage jsonrpc_result(const McpMessage& request, json result) {
  return json{{"id", request_id(request)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

McpMessage jsonrpc_error(const McpMessage& request, int code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"id", request_id(request)}, {"jsonrpc", "2.0"}};
}

McpMessage jsonrpc_method_not_found(const McpMessage& request, const std::string& text) {
  return jsonrpc_error(request, -32601, text);
}

// Without indentation the text holds no raw line feed, as dump escapes those inside strings, so an
// answer stays on one line. Bytes that are not UTF-8 become U+FFFD; the default handler would
// throw.
std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

// A name that is not in the list gives no fault; handle_mcp_request then refuses it as an unknown
// tool if the call returns nothing.
std::optional<std::string> tool_arguments_fault(const std::vector<McpToolDefinition>& tools, const std::string& name,
                                                const json& arguments) {
  for (const auto& t : tools) {
    if (t.name == name) return schema_violation(t.input_schema, arguments);
  }
  return std::nullopt;
}

// Echoes the client's version when it is in the list. Otherwise, also for a missing or non-text
// one, it offers the first entry.
std::string negotiate_protocol_version(const json& requested) {
  if (requested.is_string()) {
    for (std::string_view v : kMcpProtocolVersions) {
      if (requested.get_ref<const std::string&>() == v) return std::string(v);
    }
  }
  return std::string(kMcpProtocolVersions.front());
}

McpMessage handle_mcp_request(const McpServerSpec& spec, const McpMessage& request, std::stop_token stop) {
  const json* method = nullptr;
  if (auto it = request.find("method"); it != request.end() && it->is_string()) method = &*it;
  if (!method) return jsonrpc_method_not_found(request, spec.unknown_method_text);
  const std::string& m = method->get_ref<const std::string&>();
  // Params that are absent or not an object stay null. find on null gives end(), so the lookups
  // below work without a check of their own.
  static const json kNoParams = nullptr;
  const json* params = &kNoParams;
  if (auto it = request.find("params"); it != request.end() && it->is_object()) params = &*it;

  if (m == "ping") return jsonrpc_result(request, json::object());
  if (m == "initialize") {
    json requested = nullptr;
    if (params->is_object()) {
      if (auto it = params->find("protocolVersion"); it != params->end()) requested = *it;
    }
    return jsonrpc_result(request, json{{"capabilities", {{"tools", json::object()}}},
                                        {"protocolVersion", negotiate_protocol_version(requested)},
                                        {"serverInfo", {{"name", spec.name}, {"version", spec.version}}}});
  }
  if (m == "tools/list") {
    json tools = json::array();
    if (spec.tools) {
      for (const auto& t : spec.tools()) tools.push_back(t.to_json());
    }
    return jsonrpc_result(request, json{{"tools", std::move(tools)}});
  }
  if (m == "tools/call") {
    const json* name = nullptr;
    if (auto it = params->find("name"); params->is_object() && it != params->end() && it->is_string()) name = &*it;
    if (!name) return jsonrpc_error(request, kInvalidParams, "Invalid params: name the tool to call");
    const std::string tool = name->get<std::string>();
    json arguments = json::object();
    if (auto a = params->find("arguments"); a != params->end() && !a->is_null()) arguments = *a;
    if (!arguments.is_object()) return jsonrpc_error(request, kInvalidParams, "Invalid params: the arguments must be an object");
    // These go before the schema check, because a schema with additionalProperties false would
    // refuse them as unknown.
    for (std::string_view own : kClientOwnArguments) arguments.erase(std::string(own));
    if (spec.tools) {
      if (auto fault = tool_arguments_fault(spec.tools(), tool, arguments)) {
        return jsonrpc_error(request, kInvalidParams, fmt::format("Invalid arguments for {}: {}", tool, *fault));
      }
    }
    // Stays empty when the spec has no callback or the callback does not know the name; both end
    // as "Unknown tool". A thrown exception instead becomes a normal result marked isError. The
    // stop token reaches cancellable_call alone, which is preferred when both are set.
    std::optional<McpToolResult> result;
    if (spec.call || spec.cancellable_call) {
      // A tool that throws answers this call with an error; the server goes on.
      try {
        result = spec.cancellable_call ? spec.cancellable_call(tool, arguments, stop) : spec.call(tool, arguments);
      } catch (const std::exception& e) {
        result = McpToolResult::text(fmt::format("The tool {} failed: {}", tool, e.what()), true);
      } catch (...) {
        result = McpToolResult::text(fmt::format("The tool {} failed", tool), true);
      }
    }
    if (!result) return jsonrpc_error(request, kInvalidParams, fmt::format("Unknown tool: {}", tool));
    return jsonrpc_result(request, result->to_json());
  }
  if (spec.empty_prompt_and_resource_lists) {
    if (m == "prompts/list") return jsonrpc_result(request, json{{"prompts", json::array()}});
    if (m == "resources/list") return jsonrpc_result(request, json{{"resources", json::array()}});
  }
  return jsonrpc_method_not_found(request, spec.unknown_method_text);
}

namespace {

// Reads lines from one descriptor that nothing else reads.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Kind { line, piece, end, error };
  // A line of at most `max` bytes with its line feed; a `piece` is `max`
  // bytes of a longer line.
  Kind next(size_t max, std::string& out) {
    // Searches at most `max` unread bytes and reads more when they hold neither a line feed nor
    // `max` bytes. With max 4, "abcdef\n" comes out as the piece "abcd" and the line "ef\n".
    // "abcd\n" also starts with a piece, since the line feed counts.
    for (;;) {
      size_t window = std::min(max, buffer_.size() - start_);
      const char* base = buffer_.data() + start_;
      if (const void* nl = std::memchr(base, '\n', window)) {
        size_t n = static_cast<const char*>(nl) - base + 1;
        take(n, out);
        return Kind::line;
      }
      if (window == max) {
        take(max, out);
        return Kind::piece;
      }
      // A last line without a line feed is still handed out as a line; the call after it reports
      // the end.
      if (eof_) {
        if (window == 0) return Kind::end;
        take(window, out);
        return Kind::line;
      }
      if (!fill()) return Kind::error;
    }
  }

 private:
  // Moves start_ forward instead of erasing after every line, which would shift the whole
  // remainder each time. The used front is dropped when the buffer runs empty or more than 1 MiB
  // of it has been read.
  void take(size_t n, std::string& out) {
    out.assign(buffer_, start_, n);
    start_ += n;
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > (1u << 20)) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }

  // True means `next` can look again, because bytes were added or eof_ was set. False is a real
  // read failure.
  bool fill() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) {
        eof_ = true;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EBADF) {  // a closed standard input is the end of input
        eof_ = true;
        return true;
      }
      return false;
    }
  }

  int fd_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

// write may accept just part of the data, so the loop goes on from `done` until all of it is out.
// An interrupted write is tried again.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;

json error_with_id(json id, int code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

// MCP ids are text or integers; anything else cannot be answered by id.
std::optional<json> readable_id(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  if (it->is_string() || it->is_number_integer()) return *it;
  return std::nullopt;
}

json id_or_null(const json& message) { return readable_id(message).value_or(json(nullptr)); }

// The bounds test comes first. hex4 relies on a true answer from here, as std::stoul throws on
// text without hex digits.
bool is_hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return false;
  for (size_t i = at; i < at + 4; ++i) {
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

unsigned hex4(std::string_view text, size_t at) {
  return static_cast<unsigned>(std::stoul(std::string(text.substr(at, 4)), nullptr, 16));
}

// A JavaScript peer may send a lone surrogate escape ("\ud800", text cut
// inside an emoji); the parser refuses those, so each becomes U+FFFD.
std::string mend_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      continue;
    }
    if (text[i + 1] != 'u' || !is_hex4(text, i + 2)) {
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    unsigned unit = hex4(text, i + 2);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        is_hex4(text, i + 8)) {
      unsigned low = hex4(text, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      out.append("\\ufffd");
    } else {
      out.append(text.substr(i, 6));
    }
    i += 5;
  }
  return out;
}

struct ParsedLine {
  json value;
  bool too_deep = false;
};

// The parser keeps its own stack on the heap; only what nests deeper than
// the limit is dropped, so a too-deep request still shows its id.
ParsedLine parse_line(std::string_view text) {
  ParsedLine parsed;
  json::parser_callback_t keep = [&](int depth, json::parse_event_t event, json&) {
    bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (static_cast<size_t>(depth) >= kMaxJsonDepth) {
      if (opens) parsed.too_deep = true;
      return false;
    }
    return true;
  };
  // The last argument turns a syntax error into a discarded value instead of an exception;
  // answer_line tests for that.
  parsed.value = json::parse(text.begin(), text.end(), keep, false);
  return parsed;
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One connection: the version its client negotiated, the calls under way
// and the one writer of answers.
class McpSession {
 public:
  McpSession(const McpServerSpec& spec, int out_fd) : spec_(spec), out_fd_(out_fd) {}
  // Worker threads use this object and spec_, so they have to end before the members go. After an
  // explicit finish there is nothing left to join.
  ~McpSession() { finish(); }

  // Answers one line, now or, for a call on its own thread, when it ends.
  void take_line(const std::string& line) {
    if (auto answer = answer_line(line)) write(*answer);
  }

  void write(const json& answer) {
    std::lock_guard lock(mutex_);
    write_locked(answer);
  }

  bool output_failed() {
    std::lock_guard lock(mutex_);
    return output_failed_;
  }

  // Waits for the calls under way; `stop` asks them to end first.
  void finish(bool stop = false) {
    std::list<Worker> workers;
    {
      std::lock_guard lock(mutex_);
      if (stop) {
        for (auto& [id, source] : running_) source.request_stop();
      }
      // Swapped out so that the joins run without the mutex. A worker needs the mutex to write its
      // answer and leave running_, so joining it with the lock held would never return.
      workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
  }

 private:
  // The thread sets `done` as its last step, which lets start_call pick out the threads it can
  // join without waiting for a tool.
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  // The caller holds mutex_. After one failed write nothing more is sent, since part of a line may
  // already be out.
  void write_locked(const json& answer) {
    if (output_failed_) return;
    std::string text = compact_json(answer);
    text.push_back('\n');
    if (!write_all(out_fd_, text)) output_failed_ = true;
  }

  // Gives the answer to write now, or nothing for blank lines, notifications and calls that a
  // worker will answer itself.
  std::optional<json> answer_line(const std::string& line) {
    if (is_blank(line)) return std::nullopt;
    if (!is_valid_utf8(line)) {
      // The id is still worth reading, so the client is not left waiting.
      return error_with_id(id_or_null(parse_line(utf8_lossy(line)).value), kParseError,
                           "Parse error: the line is not valid UTF-8");
    }
    ParsedLine parsed = parse_line(mend_lone_surrogates(line));
    if (parsed.value.is_discarded()) return error_with_id(nullptr, kParseError, "Parse error");
    if (parsed.too_deep) {
      return error_with_id(id_or_null(parsed.value), kInvalidRequest,
                           fmt::format("Invalid request: nested deeper than {} levels", kMaxJsonDepth));
    }
    if (!parsed.value.is_array()) return answer_message(parsed.value, true);
    if (parsed.value.empty()) return error_with_id(nullptr, kInvalidRequest, "Invalid request: empty batch");
    // Batches belong to protocol version 2025-03-26, so they are taken only after initialize has
    // settled on it.
    if (version_ != "2025-03-26") {
      return error_with_id(nullptr, kInvalidRequest,
                           version_.empty() ? std::string("Invalid request: batches are not supported")
                                            : fmt::format("Invalid request: protocol version {} has no batches",
                                                          version_));
    }
    json answers = json::array();
    for (const json& message : parsed.value) {
      if (auto answer = answer_message(message, false)) answers.push_back(std::move(*answer));
    }
    if (answers.empty()) return std::nullopt;
    return answers;
  }

  // `alone` is false for a member of a batch. Batch answers are gathered into one array, so a
  // tools/call there runs on the reading thread even when parallel calls are allowed.
  std::optional<json> answer_message(const json& message, bool alone) {
    if (!message.is_object()) return error_with_id(nullptr, kInvalidRequest, "Invalid request");
    auto method = message.find("method");
    bool has_id = message.contains("id");
    if (method == message.end()) {
      // Answers from the client to requests we never send need nothing back.
      if (has_id && (message.contains("result") || message.contains("error"))) return std::nullopt;
      return error_with_id(id_or_null(message), kInvalidRequest, "Invalid request: no method");
    }
    // Tells a missing id, which marks a notification, from an unusable one such as null or 1.5,
    // which is refused. Past these checks a message with an id has *id set.
    auto id = readable_id(message);
    if (has_id && !id) return error_with_id(nullptr, kInvalidRequest, "Invalid request: the id must be text or an integer");
    if (!method->is_string()) return error_with_id(id_or_null(message), kInvalidRequest, "Invalid request: the method must be text");
    if (!has_id) {
      if (*method == "notifications/cancelled") cancel(message);
      return std::nullopt;
    }
    if (alone && *method == "tools/call" && spec_.parallel_calls > 0) return start_call(message, *id);
    json answer = handle_mcp_request(spec_, message);
    if (*method == "initialize") {
      // Read from the answer, because the negotiated version can differ from the one the client
      // asked for.
      if (auto r = answer.find("result"); r != answer.end() && r->is_object()) {
        if (auto v = r->find("protocolVersion"); v != r->end() && v->is_string()) version_ = v->get<std::string>();
      }
    }
    return answer;
  }

  // A notification has no answer, so one without a usable requestId is dropped silently. Calls
  // that ran on the reading thread are never in running_ and cannot be stopped here.
  void cancel(const json& notification) {
    auto params = notification.find("params");
    if (params == notification.end() || !params->is_object()) return;
    auto id = params->find("requestId");
    if (id == params->end() || !(id->is_string() || id->is_number_integer())) return;
    std::lock_guard lock(mutex_);
    // A call that has already answered is past stopping.
    if (auto it = running_.find(id->dump()); it != running_.end()) it->second.request_stop();
  }

  // Holds the mutex from the limit check until the worker is in workers_. A call that finishes at
  // once therefore waits at the lock and cannot leave running_ before its thread is recorded.
  std::optional<json> start_call(const json& request, const json& id) {
    std::lock_guard lock(mutex_);
    // Refused rather than queued: a reader waiting for a slot could not
    // read the cancellation that would free one.
    if (running_.size() >= spec_.parallel_calls) {
      return error_with_id(id, -32000, fmt::format("Server busy: {} calls are under way", running_.size()));
    }
    // Joins ended threads so they do not pile up until finish. `done` is set under the mutex, so a
    // worker seen as done has already let go of the lock and the join cannot deadlock.
    workers_.remove_if([](Worker& w) {
      if (!w.done->load()) return false;
      w.thread.join();
      return true;
    });
    // The JSON text keeps the number 1 and the text "1" apart, as the latter has its quotes.
    // cancel must build its key the same way.
    const std::string key = id.dump();
    if (running_.contains(key)) return error_with_id(id, kInvalidRequest, "Invalid request: this id is in use");
    std::stop_source source;
    running_.emplace(key, source);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto thread = start_thread("a tool call", [this, request, key, source, done] {
      json answer = handle_mcp_request(spec_, request, source.get_token());
      // Testing for a stop, writing and leaving running_ happen under one lock. A cancellation
      // either comes first and silences the answer, or finds no entry.
      std::lock_guard lock(mutex_);
      // A cancelled call is not answered.
      if (!source.stop_requested()) write_locked(answer);
      running_.erase(key);
      done->store(true);
    });
    if (!thread) {
      // Without this the id would stay in use and its slot would stay taken for the rest of the
      // session.
      running_.erase(key);
      return error_with_id(id, -32603, "Internal error: the call could not start");
    }
    workers_.push_back({std::move(*thread), std::move(done)});
    return std::nullopt;
  }

  const McpServerSpec& spec_;
  const int out_fd_;
  std::string version_;  // empty until initialize
  std::mutex mutex_;     // guards the members below and the output
  std::map<std::string, std::stop_source> running_;  // by the id's JSON text
  std::list<Worker> workers_;
  bool output_failed_ = false;
};

}  // namespace

// Failed input or output asks the running calls to stop. A plain end of input instead waits for
// them and lets their answers go out.
Result<void> run_mcp_server(const McpServerSpec& spec, const McpLoopLimits& limits, int in_fd, int out_fd) {
  // An agent program that goes away must end us with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  const size_t limit = limits.line_limit.value_or(limits.read_size);
  LineReader reader(in_fd);
  McpSession session(spec, out_fd);
  std::string line;
  bool discarding = false;  // inside a line over the limit
  for (;;) {
    auto kind = reader.next(limit, line);
    if (kind == LineReader::Kind::error) {
      session.finish(true);
      return fail("MCP input failed");
    }
    if (kind == LineReader::Kind::piece) {
      // No piece of an over-long line is ever handled as a request; its
      // end is answered once.
      discarding = true;
      continue;
    }
    // With a limit of 10, a 25-byte line arrives as two pieces and a 5-byte line. The pieces set
    // `discarding`, and the last part gives the single error. Input that ends inside such a line
    // is answered too, before the loop breaks.
    if (discarding) {
      discarding = false;
      session.write(error_with_id(nullptr, kInvalidRequest,
                                  fmt::format("Invalid request: a line may hold at most {} bytes", limit)));
    } else if (kind == LineReader::Kind::line) {
      session.take_line(line);
    }
    if (session.output_failed()) {
      session.finish(true);
      return fail("MCP output failed");
    }
    if (kind == LineReader::Kind::end) break;
  }
  // Joined before the last check, because a worker may still fail to write its answer until then.
  session.finish();
  if (session.output_failed()) return fail("MCP output failed");
  return {};
}

// Finishes each line before taking the next, so answers keep the order of the requests. A message
// without an id is dropped without calling `answer`. A line over the limit ends the loop with an
// error, where run_mcp_server skips it and goes on.
Result<void> serve_request_lines(int in_fd, int out_fd, size_t line_limit,
                                 const std::function<McpMessage(const McpMessage&)>& answer) {
  std::string pending;
  char buffer[65536];
  bool ended = false;
  for (;;) {
    size_t newline = pending.find('\n');
    // Reads just while no full line is waiting, so several lines from one read are served without
    // another. Stopping once the limit is passed keeps an endless line from growing `pending`
    // further.
    while (newline == std::string::npos && !ended && pending.size() <= line_limit) {
      ssize_t n = ::read(in_fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("MCP input failed");
      if (n == 0) {
        ended = true;
        break;
      }
      pending.append(buffer, static_cast<size_t>(n));
      newline = pending.find('\n');
    }
    // The line feed counts toward the limit. At the end of input a last line without one is taken
    // whole, and a length of 0 means nothing was left.
    const size_t length = newline == std::string::npos ? pending.size() : newline + 1;
    if (length > line_limit) return fail("MCP request too large");
    if (length == 0) return {};
    McpMessage request = parse_outside_json(std::string_view(pending).substr(0, length));
    pending.erase(0, length);
    if (request.is_object() && request.contains("id")) {
      if (!write_all(out_fd, compact_json(answer(request)) + "\n")) return fail("MCP output failed");
    }
    if (ended && pending.empty()) return {};
  }
}

}  // namespace velmar::tools
