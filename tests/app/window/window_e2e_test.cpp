// The real velmar window under Xvfb, driven through WebKitWebDriver: the
// embedded interface loads, the page's bridge reaches the command handler,
// events come back, a screenshot is kept, and the window never leaves our
// own pages (no navigation, redirect or new window to anything else).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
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

// A loopback HTTP server that counts its requests: "/to-app" answers a 302 to
// our own scheme, "/to-outside" a 302 to `outside`, anything else a page.
class LoopbackPage {
 public:
  explicit LoopbackPage(std::string outside = "") : outside_(std::move(outside)) {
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
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int requests() const { return requests_; }
  std::string seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void serve() {
    const std::string body =
        "<!doctype html><html><head><title>Outside page</title></head><body><p id=outside>outside</p></body></html>";
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      char buf[4096];
      std::string head;
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 2000) > 0) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n > 0) head.assign(buf, static_cast<size_t>(n));
      }
      // A connection made ahead of time (preconnect) is no request.
      if (head.empty()) {
        ::close(client);
        continue;
      }
      ++requests_;
      {
        std::lock_guard lock(mutex_);
        seen_ += head.substr(0, head.find('\r')) + "\n";
      }
      std::string response;
      if (head.starts_with("GET /to-app ") || head.starts_with("GET /to-outside ")) {
        const std::string location = head.starts_with("GET /to-app ") ? "velmar://localhost/index.html?via=redirect" : outside_;
        response = "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      } else {
        response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
      }
      (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  std::string outside_;
  std::mutex mutex_;
  std::string seen_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WindowSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) {
      GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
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

TEST_F(WindowSession, EmbeddedInterfaceReachesTheHandler) {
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
  // The page's web data stays in memory: the command that retires an older
  // version's stored profile is admitted and, with none opened, does nothing.
  EXPECT_EQ(call({{"name", "retire_web_data"}, {"args", json::object()}}), (json{{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(home_.path() / "data" / "com.velmar.app" / "webview"));
  EXPECT_FALSE(fs::exists(home_.path() / "cache" / "com.velmar.app" / "webview"));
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

  // The window closes on request and the application ends.
  // Fired without waiting for the command: the application may end before
  // the script's own answer travels back, and the driver then answers a
  // deleted session or an unknown error instead. That answer says nothing;
  // what counts is that the application ends.
  (void)webdriver("POST", "/execute/sync",
                  {{"script", "window.webkit.messageHandlers.velmar.postMessage({name: 'window:close', args: {}});"
                              "return true;"},
                   {"args", json::array()}});
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    ended = webdriver("GET", "/title", nullptr, 5).status != 200;
    if (!ended) std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(ended) << "the window stayed open";
}

// A remote page that redirects to our scheme or elsewhere, a plain outside
// page, links, scripts and new windows: none of it loads in the window, no
// request even leaves, and our page stays with its bridge.
TEST_F(WindowSession, TheWindowNeverLeavesOurPages) {
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]')")) << "the first screen did not replace the splash";
  LoopbackPage outside;
  LoopbackPage remote(outside.url("/"));
  ASSERT_GT(outside.port(), 0);
  ASSERT_GT(remote.port(), 0);
  execute("window.__stayed = true; return true;");
  ASSERT_EQ(webdriver("POST", "/timeouts", {{"pageLoad", 1000}}).status, 200);

  for (const std::string& url : {remote.url("/to-app"), remote.url("/to-outside"), outside.url("/")}) {
    (void)webdriver("POST", "/url", {{"url", url}});
    execute("location.href = arguments[0]; return true;", json::array({url}));
    execute("window.open(arguments[0]); return true;", json::array({url}));
    execute("const a = document.createElement('a'); a.href = arguments[0]; document.body.appendChild(a); a.click();"
            "a.remove(); return true;",
            json::array({url}));
  }
  // The attempts above are refused when decided; a load that slipped through
  // would reach a server and replace the page within this time.
  EXPECT_FALSE(driver_.wait_for("window.__stayed !== true", std::chrono::seconds(2)));
  EXPECT_EQ(remote.requests(), 0) << remote.seen();
  EXPECT_EQ(outside.requests(), 0) << outside.seen();
  EXPECT_EQ(execute("return [location.href, window.__stayed === true];"),
            json::array({"velmar://localhost/index.html", true}));
  auto handles = webdriver("GET", "/window/handles");
  EXPECT_EQ(handles.body["value"].size(), 1u) << handles.body.dump();
  auto version = call({{"name", "app_version"}, {"args", json::object()}});
  EXPECT_TRUE(version.contains("ok") && version["ok"].is_string()) << version.dump();

  // A frame inside our page (same origin, so the page can reach into it) has
  // no bridge of its own: the handler exists only for the top frame.
  EXPECT_EQ(execute("const f = document.createElement('iframe'); document.body.appendChild(f);"
                    "const w = f.contentWindow; const seen = [typeof w.webkit,"
                    "  Boolean(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.velmar)];"
                    "f.remove(); return seen;"),
            json::array({"undefined", false}));
}

// Calls that stay unanswered for a long while, as a slow account check does,
// overlapping and answered from worker threads: the window's JavaScript
// context is replaced while they wait, and each still gets its own answer.
// The values carry many names of their own, which a reply made in the
// replaced context turned into a corrupted heap and a dead window.
constexpr const char* kSlowCallsScript = R"(
  const [delay, count, done] = arguments;
  const handler = window.webkit.messageHandlers.velmar;
  const value = (n) => {
    const v = {n};
    for (let k = 0; k < 200; k++) v['key-' + k + '-' + n] = 'text ' + k + ' of ' + n;
    return v;
  };
  const calls = [];
  for (let i = 0; i < count; i++) {
    const args = {ms: delay + i * 100, value: value(i)};
    if (i === count - 1) args.error = 'late failure ' + i;
    calls.push(handler.postMessage({name: 'automation:answer_later', args}));
  }
  Promise.allSettled(calls).then((all) => done(all.map((r) =>
      r.status === 'fulfilled' ? [r.value.n, Object.keys(r.value).length] : String(r.reason.message))));
)";

TEST_F(WindowSession, CallsAnsweredLongAfterTheyCameLeaveTheWindowWhole) {
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]')")) << "the first screen did not replace the splash";
  ASSERT_EQ(webdriver("POST", "/timeouts", {{"script", 120000}}).status, 200);
  json expected = json::array();
  for (int i = 0; i < 7; ++i) expected.push_back(json::array({i, 201}));
  expected.push_back("late failure 7");
  // Past twenty seconds with no other call, the context is sure to have
  // been idle for ten at one of WebKit's checks, which replaces it. Then
  // quick calls with the same names, which met the damage.
  for (int delay : {21000, 0, 0}) {
    auto reply = webdriver("POST", "/execute/async", {{"script", kSlowCallsScript}, {"args", json::array({delay, 8})}}, 90);
    ASSERT_EQ(reply.status, 200) << "after calls of " << delay << " ms: " << reply.body.dump();
    EXPECT_EQ(reply.body["value"], expected) << delay;
  }
  auto version = call({{"name", "app_version"}, {"args", json::object()}});
  EXPECT_TRUE(version.contains("ok") && version["ok"].is_string()) << version.dump();
  EXPECT_EQ(call({{"name", "automation:answer_later"}, {"args", {{"ms", 100}, {"value", "late"}}}}), (json{{"ok", "late"}}));
}

// A page replaced while its calls wait: their answers go nowhere, and the
// new page's own calls are answered as usual, none with an old answer.
TEST_F(WindowSession, AnswersForAReplacedPageAreDropped) {
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]')")) << "the first screen did not replace the splash";
  execute("window.__old = true; for (let i = 0; i < 4; i++) window.webkit.messageHandlers.velmar.postMessage("
          "{name: 'automation:answer_later', args: {ms: 1500, value: 'old ' + i}}); return true;");
  execute("location.reload(); return true;");
  ASSERT_TRUE(wait_for("document.querySelector('[data-screen=home]') && !window.__old", 30s));
  // Started after the old ones with a longer wait, so answered after them.
  EXPECT_EQ(call({{"name", "automation:answer_later"}, {"args", {{"ms", 2500}, {"value", "new"}}}}), (json{{"ok", "new"}}));
  auto version = call({{"name", "app_version"}, {"args", json::object()}});
  EXPECT_TRUE(version.contains("ok") && version["ok"].is_string()) << version.dump();
}

}  // namespace
