// The real velmar window under Xvfb, driven through WebKitWebDriver: the
// embedded interface loads, the page's bridge reaches the command handler,
// events come back, a screenshot is kept, and a page from a loopback server
// in the same web view is refused.
#include <arpa/inet.h>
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
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A page served over plain HTTP on 127.0.0.1: any request gets it.
class LoopbackPage {
 public:
  LoopbackPage() {
    auto listener = velmar::testing::listen_on_loopback();
    fd_ = listener.fd;
    if (fd_ < 0) return;
    port_ = listener.port;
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

class WindowSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) {
      GTEST_SKIP() << "WebKitWebDriver or xvfb-run is not installed";
    }
    if (velmar::app::window::embedded_assets().script_hashes.empty()) {
      GTEST_SKIP() << "the web interface was not built before configuring (npm run build in ui/)";
    }
    driver_.start(home_.path());
  }

  void TearDown() override { driver_.stop(); }

  json execute(const std::string& script, const json& args = json::array()) { return driver_.execute(script, args); }
  json call(const json& message) { return driver_.call(message); }
  bool wait_for(const std::string& condition, std::chrono::seconds limit = 30s) {
    return driver_.wait_for(condition, limit);
  }
  velmar::testing::WebDriverReply webdriver(const std::string& method, const std::string& path,
                                            const json& body = nullptr, long timeout_seconds = 60) {
    return driver_.request(method, path, body, timeout_seconds);
  }

  velmar::testing::TempDir home_{"velmar-window-e2e"};
  velmar::testing::WebDriverSession driver_;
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

  const fs::path shots = velmar::testing::build_dir() / "screenshots";
  fs::create_directories(shots);
  // Half a second for the compositor to show the current page.
  std::string png;
  driver_.screenshot(500ms, png);
  if (HasFatalFailure()) return;
  velmar::testing::write_file(shots / "main-window.png", png);

  // The same web view on a page from a loopback server: it has the message
  // handler too, and every call is refused before the handler.
  LoopbackPage outside;
  ASSERT_GT(outside.port(), 0);
  const std::string outside_url = "http://127.0.0.1:" + std::to_string(outside.port()) + "/";
  auto navigate = webdriver("POST", "/url", {{"url", outside_url}});
  ASSERT_EQ(navigate.status, 200) << navigate.body.dump();
  ASSERT_TRUE(wait_for("document.getElementById('outside')"));
  EXPECT_EQ(call({{"name", "app_version"}, {"args", json::object()}}),
            (json{{"error", "Command app_version is not allowed"}}));
  EXPECT_EQ(call({{"name", "event:listen"}, {"args", {{"event", "velmar:test-ping"}}}}),
            (json{{"error", "Command event:listen is not allowed"}}));
  // A page that starts navigating to the app is still judged as itself.
  EXPECT_EQ(webdriver("POST", "/execute/async",
                      {{"script", std::string("location.href = 'velmar://localhost/';") + velmar::testing::kBridgeCallScript},
                       {"args", {{{"name", "app_version"}, {"args", json::object()}}}}})
                .body["value"],
            (json{{"error", "Command app_version is not allowed"}}));

  // Back on the app, the window closes on request and the application ends.
  ASSERT_EQ(webdriver("POST", "/url", {{"url", "velmar://localhost/"}}).status, 200);
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]')"));
  // Fired without waiting: the window may be gone before an answer travels.
  execute("window.webkit.messageHandlers.velmar.postMessage({name: 'window:close', args: {}}); return true;");
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    ended = webdriver("GET", "/title", nullptr, 5).status != 200;
    if (!ended) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(ended) << "the window stayed open";
}

}  // namespace
