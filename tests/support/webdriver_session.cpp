#include "support/webdriver_session.h"

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <random>
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmar::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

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

const char* const kBridgeCallScript = R"(
  const done = arguments[arguments.length - 1];
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  if (!handler) { done({missing: true}); return; }
  handler.postMessage(arguments[0]).then(
      (value) => done({ok: value === undefined ? null : value}),
      (error) => done({error: String(error && error.message !== undefined ? error.message : error)}));
)";

namespace {

// The loopback TCP ports a process listens on (`listening`), or the ports of
// the peers it is connected to, read from /proc: the sockets its descriptors
// hold, matched by inode against the kernel's table.
std::set<int> loopback_ports(pid_t pid, bool listening) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  std::ifstream table("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (!inodes.contains(inode) || state != (listening ? "0A" : "01")) continue;
    const std::string& address = listening ? local : remote;
    if (!address.starts_with("0100007F:")) continue;
    ports.insert(static_cast<int>(std::stoul(address.substr(9), nullptr, 16)));
  }
  return ports;
}

// The window the driver started: its one child.
pid_t window_of(pid_t driver) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends while it is read is skipped (a stream iterator
    // would throw on the failed read).
    const auto stat = process_stat(std::stoi(name));
    if (stat && stat->parent == driver) return std::stoi(name);
  }
  return -1;
}

// The first line a child writes to `fd` (its readiness), or nothing when it
// writes none within `limit`.
std::optional<std::string> first_line(int fd, std::chrono::seconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  if (line.find('\n') == std::string::npos) return std::nullopt;
  return line.substr(0, line.find('\n'));
}

void put_field(std::string& out, std::string_view field) {
  out.push_back(static_cast<char>((field.size() >> 8) & 0xff));
  out.push_back(static_cast<char>(field.size() & 0xff));
  out.append(field);
}

}  // namespace

SessionBus::SessionBus(const fs::path& folder) { start(folder); }

// A session bus that starts no service on demand: asked for the
// accessibility registry (which WebKit's web process asks for whatever the
// toolkit's bridge does), it answers at once that there is none, instead of
// starting the machine's accessibility bus and waiting up to 25 seconds for
// it under load. Nothing the tests drive is started through the bus.
constexpr std::string_view kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void SessionBus::start(const fs::path& folder) {
  config_ = folder / ("session-bus-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".conf");
  {
    std::ofstream out(config_, std::ios::binary | std::ios::trunc);
    out << kBusConfig;
    ASSERT_TRUE(out.good()) << "cannot write the test bus configuration";
  }
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/dbus-daemon";
  spec.args = {"--config-file=" + config_.string(), "--nofork", "--nopidfile", "--print-address=1"};
  spec.timeout = std::chrono::hours(2);
  auto child = platform::spawn_process(spec);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  daemon_ = std::move(*child);
  // The address is printed once the bus listens: that line is its readiness.
  const auto line = first_line(daemon_.stdout_fd(), 30s);
  ASSERT_TRUE(line) << "the session bus printed no address";
  address_ = *line;
}

void SessionBus::add_to(platform::Environment& env) const {
  env["DBUS_SESSION_BUS_ADDRESS"] = address_;
  env["NO_AT_BRIDGE"] = "1";
  env["GTK_A11Y"] = "none";
}

void SessionBus::stop() {
  if (daemon_.pid() > 0) daemon_.terminate_group(2000ms);
  std::error_code ec;
  if (!config_.empty()) fs::remove(config_, ec);
}

void add_own_home(platform::Environment& env, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder / "home", ec);
  // The runtime folder must be the user's alone, or GLib refuses it.
  fs::create_directory(folder / "runtime", ec);
  fs::permissions(folder / "runtime", fs::perms::owner_all, ec);
  env["HOME"] = (folder / "home").string();
  env["XDG_DATA_HOME"] = (folder / "data").string();
  env["XDG_CACHE_HOME"] = (folder / "cache").string();
  env["XDG_CONFIG_HOME"] = (folder / "config").string();
  env["XDG_STATE_HOME"] = (folder / "state").string();
  env["XDG_RUNTIME_DIR"] = (folder / "runtime").string();
}

TestDisplay::TestDisplay(const fs::path& folder, const std::string& screen) { start(folder, screen); }

