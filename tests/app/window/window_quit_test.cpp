// A request to end the window (SIGTERM, as a logout or `kill` sends) quits it
// the way closing it does: through the loop and the quit path that ends the
// agents, not by the signal's default death.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

TEST(WindowQuit, TermSignalQuitsThroughTheLoop) {
  if (!velmar::testing::webdriver_installed()) GTEST_SKIP() << "Xvfb or dbus-daemon is not installed";
  velmar::testing::TempDir home("window-quit");
  platform::ProcessSpec spec;
  spec.program = velmar::testing::velmar_binary().string();
  auto env = platform::current_environment();
  if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  env["SHELL"] = "/bin/sh";
  velmar::testing::add_own_home(env, home.path());
  velmar::testing::TestDisplay display(home.path(), "1280x800x24");
  if (HasFatalFailure()) return;
  display.add_to(env);
  velmar::testing::SessionBus bus(home.path());
  if (HasFatalFailure()) return;
  bus.add_to(env);
  env["VELMAR_DATA_KEY_FILE"] = (home / "data-key").string();
  spec.environment = env;
  spec.keep_own_settings = true;
  auto window = platform::spawn_process(spec);
  ASSERT_TRUE(window) << window.error().message;
  window->close_stdin();

  // The workspace opens in the setup step, which runs inside the loop: the
  // signal handlers are in place by then.
  const fs::path workspace = home / "data" / "com.velmar.app" / "workspace.sqlite3";
  ASSERT_TRUE(wait_for([&] { return fs::exists(workspace) || window->try_wait().has_value(); }, 60s));
  ASSERT_FALSE(window->try_wait().has_value()) << "the window ended on its own";
  ASSERT_EQ(::kill(window->pid(), SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return window->try_wait().has_value(); }, 30s)) << "the window did not quit";
  const int status = window->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace velmar::app
