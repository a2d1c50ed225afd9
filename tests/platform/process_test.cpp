#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::platform {
namespace {

using namespace std::chrono_literals;

struct SetVariable {
  SetVariable(const char* name, const char* value) : name(name) { ::setenv(name, value, 1); }
  ~SetVariable() { ::unsetenv(name); }
  const char* name;
};

// Waits for a condition that another process makes true.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(RunProcess, CollectsOutputAndStatus) {
  auto out = run_process({.program = "/bin/sh", .args = {"-c", "cat; echo err >&2; exit 3"}, .stdin_data = "hello"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->standard_output, "hello");
  EXPECT_EQ(out->standard_error, "err\n");
  EXPECT_EQ(out->exit_code, 3);
  EXPECT_FALSE(out->succeeded());
}

TEST(RunProcess, DeadlineKillsTheWholeGroup) {
  velmar::testing::TempDir dir;
  auto pidfile = dir / "grandchild.pid";
  // The grandchild ignores nothing special; it must die with the group.
  std::string script = "sleep 30 & echo $! > '" + pidfile.string() + "'; wait";
  auto start = std::chrono::steady_clock::now();
  auto out = run_process({.program = "/bin/sh", .args = {"-c", script}, .timeout = 300ms, .kill_grace = 200ms});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  std::ifstream in(pidfile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_running(grandchild); })) << "grandchild survived";
}

// Input queued while the child runs reaches it, and the loop hands output
// on as it comes; closing input once sent lets a reader like cat end.
TEST(ChildPipes, InputQueuedDuringTheRunReachesTheChild) {
  auto child = spawn_process({.program = "/bin/cat"});
  ASSERT_TRUE(child);
  ChildPipes pipes(*child);
  std::string seen;
  int turns = 0;
  PipeLoop loop;
  loop.on_output = [&](std::string_view bytes) {
    seen += bytes;
    return true;
  };
  loop.on_turn = [&] {
    if (++turns == 3) {
      pipes.send("later\n");
      pipes.close_input_when_sent();
    }
    return true;
  };
  loop.tick = 10ms;
  loop.deadline = std::chrono::steady_clock::now() + 10s;
  pipes.send("first\n");
  EXPECT_EQ(pipes.run(loop).end, PipeLoopEnd::finished);
  EXPECT_EQ(seen, "first\nlater\n");
  EXPECT_FALSE(pipes.input_open());
}

TEST(ChildPipes, EndsForTheStopRequestTheLimitsAndTheCaller) {
  struct Case {
    std::string name;
    std::function<void(PipeLoop&)> set;
    PipeLoopEnd end;
  };
  const std::vector<Case> cases = {
      {"stop", [](PipeLoop& l) { l.stop_requested = [] { return true; }; }, PipeLoopEnd::stopped},
      {"deadline", [](PipeLoop& l) { l.deadline = std::chrono::steady_clock::now() + 100ms; }, PipeLoopEnd::timed_out},
      {"idle", [](PipeLoop& l) { l.idle_limit = 100ms; }, PipeLoopEnd::idle},
      {"quiet", [](PipeLoop& l) { l.on_quiet = [] { return false; }; }, PipeLoopEnd::by_caller},
      {"output", [](PipeLoop& l) { l.on_output = [](std::string_view) { return false; }; }, PipeLoopEnd::by_caller},
  };
  for (const Case& c : cases) {
    // Writes once, then stays silent with its output open.
    auto child = spawn_process({.program = "/bin/sh", .args = {"-c", "echo hi; exec sleep 30"}});
    ASSERT_TRUE(child) << c.name;
    ChildPipes pipes(*child);
    pipes.close_input();
    PipeLoop loop;
    loop.on_output = [](std::string_view) { return true; };
    loop.on_quiet = [] { return true; };
    loop.tick = 10ms;
    loop.deadline = std::chrono::steady_clock::now() + 10s;
    c.set(loop);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pipes.run(loop).end, c.end) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.name;
  }
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto out = run_process({.program = "velmar-no-such-program-xyz"});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("velmar-no-such-program-xyz"), std::string::npos);
}

