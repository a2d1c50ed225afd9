#pragma once
// Helpers of the account tests: a loopback HTTP stand-in, a real workspace
// store in a temporary folder, and scoped environment changes.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "accounts/services.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
#include "support/test_support.h"

namespace velmar::accounts::testing {

// Sets (or unsets, with nullopt) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

struct StubRequest {
  std::string method, path, raw;
  std::map<std::string, std::string> headers;  // lower-case names
};

// What the stand-in does with one request.
struct StubReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;        // read the request, then answer nothing until stopped
  bool close_only = false;  // close the connection without an answer
};

// An HTTP/1.1 server on 127.0.0.1 (an ephemeral port) in a thread of its own.
// One reply function for all requests; every request is recorded.
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::function<StubReply(const StubRequest&)> handler) : handler_(std::move(handler)) {
    auto listener = velmar::testing::listen_on_loopback();
    if (listener.fd < 0) ADD_FAILURE() << "cannot listen on loopback";
    listen_fd_ = listener.fd;
    port_ = listener.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    stop_cv_.notify_all();
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<StubRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard lock(mutex_);
        open_.push_back(fd);
      }
      handle(fd);
      {
        std::lock_guard lock(mutex_);
        open_.erase(std::find(open_.begin(), open_.end(), fd));
      }
      ::close(fd);
    }
  }

  void handle(int fd) {
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos && data.size() < (1 << 20)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    StubRequest request;
    request.raw = data;
    const size_t line_end = data.find("\r\n");
    const std::string first = data.substr(0, line_end);
    const size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    request.method = first.substr(0, sp1);
    request.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end + 2;
    while (true) {
      const size_t end = data.find("\r\n", pos);
      if (end == std::string::npos || end == pos) break;
      const std::string header = data.substr(pos, end - pos);
      const size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string name = header.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers[name] = value;
      }
      pos = end + 2;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const StubReply reply = handler_(request);
    if (reply.close_only) return;
    if (reply.hang) {
      std::unique_lock lock(mutex_);
      stop_cv_.wait_for(lock, std::chrono::seconds(30), [this] { return stopping_.load(); });
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Stub\r\nContent-Type: " + reply.content_type +
                      "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                      reply.body;
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  std::function<StubReply(const StubRequest&)> handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<int> open_;
  std::vector<StubRequest> requests_;
};

// A real workspace (SQLite file, sealed payloads) in a temporary folder.
class TestWorkspace {
 public:
  TestWorkspace() : key_env_("VELMAR_DATA_KEY_FILE", (dir_.path() / "data.key").string()) {
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_.path() / "workspace.sqlite3");
    if (!opened) {
      ADD_FAILURE() << "cannot open the workspace: " << opened.error().message;
      return;
    }
    services_ = health::new_workspace_services(std::move(*opened), dir_.path());
  }
  ~TestWorkspace() { store::reset_data_key_cache_for_tests(); }

  const AccountServices& services() const { return services_; }
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  velmar::testing::TempDir dir_{"velmar-accounts"};
  ScopedEnv key_env_;
  AccountServices services_;
};

inline std::filesystem::path agents_fixture_dir() { return velmar::testing::fixtures_dir() / "agents"; }

// The stored account record, or null when there is none.
inline nlohmann::json stored_account(const TestWorkspace& ws, const std::string& id) {
  auto guard = store::lock_workspace(ws.services().store);
  auto record = store::read_entity(guard->store(), store::EntityKind::accounts, id);
  return record && *record ? **record : nlohmann::json();
}

inline void put_account(const TestWorkspace& ws, const nlohmann::json& record) {
  auto guard = store::lock_workspace(ws.services().store);
  ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::accounts, record));
}

}  // namespace velmar::accounts::testing
