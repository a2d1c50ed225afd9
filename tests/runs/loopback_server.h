#pragma once
// A loopback HTTP stand-in for model services (127.0.0.1 only): each
// connection gets the scripted answer (status, headers, body chunks with
// pauses); the request is recorded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "support/test_support.h"
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::engine::testing {

struct ScriptedChunk {
  std::string bytes;
  int pause_ms = 0;  // before the chunk
};

struct ScriptedAnswer {
  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<ScriptedChunk> chunks;
  int hold_ms = 0;  // keep the connection open after the chunks
  std::string extra_headers;  // whole header lines, each ending in "\r\n"
};

struct RecordedRequest {
  std::string head;  // request line and headers
  std::string body;
};

class LoopbackServer {
 public:
  explicit LoopbackServer(ScriptedAnswer answer) : answer_(std::move(answer)) { start(); }
  // Each answer made from the request it answers (a model that reacts).
  using Responder = std::function<ScriptedAnswer(const RecordedRequest&)>;
  explicit LoopbackServer(Responder responder) : responder_(std::move(responder)) { start(); }
  void start() {
    auto listener = velmar::testing::listen_on_loopback();
    listener_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      handle(client);
      ::close(client);
    }
  }
  void handle(int client) {
    std::string data;
    char buffer[65536];
    size_t header_end = std::string::npos;
    while (header_end == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<size_t>(got));
      header_end = data.find("\r\n\r\n");
    }
    size_t length = 0;
    std::string head = data.substr(0, header_end);
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto at = lower.find("content-length:"); at != std::string::npos) length = std::stoul(lower.substr(at + 15));
    std::string body = data.substr(header_end + 4);
    while (body.size() < length) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      body.append(buffer, static_cast<size_t>(got));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back({head, body});
    }
    const ScriptedAnswer answer = responder_ ? responder_(RecordedRequest{head, body}) : answer_;
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\nContent-Type: " +
                           answer.content_type + "\r\n" + answer.extra_headers + "Connection: close\r\n\r\n";
    send_all(client, response);
    for (const ScriptedChunk& chunk : answer.chunks) {
      if (!pause(chunk.pause_ms)) return;
      if (!send_all(client, chunk.bytes)) return;
    }
    pause(answer.hold_ms);
  }
  bool pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  static bool send_all(int client, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  ScriptedAnswer answer_;
  Responder responder_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

// A Responses API stream answering `text`, as the stand-in of Codex's service.
inline ScriptedAnswer responses_answer(const std::string& text) {
  using nlohmann::json;
  auto event = [](const json& value) {
    return "event: " + value["type"].get<std::string>() + "\ndata: " + value.dump() + "\n\n";
  };
  ScriptedAnswer answer;
  answer.chunks.push_back({event(json::parse(R"({"type":"response.created","response":{"id":"resp_1"}})"))});
  answer.chunks.push_back({event({{"type", "response.output_item.done"},
                                  {"item", {{"type", "message"}, {"role", "assistant"}, {"id", "msg_1"},
                                            {"content", {{{"type", "output_text"}, {"text", text}}}}}}})});
  answer.chunks.push_back({event(json::parse(
      R"({"type":"response.completed","response":{"id":"resp_1","usage":{"input_tokens":12,"input_tokens_details":{"cached_tokens":0},"output_tokens":5,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":17}}})"))});
  return answer;
}

// The SSE text of one Messages API event.
inline std::string message_event(const nlohmann::json& value) {
  return "event: " + value["type"].get<std::string>() + "\ndata: " + value.dump() + "\n\n";
}

// One streamed Messages API answer: a text, or one tool call; 12 tokens in
// and 5 out.
inline ScriptedAnswer messages_answer(const nlohmann::json& block, const std::string& stop_reason) {
  using Json = nlohmann::json;
  ScriptedAnswer answer;
  answer.chunks.push_back({message_event(
      {{"type", "message_start"},
       {"message", {{"id", "msg_1"}, {"type", "message"}, {"role", "assistant"}, {"model", "stand-in-model"},
                    {"content", Json::array()}, {"stop_reason", nullptr}, {"stop_sequence", nullptr},
                    {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}})});
  Json start = block;
  Json delta;
  if (block["type"] == "text") {
    start["text"] = "";
    delta = {{"type", "text_delta"}, {"text", block["text"]}};
  } else {
    start["input"] = Json::object();
    delta = {{"type", "input_json_delta"}, {"partial_json", block["input"].dump()}};
  }
  answer.chunks.push_back({message_event({{"type", "content_block_start"}, {"index", 0}, {"content_block", start}})});
  answer.chunks.push_back({message_event({{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}})});
  answer.chunks.push_back({message_event({{"type", "content_block_stop"}, {"index", 0}})});
  answer.chunks.push_back({message_event({{"type", "message_delta"},
                                          {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                                          {"usage", {{"output_tokens", 5}}}})});
  answer.chunks.push_back({message_event({{"type", "message_stop"}})});
  return answer;
}

}  // namespace velmar::engine::testing