// Velmar's settings reach no child, whether the environment is inherited or
// built by the caller from the inherited one; other variables pass.
TEST(RunProcess, ChildrenNeverSeeVelmarSettings) {
  SetVariable key("VELMAR_DATA_KEY_FILE", "/tmp/velmar-key");
  SetVariable profile("HALYX_WORKSPACE_PROFILE", "qa");
  SetVariable other("VELMAR_SOMETHING", "x");
  SetVariable kept("VELMARISH_NOT_OURS", "kept");
  Environment built = current_environment();
  built["VELMAR_ADDED_BY_CALLER"] = "1";
  for (const std::optional<Environment>& environment : {std::optional<Environment>(), std::optional(built)}) {
    auto out = run_process({.program = "/usr/bin/env", .environment = environment});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->standard_output.find("VELMAR_"), std::string::npos) << out->standard_output;
    EXPECT_EQ(out->standard_output.find("HALYX_"), std::string::npos) << out->standard_output;
    EXPECT_NE(out->standard_output.find("VELMARISH_NOT_OURS=kept\n"), std::string::npos);
    EXPECT_NE(out->standard_output.find("PATH="), std::string::npos);
  }
  // A second Velmar started on purpose keeps them.
  auto own = run_process({.program = "/usr/bin/env", .keep_own_settings = true});
  ASSERT_TRUE(own);
  EXPECT_NE(own->standard_output.find("VELMAR_DATA_KEY_FILE=/tmp/velmar-key\n"), std::string::npos);
}

// One line from the child's standard output, or "" when it ends first.
std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// The kernel's parent-death signal follows the thread that forked: a child
// started from a short-lived thread (a run, a command task) must outlive it.
TEST(ChildrenEndWithVelmar, ChildOutlivesTheThreadThatStartedIt) {
  std::optional<ChildProcess> child;
  pid_t starter = 0;
  std::thread([&] {
    starter = static_cast<pid_t>(::gettid());
    auto spawned = spawn_process({.program = "/bin/sh", .args = {"-c", "read line; echo alive"}});
    ASSERT_TRUE(spawned) << spawned.error().message;
    child.emplace(std::move(*spawned));
  }).join();
  ASSERT_TRUE(child);
  // Gone from the task list means its exit, and any signal it sends, is done.
  auto task = "/proc/self/task/" + std::to_string(starter);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(task); }));
  ASSERT_EQ(::write(child->stdin_fd(), "go\n", 3), 3);
  EXPECT_EQ(read_line(child->stdout_fd()), "alive");
  EXPECT_EQ(child->wait(), 0);
}

// At quit every tracked group ends with what it started; a reaped child and
// a program handed to the desktop are not tracked.
TEST(ChildrenEndWithVelmar, QuitEndsEveryTrackedGroupWithItsGrandchildren) {
  auto tracked = [](pid_t group) {
    auto groups = tracked_child_groups();
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  auto done = run_process({.program = "/bin/true"});
  ASSERT_TRUE(done);
  auto opener = spawn_process({.program = "/bin/sh", .args = {"-c", "read line"}, .ends_with_velmar = false});
  ASSERT_TRUE(opener);
  EXPECT_FALSE(tracked(opener->pid()));

  auto agent = spawn_process({.program = "/bin/sh", .args = {"-c", "trap '' TERM; sleep 60 & echo $!; wait"}});
  ASSERT_TRUE(agent);
  EXPECT_TRUE(tracked(agent->pid()));
  const pid_t grandchild = std::atoi(read_line(agent->stdout_fd()).c_str());
  ASSERT_GT(grandchild, 0);

  end_child_process_groups(100ms);  // the agent ignores SIGTERM: SIGKILL ends it
  const int status = agent->wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_running(grandchild); }));
  EXPECT_FALSE(tracked(agent->pid()));
  EXPECT_TRUE(velmar::testing::process_running(opener->pid())) << "the opener is the user's";
  ASSERT_EQ(::write(opener->stdin_fd(), "\n", 1), 1);
  EXPECT_EQ(opener->wait(), 0);
}

