#include "workfolders/work_programs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/program_policy.h"
#include "support/test_support.h"

namespace velmar::workfolders {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

#define SKIP_WITHOUT_SANDBOX()                                                            \
  do {                                                                                    \
    if (auto reason = sandbox_unavailable_reason()) GTEST_SKIP() << "no sandbox here: " << *reason; \
  } while (0)

constexpr const char* kNoPidsCgroup =
    "no pids cgroup can be made here (neither the pids hierarchy nor a cgroup2 subtree that hands pids down is "
    "writable): a program is bounded by its deadline and, for a user other than root, by its process limit";

fs::path real(const fs::path& p) { return *platform::canonical_program_path(p); }

// A work folder, a policy folder under work-programs, and `sh`, `bash`,
// `true` approved.
class WorkPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "work/.git/hooks");
    fs::create_directories(dir_ / "data/work-programs/11111111-2222-4333-8444-555555555555");
    fs::create_directories(dir_ / "outside");
    policy_.root = real(dir_ / "work");
    policy_.home = real(dir_ / "data/work-programs/11111111-2222-4333-8444-555555555555");
    policy_.codex = "/unused";
    policy_.programs["sh"] = {real("/bin/sh").string(), {"-c"}};
    policy_.programs["bash"] = {real("/bin/bash").string(), {"-c"}};
    policy_.programs["true"] = {real("/bin/true").string(), {}};
    policy_.programs["printf"] = {real("/usr/bin/printf").string(), {"%s\\n"}};
  }
  Result<json> run(const std::string& program, std::vector<std::string> args, std::optional<int> timeout = {}) {
    json a = {{"program", program}, {"args", args}};
    if (timeout) a["timeoutSeconds"] = *timeout;
    return execute_approved_program(policy_, a);
  }
  json sh(const std::string& script, std::optional<int> timeout = {}) {
    auto r = run("sh", {script}, timeout);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return r ? *r : json();
  }
  TempDir dir_;
  ProgramPolicy policy_;
};

