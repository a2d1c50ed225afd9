// The browser pane in the real window under Xvfb: the window's commands open
// a child web view on a loopback page, that page finds no command bridge,
// tabs open beside it, and a download with a hostile name lands in the
// downloads folder under a safe name, never outside it, and one cut short is
// reported as failed.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// "/probe" looks for the bridge and goes on to "/result?bridge=<found>";
// "/file" is a download named ../../.bashrc; "/broken" a download whose
// connection ends before its announced length. Connections are served side
// by side: the engine opens one ahead of a load (and may never send on it),
// which must not hold up the others. A connection is answered only once
// its request has come.
class PaneSite {
 public:
  PaneSite() {
    auto listener = velmar::testing::listen_on_loopback();
    fd_ = listener.fd;
    port_ = listener.port;
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~PaneSite() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Waits until a request for `path` has been answered.
  bool wait_served(const std::string& path, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return served_changed_.wait_for(lock, limit, [&] { return served_.contains(path); });
  }

 private:
  void serve() {
    std::map<int, std::string> clients;  // descriptor -> the bytes read so far
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (const auto& [client, head] : clients) fds.push_back({client, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client >= 0) clients[client];
      }
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const int client = fds[i].fd;
        std::string& head = clients[client];
        char buf[4096];
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n > 0) head.append(buf, static_cast<size_t>(n));
        if (n > 0 && head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) continue;
        if (n > 0) answer(client, head);
        ::close(client);
        clients.erase(client);
      }
    }
    for (const auto& [client, head] : clients) ::close(client);
  }

  void answer(int client, const std::string& head) {
    std::string type = "text/html";
    std::string extra;
    std::string body = "<!doctype html><title>page</title><p>page</p>";
    size_t length = 0;
    if (head.starts_with("GET /probe ")) {
      body =
          "<!doctype html><script>let found = 'none';"
          "try { const h = window.webkit && window.webkit.messageHandlers;"
          "  if (h && h.velmar) { found = 'present'; h.velmar.postMessage({name: 'app_version', args: {}})"
          "    .then(() => location.replace('/result?bridge=answered'), () => location.replace('/result?bridge=refused')); }"
          "} catch (e) { found = 'error'; }"
          "if (found !== 'present') location.replace('/result?bridge=' + found);</script>";
    } else if (head.starts_with("GET /file ")) {
      type = "application/octet-stream";
      extra = "Content-Disposition: attachment; filename=\"../../.bashrc\"\r\n";
      body = "downloaded bytes";
    } else if (head.starts_with("GET /broken ")) {
      type = "application/octet-stream";
      extra = "Content-Disposition: attachment; filename=\"broken.bin\"\r\n";
      body = "cut short";
      length = 100000;
    }
    if (length == 0) length = body.size();
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\n" + extra +
                                 "Content-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body;
    (void)::send(client, response.data(), response.size(), MSG_NOSIGNAL);
    const size_t space = head.find(' ');
    const size_t end = head.find(' ', space + 1);
    if (space == std::string::npos || end == std::string::npos) return;
    std::lock_guard lock(mutex_);
    served_.insert(head.substr(space + 1, end - space - 1));
    served_changed_.notify_all();
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable served_changed_;
  std::set<std::string> served_;
};

class BrowserPaneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty()) {
      GTEST_SKIP() << "the web interface was not built before configuring (npm run build in ui/)";
    }
    driver_.start(home_.path());
    ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-screen=home]')"));
  }
  void TearDown() override { driver_.stop(); }
  json pane(const std::string& action, json payload) {
    payload["agentId"] = "a1";
    return driver_.call({{"name", "browser_pane"}, {"args", {{"action", action}, {"payload", payload}}}});
  }
  // Polls the active tab's address until it holds `part`.
  std::string wait_for_address(const std::string& part) {
    std::string url;
    for (int i = 0; i < 100; ++i) {
      json status = pane("status", json::object());
      url = status.contains("ok") ? status["ok"].value("url", "") : status.dump();
      if (url.find(part) != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    return url;
  }

  velmar::testing::TempDir home_{"velmar-pane-e2e"};
  velmar::testing::WebDriverSession driver_;
  PaneSite site_;
};

TEST_F(BrowserPaneWindow, APanePageFindsNoBridgeAndItsDownloadsStayInTheFolder) {
  json shown = pane("show", {{"x", 700}, {"y", 60}, {"w", 600}, {"h", 700}, {"url", site_.url("/probe")}});
  ASSERT_TRUE(shown.contains("ok")) << shown.dump();
  EXPECT_GT(shown["ok"]["port"].get<int>(), 0);
  EXPECT_NE(wait_for_address("/result"), "");
  EXPECT_NE(wait_for_address("bridge=none").find("bridge=none"), std::string::npos);

  // A second tab shares the agent's profile; the first stays parked.
  json opened = pane("newTab", {{"url", site_.url("/opened")}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  ASSERT_EQ(opened["ok"]["tabs"].size(), 2u);
  EXPECT_EQ(opened["ok"]["tabs"][1]["active"], true);
  // The new tab's first load is let end: the engine can hold a navigation
  // that overtakes it for minutes, which is not what this test looks at.
  ASSERT_TRUE(site_.wait_served("/opened", 60s)) << "the new tab never loaded";

  // A download named ../../.bashrc lands in the downloads folder as .bashrc.
  const fs::path folder = home_.path() / "pane-downloads";
  json set = driver_.call({{"name", "browser_downloads"}, {"args", {{"action", "set"}, {"payload", {{"path", folder.string()}}}}}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  ASSERT_TRUE(pane("show", {{"x", 700}, {"y", 60}, {"w", 600}, {"h", 700}}).contains("ok"));
  // The window tells the page when the download has ended; the folder is
  // looked at then.
  ASSERT_TRUE(driver_.call({{"name", "event:listen"}, {"args", {{"event", "halyx:browser-download"}}}}).contains("ok"));
  driver_.execute(
      "window.__downloads = []; const page = window.__velmarDispatch;"
      "window.__velmarDispatch = (event, payload) => {"
      "  if (event === 'halyx:browser-download') window.__downloads.push(payload);"
      "  if (page) page(event, payload);"
      "}; return true;");
  ASSERT_TRUE(pane("navigate", {{"url", site_.url("/file")}}).contains("ok"));
  ASSERT_TRUE(driver_.wait_for("window.__downloads.length > 0", 120s)) << "the download never ended";
  EXPECT_EQ(driver_.execute("return window.__downloads[0].success;"), true);
  // The engine's own name clean-up may drop the leading dot; either way
  // the file stays inside the folder.
  std::optional<fs::path> file;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() != ".wkdownload") file = entry.path();
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->filename() == ".bashrc" || file->filename() == "bashrc") << *file;
  EXPECT_EQ(velmar::testing::read_file(*file), "downloaded bytes");
  EXPECT_FALSE(fs::exists(home_.path() / ".bashrc"));
  EXPECT_FALSE(fs::exists(home_.path().parent_path() / ".bashrc"));

  // A download cut short is reported as failed.
  ASSERT_TRUE(pane("navigate", {{"url", site_.url("/broken")}}).contains("ok"));
  ASSERT_TRUE(driver_.wait_for("window.__downloads.length > 1", 120s)) << "the failed download was never reported";
  EXPECT_EQ(driver_.execute("return window.__downloads[1].success;"), false);

  ASSERT_TRUE(pane("close", json::object()).contains("ok"));
  EXPECT_EQ(pane("status", json::object()), (json{{"error", "The browser is not open"}}));
  EXPECT_EQ(driver_.execute("return window.__downloads.length;"), 2) << "a download's end was reported twice";
}

}  // namespace
