// The polkit authenticator against Debian's real polkitd, on a private
// system bus of the test's own, with Velmar's action bound over the actions
// folder in a mount namespace of polkitd alone. Needs root (to start polkitd
// and to check as another user); skipped otherwise. No authentication agent
// runs, so an ordinary user's check reports that nobody can ask.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/lock/app_lock.h"
#include "app/lock/polkit_authenticator.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::app::lock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

class RealPolkit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting polkitd needs root";
    for (const char* program : {"/usr/bin/dbus-daemon", "/usr/lib/polkit-1/polkitd", "/usr/bin/unshare", "/usr/bin/pkcheck"}) {
      if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    }
    fs::create_directories(dir_ / "actions");
    fs::copy_file(velmar::testing::source_dir() / "src/app/lock/com.velmar.app.policy", dir_ / "actions/com.velmar.app.policy");
    const fs::path socket = dir_ / "bus";
    velmar::testing::write_file(dir_ / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=)" + socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    bus_ = start({"/usr/bin/dbus-daemon", {"--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}});
    ASSERT_TRUE(wait_for([&] { return fs::exists(socket); }));
    polkitd_ = start({"/usr/bin/unshare",
                      {"-m", "sh", "-c",
                       "mount --bind '" + (dir_ / "actions").string() +
                           "' /usr/share/polkit-1/actions && exec /usr/lib/polkit-1/polkitd --no-debug"}});
    ASSERT_TRUE(wait_for([&] { return polkit_authenticator()->availability().available; }))
        << polkit_authenticator()->availability().reason;
  }
  void TearDown() override {
    if (polkitd_) polkitd_->terminate_group();
    if (bus_) bus_->terminate_group();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  static std::optional<platform::ChildProcess> start(std::pair<std::string, std::vector<std::string>> command) {
    platform::ProcessSpec spec;
    spec.program = command.first;
    spec.args = command.second;
    spec.timeout = 600s;
    auto child = platform::spawn_process(spec);
    EXPECT_TRUE(child) << command.first;
    if (!child) return std::nullopt;
    return std::move(*child);
  }
  static bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 100; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The bus socket and the actions must be reachable by polkitd, which
  // drops to its own user, and by the unprivileged user of the second
  // check: not under the build tree, which may lie in a folder only its
  // owner can enter. Others may pass through this folder but not list it.
  velmar::testing::TempDir dir_{"velmar-polkit",
                                velmar::testing::TempDir::UnderTmp{fs::perms::owner_all | fs::perms::group_exec |
                                                                   fs::perms::others_exec}};
  std::optional<platform::ChildProcess> bus_, polkitd_;
};

TEST_F(RealPolkit, RootPassesAndAUserWithoutAnAgentCannotBeAsked) {
  // polkit lets root pass every check without asking.
  EXPECT_EQ(polkit_authenticator()->authenticate(std::string(kUnlockReason), 30s), CheckResult::confirmed);
  EXPECT_EQ(polkit_authenticator()->authenticate(std::string(kSwitchOnReason), 30s), CheckResult::confirmed);

  // The same checks from a process of an ordinary user.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    char answer[2] = {'?', '?'};
    if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      auto polkit = polkit_authenticator();
      answer[0] = polkit->availability().available ? 'a' : 'n';
      const bool unlock = polkit->authenticate(std::string(kUnlockReason), std::chrono::seconds(30)) == CheckResult::no_agent;
      const bool switch_on =
          polkit->authenticate(std::string(kSwitchOnReason), std::chrono::seconds(30)) == CheckResult::no_agent;
      answer[1] = unlock && switch_on ? 'x' : 'o';
    }
    (void)::write(pipe_fds[1], answer, 2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char answer[2] = {0, 0};
  ASSERT_EQ(::read(pipe_fds[0], answer, 2), 2);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(answer[0], 'a') << "the check needs the user's password, so it is available";
  EXPECT_EQ(answer[1], 'x') << "without an agent nobody can ask";
}

}  // namespace
}  // namespace velmar::app::lock