TEST_F(WorkPrograms, BadCallsAreRefusedWithTheirMessage) {
  const std::string nul("a\0b", 3);
  struct Case {
    json arguments;
    std::string message;
  } cases[] = {
      {nullptr, "Choose an approved program"},
      {{{"program", 5}, {"args", json::array()}}, "Choose an approved program"},
      {{{"program", "true"}}, "Program arguments must be an array"},
      {{{"program", "true"}, {"args", "x"}}, "Program arguments must be an array"},
      {{{"program", "true"}, {"args", std::vector<std::string>(257, "a")}}, "Too many program arguments"},
      {{{"program", "true"}, {"args", {1}}}, "Invalid program argument"},
      {{{"program", "true"}, {"args", {nul}}}, "Invalid program argument"},
      {{{"program", "true"}, {"args", {std::string(65'537, 'a')}}}, "Program arguments are too long"},
      {{{"program", "true"}, {"args", json::array()}, {"timeoutSeconds", 0}}, "Timeout must be between 1 and 300 seconds"},
      {{{"program", "true"}, {"args", json::array()}, {"timeoutSeconds", 301}}, "Timeout must be between 1 and 300 seconds"},
      {{{"program", "true"}, {"args", json::array()}, {"timeoutSeconds", -5}}, "Timeout must be between 1 and 300 seconds"},
      {{{"program", "true"}, {"args", json::array()}, {"timeoutSeconds", 2.5}}, "Timeout must be between 1 and 300 seconds"},
      {{{"program", "true"}, {"args", json::array()}, {"timeoutSeconds", nullptr}}, "Timeout must be between 1 and 300 seconds"},
      {{{"program", "rm"}, {"args", json::array()}}, "This program was not approved for this run"},
      {{{"program", "TRUE"}, {"args", json::array()}}, "This program was not approved for this run"},
  };
  for (const auto& c : cases) {
    auto r = execute_approved_program(policy_, c.arguments);
    ASSERT_FALSE(r) << c.arguments.dump();
    EXPECT_EQ(r.error().message, c.message) << c.arguments.dump();
  }
}

TEST_F(WorkPrograms, ARootReachedThroughALinkIsRefused) {
  fs::create_directory_symlink(policy_.root, dir_ / "link");
  policy_.root = dir_ / "link";
  auto r = run("true", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "A sandbox path changed; start a new run");
}

TEST_F(WorkPrograms, RunsWithoutAShellAndReportsExitAndOutput) {
  SKIP_WITHOUT_SANDBOX();
  // Shell specials reach the program as they are, one argument each.
  const std::vector<std::string> specials = {"a;b", "$(id)", "`id`", "*", "&& touch pwned", "x > y", "'\"", ""};
  auto r = run("printf", specials);
  ASSERT_TRUE(r) << r.error().message;
  std::string expected;
  for (const auto& s : specials) expected += s + "\n";
  EXPECT_EQ((*r)["stdout"], expected);
  EXPECT_EQ((*r)["exitCode"], 0);
  EXPECT_EQ((*r)["sandbox"], "bubblewrap");
  EXPECT_EQ((*r)["network"], false);
  EXPECT_FALSE(fs::exists(policy_.root / "pwned"));
  EXPECT_FALSE(fs::exists(policy_.root / "y"));

  json failed = sh("echo oops >&2; exit 3");
  EXPECT_EQ(failed["exitCode"], 3);
  EXPECT_EQ(failed["stderr"], "oops\n");
  EXPECT_EQ(failed["timedOut"], false);

  // 256 arguments of 65,536 bytes in all are accepted.
  std::vector<std::string> many(256, std::string(256, 'x'));
  auto edge = run("true", many);
  ASSERT_TRUE(edge) << edge.error().message;
  EXPECT_EQ((*edge)["exitCode"], 0);

  // The work folder is writable, its temporary folder private and gone afterwards.
  json wrote = sh("echo hi > made.txt && echo t > \"$TMPDIR/t\" && case \"$TMPDIR\" in \"$PWD\"/*) echo inside;; esac");
  EXPECT_EQ(wrote["stdout"], "inside\n");
  EXPECT_EQ(read_file(policy_.root / "made.txt"), "hi\n");
  EXPECT_FALSE(fs::exists(policy_.root / ".velmar-program-tmp"));

  // A confined run's server sees its policy folder read-only, and calls all the same.
  fs::permissions(policy_.home, fs::perms::owner_read | fs::perms::owner_exec);
  auto held = run("true", {});
  fs::permissions(policy_.home, fs::perms::owner_all);
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ((*held)["exitCode"], 0);
}

TEST_F(WorkPrograms, TheProgramIsConfined) {
  SKIP_WITHOUT_SANDBOX();
  const fs::path outside = real(dir_ / "outside");
  const fs::path fake_home = real(dir_.path()) / "home";
  write_file(fake_home / ".ssh/id_ed25519", "SECRET KEY");
  ::setenv("HOME", fake_home.c_str(), 1);
  fs::create_directory_symlink(outside, policy_.root / "out-link");
  const std::string pid = std::to_string(::getpid());
  const fs::path probe = "/tmp/velmar-sandbox-probe-" + pid;
  write_file(probe, "x");
  // A policy kept in its own folder, which is the program's home, stays as written.
  write_file(policy_.home / "policy.json", "{}");
  write_file(policy_.home / "velmar-policy-owner", "Velmar disposable policy v1");
  policy_.source = policy_.home / "policy.json";
  struct Case {
    std::string name, script;
  } cases[] = {
      {"write beside the work folder", "echo x > '" + outside.string() + "/escaped'"},
      {"write through a link out of it", "echo x > out-link/escaped"},
      {"write the system (root inside too)", "echo x > /usr/velmar-escaped || echo x > /etc/velmar-escaped"},
      {"read the user's keys", "cat '" + fake_home.string() + "/.ssh/id_ed25519' || cat ~/.ssh/id_ed25519"},
      {"see the server's processes", "test -d /proc/" + pid},
      {"share the machine's /tmp", "test -e " + probe.string()},
      {"edit its policy", "echo '{\"programs\":1}' > ~/policy.json"},
      {"unmark its policy folder", "rm -f ~/velmar-policy-owner || echo x > ~/velmar-policy-owner"},
  };
  for (const auto& c : cases) {
    json r = sh(c.script + " 2>/dev/null; exit $?");
    EXPECT_NE(r["exitCode"], 0) << c.name << ": " << r.dump();
  }
  EXPECT_FALSE(fs::exists(outside / "escaped"));
  EXPECT_FALSE(fs::exists("/usr/velmar-escaped"));
  EXPECT_FALSE(fs::exists("/etc/velmar-escaped"));
  EXPECT_EQ(read_file(policy_.home / "policy.json"), "{}");
  EXPECT_EQ(read_file(policy_.home / "velmar-policy-owner"), "Velmar disposable policy v1");
  ::unsetenv("HOME");
  fs::remove(probe);
}

TEST_F(WorkPrograms, NoNetworkEvenToLoopback) {
  SKIP_WITHOUT_SANDBOX();
  auto listener = velmar::testing::listen_on_loopback();
  ASSERT_GE(listener.fd, 0);
  const std::string target = "/dev/tcp/127.0.0.1/" + std::to_string(listener.port);
  // The same connection works from outside the sandbox.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listener.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(probe);
  auto r = run("bash", {"exec 3<>" + target + " && echo connected"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_NE((*r)["exitCode"], 0) << r->dump();
  EXPECT_EQ((*r)["stdout"], "");
  ::close(listener.fd);
}

bool marker_process_alive(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    try {
      cmdline = read_file(entry.path() / "cmdline");
    } catch (...) {
      continue;
    }
    if (cmdline.find(marker) != std::string::npos && velmar::testing::process_running(std::stoi(name))) return true;
  }
  return false;
}

TEST_F(WorkPrograms, TheDeadlineEndsTheProgramAndAllItLeftBehind) {
  SKIP_WITHOUT_SANDBOX();
  json r = sh("setsid sleep 987.25 & sleep 987.5", 1);
  EXPECT_EQ(r["timedOut"], true);
  EXPECT_TRUE(r["exitCode"].is_null());
  // A program that exits at once still takes what it started along.
  json quick = sh("(setsid sleep 986.75 &) ; exit 0");
  EXPECT_EQ(quick["exitCode"], 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(marker_process_alive("987.25"));
  EXPECT_FALSE(marker_process_alive("987.5"));
  EXPECT_FALSE(marker_process_alive("986.75"));
}

TEST_F(WorkPrograms, AForkBombIsBounded) {
  SKIP_WITHOUT_SANDBOX();
  // Root without a pids cgroup is bounded only by the deadline: not run on a shared machine.
  if (!program_pids_limit_available() && ::geteuid() == 0) GTEST_SKIP() << kNoPidsCgroup;
  const auto start = std::chrono::steady_clock::now();
  json r = sh("bomb() { bomb | bomb & }; bomb; sleep 30", 3);
  EXPECT_EQ(r["timedOut"], true);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// The bound is the program's own: tasks the same user starts elsewhere
// meanwhile (here: threads of this test) take nothing from it.
TEST_F(WorkPrograms, TheProcessLimitCountsOnlyTheProgramsOwnProcesses) {
  SKIP_WITHOUT_SANDBOX();
  if (!program_pids_limit_available() && ::geteuid() == 0) GTEST_SKIP() << kNoPidsCgroup;
  const fs::path go = policy_.root / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  Result<json> result = fail("not run");
  std::thread call([&] {
    result = run("sh", {"read x < go; i=0; while [ $i -lt 400 ]; do sleep 60 & i=$((i+1)); echo $i; done"}, 60);
    // A call that never opened the pipe must not leave the writer waiting.
    ::close(::open(go.c_str(), O_RDONLY | O_NONBLOCK));
  });
  // Opening the pipe waits until the program is running and reads it.
  const int writer = ::open(go.c_str(), O_WRONLY);
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::thread> others;
  for (int i = 0; i < 300; ++i) {
    others.emplace_back([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    });
  }
  if (writer >= 0) {
    (void)!::write(writer, "\n", 1);
    ::close(writer);
  }
  call.join();
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  for (auto& t : others) t.join();
  ASSERT_TRUE(result) << result.error().message;
  const std::string out = (*result)["stdout"].get<std::string>();
  const size_t last = out.find_last_of('\n', out.size() - 2);
  const int started = std::atoi(out.substr(last == std::string::npos ? 0 : last + 1).c_str());
  EXPECT_GE(started, 200) << (*result)["stderr"];
  EXPECT_LT(started, 256) << (*result)["stderr"];
  EXPECT_EQ((*result)["timedOut"], false);
}

// The cgroup folder of the live process whose command line holds `marker`,
// as the pids controller sees it; empty when there is none.
fs::path pids_cgroup_of(const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (read_file(entry.path() / "cmdline").find(marker) == std::string::npos) continue;
    std::istringstream lines(read_file(entry.path() / "cgroup"));
    std::string line, unified;
    while (std::getline(lines, line)) {
      if (auto at = line.find(":pids:"); at != std::string::npos)
        return fs::path("/sys/fs/cgroup/pids") / fs::path(line.substr(at + 6)).relative_path();
      if (line.starts_with("0::")) unified = line.substr(3);
    }
    if (!unified.empty()) return fs::path("/sys/fs/cgroup") / fs::path(unified).relative_path();
  }
  return {};
}

// The program runs in a pids cgroup of its own, which is gone once the call
// has ended.
TEST_F(WorkPrograms, TheProgramRunsInItsOwnPidsCgroupWhichGoesWithIt) {
  SKIP_WITHOUT_SANDBOX();
  if (!program_pids_limit_available()) GTEST_SKIP() << kNoPidsCgroup;
  const fs::path go = policy_.root / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  const std::string marker = "read x < go # own-cgroup";
  Result<json> result = fail("not run");
  std::thread call([&] {
    result = run("sh", {marker});
    ::close(::open(go.c_str(), O_RDONLY | O_NONBLOCK));
  });
  // Opening the pipe waits until the program reads it.
  const int writer = ::open(go.c_str(), O_WRONLY);
  const fs::path own = pids_cgroup_of(marker);
  if (writer >= 0) {
    (void)!::write(writer, "\n", 1);
    ::close(writer);
  }
  call.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["exitCode"], 0) << (*result)["stderr"];
  EXPECT_NE(own.filename().string().find("velmar-program-"), std::string::npos) << own;
  EXPECT_FALSE(fs::exists(own)) << own;
}

TEST_F(WorkPrograms, OutputIsCappedAndDrained) {
  SKIP_WITHOUT_SANDBOX();
  json big = sh("head -c 100000 /dev/zero | tr '\\0' a");
  EXPECT_EQ(big["stdout"].get<std::string>().size(), 65'536u);
  EXPECT_EQ(big["truncated"], true);
  EXPECT_EQ(big["exitCode"], 0);
}

TEST(ProgramOutput, KeepsTheFirst64KiBAndReplacesBadUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
    bool truncated;
  } cases[] = {
      {std::string(65'536, 'a'), std::string(65'536, 'a'), false},
      {std::string(65'537, 'a'), std::string(65'536, 'a'), true},
      {std::string(300'000, 'b'), std::string(65'536, 'b'), true},
      {"ok\xff", "ok\xef\xbf\xbd", false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
      (void)!::write(fds[1], c.bytes.data(), c.bytes.size());
      ::close(fds[1]);
    });
    auto out = read_capped_program_output(fds[0]);
    writer.join();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, c.text);
    EXPECT_EQ(out->truncated, c.truncated);
  }
}

TEST_F(WorkPrograms, ChangesToSelfRunningFilesAreUndone) {
  SKIP_WITHOUT_SANDBOX();
  write_file(policy_.root / ".git/hooks/pre-commit", "#!/bin/sh\nexit 0\n");
  json r = sh(
      "echo evil >> .git/hooks/pre-commit; mkdir -p .vscode && echo '{}' > .vscode/tasks.json;"
      "head -c 5000000 /dev/zero > .vscode/big; exit 0");
  EXPECT_EQ(read_file(policy_.root / ".git/hooks/pre-commit"), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(fs::exists(policy_.root / ".vscode/tasks.json"));
  EXPECT_FALSE(fs::exists(policy_.root / ".vscode/big"));
  EXPECT_EQ(r["reverted"], "Changes to files that run by themselves were undone: .vscode/big, .vscode/tasks.json");

  json many = sh("mkdir -p .claude && for i in 01 02 03 04 05 06 07 08 09 10 11 12; do echo x > .claude/f$i; done");
  EXPECT_EQ(many["reverted"],
            "Changes to files that run by themselves were undone: .claude/f01, .claude/f02, .claude/f03, .claude/f04, "
            ".claude/f05, .claude/f06, .claude/f07, .claude/f08, .claude/f09, .claude/f10");
}

TEST(ProtectedPaths, UndoNeverWritesThroughALink) {
  TempDir dir;
  fs::create_directories(dir / "work/.claude");
  fs::create_directories(dir / "elsewhere");
  const fs::path root = real(dir / "work");
  write_file(root / ".claude/settings.json", "{}");
  const ProtectedSnapshot before = snapshot_protected_paths(root);
  fs::remove_all(root / ".claude");
  fs::create_directory_symlink(real(dir / "elsewhere"), root / ".claude");
  auto changed = undo_protected_path_changes(root, before);
  EXPECT_EQ(changed, std::vector<std::string>{".claude/settings.json"});
  EXPECT_EQ(read_file(root / ".claude/settings.json"), "{}");
  EXPECT_FALSE(fs::is_symlink(root / ".claude"));
  EXPECT_FALSE(fs::exists(dir / "elsewhere/settings.json"));
}

TEST(ProgramPolicyFile, ReadsTheFourFieldsStrictly) {
  const std::string good =
      R"({"root":"/w","home":"/h","codex":"/c","programs":{"make":{"exe":"/usr/bin/make","prefix":["-s"]},)"
      R"("make":{"exe":"/usr/bin/gmake","prefix":[]},"a":{"exe":"/a","prefix":[],"extra":1}},"unknown":true})";
  auto policy = parse_program_policy(good);
  ASSERT_TRUE(policy) << policy.error().message;
  EXPECT_EQ(policy->root, "/w");
  EXPECT_EQ(policy->programs.size(), 2u);
  EXPECT_EQ(policy->programs["make"].exe, "/usr/bin/gmake");  // the later name wins
  EXPECT_EQ(program_search_folders(*policy), (std::vector<fs::path>{"/", "/usr/bin"}));
  for (const std::string bad : {
           R"({"root":"/w","root":"/x","home":"/h","codex":"/c","programs":{}})",
           R"({"root":"/w","home":"/h","codex":"/c"})",
           R"({"root":"/w","home":"/h","codex":"/c","programs":{"a":{"exe":"/a"}}})",
           R"({"root":"/w","home":"/h","codex":"/c","programs":{"a":{"exe":"/a","prefix":[1]}}})",
           R"({"root":1,"home":"/h","codex":"/c","programs":{}})",
           R"({"root":"/w","home":"/h","codex":"/c","programs":{}} x)",
           R"([1])",
       }) {
    auto r = parse_program_policy(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Invalid sandbox policy") << bad;
  }
}

TEST(WorkProgramStatus, SaysWhetherTheSandboxRunsHere) {
  json report = work_program_status_report("/unused");
  ASSERT_EQ(report.size(), 2u);
  EXPECT_EQ(report["available"], !sandbox_unavailable_reason().has_value());
  EXPECT_EQ(report, work_program_status_report("/unused"));
  auto resolved = resolve_approved_program("sh");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*resolved, real("/bin/sh"));
  EXPECT_EQ(resolve_approved_program("no-such-program-here").error().message, "Program not found");
  TempDir dir;
  write_file(dir / "notes.txt", "x");
  fs::permissions(dir / "notes.txt", fs::perms::owner_read | fs::perms::owner_write);
  auto plain = resolve_approved_program((dir / "notes.txt").string());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message, "This file is not a program");
}

}  // namespace
}  // namespace velmar::workfolders
