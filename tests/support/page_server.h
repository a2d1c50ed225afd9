/*
 * Answers HTTP requests on one background thread, one connection at a time: serve() accepts,
 * handle() reads the request head, looks its path up and sends the scripted answer, and the
 * connection is then closed. The test's thread adds routes and reads the recorded paths under the
 * same mutex, so both may happen while the server runs. A path without a route is recorded too and
 * answered with 404.
 */
#pragma once
// A loopback HTTP server (127.0.0.1 only) for the page fetch tests: each path
// has a scripted answer; a body may be produced lazily, chunk by chunk, until
// the client stops reading. Counts the connections it accepted.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace velmar::schedules::testing {

struct Route {
  int status = 200;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  uint64_t lazy_bytes = 0;  // when set: a body of that many 'x', sent in 64 KiB chunks
};

class PageServer {
 public:
  PageServer() {
    auto listener = velmar::testing::listen_on_loopback();
    fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    // Set first, so that a lazy body being sent ends at its next chunk. The shutdown then makes a
    // blocked accept() fail, which ends serve().
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      ++connections_;
      handle(client);
      ::close(client);
    }
  }
  void handle(int client) {
    std::string data;
    char buffer[4096];
    // The blank line may arrive split over two reads, so all the data so far is searched. A client
    // that leaves before it is counted as a connection but adds no path.
    while (data.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      data.append(buffer, static_cast<size_t>(got));
    }
    // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so substr(4, 6) gives "/a?b=1": the
    // query is part of the key a route needs.
    auto first_space = data.find(' ');
    auto second_space = data.find(' ', first_space + 1);
    std::string path = data.substr(first_space + 1, second_space - first_space - 1);
    Route r;
    {
      // The route is copied, so the lock is not held while a long body is sent.
      std::lock_guard lock(mutex_);
      paths_.push_back(path);
      auto it = routes_.find(path);
      if (it == routes_.end()) r.status = 404;
      else r = it->second;
    }
    uint64_t length = r.lazy_bytes ? r.lazy_bytes : r.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(length) + "\r\n";
    for (const auto& h : r.headers) head += h + "\r\n";
    head += "\r\n";
    if (!send_all(client, head)) return;
    if (!r.lazy_bytes) {
      send_all(client, r.body);
      return;
    }
    std::string chunk(65536, 'x');
    for (uint64_t sent = 0; sent < r.lazy_bytes && !stopping_; sent += chunk.size())
      if (!send_all(client, chunk)) return;
  }
  static bool send_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      // send() may take only part of the bytes, so off moves by what it took. MSG_NOSIGNAL turns a
      // closed peer into an error here instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> paths_;
};

}  // namespace velmar::schedules::testing
