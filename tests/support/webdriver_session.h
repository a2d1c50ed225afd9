// A WebDriver client for the real velmar window: WebKitWebDriver on a display
// of the test's own, on a loopback port, one session started on the velmar binary in
// automation mode, and the requests the window tests make of it.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/loopback.h"
#include "support/webdriver_http.h"

namespace velmar::testing {

std::string base64_decode(const std::string& text);

// Posts one call straight to the page's bridge and answers {ok} or {error}
// ({missing} where the page has no bridge).
extern const char* const kBridgeCallScript;

// Whether WebKitWebDriver, Xvfb and dbus-daemon are installed.
bool webdriver_installed();

// Points a window and every child it starts at a home of the test's own under
// `folder`: HOME, the XDG base folders and the runtime folder, so that
// concurrent windows share nothing (dconf, caches, WebKit's data) and nothing
// lands in the real home of whoever runs the tests.
void add_own_home(platform::Environment& env, const std::filesystem::path& folder);

// An X display of the test's own: Xvfb, which picks a free display number
// itself, so that concurrent tests never race for one and a socket another
// user's server left in /tmp is passed over; with an authority file of its
// own. Ended with the object, when Xvfb removes its lock and socket.
class TestDisplay {
 public:
  // Fails the running test when the server cannot start; the authority file
  // and the server's log are written into `folder`.
  TestDisplay(const std::filesystem::path& folder, const std::string& screen);
  ~TestDisplay() { stop(); }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  // DISPLAY and XAUTHORITY.
  void add_to(platform::Environment& env) const;
  void stop();

 private:
  void start(const std::filesystem::path& folder, const std::string& screen);
  platform::ChildProcess server_;
  std::string display_;
  std::filesystem::path authority_;
};

// A session bus of the test's own (dbus-daemon in a process group of its
// own), ended with the object together with every service it started. A
// window without one would make GLib autolaunch a bus for the display, and
// the accessibility bus on it, which outlive the test.
class SessionBus {
 public:
  // Fails the running test when the bus cannot start; its configuration
  // file is written into `folder`.
  explicit SessionBus(const std::filesystem::path& folder);
  ~SessionBus() { stop(); }
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  const std::string& address() const { return address_; }
  // The variables that point a window at this bus and keep the
  // accessibility bridge from starting.
  void add_to(platform::Environment& env) const;
  void stop();

 private:
  void start(const std::filesystem::path& folder);
  platform::ChildProcess daemon_;
  std::string address_;
  std::filesystem::path config_;
};

struct WebDriverOptions {
  std::string screen = "1600x1000x24";  // the Xvfb screen
  std::map<std::string, std::string> environment;  // added to the test environment
  std::chrono::seconds driver_timeout{300};
  std::filesystem::path binary;  // the program the session starts; empty: the built velmar
};

class WebDriverSession {
 public:
  WebDriverSession() = default;
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;
  ~WebDriverSession() { stop(); }

  // Starts the driver with its data, cache, config and key file under home,
  // and a session on the velmar binary. Fails the running test when it can't.
  void start(const std::filesystem::path& home, const WebDriverOptions& options = {});
  // Ends the session and the driver; safe to call twice.
  void stop();

  const std::string& url() const { return session_; }  // the session's base URL
  WebDriverReply request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr,
                         long timeout_seconds = 60) const;

  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  nlohmann::json call(const nlohmann::json& message);
  // Polls a script condition; tolerant of a page that is still loading.
  bool wait_for(const std::string& condition, std::chrono::seconds limit = std::chrono::seconds(30));
  // Lets the compositor show the current page, waits settle, then takes the
  // picture. png stays empty when it fails (the failure is recorded).
  void screenshot(std::chrono::milliseconds settle, std::string& png);

  // The last bytes of the driver's and the window's output.
  std::string output_tail(size_t bytes);

 private:
  // One start; true when the session failed only because the window's
  // inspector port was taken meanwhile (and may_collide allows another try).
  bool start_once(const std::filesystem::path& home, const WebDriverOptions& options, bool may_collide);
  // Whether the driver is connected to the inspector of the window it started.
  bool drives_its_own_window() const;
  std::optional<SessionBus> bus_;
  std::optional<TestDisplay> display_;
  platform::ChildProcess driver_;
  std::optional<ReservedLoopbackPort> driver_port_;  // the driver's own, held while it runs
  std::string base_;
  std::string session_;
  std::thread drain_;
  std::atomic<bool> stop_drain_{false};
  std::mutex log_mutex_;
  std::string log_;
};

}  // namespace velmar::testing
