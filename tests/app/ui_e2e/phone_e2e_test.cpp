// Settings › Phone access in the real window: a paired phone listed with
// its last visit, phone access switched on from the window (the phone
// server then answers on 127.0.0.1), the phone revoked, and phone access
// switched off again (kept as screenshots, light and dark).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "base/digest.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_store.h"
#include "support/loopback.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The status line of a plain GET over loopback, 0 when nothing listens.
int icon_status(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    ::close(fd);
    return 0;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string request = "GET /icon.svg HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char head[16] = {};
  ssize_t got = ::recv(fd, head, sizeof(head) - 1, MSG_WAITALL);
  ::close(fd);
  return got >= 12 ? std::atoi(head + 9) : 0;
}

class PhoneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "WebKitWebDriver or Xvfb is not installed";
    if (velmar::app::window::embedded_assets().script_hashes.empty())
      GTEST_SKIP() << "the web interface was not built before configuring";
    const fs::path root = home_.path() / "data" / "com.velmar.app";
    fs::create_directories(root);
    ::setenv("VELMAR_DATA_KEY_FILE", (home_.path() / "data-key").c_str(), 1);
    velmar::store::reset_data_key_cache_for_tests();
    auto store = velmar::store::open_workspace_store(root / "workspace.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    port_ = reserved_port_.port();
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::settings,
                                            json{{"id", "mobile-access"}, {"enabled", false}, {"port", port_}}));
    json phone = {{"id", "3f2c6a4e-0d0b-4f55-9d7c-6b1e1f0a2b3c"},
                  {"name", "Jana's phone"},
                  {"hash", velmar::sha256_hex(std::string(48, 'T'))},
                  {"createdAt", 1798675200},
                  {"lastSeen", 1798678800}};
    json devices = {{"id", "mobile-devices"}, {"devices", json::array({phone})}};
    ASSERT_TRUE(velmar::store::write_entity(*store, velmar::store::EntityKind::settings, devices));
    ASSERT_TRUE(store->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  void TearDown() override {
    if (HasFailure()) std::cout << "[ phone e2e ] output (tail):\n" << driver_.output_tail(6000) << "\n";
    driver_.stop();
  }
  bool click(const std::string& css) { return page_.click(css); }
  std::string text(const std::string& css) { return page_.text(css); }
  void screenshots(const std::string& name) {
    driver_.execute("document.querySelector('[data-testid=phone-settings]')?.scrollIntoView({block: 'start'}); return true;");
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    for (const bool dark : {false, true}) {
      driver_.execute(std::string("document.documentElement.dataset.theme = '") + (dark ? "dark" : "light") +
                      "'; return true;");
      std::string png;
      driver_.screenshot(300ms, png);
      if (!png.empty()) velmar::testing::write_file(shots / (name + (dark ? "-dark" : "") + ".png"), png);
    }
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }

  velmar::testing::TempDir home_{"velmar-phone-e2e"};
  velmar::testing::WebDriverSession driver_;
  velmar::testing::WindowPage page_{driver_};
  // Held bound, never listening, until the test ends: the window starts the
  // phone page on it seconds later, and a port only found free meanwhile
  // could be taken by any other connection of a busy machine.
  velmar::testing::ReservedLoopbackPort reserved_port_;
  int port_ = 0;
};

TEST_F(PhoneWindow, SwitchesPhoneAccessAndRevokesAPhone) {
  velmar::testing::WebDriverOptions options;
  // The phone server of the test listens on loopback only.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"VELMAR_PHONE_LISTEN", "127.0.0.1"}};
  options.driver_timeout = 600s;
  driver_.start(home_.path(), options);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=phone-devices]')", 60s)) << text("main");
  EXPECT_NE(text("[data-testid=phone-devices]").find("Jana's phone"), std::string::npos);
  EXPECT_NE(text("[data-testid=phone-devices]").find("last seen"), std::string::npos);
  EXPECT_NE(text("[data-testid=phone-state]").find("Off"), std::string::npos);
  EXPECT_EQ(icon_status(port_), 0);

  ASSERT_TRUE(click("[data-testid=phone-switch]"));
  const std::string listening = "Listening on port " + std::to_string(port_);
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=phone-state]')?.textContent.includes('" +
                                   listening + "')",
                               30s))
      << text("[data-testid=phone-settings]");
  EXPECT_EQ(icon_status(port_), 200);
  EXPECT_NE(text("[data-testid=phone-tailscale]").find("Tailscale"), std::string::npos);
  screenshots("phone-settings");
  driver_.request("POST", "/window/rect", {{"width", 800}, {"height", 600}});
  driver_.wait_for("window.innerWidth <= 840", 5s);
  screenshots("phone-settings-narrow");

  ASSERT_TRUE(click("[data-testid=phone-devices] button"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=phone-no-devices]')", 30s))
      << text("[data-testid=phone-settings]");

  ASSERT_TRUE(click("[data-testid=phone-switch]"));
  ASSERT_TRUE(driver_.wait_for("document.querySelector('[data-testid=phone-state]')?.textContent.includes('Off')", 30s));
  bool freed = false;
  for (int i = 0; i < 50 && !freed; ++i) {
    freed = icon_status(port_) == 0;
    if (!freed) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(freed);
}

}  // namespace
