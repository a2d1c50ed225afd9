/*
 * Builds and repairs the PATH a program needs when it was not started from a login shell. The
 * pieces are tested from the bottom up: adding a folder without duplicates, choosing the shell,
 * merging the shell's answer with the inherited PATH, and asking a shell under a deadline. The
 * last tests join them and change the real environment. Fake shells from the fixtures folder give
 * known answers. SHELL and PATH belong to the whole process, so the fixture puts them back after
 * each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/shell_path.h"
#include "support/test_support.h"

namespace velmar::platform {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string fixture(const char* name) { return (velmar::testing::fixtures_dir() / "shell" / name).string(); }

TEST(PushUniquePath, SameFolderByComponents) {
  std::vector<std::string> list;
  for (const char* p : {"/usr/bin", "/usr/bin/", "/usr//bin", "/usr/./bin", "", "/usr/../usr/bin", "./bin", "bin",
                        "bin/", "noise /a"})
    push_unique_path(list, p);
  // Repeated slashes, a trailing slash and an inner "." do not make a new folder, and the first
  // spelling is the one kept. ".." is not resolved, so "/usr/../usr/bin" stays as its own entry,
  // and a leading "./bin" differs from "bin". The empty text is dropped.
  EXPECT_EQ(list, (std::vector<std::string>{"/usr/bin", "/usr/../usr/bin", "./bin", "bin", "noise /a"}));
}

TEST(ChooseLoginShell, ShellVariableRules) {
  const std::string fallback = choose_login_shell(std::nullopt);
  EXPECT_EQ(fallback.front(), '/');
  // An empty value, a bare name, a "~" path and invalid UTF-8 all give the same shell as an unset
  // variable. The absolute path at the end is taken as it stands.
  EXPECT_EQ(choose_login_shell(std::string("")), fallback);
  EXPECT_EQ(choose_login_shell(std::string("zsh")), fallback);
  EXPECT_EQ(choose_login_shell(std::string("~/bin/fish")), fallback);
  EXPECT_EQ(choose_login_shell(std::string("/usr/local/bin/fish\xff")), fallback);
  EXPECT_EQ(choose_login_shell(std::string("/usr/local/bin/fish")), "/usr/local/bin/fish");
}

struct MergeCase {
  const char* name;
  std::optional<std::string> login;
  std::optional<std::string> inherited;
  // Compared with the whole merged text, so each case spells out every folder to the end.
  std::string expected_prefix;
};

TEST(MergePathSources, Table) {
  // These folders come after the login shell's and the inherited ones, and the system folders
  // follow them. A folder already in the list is not added again, which is why the end differs
  // between cases.
  const std::string tail = "/home/linuxbrew/.linuxbrew/bin:/usr/local/bin";
  // The text after the last marker counts, or the whole output when there is no marker. In the
  // first case the login part gives /opt/x/bin and /usr/bin, the inherited part adds just /bin,
  // and of the system folders only /usr/sbin and /sbin are still new. A marker followed by
  // nothing, or by text without a slash, adds no folder. An invalid byte becomes the three-byte
  // replacement character.
  const std::vector<MergeCase> cases = {
      {"welcome then marker", "Welcome\n__VELMAR_PATH__/opt/x/bin:/usr/bin", "/usr/bin:/bin",
       "/opt/x/bin:/usr/bin:/bin:" + tail + ":/usr/sbin:/sbin"},
      {"second marker wins", "__VELMAR_PATH__/first:__VELMAR_PATH__/second\n", std::nullopt,
       "/second:" + tail + ":/usr/bin:/bin:/usr/sbin:/sbin"},
      {"no marker", "noise /a:/b", std::nullopt, "noise /a:/b:" + tail + ":/usr/bin:/bin:/usr/sbin:/sbin"},
      {"marker and nothing", "__VELMAR_PATH__", "/usr/bin", "/usr/bin:" + tail + ":/bin:/usr/sbin:/sbin"},
      {"marker without slash", "__VELMAR_PATH__nothing here", std::nullopt,
       tail + ":/usr/bin:/bin:/usr/sbin:/sbin"},
      {"empty pieces and relative", std::nullopt, "/usr/bin::/usr/bin/:bin:",
       "/usr/bin:bin:" + tail + ":/bin:/usr/sbin:/sbin"},
      {"invalid utf-8", std::string("__VELMAR_PATH__\xff/a"), std::nullopt,
       "\xef\xbf\xbd/a:" + tail + ":/usr/bin:/bin:/usr/sbin:/sbin"},
  };
  for (const auto& c : cases) {
    auto merged = merge_path_sources(c.login, c.inherited, std::nullopt);
    ASSERT_TRUE(merged) << c.name;
    EXPECT_EQ(*merged, c.expected_prefix) << c.name;
  }
}

TEST(MergePathSources, HomeWithColonLeavesPathUnchanged) {
  // A colon separates PATH entries, so this home folder would split into two. The merge gives no
  // result, and the caller has nothing to set.
  EXPECT_FALSE(merge_path_sources(std::nullopt, "/usr/bin", fs::path("/home/a:b")));
  auto with_home = merge_path_sources(std::nullopt, std::nullopt, fs::path("/home/u"));
  ASSERT_TRUE(with_home);
  EXPECT_NE(with_home->find("/home/u/.local/bin:/home/u/.claude/local"), std::string::npos);
}

TEST(ProbeLoginShell, RealShellsAndFakes) {
  auto real = probe_login_shell(fixture("echo_shell"));
  ASSERT_TRUE(real);
  EXPECT_EQ(real->rfind("__VELMAR_PATH__", 0), 0u) << *real;
  // The marker is 15 characters long. The rest equals this process's own PATH, as the shell
  // inherits the environment and the answer carries no line end.
  EXPECT_EQ(real->substr(15), std::getenv("PATH"));

  auto marker = probe_login_shell(fixture("marker_shell"));
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, "Welcome\n__VELMAR_PATH__/opt/x/bin:/usr/bin\n");

  auto silent = probe_login_shell(fixture("silent_shell"));
  ASSERT_TRUE(silent);
  // A shell that prints nothing is still an answer, unlike the shell below that cannot be started
  // and gives no value.
  EXPECT_EQ(*silent, "");

  EXPECT_FALSE(probe_login_shell("/nonexistent/shell"));
}

TEST(ProbeLoginShell, HangingShellIsKilledAtTheDeadline) {
  velmar::testing::TempDir dir;
  const fs::path pidfile = dir / "child.pid";
  ::setenv("HANGING_SHELL_PIDFILE", pidfile.c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  auto out = probe_login_shell(fixture("hanging_shell"));
  auto took = std::chrono::steady_clock::now() - start;
  ::unsetenv("HANGING_SHELL_PIDFILE");
  EXPECT_FALSE(out);
  // The probe must wait its full five seconds before giving up; the two seconds above that leave
  // room for a slow machine.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 7s);
  int child = 0;
  std::ifstream(pidfile) >> child;
  // A missing or empty pid file leaves 0 here, which must not reach the process check below.
  ASSERT_GT(child, 0);
  // Killed with its group at the deadline; its end may take a moment to show.
  for (auto until = std::chrono::steady_clock::now() + 5s;
       velmar::testing::process_running(child) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(velmar::testing::process_running(child)) << "the shell's child survived";
}

// The marker shell as SHELL and a short PATH while alive; both restored after.
class RepairPathFromLoginShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // The values are copied because setenv may replace the text getenv points to. An unset SHELL
    // stays without a value, so that TearDown can unset it again instead of leaving it empty.
    if (const char* shell = std::getenv("SHELL")) saved_shell_ = shell;
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("SHELL", fixture("marker_shell").c_str(), 1);
    ::setenv("PATH", "/usr/bin:/bin", 1);
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    if (saved_shell_) ::setenv("SHELL", saved_shell_->c_str(), 1); else ::unsetenv("SHELL");
  }
  // A null pointer would break the string, so PATH must be set; SetUp sees to that.
  static std::string path() { return std::getenv("PATH"); }
  // The marker shell gives the first two folders and the short PATH adds /bin. Tests compare just
  // this start, because folders under the user's home may be added too.
  static constexpr std::string_view kMerged =
      "/opt/x/bin:/usr/bin:/bin:/home/linuxbrew/.linuxbrew/bin:/usr/local/bin";
  std::optional<std::string> saved_shell_;
  std::string saved_path_;
};

TEST_F(RepairPathFromLoginShell, SetsMergedPathFromTheShell) {
  repair_path_from_login_shell();
  EXPECT_TRUE(path().starts_with(kMerged)) << path();
}

// The window's form: the shell is asked on a thread; PATH changes only at
// finish(), to the same merged text.
TEST_F(RepairPathFromLoginShell, StartedEarlyAndFinishedLaterSetsTheSamePath) {
  auto repair = PathRepair::start();
  EXPECT_EQ(path(), "/usr/bin:/bin");
  repair.finish();
  const std::string repaired = path();
  EXPECT_TRUE(repaired.starts_with(kMerged)) << repaired;
  repair.finish();  // a second finish changes nothing
  EXPECT_EQ(path(), repaired);
}

}  // namespace
}  // namespace velmar::platform