// The children of this process as the kernel lists them, per thread.
std::vector<pid_t> own_children() {
  std::vector<pid_t> found;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::istringstream list(velmar::testing::read_file(task.path() / "children"));
    for (pid_t pid = 0; list >> pid;) found.push_back(pid);
  }
  return found;
}

// Before the updater puts the new program in this process's place, every
// child that ends with Velmar is ended and reaped, the guard with them: the
// new program would leave each one defunct. A program handed to the
// desktop stays.
TEST(ChildrenEndWithVelmar, NothingIsLeftDefunctForTheProgramThatTakesOver) {
  auto agent = spawn_process({.program = "/bin/sh", .args = {"-c", "sleep 60 & echo $!; wait"}});
  ASSERT_TRUE(agent);
  const pid_t grandchild = std::atoi(read_line(agent->stdout_fd()).c_str());
  ASSERT_GT(grandchild, 0);
  auto finished = spawn_process({.program = "/bin/true"});  // ended, never waited for
  ASSERT_TRUE(finished);
  ASSERT_TRUE(eventually([&] { return velmar::testing::process_stat(finished->pid())->state == 'Z'; }));
  auto opener = spawn_process({.program = "/bin/sh", .args = {"-c", "read line"}, .ends_with_velmar = false});
  ASSERT_TRUE(opener);

  end_children_before_exec(100ms);
  const std::vector<pid_t> left = own_children();
  EXPECT_EQ(left, std::vector<pid_t>({opener->pid()}));
  for (const pid_t pid : left) EXPECT_NE(velmar::testing::process_stat(pid)->state, 'Z') << pid;
  EXPECT_FALSE(velmar::testing::process_stat(agent->pid()));
  EXPECT_FALSE(velmar::testing::process_stat(finished->pid()));
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_running(grandchild); }));
  ASSERT_EQ(::write(opener->stdin_fd(), "\n", 1), 1);
  EXPECT_EQ(opener->wait(), 0);
}

// A stand-in for Velmar in a process of its own: it starts its guard first,
// as the window does, sends the test the pid that `then` gives (0 for none),
// and waits to be killed outright, which happens at the latest when the
// stand-in goes out of scope.
class StandIn {
 public:
  explicit StandIn(const std::function<pid_t()>& then) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      start_child_guard();
      const std::string line = std::to_string(then()) + "\n";
      (void)!::write(fds[1], line.data(), line.size());
      ::pause();
      ::_exit(0);
    }
    ::close(fds[1]);
    if (pid_ > 0) reported_ = std::atoi(read_line(fds[0]).c_str());
    ::close(fds[0]);
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() { kill_outright(); }

  bool started() const { return pid_ > 0; }
  pid_t reported() const { return reported_; }
  void kill_outright() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  pid_t reported_ = 0;
};

// The window starts its guard before it loads the toolkit; a guard started
// before any child still learns of the children that come later, and ends
// them when the process that started them is killed outright.
TEST(ChildrenEndWithVelmar, AGuardStartedFirstEndsTheLaterChildrenWhenVelmarIsKilled) {
  StandIn velmar([] {
    const size_t before = own_children().size();  // the guard alone
    // Kept for the life of the stand-in: the child ends with its handle.
    static auto agent = spawn_process({.program = "/bin/sh", .args = {"-c", "sleep 60"}});
    return agent && before == 1 ? agent->pid() : 0;
  });
  ASSERT_TRUE(velmar.started());
  const pid_t agent = velmar.reported();
  ASSERT_GT(agent, 0) << "the guard was not the only child before the agent, or the agent did not start";
  ASSERT_TRUE(velmar::testing::process_running(agent));
  velmar.kill_outright();
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_running(agent); }));
}