void TestDisplay::start(const fs::path& folder, const std::string& screen) {
  // One cookie for any address and any display number: the display's number
  // is known only once the server runs, and the server takes every entry.
  std::random_device random;
  std::string cookie;
  for (int i = 0; i < 16; ++i) cookie.push_back(static_cast<char>(random() & 0xff));
  std::string entry = "\xff\xff";  // FamilyWild
  put_field(entry, "");
  put_field(entry, "");
  put_field(entry, "MIT-MAGIC-COOKIE-1");
  put_field(entry, cookie);
  authority_ = folder / "Xauthority";
  {
    std::ofstream out(authority_, std::ios::binary | std::ios::trunc);
    out << entry;
    ASSERT_TRUE(out.good()) << "cannot write the display's authority file";
  }
  fs::permissions(authority_, fs::perms::owner_read | fs::perms::owner_write);
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  // Its messages go to a file: a pipe nobody reads would stall the server.
  // -noreset: by default Xvfb resets when its last client leaves, and a
  // window that connects during the reset (the program restarting into an
  // update) is refused, which a desktop's display never does.
  spec.args = {"-c", "exec /usr/bin/Xvfb -displayfd 1 -noreset -screen 0 \"$1\" -nolisten tcp -auth \"$2\" 2>>\"$3\"", "sh",
               screen, authority_.string(), (folder / "xvfb.log").string()};
  spec.timeout = std::chrono::hours(2);
  auto child = platform::spawn_process(spec);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  server_ = std::move(*child);
  // The number is written once the server listens: that line is its readiness.
  const auto line = first_line(server_.stdout_fd(), 60s);
  ASSERT_TRUE(line) << "Xvfb named no display: " << read_file(folder / "xvfb.log");
  display_ = ":" + *line;
}

void TestDisplay::add_to(platform::Environment& env) const {
  env["DISPLAY"] = display_;
  env["XAUTHORITY"] = authority_.string();
  env.erase("WAYLAND_DISPLAY");
}

void TestDisplay::stop() {
  // Ended by its signal, the server removes its lock and socket itself.
  if (server_.pid() > 0) server_.terminate_group(10s);
}

bool webdriver_installed() {
  return fs::exists("/usr/bin/WebKitWebDriver") && fs::exists("/usr/bin/Xvfb") && fs::exists("/usr/bin/dbus-daemon");
}

void WebDriverSession::start(const fs::path& home, const WebDriverOptions& options) {
  // WebKitWebDriver picks the window's inspector port itself, as a port that
  // was free a moment before; under a full test run another test can take it
  // first, and the window then cannot be driven. Only that collision starts
  // the driver again, with new ports; any other failure is reported at once.
  for (int attempt = 1;; ++attempt) {
    const bool collided = start_once(home, options, attempt < 4);
    if (!collided || ::testing::Test::HasFatalFailure()) return;
    stop();
  }
}

bool WebDriverSession::start_once(const fs::path& home, const WebDriverOptions& options, bool may_collide) {
  {
    std::lock_guard lock(log_mutex_);
    log_.clear();
  }
  driver_port_.emplace();
  const int port = driver_port_->port();
  if (port == 0) {
    [&] { FAIL() << "no loopback port for the driver"; }();
    return false;
  }
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/WebKitWebDriver";
  spec.args = {"--host=127.0.0.1", "--port=" + std::to_string(port)};
  auto env = platform::current_environment();
  // Tests only: WebKit's sandbox cannot run as root.
  if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  // Composited, but painted on the CPU: Mesa's software GL under Xvfb has
  // crashed WebKit's GPU painting thread (SkiaGPUWorker in swrast_dri), which
  // ends the web process and the driver's session with it.
  env["WEBKIT_SKIA_ENABLE_CPU_RENDERING"] = "1";
  env["SHELL"] = "/bin/sh";
  add_own_home(env, home);
  display_.emplace(home, options.screen);
  if (::testing::Test::HasFatalFailure()) return false;
  display_->add_to(env);
  bus_.emplace(home);
  if (::testing::Test::HasFatalFailure()) return false;
  bus_->add_to(env);
  // The data key in a file of the test's own, so the workspace opens without
  // the user's keyring.
  env["VELMAR_DATA_KEY_FILE"] = (home / "data-key").string();
  for (const auto& [name, value] : options.environment) env[name] = value;
  spec.environment = env;
  spec.keep_own_settings = true;  // the window is Velmar, started with its test settings
  spec.timeout = options.driver_timeout;
  auto child = platform::spawn_process(spec);
  if (!child) {
    [&] { FAIL() << child.error().message; }();  // fatal for the test, as at every other step
    return false;
  }
  driver_ = std::move(*child);
  {
    // Drained all along: a full pipe would stall the window. A session
    // started again after stop() drains its new window too.
    stop_drain_ = false;
    drain_ = std::thread([this, out = driver_.stdout_fd(), err = driver_.stderr_fd()] {
      char buf[4096];
      pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
      int open = 2;
      while (open > 0 && !stop_drain_) {
        if (::poll(fds, 2, 200) <= 0) continue;
        for (auto& f : fds) {
          if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
          const ssize_t n = ::read(f.fd, buf, sizeof buf);
          if (n <= 0) {
            f.fd = -1;
            --open;
            continue;
          }
          std::lock_guard lock(log_mutex_);
          log_.append(buf, static_cast<size_t>(n));
          if (log_.size() > 65536) log_.erase(0, log_.size() - 65536);
        }
      }
    });
  }
  base_ = "http://127.0.0.1:" + std::to_string(port);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline && webdriver("GET", base_ + "/status", nullptr, 2).status != 200)
    std::this_thread::sleep_for(200ms);
  const json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", (options.binary.empty() ? velmar_binary() : options.binary).string()}, {"args", json::array({"--automation"})}}}}}}}};
  auto session = webdriver("POST", base_ + "/session", capabilities, 120);
  // Two drivers given the same inspector port drive one window between
  // them: the window that could not listen is driven by nobody, and its
  // driver holds a session in the other test's window, whose own driver
  // then finds it taken.
  const std::string tail = output_tail(65536);
  const bool port_taken = tail.find("Failed to start remote inspector server") != std::string::npos;
  const bool window_taken = tail.find("already has an active automation session") != std::string::npos;
  if (session.status != 200 && may_collide && (port_taken || window_taken)) return true;
  if (session.status != 200) {
    [&] { FAIL() << "no WebDriver session: " << session.body.dump(); }();
    return false;
  }
  if (!drives_its_own_window()) {
    // Not deleted: the session is the other window's, whose test starts
    // again by itself.
    if (may_collide) return true;
    [&] { FAIL() << "the driver's session is not in the window it started"; }();
    return false;
  }
  session_ = base_ + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  return false;
}

