/*
 * Starts outside programs for opening a link, showing a file in the file manager and opening a
 * terminal, with fake scripts in place of the real ones. The fakes write their arguments to log
 * files named by environment variables. They run beside the test, so a check first waits for the
 * log to fill. The chosen programs and the variables hold for the whole process, and the fixture
 * resets them after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/system_open.h"
#include "support/test_support.h"

namespace velmar::platform {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmar::testing::TempDir;

fs::path fixture(const char* name) { return velmar::testing::fixtures_dir() / "shell" / name; }

// Waits until the log holds the given number of "pid" lines.
std::string wait_for_log(const fs::path& log, size_t lines) {
  // Up to 300 rounds of 10 ms, so about three seconds. After that the text so far is returned, and
  // the caller's own check fails with it in the message.
  for (int i = 0; i < 300; ++i) {
    if (fs::exists(log)) {
      std::string text = velmar::testing::read_file(log);
      size_t count = 0;
      for (char c : text) count += c == '\n';
      if (count >= lines) return text;
    }
    std::this_thread::sleep_for(10ms);
  }
  return fs::exists(log) ? velmar::testing::read_file(log) : std::string();
}

class SystemOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before a test swaps in its fakes: TearDown restores it, and the first test reads the
    // real defaults from it.
    saved_ = system_open_programs();
    ::setenv("FAKE_OPENER_LOG", (dir_ / "opener.log").c_str(), 1);
    ::setenv("FAKE_GDBUS_LOG", (dir_ / "gdbus.log").c_str(), 1);
  }
  void TearDown() override {
    set_system_open_programs(saved_);
    ::unsetenv("FAKE_OPENER_LOG");
    ::unsetenv("FAKE_GDBUS_LOG");
  }
  TempDir dir_;
  SystemOpenPrograms saved_;
};

TEST_F(SystemOpen, ProductionProgramsAreAbsolute) {
  EXPECT_EQ(saved_.opener, fs::path("/usr/bin/xdg-open"));
  EXPECT_EQ(saved_.gdbus, fs::path("/usr/bin/gdbus"));
}

TEST_F(SystemOpen, OpenerGetsTheTargetAsOneArgumentAndIsReaped) {
  set_system_open_programs({fixture("fake_opener"), "/nonexistent"});
  // The space would split the target and $(...) would run a command if a shell were involved. The
  // log must show one unchanged argument, and no file "x" may appear.
  ASSERT_TRUE(open_in_system("https://example.test/a b?c=$(touch x)"));
  std::string log = wait_for_log(dir_ / "opener.log", 2);
  ASSERT_NE(log.find("arg https://example.test/a b?c=$(touch x)\n"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists("x"));
  // The number begins after the first four characters of the log, and atoi stops at the line end.
  int pid = std::atoi(log.substr(4).c_str());
  ASSERT_GT(pid, 0);
  bool reaped = false;
  for (int i = 0; i < 300 && !reaped; ++i) {
    // An ended child keeps its /proc entry until its parent waits for it, so the missing entry
    // proves it was reaped.
    reaped = !fs::exists("/proc/" + std::to_string(pid));
    if (!reaped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(reaped) << "the opener was left as a zombie";
}

TEST_F(SystemOpen, MissingOpenerIsAnError) {
  // Both programs are missing, so revealing a file fails too: neither D-Bus nor the opener can
  // answer.
  set_system_open_programs({dir_ / "no-opener", "/nonexistent"});
  EXPECT_FALSE(open_in_system("https://example.test/"));
  EXPECT_FALSE(reveal_in_finder(dir_.path()));
}

TEST_F(SystemOpen, RevealAsksTheFileManagerOverDbus) {
  set_system_open_programs({fixture("fake_opener"), fixture("recording_gdbus")});
  velmar::testing::write_file(dir_ / "my file's.txt", "x");
  ASSERT_TRUE(reveal_in_finder(dir_ / "my file's.txt"));
  std::string log = wait_for_log(dir_ / "gdbus.log", 12);
  EXPECT_NE(log.find("arg org.freedesktop.FileManager1.ShowItems\n"), std::string::npos) << log;
  // The address is sent inside single quotes, which an apostrophe in the file name would close
  // early. It is therefore encoded as %27, and a space as %20.
  EXPECT_NE(log.find("arg ['" + file_uri(dir_ / "my file's.txt") + "']\n"), std::string::npos) << log;
  EXPECT_NE(file_uri("/a b/c'd").find("/a%20b/c%27d"), std::string::npos);
  // Gives an opener started by mistake time to write its log before its absence is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(dir_ / "opener.log")) << "the parent folder was opened although D-Bus answered";
}

TEST_F(SystemOpen, RevealFallsBackToTheParentFolder) {
  set_system_open_programs({fixture("fake_opener"), fixture("failing_gdbus")});
  // When the D-Bus call fails, the opener receives the folder around the item rather than the item
  // itself.
  ASSERT_TRUE(reveal_in_finder(dir_ / "item.txt"));
  std::string log = wait_for_log(dir_ / "opener.log", 2);
  EXPECT_NE(log.find("arg " + dir_.path().string() + "\n"), std::string::npos) << log;
}

TEST_F(SystemOpen, TerminalStartsInTheFolderWithNoArgumentFromIt) {
  // The name looks like an option and holds shell syntax. It reaches the terminal as the working
  // folder, so the log has a "cwd" line and no "arg" line.
  fs::path odd = dir_ / "-e rm; $(x)";
  fs::create_directories(odd);
  SystemOpenPrograms programs{fixture("fake_opener"), "/nonexistent"};
  programs.terminal = fixture("fake_opener");
  set_system_open_programs(programs);
  ASSERT_TRUE(open_terminal_in(odd));
  std::string log = wait_for_log(dir_ / "opener.log", 2);
  // The canonical path is expected because a process reports its working folder with links
  // resolved.
  EXPECT_NE(log.find("cwd " + fs::canonical(odd).string() + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("arg "), std::string::npos) << log;
  EXPECT_FALSE(open_terminal_in(dir_ / "gone"));
  programs.terminal = dir_ / "no-terminal";
  set_system_open_programs(programs);
  EXPECT_FALSE(open_terminal_in(odd));
}

TEST(HomeDir, EmptyCountsAsUnset) {
  const char* saved = std::getenv("HOME");
  // The text is copied before setenv can replace it. Afterwards `saved` only tells whether HOME
  // was set at all.
  std::string keep = saved ? saved : "";
  ::setenv("HOME", "", 1);
  EXPECT_FALSE(home_dir());
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(home_dir(), fs::path("/home/someone"));
  if (saved) ::setenv("HOME", keep.c_str(), 1); else ::unsetenv("HOME");
}

}  // namespace
}  // namespace velmar::platform
