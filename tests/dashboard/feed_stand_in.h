#pragma once
// A loopback HTTP stand-in (127.0.0.1 only) for the feed services: every
// connection is answered on its own thread by the test's handler, so one
// answer that hangs never holds up the others. A hanging answer waits until
// the test releases it or the stand-in ends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace velmar::dashboard::testing {

struct StandInRequest {
  std::string path;  // with the query
  std::string head;  // the request line and headers, as sent
};

struct StandInAnswer {
  int status = 200;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  bool hang = false;                 // send nothing until released
  uint64_t lazy_bytes = 0;           // a body of that many bytes of `body` repeated, sent until the client stops
  bool break_off = false;            // announce more than is sent, then close
};

class FeedStandIn {
 public:
  using Handler = std::function<StandInAnswer(const StandInRequest&)>;
  explicit FeedStandIn(Handler handler) : handler_(std::move(handler)) {
    listener_ = velmar::testing::listen_on_loopback();
    thread_ = std::thread([this] { serve(); });
  }
  ~FeedStandIn() {
    release();
    stopping_ = true;
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(listener_.fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<StandInRequest> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  size_t count(const std::string& path_prefix) {
    size_t n = 0;
    for (const auto& r : seen())
      if (r.path.rfind(path_prefix, 0) == 0) ++n;
    return n;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listener_.fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] {
        answer(fd);
        ::close(fd);
      });
    }
  }
  void answer(int fd) {
    std::string data;
    char buffer[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<size_t>(got));
    }
    StandInRequest request;
    request.head = data.substr(0, data.find("\r\n\r\n"));
    const size_t first = data.find(' ');
    request.path = data.substr(first + 1, data.find(' ', first + 1) - first - 1);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(request);
    }
    StandInAnswer a = handler_(request);
    if (a.hang) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return released_; });
      return;
    }
    const uint64_t length = a.lazy_bytes ? a.lazy_bytes : a.body.size() + (a.break_off ? 1000 : 0);
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(length) + "\r\n";
    for (const auto& h : a.headers) head += h + "\r\n";
    head += "\r\n";
    if (!send_all(fd, head)) return;
    if (!a.lazy_bytes) {
      send_all(fd, a.body);
      return;
    }
    std::string chunk;
    while (chunk.size() < 65536) chunk += a.body;
    for (uint64_t sent = 0; sent < a.lazy_bytes && !stopping_; sent += chunk.size())
      if (!send_all(fd, chunk.substr(0, std::min<uint64_t>(chunk.size(), a.lazy_bytes - sent)))) return;
  }
  static bool send_all(int fd, const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  Handler handler_;
  velmar::testing::LoopbackListener listener_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<StandInRequest> seen_;
};

}  // namespace velmar::dashboard::testing
