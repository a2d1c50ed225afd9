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

// The Velmar process among the members of a process group (xvfb-run starts it).
pid_t velmar_in_group(pid_t group) {
  const fs::path binary = fs::canonical(velmar::testing::velmar_binary());
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0 || ::getpgid(pid) != group) continue;
    if (fs::read_symlink(entry.path() / "exe", ec) == binary) return pid;
  }
  return 0;
}

TEST(WindowQuit, TermSignalQuitsThroughTheLoop) {
  if (!fs::exists("/usr/bin/xvfb-run")) GTEST_SKIP() << "xvfb-run is not installed";
  velmar::testing::TempDir home("window-quit");
  platform::ProcessSpec spec;
  spec.program = "/usr/bin/xvfb-run";
  spec.args = {"-a", velmar::testing::velmar_binary().string()};
  auto env = platform::current_environment();
  if (::geteuid() == 0) env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
  env["SHELL"] = "/bin/sh";
  env["HOME"] = home.path().string();
  env["XDG_DATA_HOME"] = (home / "data").string();
  env["XDG_CACHE_HOME"] = (home / "cache").string();
  env["XDG_CONFIG_HOME"] = (home / "config").string();
  velmar::testing::SessionBus bus;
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
  const pid_t velmar = velmar_in_group(window->pid());
  ASSERT_GT(velmar, 0);

  ASSERT_EQ(::kill(velmar, SIGTERM), 0);
  ASSERT_TRUE(wait_for([&] { return window->try_wait().has_value(); }, 30s)) << "the window did not quit";
  const int status = window->wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

}  // namespace
}  // namespace velmar::app
