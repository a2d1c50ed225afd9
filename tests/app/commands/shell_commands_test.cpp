/*
 * Checks the commands that open links, log the window's memory and keep preferences, by
 * dispatching them by name and looking at both the reply and what is left on disk. Links end in a
 * fake opener program that writes its arguments to a log, so a test can tell a refused link from
 * an opened one. The opener programs and the window log path are process-wide settings; the
 * fixture sets or clears them before each test and puts them back afterwards. The preferences test
 * adds its store to the app state itself, after first checking the answer without it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "../setup/fake_app.h"
#include "app/dispatcher/install.h"
#include "app/commands/shell_commands.h"
#include "app/setup/window_log.h"
#include "platform/system_open.h"
#include "store/preferences.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using velmar::testing::FakeApp;
using velmar::testing::TempDir;

// Waits for the callback's reply and returns it. A reply that takes longer than ten seconds fails
// the test, though get() still waits for it.
Result<Json> run(Dispatcher& d, const std::string& name, Json args) {
  std::promise<Result<Json>> p;
  auto f = p.get_future();
  EXPECT_TRUE(d.dispatch(name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
  return f.get();
}

// Every call goes through the real dispatcher with a fake opener that logs.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the programs are replaced, because TearDown restores them from here.
    saved_ = platform::system_open_programs();
    platform::set_system_open_programs({velmar::testing::fixtures_dir() / "shell" / "fake_opener", "/nonexistent"});
    ::setenv("FAKE_OPENER_LOG", opener_log().c_str(), 1);
    d_.attach(app_);
    // Each test starts without a window log; those that need one set a path in their own folder.
    clear_window_log_path_for_tests();
  }
  void TearDown() override {
    platform::set_system_open_programs(saved_);
    clear_window_log_path_for_tests();
  }
  fs::path opener_log() const { return dir_ / "opener.log"; }
  // What the fake opener received. When a call is expected, waits for the
  // opener to have ended (its first line names its pid), so its log is whole.
  std::string opened(bool expect_call = true) {
    // Nothing signals that a call did not happen, so this branch waits 20 ms and returns whatever
    // is in the log, which is "" if the opener never ran.
    if (!expect_call) {
      std::this_thread::sleep_for(20ms);  // a grace for a call that must not come
      return fs::exists(opener_log()) ? velmar::testing::read_file(opener_log()) : "";
    }
    int pid = 0;
    // The opener runs as a separate process, so its log may be absent or half written. This loop
    // waits up to 5 seconds (500 times 10 ms) for the pid line, and the next one up to 5 seconds
    // for that process to end.
    for (int i = 0; i < 500 && pid == 0; ++i) {
      if (fs::exists(opener_log())) std::sscanf(velmar::testing::read_file(opener_log()).c_str(), "pid %d", &pid);
      if (pid == 0) std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; pid > 0 && i < 500 && velmar::testing::process_running(pid); ++i)
      std::this_thread::sleep_for(10ms);
    return fs::exists(opener_log()) ? velmar::testing::read_file(opener_log()) : "";
  }
  TempDir dir_;
  FakeApp app_;
  Dispatcher& d_ = main_dispatcher();
  platform::SystemOpenPrograms saved_;
};

TEST_F(ShellCommands, OpenLinkAcceptsOnlyTheProductsAddresses) {
  // The table fixes the rules by example. Scheme and host must match exactly, in lower case and
  // without a port. A query or fragment needs a path before it: "/docs/start?lang=en" passes,
  // "velmar.app?x=1" does not. Spaces, quotes and non-ASCII bytes are refused unless
  // percent-encoded. Mail goes to the support address alone, and a "?" there must be followed by a
  // subject.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://velmar.app", true},
      {"https://velmar.app/", true},
      {"https://www.velmar.app/docs/start?lang=en&x=1#top", true},
      {"https://velmar.app/a(b)*!,;@:'~%20+", true},
      {"mailto:support@velmar.app", true},
      {"mailto:support@velmar.app?subject=Help%20me", true},
      {"https://velmar.app?x=1", false},
      {"https://velmar.app#top", false},
      {"https://velmar.app/a b", false},
      {"https://velmar.app:8443/", false},
      {"https://velmar.apple.com/", false},
      {"https://evil.test/velmar.app", false},
      {"http://velmar.app/", false},
      {"HTTPS://velmar.app/", false},
      {"https://VELMAR.APP/", false},
      {"https://velmar.app/caf\xc3\xa9", false},
      {"https://velmar.app/\"", false},
      {"mailto:support@velmar.app?", false},
      {"mailto:support@velmar.app?subject=Help me", false},
      {"mailto:support@velmar.app?subject=\xc3\xa9", false},
      {"mailto:someone@velmar.app", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(is_allowed_link(url), allowed) << url;
    // Allowed addresses are checked by the predicate only, so the opener is not started for them
    // and its log stays empty for the check after the loop.
    if (allowed) continue;
    auto r = run(d_, "open_link", {{"url", url}});
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().message, "This link is not allowed") << url;
  }
  // Must come before the accepted link below, which writes to the same log.
  EXPECT_EQ(opened(false), "") << "a refused link reached the opener";

  auto r = run(d_, "open_link", {{"url", "https://velmar.app/docs"}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  EXPECT_NE(opened().find("arg https://velmar.app/docs\n"), std::string::npos);
}

TEST_F(ShellCommands, OpenLinkReportsAnOpenerThatCannotStart) {
  // Replaces the fake opener with a path that does not exist, so the link passes the address check
  // and the failure comes from starting the program.
  platform::set_system_open_programs({dir_ / "missing-opener", "/nonexistent"});
  auto r = run(d_, "open_link", {{"url", "https://velmar.app/"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Cannot open the link");
  auto wrong = run(d_, "open_link", {{"url", 5}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Invalid arguments for open_link: \"url\" must be a string");
}

// ---- Window memory log ----------------------------------------------------------

Json note(std::uint64_t heap = 1, std::uint64_t limit = 2, std::uint64_t runs = 3, std::uint64_t kb = 4,
          std::uint64_t elements = 5) {
  // The key names matter: a test below renames runTextKb to run_text_kb and expects a refusal.
  return {{"heapMb", heap}, {"limitMb", limit}, {"runs", runs}, {"runTextKb", kb}, {"elements", elements}};
}

// Splits at line feeds and leaves them out, so "a\nb\n" gives "a" and "b" with no empty entry at
// the end. Carriage returns stay in the lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

TEST_F(ShellCommands, NoteWindowMemoryWritesOneLinePerNote) {
  set_window_log_path(dir_ / "window.log");
  auto r = run(d_, "note_window_memory", note(0, 0, 0, 0, 0));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  auto text = velmar::testing::read_file(dir_ / "window.log");
  auto lines = lines_of(text);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(text.back(), '\n');
  size_t space = lines[0].find(' ');
  // The number at the start of the line differs from run to run, so it is only held against a
  // lower bound, while the rest is compared exactly.
  EXPECT_GT(std::stoll(lines[0].substr(0, space)), 1'600'000'000);
  EXPECT_EQ(lines[0].substr(space + 1), "memory 0 MB of 0 MB, 0 runs (0 KB of run text), 0 page elements");

  // The largest unsigned 64-bit value must reach the log digit for digit, without turning negative
  // or being rounded as a floating-point number would be.
  ASSERT_TRUE(run(d_, "note_window_memory", note(18446744073709551615ull)));
  EXPECT_NE(velmar::testing::read_file(dir_ / "window.log").find(" memory 18446744073709551615 MB of 2 MB, 3 runs (4 KB of run text), 5 page elements\n"),
            std::string::npos);
}

TEST_F(ShellCommands, NoteWindowMemoryRefusesBadCountersAndWritesNothing) {
  set_window_log_path(dir_ / "window.log");
  const std::vector<std::pair<const char*, Json>> bad = {
      {"negative", note()}, {"fraction", note()}, {"text", note()}, {"missing", note()}, {"null", note()},
      {"snake case", note()}, {"too big", note()}};
  // Seven copies of a valid note, each then spoiled in one way. The indexes below follow the order
  // of the names above, so a new case belongs at the end. 1e30 is a number but far beyond the
  // 64-bit range.
  auto cases = bad;
  cases[0].second["heapMb"] = -1;
  cases[1].second["heapMb"] = 1.5;
  cases[2].second["heapMb"] = "5";
  cases[3].second.erase("elements");
  cases[4].second["runs"] = nullptr;
  cases[5].second.erase("runTextKb");
  cases[5].second["run_text_kb"] = 4;
  cases[6].second["limitMb"] = 1e30;
  for (const auto& [name, args] : cases) {
    auto r = run(d_, "note_window_memory", args);
    ASSERT_FALSE(r) << name;
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(r.error().message.rfind("Invalid arguments for note_window_memory: ", 0), 0u) << name;
  }
  // The arguments are checked before the log is touched: after seven refusals the file has not
  // even been created.
  EXPECT_FALSE(fs::exists(dir_ / "window.log"));
}

TEST_F(ShellCommands, WindowLogKeepsTheLast500Lines) {
  const fs::path log = dir_ / "window.log";
  set_window_log_path(log);
  std::string many;
  // 500 old lines and the new note make 501, so "old 0" is dropped and "old 1" becomes the first
  // line.
  for (int i = 0; i < 500; ++i) many += "old " + std::to_string(i) + "\n";
  velmar::testing::write_file(log, many);
  ASSERT_TRUE(run(d_, "note_window_memory", note()));
  auto lines = lines_of(velmar::testing::read_file(log));
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "old 1");
  EXPECT_NE(lines.back().find(" memory 1 MB of 2 MB"), std::string::npos);

  many.clear();
  // 499 lines plus the note make exactly 500, so nothing is dropped here. What is checked is that
  // the rewrite ends the old lines with plain line feeds.
  for (int i = 0; i < 499; ++i) many += "old\r\n";
  velmar::testing::write_file(log, many);
  ASSERT_TRUE(run(d_, "note_window_memory", note()));
  auto text = velmar::testing::read_file(log);
  EXPECT_EQ(lines_of(text).size(), 500u);
  EXPECT_EQ(text.find('\r'), std::string::npos) << "carriage returns kept";

  // A log that is not valid UTF-8 is given up as a whole: the readable line "more" goes too, and
  // only the new note is left.
  velmar::testing::write_file(log, "bad \xff\xfe bytes\nmore\n");
  ASSERT_TRUE(run(d_, "note_window_memory", note()));
  EXPECT_EQ(lines_of(velmar::testing::read_file(log)).size(), 1u);

  // A hand-edited last line without a line feed stays a line of its own.
  velmar::testing::write_file(log, "edited");
  ASSERT_TRUE(run(d_, "note_window_memory", note()));
  lines = lines_of(velmar::testing::read_file(log));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "edited");
  // The temporary file carrying the process id must be gone once the notes are written.
  EXPECT_FALSE(fs::exists(dir_ / ("window.log." + std::to_string(::getpid()) + ".tmp")));
}

// SetUp has cleared the path, so the note is accepted and dropped. The folder has to stay
// completely empty, which also rules out a log under some other name.
TEST_F(ShellCommands, WithoutLogPathNothingIsWrittenAndNullIsAnswered) {
  auto r = run(d_, "note_window_memory", note());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// ---- Preferences -----------------------------------------------------------------

TEST_F(ShellCommands, LoadStateAndSaveEntryNeedThePreferencesStore) {
  auto refused = run(d_, "load_state", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "State not managed for \"store\" of command load_state: the preferences store is not open");

  // The key has to be in place before the preferences database is opened.
  velmar::testing::use_test_data_key(dir_.path());
  auto connection = store::open_preferences_db(dir_ / "halyx-v1.sqlite3");
  ASSERT_TRUE(connection) << connection.error().message;
  auto prefs = std::make_shared<store::PreferencesStore>(std::move(*connection));
  // The dispatcher was attached back in SetUp. Adding the store now is enough, since the command
  // looks for it in the state when it is called.
  app_.state().manage(prefs);

  auto empty = run(d_, "load_state", Json::object());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_EQ(*empty, Json::object());

  ASSERT_TRUE(run(d_, "save_entry", {{"key", "lang"}, {"value", "de"}}));
  ASSERT_TRUE(run(d_, "save_entry", {{"key", "compactDock"}, {"value", "1"}}));
  auto unknown = run(d_, "save_entry", {{"key", "nope"}, {"value", "x"}});
  ASSERT_FALSE(unknown);
  auto loaded = run(d_, "load_state", Json::object());
  ASSERT_TRUE(loaded) << loaded.error().message;
  // The keys come out in alphabetical order although "lang" was saved first, and the refused key
  // "nope" has left nothing behind.
  EXPECT_EQ(loaded->dump(), R"({"compactDock":"1","lang":"de"})");

  // Comes last because load_state no longer works with this store afterwards: it answers with an
  // error instead of the two entries just read.
  prefs->poison_for_tests();
  auto poisoned = run(d_, "load_state", Json::object());
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().message, "Storage unavailable");
}

}  // namespace
}  // namespace velmar::app
