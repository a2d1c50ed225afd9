/*
 * Tests how an agent's browser is found, started, shared with a run and stopped. The first half
 * needs no browser: small local servers and a changed PATH stand in for the outside world, and the
 * relay's handling of a command is checked as a plain function. The RealChromium tests start an
 * installed browser and are skipped where there is none. There the browser is launched first, then
 * handed over to a run, which gives an endpoint that a WebSocket client connects to until that
 * hand-over ends. Environment variables and the running browser are shared by the whole process,
 * so the fixtures put them back after use.
 */
#include "browser/agent_chrome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "browser/browser_tool.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace velmar::browser {
namespace {

// A loopback HTTP server that answers every request with one fixed reply:
// "another program" on a port a DevToolsActivePort file names.
class FixedReplyServer {
 public:
  // The socket listens before the reply is built, because the reply may have to contain the port.
  // The reply is complete before the thread starts, so the thread reads it without a lock.
  explicit FixedReplyServer(std::function<std::string(uint16_t)> reply) {
    listener_ = velmar::testing::listen_on_loopback();
    reply_ = reply(static_cast<uint16_t>(listener_.port));
    thread_ = std::thread([this] {
      while (!stop_) {
        int fd = ::accept(listener_.fd, nullptr, nullptr);
        // Closing down the listener makes accept fail, which is how the thread ends.
        if (fd < 0) return;
        char buffer[4096];
        (void)::recv(fd, buffer, sizeof buffer, 0);
        size_t sent = 0;
        // One send may take only part of a long reply. A client that hangs up early, as one may on
        // the oversized body, must give an error here and not a SIGPIPE that ends the test
        // program.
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
    // The order matters: the flag is set, the shutdown wakes a thread waiting in accept, and only
    // then is the thread joined. Without the wake-up the join could wait forever.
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

// Any extra text must be whole header lines, each with its own line ending, since it is placed
// directly between two other headers. The length is taken from the body, so it is correct for an
// empty one too.
std::string http_reply(const std::string& status, const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra + "Connection: close\r\n\r\n" + body;
}

constexpr const char* kPath = "/devtools/browser/0123456789abcdef";

// Writes the two lines the reader expects: the port first, then the path of the browser's
// endpoint.
void write_port_file(const fs::path& profile, const std::string& first, const std::string& second) {
  fs::create_directories(profile);
  velmar::testing::write_file(profile / "DevToolsActivePort", first + "\n" + second + "\n");
}

// The file alone proves nothing, as it can outlive its browser and the port can pass to another
// program. The profile counts as alive only if the server on that port names the same port and
// path as the file.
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
  // Most rows change one thing about the matching row. The path with a space is the same in the
  // file and the answer, so it must be refused for its form and not for a mismatch.
  std::vector<Case> cases = {
      {"matching", [&](uint16_t p) { return http_reply("200 OK", body(p, kPath)); }, kPath, true},
      {"another program's endpoint", [&](uint16_t p) { return http_reply("200 OK", body(p, "/devtools/browser/other-id-000")); }, kPath, false},
      {"another port in the answer", [&](uint16_t p) { return http_reply("200 OK", body(static_cast<uint16_t>(p + 1), kPath)); }, kPath, false},
      {"a space in the second line", [&](uint16_t p) { return http_reply("200 OK", body(p, "/devtools/browser/0123 456789")); }, "/devtools/browser/0123 456789", false},
      {"a redirect", [&](uint16_t p) { return http_reply("302 Found", "", "Location: http://127.0.0.1:" + std::to_string(p) + "/x\r\n"); }, kPath, false},
      {"a body over 64 KiB", [&](uint16_t p) {
         // The address after the padding is the right one, so only the size of the body can make
         // this case fail.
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
    // The port is reported even when the endpoint is not accepted.
    EXPECT_EQ(read.port, server.port()) << c.name;
  }
}

TEST(DevToolsPort, AMalformedFileIsNotAlive) {
  velmar::testing::TempDir dir("devtools-file");
  EXPECT_FALSE(read_devtools_active_port(dir / "none").alive);
  // 70000 does not fit into 16 bits. It must give 0 and not the wrapped value 4464, which would be
  // some other program's port.
  write_port_file(dir / "a", "70000", kPath);
  EXPECT_EQ(read_devtools_active_port(dir / "a").port, 0);
  // Digits followed by anything else are not a port.
  write_port_file(dir / "b", "12x", kPath);
  EXPECT_FALSE(read_devtools_active_port(dir / "b").alive);
  write_port_file(dir / "c", "+1", "/devtools/browser/");  // too short a path; the port still reads
  EXPECT_EQ(read_devtools_active_port(dir / "c").port, 1);
  EXPECT_FALSE(read_devtools_active_port(dir / "c").alive);
}

// PATH is the only place browsers are looked for.
class PathOverride {
 public:
  // Keeps the old value for the destructor, so the real PATH returns even when a test stops early
  // at a failed assertion.
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

// Status has to work on a computer without a browser, since the page uses it to explain what is
// missing; only open is an error.
TEST(AgentBrowserAction, WithoutABrowserStatusSaysSoAndOpenRefuses) {
  velmar::testing::TempDir dir("no-browser");
  fs::create_directories(dir / "empty-bin");
  // An empty folder as the whole PATH hides both the browsers and Node.js.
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
  // Action names are matched exactly, including their case.
  EXPECT_EQ(run_browser_action(dir.path(), "Status", {{"agentId", "a1"}}).error().message, "Unknown browser action");
}

// Commands go on to the browser under ids the relay gives out, so the client's own id has to be
// kept aside for the answer.
TEST(DevToolsRelay, ARunsCommandGoesOnUnderTheRelaysIdAndAnythingElseIsDropped) {
  // The client's 7 is kept in client_id while 42 goes into the text. The session id and the
  // parameters pass through unchanged.
  auto command = relay_command(R"({"id":7,"sessionId":"S1","method":"Runtime.evaluate","params":{"x":1}})", 42);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->client_id, 7);
  EXPECT_EQ(command->method, "Runtime.evaluate");
  EXPECT_EQ(Json::parse(command->text),
            (Json{{"id", 42}, {"sessionId", "S1"}, {"method", "Runtime.evaluate"}, {"params", {{"x", 1}}}}));
  // A command needs a whole object with a numeric id and a text method. These lack one or the
  // other, have the wrong type, or are not JSON at all.
  for (const char* dropped : {R"([1])", R"({"id":"7","method":"M"})", R"({"id":7})", R"({"id":7,"method":3})",
                              R"({"method":"M"})", "not json", ""}) {
    EXPECT_FALSE(relay_command(dropped, 1)) << dropped;
  }
}

// A DevTools client over WebSocket, as the browser tool is one.
class DevToolsClient {
 public:
  explicit DevToolsClient(const std::string& endpoint) {
    if (!open(endpoint, "")) throw std::runtime_error("cannot connect to " + endpoint);
  }
  // Reports a refusal as false, where the public constructor would throw. The client is a local
  // object, so a connection that did succeed is closed on return.
  static bool connects(const std::string& endpoint, const std::string& origin = "") {
    DevToolsClient client;
    return client.open(endpoint, origin);
  }
  // Whether the other side closes the connection before the time passes.
  bool closed_within(std::chrono::seconds limit) {
    // The blocking read has no time limit of its own, so it runs on another thread. An error means
    // the connection ended; a message that arrives instead gives false.
    auto read = std::async(std::launch::async, [this] {
      boost::beast::flat_buffer buffer;
      boost::system::error_code ec;
      ws_->read(buffer, ec);
      return static_cast<bool>(ec);
    });
    // When the time is up the socket is shut down, because the read must finish before the buffer
    // and the future can go. The client cannot be used after that.
    if (read.wait_for(limit) == std::future_status::ready) return read.get();
    ::shutdown(ws_->next_layer().native_handle(), SHUT_RDWR);  // ends the read
    read.get();
    return false;
  }
  Json call(int id, const std::string& method, const Json& params = Json::object()) {
    ws_->write(boost::asio::buffer(Json{{"id", id}, {"method", method}, {"params", params}}.dump()));
    // The browser also sends events, which carry no id, and these are skipped. The first message
    // with an id is taken as the answer, so only one command may be under way at a time. A closed
    // connection throws.
    for (;;) {
      boost::beast::flat_buffer buffer;
      ws_->read(buffer);
      Json doc = Json::parse(boost::beast::buffers_to_string(buffer.data()));
      if (doc.contains("id")) return doc;
    }
  }

 private:
  DevToolsClient() = default;
  // Splits the endpoint by position, so it must start with exactly the expected prefix. An
  // endpoint ending in ":9222/devtools/browser/x" gives the port "9222" and the path from the
  // slash onwards.
  bool open(const std::string& endpoint, const std::string& origin) {
    // ws://127.0.0.1:<port><path>
    const std::string rest = endpoint.substr(std::string("ws://127.0.0.1:").size());
    const std::string port = rest.substr(0, rest.find('/'));
    const std::string path = rest.substr(port.size());
    // Errors are collected here rather than thrown, so a closed port and a refused handshake both
    // come back as false.
    boost::system::error_code ec;
    ws_ = std::make_unique<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>>(io_);
    ws_->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(port))}, ec);
    if (ec) return false;
    // A browser sends this header for a WebSocket opened by a web page. Setting it lets a test
    // pose as such a page.
    if (!origin.empty()) {
      ws_->set_option(boost::beast::websocket::stream_base::decorator(
          [origin](boost::beast::websocket::request_type& request) { request.set("Origin", origin); }));
    }
    ws_->handshake("127.0.0.1:" + port, path, ec);
    return !ec;
  }
  // Declared before the stream, which uses it, so that it is destroyed after the stream.
  boost::asio::io_context io_;
  std::unique_ptr<boost::beast::websocket::stream<boost::asio::ip::tcp::socket>> ws_;
};

// Runs the browser with a home and a temporary folder of its own, and makes sure that agent a1's
// browser is stopped after each test. The tests all use that one agent id, so a browser left
// running would be met by the next test.
class RealChromium : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping leaves SetUp at once, but TearDown still runs. It then finds saved_ empty and has
    // no variables to restore.
    if (!find_chrome_executable()) GTEST_SKIP() << "no Chromium-family browser on PATH (Debian: chromium)";
    ::setenv("VELMAR_AGENT_BROWSER_HEADLESS", "1", 1);
    // Beside its profile the browser writes crash reports, metrics and
    // settings under the home: the test's own, not the real one.
    velmar::platform::Environment home;
    velmar::testing::add_own_home(home, dir / "home");
    // And its singleton socket's folder under the temporary folder, left
    // behind by a browser that is killed: a short one of the test's own.
    home["TMPDIR"] = tmp.path().string();
    // An unset variable is remembered as no value, so TearDown can remove it again and not leave
    // it set to an empty text.
    for (const auto& [name, value] : home) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  void TearDown() override {
    // The browser is stopped first, while its folders still exist; they are removed later, with
    // the fixture's members.
    stop_agent_browser("a1");
    ::unsetenv("VELMAR_AGENT_BROWSER_HEADLESS");
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }
  velmar::testing::TempDir dir{"chromium"};
  // Unix socket paths have a small fixed limit, 108 bytes on Linux, which a deeply nested folder
  // could exceed.
  velmar::testing::TempDir tmp{"velmar-chromium", velmar::testing::TempDir::UnderTmp{fs::perms::owner_all}};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Process ids tell whether a browser was reused: the list taken after the first open must be the
// same after two more.
TEST_F(RealChromium, OpenStartsTheAgentsBrowserOnceAndItListensOnNoPort) {
  auto before = run_browser_action(dir.path(), "status", {{"agentId", "a1"}});
  ASSERT_TRUE(before);
  EXPECT_EQ((*before)["running"], false);
  EXPECT_EQ((*before)["chrome"], true);

  auto first = run_browser_action(dir.path(), "open", {{"agentId", "a1"}});
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*run_browser_action(dir.path(), "status", {{"agentId", "a1"}}))["running"], true);
  // DevTools runs over the pipe this process holds: no port for others.
  EXPECT_FALSE(fs::exists(dir / "browser/a1/DevToolsActivePort"));
  // The profile must be the only entry, which shows that the folder used to set up the pipe is
  // gone again.
  for (const auto& entry : fs::directory_iterator(dir / "browser")) {
    EXPECT_EQ(entry.path().filename(), "a1") << "the pipe's folder stays behind";
  }
  const std::vector<int> browsers = velmar::testing::browser_processes(dir / "browser/a1");
  ASSERT_EQ(browsers.size(), 1u);

  // A second open reuses the running browser, also with a page to show.
  ASSERT_TRUE(run_browser_action(dir.path(), "open", {{"agentId", "a1"}}));
  auto page = run_browser_action(dir.path(), "open", {{"agentId", "a1"}, {"url", "http://127.0.0.1:9/"}});
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(velmar::testing::browser_processes(dir / "browser/a1"), browsers);
  // The address rules hold for a browser that is already running too.
  EXPECT_FALSE(run_browser_action(dir.path(), "open", {{"agentId", "a1"}, {"url", "file:///etc/passwd"}}));

  EXPECT_TRUE(stop_agent_browser("a1"));
  EXPECT_EQ((*run_browser_action(dir.path(), "status", {{"agentId", "a1"}}))["running"], false);
  // Stopping ends the process but keeps the profile for the next start.
  EXPECT_TRUE(fs::is_directory(dir / "browser/a1"));
}

// Walks through three hand-overs of one running browser: the first is ended explicitly, the second
// by the third, and the third by the browser's exit.
TEST_F(RealChromium, ARunReachesTheBrowserOnlyThroughItsOwnHandOverWhileItLasts) {
  ASSERT_TRUE(launch_agent_chrome(dir.path(), "a1", std::nullopt, std::nullopt));
  auto first = hand_agent_browser_to_run("a1");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->endpoint.starts_with("ws://127.0.0.1:")) << first->endpoint;
  {
    // The inner block closes this client before the hand-over is tried in other ways.
    DevToolsClient client(first->endpoint);
    // The client's own ids come back as it sent them.
    const Json answer = client.call(7, "Browser.getVersion");
    EXPECT_EQ(answer["id"], 7);
    EXPECT_TRUE(answer["result"].contains("product")) << answer.dump();
    EXPECT_EQ(client.call(1, "Target.getTargets")["id"], 1);
  }
  // Another path at the same port is refused, and so is a web page.
  const std::string port_part = first->endpoint.substr(0, first->endpoint.find("/devtools/"));
  EXPECT_FALSE(DevToolsClient::connects(port_part + "/devtools/browser/guessed"));
  // The address is correct here; the Origin header alone must cause the refusal.
  EXPECT_FALSE(DevToolsClient::connects(first->endpoint, "http://example.com"));

