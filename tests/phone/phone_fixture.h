/*
 * Sets up a workspace in a temporary directory for each test and talks to the phone server over
 * plain sockets. PhoneWorkspace opens the store, hands it to the context's services and, on
 * tear-down, stops the server. http_request chains connect_loopback, send_all, read_until_closed
 * and parse_answer; tests that need odd bytes or timing call those pieces themselves. Reading ends
 * with the connection, not at a content length, so a request should lead the server to close. The
 * server options and the data key cache outlive a test, so both are reset before and after it.
 */
#pragma once
// A real workspace file, the phone context over it, and a raw HTTP client
// on 127.0.0.1 that sends exactly the bytes a test gives.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "base/base64.h"
#include "base/digest.h"
#include "health/workspace_services.h"
#include "phone/router.h"
#include "phone/server.h"
#include "platform/keystore.h"
#include "requests/services.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"
#include "support/test_support.h"

namespace velmar::phone::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class PhoneWorkspace : public ::testing::Test {
 protected:
  // The key file variable is set and the cache emptied before the store opens; otherwise a key
  // cached by an earlier test could be used here.
  void SetUp() override {
    ::setenv(std::string(platform::kDataKeyFileVariable).c_str(), (dir_ / "data.key").c_str(), 1);
    store::reset_data_key_cache_for_tests();
    auto opened = store::open_workspace_store(dir_ / "workspace.sqlite3");
    ASSERT_TRUE(opened) << opened.error().message;
    context_.services = health::new_workspace_services(std::move(*opened), dir_.path());
    // Needs context_.services first, because the request services share its store.
    context_.requests = std::make_shared<requests::RequestServices>(
        requests::make_request_services(dir_.path(), context_.services.store, {}, nullptr));
    context_.app_data_dir = dir_ / "app-data";
    auto& options = phone_server_options();
    options = PhoneServerOptions{};
    options.listen_address = "127.0.0.1";
  }
  // The server stops first, while the context and the callbacks in it still exist.
  void TearDown() override {
    stop_phone_page_server();
    phone_server_options() = PhoneServerOptions{};
    store::reset_data_key_cache_for_tests();
  }
  void put(const Json& record) {
    auto locked = store::lock_workspace(context_.services.store);
    ASSERT_TRUE(locked);
    ASSERT_TRUE(store::write_entity(locked->store(), store::EntityKind::settings, record));
  }
  // EXPECT stands here because gtest's ASSERT macros need a function that returns void.
  std::optional<Json> record(std::string_view id) {
    auto locked = store::lock_workspace(context_.services.store);
    EXPECT_TRUE(locked);
    auto read = store::read_entity(locked->store(), store::EntityKind::settings, id);
    EXPECT_TRUE(read);
    return *read;
  }
  // Declared before context_ so that it is destroyed after it, and the open store keeps its
  // directory.
  velmar::testing::TempDir dir_{"velmar-phone"};
  PhoneContext context_;
};

// Base64 of the SHA-256 of the text (a policy's script source).
inline std::string base64_of_sha256(std::string_view text) {
  // The digest arrives as 64 hex digits, but a policy hash encodes the 32 raw bytes: "ff" becomes
  // the one byte 255.
  std::string hex = sha256_hex(text), bytes;
  for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base64_encode(bytes);
}

// A connected socket to 127.0.0.1:port, or -1.
inline int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return -1;
  }
  // A server that neither answers nor closes ends the read after 30 seconds instead of hanging the
  // test.
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return fd;
}

// Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE,
// and the error just ends sending, since an early answer may still be waiting to be read.
inline void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

inline std::string read_until_closed(int fd) {
  std::string out;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
  std::string header(std::string_view name) const {
    std::string lower_head = head;
    for (auto& c : lower_head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the name to the start of a line, so "type" does not match inside
    // "content-type".
    std::string key = "\r\n" + std::string(name) + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower_head.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    auto end = head.find("\r\n", start);
    // For the last header end is npos, and the oversized length makes substr run to the end of the
    // head.
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
};

inline RawAnswer parse_answer(const std::string& raw) {
  RawAnswer answer;
  auto split = raw.find("\r\n\r\n");
  if (split == std::string::npos) return answer;
  answer.head = raw.substr(0, split);
  answer.body = raw.substr(split + 4);
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11. Status 0 means no complete head came.
  if (answer.head.size() > 12) answer.status = std::atoi(answer.head.substr(9, 3).c_str());
  return answer;
}

// One request over its own connection, closed after the answer.
inline RawAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                              const std::string& token = "", const std::string& body = "",
                              const std::string& extra_headers = "") {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  // extra_headers goes in as it is, so each header in it must bring its own line break.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n" + extra_headers;
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  // A POST declares its length even when that is 0.
  if (!body.empty() || method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  send_all(fd, request);
  auto answer = parse_answer(read_until_closed(fd));
  ::close(fd);
  return answer;
}

}  // namespace velmar::phone::testing