bool WebDriverSession::drives_its_own_window() const {
  const pid_t window = window_of(driver_.pid());
  if (window < 0) return false;
  const std::set<int> listening = loopback_ports(window, true);
  for (int peer : loopback_ports(driver_.pid(), false))
    if (listening.contains(peer)) return true;
  return false;
}

void WebDriverSession::stop() {
  if (!session_.empty()) webdriver("DELETE", session_, nullptr, 20);
  session_.clear();
  if (const pid_t group = driver_.pid(); group > 0) {
    driver_.terminate_group(2000ms);
    // The window is one of the group: a window killed under the sanitizers
    // takes a while to be gone, and until it is, its workspace lock holds and
    // a window started next finds the workspace open elsewhere.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (::kill(-group, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  stop_drain_ = true;
  if (drain_.joinable()) drain_.join();
  driver_port_.reset();
  bus_.reset();
  display_.reset();
}

WebDriverReply WebDriverSession::request(const std::string& method, const std::string& path, const json& body,
                                         long timeout_seconds) const {
  return webdriver(method, session_ + path, body, timeout_seconds);
}

json WebDriverSession::execute(const std::string& script, const json& args) {
  // WebKit's driver answers a bare "unknown error" while the page's script
  // context is being replaced just after a load; that passes in a moment.
  auto reply = request("POST", "/execute/sync", {{"script", script}, {"args", args}});
  for (int attempt = 0; attempt < 10 && reply.status == 500 && reply.body.is_object() &&
                        reply.body["value"].is_object() && reply.body["value"].value("error", "") == "unknown error";
       ++attempt) {
    std::this_thread::sleep_for(200ms);
    reply = request("POST", "/execute/sync", {{"script", script}, {"args", args}});
  }
  EXPECT_EQ(reply.status, 200) << reply.body.dump();
  return reply.body["value"];
}

json WebDriverSession::call(const json& message) {
  auto reply = request("POST", "/execute/async", {{"script", kBridgeCallScript}, {"args", {message}}});
  EXPECT_EQ(reply.status, 200) << reply.body.dump();
  return reply.body["value"];
}

bool WebDriverSession::wait_for(const std::string& condition, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Tolerant: a page that is still loading may refuse scripts for a moment.
    auto reply = request("POST", "/execute/sync",
                         {{"script", "return Boolean(" + condition + ");"}, {"args", json::array()}}, 10);
    if (reply.status == 200 && reply.body["value"] == true) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

void WebDriverSession::screenshot(std::chrono::milliseconds settle, std::string& png) {
  png.clear();
  request("POST", "/execute/async",
          {{"script", "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));"},
           {"args", json::array()}});
  std::this_thread::sleep_for(settle);
  auto reply = request("GET", "/screenshot");
  ASSERT_EQ(reply.status, 200);
  std::string decoded = base64_decode(reply.body["value"].get<std::string>());
  ASSERT_GT(decoded.size(), 1000u);
  EXPECT_EQ(decoded.substr(1, 3), "PNG");
  png = std::move(decoded);
}

std::string WebDriverSession::output_tail(size_t bytes) {
  std::lock_guard lock(log_mutex_);
  return log_.substr(log_.size() > bytes ? log_.size() - bytes : 0);
}

}  // namespace velmar::testing