  // The run ends: its endpoint stops answering; the browser stays open, and
  // the next run gets an endpoint of its own.
  end_agent_browser_hand_over("a1", first->id);
  EXPECT_FALSE(DevToolsClient::connects(first->endpoint));
  EXPECT_TRUE(agent_browser_running("a1"));
  auto second = hand_agent_browser_to_run("a1");
  ASSERT_TRUE(second) << second.error().message;
  // A new address for each hand-over keeps an ended run from reaching the browser through the one
  // it still knows.
  EXPECT_NE(second->endpoint, first->endpoint);
  DevToolsClient client(second->endpoint);
  EXPECT_EQ(client.call(1, "Browser.getVersion")["id"], 1);
  // A new hand-over ends the one before it.
  auto third = hand_agent_browser_to_run("a1");
  ASSERT_TRUE(third);
  EXPECT_FALSE(DevToolsClient::connects(second->endpoint));

  // The user closes the browser: the run's connection closes with it.
  DevToolsClient connected(third->endpoint);
  const std::vector<int> browsers = velmar::testing::browser_processes(dir / "browser/a1");
  ASSERT_EQ(browsers.size(), 1u);
  ::kill(browsers[0], SIGTERM);
  // Waiting for the connection to close also gives the browser time to exit, so the two checks
  // below do not run ahead of it.
  EXPECT_TRUE(connected.closed_within(std::chrono::seconds(30)));
  EXPECT_FALSE(DevToolsClient::connects(third->endpoint));
  EXPECT_FALSE(agent_browser_running("a1"));
}

// Whether the first page of the browser has a DevTools client attached.
bool page_attached(DevToolsClient& client) {
  const Json targets = client.call(90, "Target.getTargets");
  for (const Json& target : targets["result"]["targetInfos"]) {
    if (target["type"] == "page") return target["attached"].get<bool>();
  }
  throw std::runtime_error("no page");
}

// The browser outlives the run, so an attachment the run forgot would otherwise stay on the page
// for the next one.
TEST_F(RealChromium, WhatARunLeftAttachedIsDetachedWhenItsHandOverEnds) {
  ASSERT_TRUE(launch_agent_chrome(dir.path(), "a1", std::nullopt, std::nullopt));
  auto first = hand_agent_browser_to_run("a1");
  ASSERT_TRUE(first);
  {
    DevToolsClient client(first->endpoint);
    std::string page;
    const Json targets = client.call(1, "Target.getTargets");
    for (const Json& target : targets["result"]["targetInfos"]) {
      if (target["type"] == "page") page = target["targetId"];
    }
    ASSERT_FALSE(page.empty());
    ASSERT_TRUE(client.call(2, "Target.attachToTarget", {{"targetId", page}, {"flatten", true}})["result"].contains("sessionId"));
    // Shows that the attachment is visible at all; without this the final check could pass for the
    // wrong reason.
    EXPECT_TRUE(page_attached(client));
  }
  end_agent_browser_hand_over("a1", first->id);
  // The first endpoint no longer answers, so looking at the page again takes a second hand-over.
  auto second = hand_agent_browser_to_run("a1");
  ASSERT_TRUE(second);
  DevToolsClient client(second->endpoint);
  EXPECT_FALSE(page_attached(client));
}

TEST_F(RealChromium, TheRunsDownloadsFolderIsWrittenIntoTheProfile) {
  auto port = launch_agent_chrome(dir.path(), "a1", std::nullopt, dir / "downloads");
  ASSERT_TRUE(port) << port.error().message;
  // Parsing without exceptions turns a broken file into a value that is not an object, which the
  // next line reports as a normal test failure.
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
  // Nothing was written through the link, so the refusal came before the browser or its settings
  // touched the folder.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

}  // namespace
}  // namespace velmar::browser
