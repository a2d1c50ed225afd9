#include "browser/agent_chrome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "browser/browser_tool.h"
#include "support/test_support.h"

namespace velmar::browser {
namespace {

// A loopback HTTP server that answers every request with one fixed reply:
// "another program" on a port a DevToolsActivePort file names.
class FixedReplyServer {
 public:
  explicit FixedReplyServer(std::function<std::string(uint16_t)> reply) {
    listener_ = velmar::testing::listen_on_loopback();
    reply_ = reply(static_cast<uint16_t>(listener_.port));
    thread_ = std::thread([this] {
      while (!stop_) {
        int fd = ::accept(listener_.fd, nullptr, nullptr);
        if (fd < 0) return;
        char buffer[4096];
        (void)::recv(fd, buffer, sizeof buffer, 0);
        size_t sent = 0;
        while (sent < reply_.size()) {
          ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
        ::close(fd);
      }
    });
  }
  ~FixedReplyServer() {
    stop_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    ::close(listener_.fd);
    thread_.join();
  }
  uint16_t port() const { return static_cast<uint16_t>(listener_.port); }

 private:
  std::string reply_;
  velmar::testing::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string http_reply(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

constexpr const char* kPath = "/devtools/browser/0123456789abcdef";

void write_port_file(const fs::path& profile, const std::string& first, const std::string& second) {
  fs::create_directories(profile);
  velmar::testing::write_file(profile / "DevToolsActivePort", first + "\n" + second + "\n");
}

TEST(DevToolsPort, OnlyTheEndpointTheFileNamesCountsAsAlive) {
  velmar::testing::TempDir dir("devtools-port");
  struct Case {
    std::string name;
    std::function<std::string(uint16_t)> reply;
    std::string second = kPath;
    bool alive;
  };
  auto body = [](uint16_t port, std::string path) {
    return "{\"webSocketDebuggerUrl\":\"ws://127.0.0.1:" + std::to_string(port) + path + "\"}";
  };
  std::vector<Case> cases = {
      {"matching", [&](uint16_t p) { return http_reply("200 OK", body(p, kPath)); }, kPath, true},
      {"another program's endpoint", [&](uint16_t p) { return http_reply("200 OK", body(p, "/devtools/browser/other-id-000")); }, kPath, false},
      {"another port in the answer", [&](uint16_t p) { return http_reply("200 OK", body(static_cast<uint16_t>(p + 1), kPath)); }, kPath, false},
      {"a space in the second line", [&](uint16_t p) { return http_reply("200 OK", body(p, "/devtools/browser/0123 456789")); }, "/devtools/browser/0123 456789", false},
      {"a redirect", [&](uint16_t p) { return http_reply("302 Found", "", "Location: http://127.0.0.1:" + std::to_string(p) + "/x\r\n"); }, kPath, false},
      {"a body over 64 KiB", [&](uint16_t p) {
         return http_reply("200 OK", "{\"pad\":\"" + std::string(70'000, 'x') + "\",\"webSocketDebuggerUrl\":\"ws://127.0.0.1:" + std::to_string(p) + kPath + "\"}");
       }, kPath, false},
      {"a query in the address", [&](uint16_t p) { return http_reply("200 OK", body(p, std::string(kPath) + "?x=1")); }, kPath, false},
      {"not JSON", [&](uint16_t) { return http_reply("200 OK", "<html>"); }, kPath, false},
  };
  for (const Case& c : cases) {
    FixedReplyServer server(c.reply);
    const fs::path profile = dir / c.name;
    write_port_file(profile, std::to_string(server.port()), c.second);
    const DevToolsPort read = read_devtools_active_port(profile);
    EXPECT_EQ(read.alive, c.alive) << c.name;
    EXPECT_EQ(read.port, server.port()) << c.name;
  }
}

TEST(DevToolsPort, AMalformedFileIsNotAlive) {
  velmar::testing::TempDir dir("devtools-file");
  EXPECT_FALSE(read_devtools_active_port(dir / "none").alive);
  write_port_file(dir / "a", "70000", kPath);
  EXPECT_EQ(read_devtools_active_port(dir / "a").port, 0);
  write_port_file(dir / "b", "12x", kPath);
  EXPECT_FALSE(read_devtools_active_port(dir / "b").alive);
  write_port_file(dir / "c", "+1", "/devtools/browser/");  // too short a path; the port still reads
  EXPECT_EQ(read_devtools_active_port(dir / "c").port, 1);
  EXPECT_FALSE(read_devtools_active_port(dir / "c").alive);
}

// PATH is the only place browsers are looked for.
class PathOverride {
 public:
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(AgentBrowserAction, WithoutABrowserStatusSaysSoAndOpenRefuses) {
  velmar::testing::TempDir dir("no-browser");
  fs::create_directories(dir / "empty-bin");
  PathOverride path((dir / "empty-bin").string());
  auto status = run_browser_action(dir.path(), "status", {{"agentId", "a1"}});
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ((*status)["running"], false);
  EXPECT_EQ((*status)["chrome"], false);
  // Without Node.js the browser tool cannot be installed, and the page says why.
  EXPECT_EQ((*status)["tool"], (Json{{"state", "failed"}, {"message", std::string(kNoNode)}}));
  auto open = run_browser_action(dir.path(), "open", {{"agentId", "a1"}});
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message, std::string(kNoBrowser));
  EXPECT_EQ(run_browser_action(dir.path(), "status", Json::object()).error().message, "Choose an agent for the browser");
  EXPECT_EQ(run_browser_action(dir.path(), "Status", {{"agentId", "a1"}}).error().message, "Unknown browser action");
}

class RealChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_chrome_executable()) GTEST_SKIP() << "no Chromium-family browser on PATH (Debian: chromium)";
    ::setenv("VELMAR_AGENT_BROWSER_HEADLESS", "1", 1);
  }
  void TearDown() override {
    stop_agent_browser("a1");
    ::unsetenv("VELMAR_AGENT_BROWSER_HEADLESS");
  }
  velmar::testing::TempDir dir{"chromium"};
};

TEST_F(RealChromium, OpenStartsTheAgentsBrowserOnceAndItsPortIsProven) {
  auto before = run_browser_action(dir.path(), "status", {{"agentId", "a1"}});
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["running"], false);
  EXPECT_EQ((*before)["chrome"], true);

  auto first = run_browser_action(dir.path(), "open", {{"agentId", "a1"}});
  ASSERT_TRUE(first) << first.error().message;
  const uint16_t port = (*first)["port"].get<uint16_t>();
  EXPECT_GT(port, 0);
  EXPECT_TRUE(read_devtools_active_port(dir / "browser/a1").alive);
  EXPECT_EQ((*run_browser_action(dir.path(), "status", {{"agentId", "a1"}}))["running"], true);

  // A second open reuses the running browser, also with a page to show.
  EXPECT_EQ((*run_browser_action(dir.path(), "open", {{"agentId", "a1"}}))["port"], port);
  auto page = run_browser_action(dir.path(), "open", {{"agentId", "a1"}, {"url", "http://127.0.0.1:9/"}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ((*page)["port"], port);
  EXPECT_FALSE(run_browser_action(dir.path(), "open", {{"agentId", "a1"}, {"url", "file:///etc/passwd"}}));

  // The end of a run closes it; the profile stays.
  EXPECT_TRUE(stop_agent_browser("a1"));
  EXPECT_FALSE(read_devtools_active_port(dir / "browser/a1").alive);
  EXPECT_TRUE(fs::is_directory(dir / "browser/a1"));
}

TEST_F(RealChromium, TheRunsDownloadsFolderIsWrittenIntoTheProfile) {
  auto port = launch_agent_chrome(dir.path(), "a1", std::nullopt, dir / "downloads");
  ASSERT_TRUE(port) << port.error().message;
  const Json prefs = Json::parse(velmar::testing::read_file(dir / "browser/a1/Default/Preferences"), nullptr, false);
  ASSERT_TRUE(prefs.is_object());
  EXPECT_EQ(prefs["download"]["default_directory"], (dir / "downloads").string());
  EXPECT_EQ(prefs["download"]["prompt_for_download"], false);
  EXPECT_TRUE(fs::is_directory(dir / "downloads"));
}

TEST_F(RealChromium, AProfileThatIsALinkIsNeverStarted) {
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "browser");
  fs::create_symlink(dir / "elsewhere", dir / "browser/a1");
  auto open = run_browser_action(dir.path(), "open", {{"agentId", "a1"}});
  ASSERT_FALSE(open);
  EXPECT_NE(open.error().message.find("link"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace velmar::browser
