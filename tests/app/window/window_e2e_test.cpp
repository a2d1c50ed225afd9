// The real velmar window under Xvfb, driven through WebKitWebDriver: the
// embedded interface loads, the page's bridge reaches the command handler,
// events come back, a screenshot is kept, and a page from a loopback server
// in the same web view is refused.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A page served over plain HTTP on 127.0.0.1: any request gets it.
class LoopbackPage {
 public:
  LoopbackPage() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackPage() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    const std::string body =
        "<!doctype html><html><head><title>Outside page</title></head><body><p id=outside>outside</p></body></html>";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char buf[4096];
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 2000) > 0) (void)::recv(client, buf, sizeof buf, 0);
      (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

struct Reply {
  long status = 0;
  json body;
};

// One WebDriver request over plain HTTP.
Reply webdriver(const std::string& method, const std::string& url, const json& body = nullptr,
                long timeout_seconds = 60) {
  CURL* curl = curl_easy_init();
  std::string received;
  const std::string payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  Reply reply;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = json::parse(received, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

std::string base64_decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = -8;
  for (char c : text) {
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    value = (value << 6) + static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((value >> bits) & 0xff));
      bits -= 8;
    }
  }
  return out;
}

// Posts one call straight to the bridge and answers {ok} or {error}.
constexpr const char* kCallScript = R"(
  const done = arguments[arguments.length - 1];
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  if (!handler) { done({missing: true}); return; }
  handler.postMessage(arguments[0]).then(
      (value) => done({ok: value === undefined ? null : value}),
      (error) => done({error: String(error && error.message !== undefined ? error.message : error)}));
)";

class WindowSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/WebKitWebDriver") || !fs::exists("/usr/bin/xvfb-run")) {
      GTEST_SKIP() << "WebKitWebDriver or xvfb-run is not installed";
    }
    if (velmar::app::window::embedded_assets().script_hashes.empty()) {
      GTEST_SKIP() << "the web interface was not built before configuring (npm run build in ui/)";
    }
    port_ = free_loopback_port();
    velmar::platform::ProcessSpec spec;
    spec.program = "/usr/bin/xvfb-run";
    spec.args = {"-a", "-s", "-screen 0 1600x1000x24", "/usr/bin/WebKitWebDriver", "--host=127.0.0.1",
                 "--port=" + std::to_string(port_)};
    auto env = velmar::platform::current_environment();
    // Tests only: WebKit's sandbox cannot run as root.
    if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    env["SHELL"] = "/bin/sh";
    env["XDG_DATA_HOME"] = (home_.path() / "data").string();
    env["XDG_CACHE_HOME"] = (home_.path() / "cache").string();
    env["XDG_CONFIG_HOME"] = (home_.path() / "config").string();
    env["NO_AT_BRIDGE"] = "1";
    // A key file of its own, so the workspace opens without a keyring.
    env["VELMAR_DATA_KEY_FILE"] = (home_.path() / "data-key").string();
    spec.environment = env;
    spec.timeout = 300s;
    auto child = velmar::platform::spawn_process(spec);
    ASSERT_TRUE(child.has_value()) << child.error().message;
    driver_ = std::move(*child);
    base_ = "http://127.0.0.1:" + std::to_string(port_);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto status = webdriver("GET", base_ + "/status", nullptr, 2);
      if (status.status == 200) break;
      std::this_thread::sleep_for(200ms);
    }
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions",
             {{"binary", velmar::testing::velmar_binary().string()}, {"args", json::array({"--automation"})}}}}}}}};
    auto session = webdriver("POST", base_ + "/session", capabilities, 120);
    ASSERT_EQ(session.status, 200) << session.body.dump();
    session_ = base_ + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  }

  void TearDown() override {
    if (!session_.empty()) webdriver("DELETE", session_, nullptr, 20);
    if (driver_.pid() > 0) driver_.terminate_group(2000ms);
  }

  json execute(const std::string& script, const json& args = json::array()) {
    auto reply = webdriver("POST", session_ + "/execute/sync", {{"script", script}, {"args", args}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body["value"];
  }

  json call(const json& message) {
    auto reply = webdriver("POST", session_ + "/execute/async", {{"script", kCallScript}, {"args", {message}}});
    EXPECT_EQ(reply.status, 200) << reply.body.dump();
    return reply.body["value"];
  }

  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      // Tolerant: a page that is still loading may refuse scripts for a moment.
      auto reply = webdriver("POST", session_ + "/execute/sync",
                             {{"script", "return Boolean(" + condition + ");"}, {"args", json::array()}}, 10);
      if (reply.status == 200 && reply.body["value"] == true) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  velmar::testing::TempDir home_{"velmar-window-e2e"};
  velmar::platform::ChildProcess driver_;
  int port_ = 0;
  std::string base_;
  std::string session_;
};

TEST_F(WindowSession, EmbeddedInterfaceReachesTheHandlerAndOutsidePagesAreRefused) {
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]')")) << "the first screen did not replace the splash";
  EXPECT_EQ(execute("return location.href;"), "velmar://localhost/index.html");
  EXPECT_EQ(execute("return document.title;"), "Velmar — Your AI agent workspace");
  EXPECT_EQ(execute("return [window.innerWidth, window.innerHeight];"), json::array({1440, 960}));

  // Through the bridge to the dispatcher: the call was admitted and answered.
  auto version = call({{"name", "app_version"}, {"args", json::object()}});
  ASSERT_TRUE(version.contains("ok") && version["ok"].is_string()) << version.dump();
  auto status = call({{"name", "startup_database_status"}, {"args", json::object()}});
  ASSERT_TRUE(status.contains("ok") && status["ok"].is_object()) << status.dump();
  EXPECT_TRUE(status["ok"].contains("locked")) << status.dump();
  EXPECT_EQ(call({{"name", "not_a_command"}, {"args", json::object()}}),
            (json{{"error", "Command not_a_command is not allowed"}}));
  EXPECT_EQ(call({{"name", "dialog:open"}, {"args", json::object()}}),
            (json{{"error", "Command dialog:open is not allowed"}}));
  EXPECT_EQ(call("app_version"), (json{{"error", "Invalid command call"}}));
  EXPECT_EQ(call({{"name", "app_version"}, {"args", json::array()}}),
            (json{{"error", "Invalid arguments for command app_version"}}));
  // Events: listen, emit, and the page's dispatch function receives it.
  execute(
      "window.__seen = []; const original = window.__velmarDispatch;"
      "window.__velmarDispatch = (e, p) => { window.__seen.push([e, p]); original(e, p); };");
  auto id = call({{"name", "event:listen"}, {"args", {{"event", "velmar:test-ping"}}}});
  ASSERT_TRUE(id.contains("ok") && id["ok"].is_number()) << id.dump();
  EXPECT_EQ(call({{"name", "event:emit"}, {"args", {{"event", "velmar:test-ping"}, {"payload", {{"n", 1}}}}}}),
            (json{{"ok", nullptr}}));
  ASSERT_TRUE(wait_for("window.__seen.length > 0", 10s));
  EXPECT_EQ(execute("return window.__seen;"), json::array({json::array({"velmar:test-ping", {{"n", 1}}})}));
  EXPECT_EQ(call({{"name", "event:emit"}, {"args", {{"event", "bad name!"}}}}), (json{{"error", "Invalid event name"}}));

  // Script text made at run time does not run under the release policy.
  EXPECT_EQ(execute("const s = document.createElement('script'); s.textContent = 'window.__injected = 1';"
                    "document.head.appendChild(s); return window.__injected === undefined;"),
            true);

  // Let the compositor show the current page before the picture is taken.
  webdriver("POST", session_ + "/execute/async",
            {{"script", "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"},
             {"args", json::array()}});
  std::this_thread::sleep_for(500ms);
  const fs::path shots = velmar::testing::build_dir() / "screenshots";
  fs::create_directories(shots);
  auto shot = webdriver("GET", session_ + "/screenshot");
  ASSERT_EQ(shot.status, 200);
  const std::string png = base64_decode(shot.body["value"].get<std::string>());
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  velmar::testing::write_file(shots / "main-window.png", png);

  // The same web view on a page from a loopback server: it has the message
  // handler too, and every call is refused before the handler.
  LoopbackPage outside;
  ASSERT_GT(outside.port(), 0);
  const std::string outside_url = "http://127.0.0.1:" + std::to_string(outside.port()) + "/";
  auto navigate = webdriver("POST", session_ + "/url", {{"url", outside_url}});
  ASSERT_EQ(navigate.status, 200) << navigate.body.dump();
  ASSERT_TRUE(wait_for("document.getElementById('outside')"));
  EXPECT_EQ(call({{"name", "app_version"}, {"args", json::object()}}),
            (json{{"error", "Command app_version is not allowed"}}));
  EXPECT_EQ(call({{"name", "event:listen"}, {"args", {{"event", "velmar:test-ping"}}}}),
            (json{{"error", "Command event:listen is not allowed"}}));
  // A page that starts navigating to the app is still judged as itself.
  EXPECT_EQ(webdriver("POST", session_ + "/execute/async",
                      {{"script", std::string("location.href = 'velmar://localhost/';") + kCallScript},
                       {"args", {{{"name", "app_version"}, {"args", json::object()}}}}})
                .body["value"],
            (json{{"error", "Command app_version is not allowed"}}));

  // Back on the app, the window closes on request and the application ends.
  ASSERT_EQ(webdriver("POST", session_ + "/url", {{"url", "velmar://localhost/"}}).status, 200);
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]')"));
  // Fired without waiting: the window may be gone before an answer travels.
  execute("window.webkit.messageHandlers.velmar.postMessage({name: 'window:close', args: {}}); return true;");
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    ended = webdriver("GET", session_ + "/title", nullptr, 5).status != 200;
    if (!ended) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(ended) << "the window stayed open";
}

}  // namespace
