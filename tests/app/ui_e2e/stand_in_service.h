// A loopback stand-in for an OpenAI-compatible chat service, shared by the
// window tests.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace velmar::testing {

// GET .../models lists one model; POST .../chat/completions streams server-
// sent events: a short answer, or, when the request mentions "slowly", a
// trickle that lasts until the client goes away. A limited one answers
// every completion with 429 and a Retry-After, as a service at its limit.
class StandInService {
 public:
  // When listening fails, fd_ stays -1, port_ stays 0 and no thread starts, which callers can tell
  // from port(). The thread starts last, after the values it reads are set.
  explicit StandInService(bool limited = false) : limited_(limited) {
    auto listener = velmar::testing::listen_on_loopback();
    fd_ = listener.fd;
    if (fd_ < 0) return;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the accepting thread is joined before the client threads, so no new one can
  // be added meanwhile, and fd_ is closed once nothing polls it. A client thread waiting for data
  // can hold this up for its 5-second poll.
  ~StandInService() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : clients_)
      if (t.joinable()) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int completions() const { return completions_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 100 ms limit lets the loop look at stop_ regularly; a bare accept could block for as
      // long as no client comes.
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex_);
      // A thread for each connection keeps a slow stream from delaying other requests. Finished
      // threads stay in the list until the destructor joins them.
      clients_.emplace_back([this, client] { answer(client); });
    }
  }

  static bool send_all(int fd, const std::string& text) {
    // A partial send counts as a failure. MSG_NOSIGNAL turns a closed peer into an error instead
    // of a SIGPIPE, which would by default end the test process.
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }

  // Frames one event as an HTTP chunk. The hex size leaves out the chunk's own closing line break:
  // "[DONE]" makes a 14-byte event, so its chunk begins with "e".
  static std::string chunk(const std::string& data) {
    const std::string event = "data: " + data + "\n\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", event.size());
    return size + event + "\r\n";
  }

  void answer(int client) {
    std::string request;
    char buf[8192];
    size_t header_end = std::string::npos;
    size_t body_length = 0;
    while (!stop_) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
      if (header_end == std::string::npos) {
        header_end = request.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          std::string lower = request.substr(0, header_end);
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          const auto at = lower.find("content-length:");
          // 15 is the length of "content-length:", and stoul skips the space after it. Without
          // this header the body counts as empty.
          if (at != std::string::npos) body_length = std::stoul(lower.substr(at + 15));
        }
      }
      // The body may arrive after the headers: with header_end at 120 and a length of 30, reading
      // goes on to 154 bytes, the 4 being the blank line's "\r\n\r\n".
      if (header_end != std::string::npos && request.size() >= header_end + 4 + body_length) break;
    }
    const bool models = request.starts_with("GET ") && request.find("/models") != std::string::npos;
    if (models) {
      const std::string body = R"({"object":"list","data":[{"id":"stand-in-model","object":"model"}]})";
      send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body);
    } else if (request.starts_with("POST ") && request.find("/chat/completions") != std::string::npos) {
      ++completions_;
      if (limited_) {
        const std::string body = R"({"error":{"message":"Rate limit reached for requests","type":"requests"}})";
        send_all(client, "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 30\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ::close(client);
        return;
      }
      // The whole raw request is searched, so the word also counts in an earlier message sent
      // along.
      const bool slow = request.find("slowly") != std::string::npos;
      send_all(client, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
      auto delta = [](const std::string& text) {
        return nlohmann::json{{"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", text}}}}})}}.dump();
      };
      if (slow) {
        // At most 300 pieces go out 200 ms apart, about 60 seconds; a failed send or stop_ ends it
        // sooner.
        for (int i = 0; i < 300 && !stop_; ++i) {
          if (!send_all(client, chunk(delta(i == 0 ? "Working on it" : ".")))) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      } else {
        for (const char* piece : {"Stand-in ", "answer: ", "**hello** from the loopback service."}) {
          send_all(client, chunk(delta(piece)));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        send_all(client, chunk(nlohmann::json{{"choices", nlohmann::json::array()}, {"usage", {{"prompt_tokens", 42}, {"completion_tokens", 8}}}}.dump()));
        send_all(client, chunk("[DONE]"));
        // The zero-length chunk marks the end of the chunked body.
        send_all(client, "0\r\n\r\n");
      }
    } else {
      send_all(client, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::close(client);
  }

  bool limited_ = false;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> completions_{0};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> clients_;
};

}  // namespace velmar::testing