// The guard is a small program of its own, not a copy of this one: it maps
// none of this program's libraries, holds only its pipe and the standard
// streams, and carries this process's name.
TEST(ChildrenEndWithVelmar, TheGuardIsItsOwnSmallProgram) {
  StandIn velmar([] {
    const std::vector<pid_t> children = own_children();
    return children.size() == 1 ? children[0] : 0;
  });
  ASSERT_TRUE(velmar.started());
  const pid_t guard = velmar.reported();
  const std::string proc = "/proc/" + std::to_string(guard);
  std::error_code error;
  const bool started = guard > 0 && eventually([&] {
    return std::filesystem::read_symlink(proc + "/exe", error).string().starts_with("/memfd:velmar-guard");
  });
  // It names itself once its program runs: by then it is what it stays.
  const std::string own_name = velmar::testing::read_file("/proc/self/comm");
  const bool named = started && eventually([&] { return velmar::testing::read_file(proc + "/comm") == own_name; });
  const std::string maps = velmar::testing::read_file(proc + "/maps");
  std::vector<std::string> open;
  for (const auto& fd : std::filesystem::directory_iterator(proc + "/fd", error)) open.push_back(fd.path().filename());
  std::sort(open.begin(), open.end());
  velmar.kill_outright();
  ASSERT_TRUE(started) << "the guard " << guard << " is not the carried program";
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_running(guard); })) << "it ends with its process";
  EXPECT_EQ(maps.find("libstdc++"), std::string::npos) << maps;
  EXPECT_EQ(maps.find(std::filesystem::read_symlink("/proc/self/exe").string()), std::string::npos) << maps;
  EXPECT_TRUE(named) << "not named " << own_name;
  EXPECT_EQ(open, (std::vector<std::string>{"0", "1", "2", "3"}));
}

TEST(RunProcess, ChildThatCannotStartIsAnError) {
  auto out = run_process({.program = "/bin/true", .working_directory = "/nonexistent/velmar-folder"});
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("Could not start /bin/true: No such file or directory"), std::string::npos)
      << out.error().message;
}

TEST(FindProgram, EmptyPathEntryIsNotTheCurrentFolder) {
  velmar::testing::TempDir dir;
  auto tool = dir / "velmar-fake-tool";
  velmar::testing::write_file(tool, "#!/bin/sh\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_FALSE(find_program("velmar-fake-tool", ":/nonexistent:"));
  EXPECT_TRUE(find_program("velmar-fake-tool", dir.path().string()));
  std::filesystem::current_path(old);
}

// After an update's restart the replaced program's children are this
// process's: each is reaped as it ends, one that lives on holding none of
// the others defunct behind it.
TEST(InheritedChildren, EachIsReapedAsItEnds) {
  const auto child = [](int seconds) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (seconds > 0) ::sleep(static_cast<unsigned>(seconds));
      ::_exit(0);
    }
    return pid;
  };
  const pid_t lasting = child(30);  // first in the list of children
  const pid_t ended = child(0);
  const pid_t ending = child(1);
  ASSERT_GT(lasting, 0);
  ASSERT_GT(ended, 0);
  ASSERT_GT(ending, 0);
  // The one that ended already is a zombie now.
  ASSERT_TRUE(eventually([&] {
    const auto stat = velmar::testing::process_stat(ended);
    return stat && stat->state == 'Z';
  }));
  wait_for_inherited_children();
  EXPECT_FALSE(velmar::testing::process_stat(ended).has_value());  // reaped before the call returned
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_stat(ending).has_value(); }));
  const auto stat = velmar::testing::process_stat(lasting);
  ASSERT_TRUE(stat.has_value());
  EXPECT_NE(stat->state, 'Z');
  ::kill(lasting, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !velmar::testing::process_stat(lasting).has_value(); }));
}

}  // namespace
}  // namespace velmar::platform
