#include "platform/process.h"

#include "platform/cli_dirs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <poll.h>
#include <set>
#include <span>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "base/threads.h"
#include "platform/embedded_module.h"
#include "platform/keystore.h"
#include "platform/process_guard.h"

extern char** environ;

// The guard program's bytes (src/platform/CMakeLists.txt).
extern "C" const unsigned char velmar_guard_module_begin[];
extern "C" const unsigned char velmar_guard_module_end[];

namespace velmar::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool group_alive(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

// ---- Children end with Velmar ----------------------------------------------

// The guard's own list when it serves in a forked copy.
pid_t g_guard_groups[VELMAR_GUARD_CAPACITY];

// The guard runs in a forked copy of a threaded process, so it uses system
// calls only: no allocation, no locks, no library state.
[[noreturn]] void guard_main(int fd) {
  velmar_guard_serve(fd, g_guard_groups, VELMAR_GUARD_CAPACITY);
  ::syscall(SYS_exit_group, 0);
  __builtin_unreachable();
}

// The guard's own program, carried inside this library (process_guard.c,
// linked with the C library only).
std::span<const unsigned char> guard_program() {
  return {velmar_guard_module_begin, velmar_guard_module_end};
}

// One instance per process. A process forked from Velmar without exec (a
// test's own fork) gets a fresh one: the copied locks and condition may be
// held by threads that did not come along. Never destroyed: children may be
// reaped while the process exits.
template <typename T>
T& per_process() {
  static std::atomic<T*> current{nullptr};
  T* seen = current.load();
  if (seen != nullptr && seen->owner == ::getpid()) return *seen;
  auto* fresh = new T();
  fresh->owner = ::getpid();
  if (seen != nullptr) fresh->inherit(*seen);
  if (current.compare_exchange_strong(seen, fresh)) return *fresh;
  delete fresh;  // another thread of this process was first
  return *current.load();
}

// The groups of running children that end with Velmar, and the pipe to the
// guard that ends them when Velmar cannot.
struct TrackedGroups {
  std::mutex mutex;
  std::set<pid_t> groups;  // the parent's groups are not this copy's to end
  int guard_fd = -1;
  pid_t guard_pid = -1;
  pid_t owner = 0;

  // The parent's guard pipe is closed here: this copy starts its own guard.
  void inherit(const TrackedGroups& parent) {
    if (parent.guard_fd >= 0) ::close(parent.guard_fd);
  }
};

TrackedGroups& tracked() { return per_process<TrackedGroups>(); }

// Caller holds the mutex. A guard that has gone away is started again.
void tell_guard(TrackedGroups& t, int32_t op, pid_t group) {
  if (t.guard_fd < 0) return;
  velmar_guard_record record{op, static_cast<int32_t>(group)};
  for (;;) {
    ssize_t w = ::write(t.guard_fd, &record, sizeof record);  // atomic: below PIPE_BUF
    if (w == static_cast<ssize_t>(sizeof record)) return;
    if (w < 0 && errno == EINTR) continue;
    close_fd(t.guard_fd);
    return;
  }
}

// Caller holds the mutex; runs on the fork thread, or early in the window's start.
// The guard is its own small program, run from a sealed memory file: a forked
// copy of Velmar would keep its own copy of every library's relocated data and
// variables, which it can never give back. Where the program cannot be run
// (a kernel that refuses to execute memory files), the forked copy serves.
void ensure_guard(TrackedGroups& t) {
  if (t.guard_fd >= 0) return;
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  ::signal(SIGPIPE, SIG_IGN);  // a dead guard must not take Velmar with it
  // Everything the copy needs is made here: after the fork it makes system
  // calls only.
  auto made = sealed_memory_file("velmar-guard", guard_program(), true);
  const int program_fd = made ? *made : -1;
  // Named as this process is, so that a process list shows whose guard it is
  // (the main thread's name: this may run on a thread named otherwise).
  char name[17] = {};
  if (const int comm = ::open("/proc/self/comm", O_RDONLY | O_CLOEXEC); comm >= 0) {
    const ssize_t got = ::read(comm, name, sizeof name - 1);
    ::close(comm);
    name[got > 0 ? got : 0] = '\0';
    if (char* end = std::strchr(name, '\n')) *end = '\0';
  }
  if (name[0] == '\0') ::prctl(PR_GET_NAME, name, 0, 0, 0);
  char program_name[] = "velmar-guard";
  char* const argv[] = {program_name, name, nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    // Its own group, so that a signal to Velmar's group leaves it to do its
    // work; only the pipe stays open, so that no other child's pipe is held.
    ::syscall(SYS_setpgid, 0, 0);
    constexpr int kProgramFd = VELMAR_GUARD_FD + 1;
    long program = program_fd;
    if (program == VELMAR_GUARD_FD) program = ::syscall(SYS_fcntl, program, F_DUPFD_CLOEXEC, kProgramFd + 1);
    if (fds[0] != VELMAR_GUARD_FD) ::syscall(SYS_dup2, fds[0], VELMAR_GUARD_FD);
    ::syscall(SYS_fcntl, VELMAR_GUARD_FD, F_SETFD, 0);  // the pipe is the one thing the program keeps
    if (program >= 0 && program != kProgramFd) {
      program = ::syscall(SYS_dup3, program, kProgramFd, O_CLOEXEC) == kProgramFd ? kProgramFd : -1;
    }
    const unsigned first_closed = program >= 0 ? kProgramFd + 1 : kProgramFd;
    if (::syscall(SYS_close_range, first_closed, ~0u, 0u) != 0)
      for (int other = static_cast<int>(first_closed); other < 65536; ++other) ::syscall(SYS_close, other);
    long null_fd = ::syscall(SYS_open, "/dev/null", O_RDWR);
    if (null_fd >= 0) {
      for (int std_fd = 0; std_fd < 3; ++std_fd) ::syscall(SYS_dup2, null_fd, std_fd);
      if (null_fd > 2) ::syscall(SYS_close, null_fd);  // a descriptor of its own, not a standard one
    }
    if (program >= 0) {
      ::syscall(SYS_execveat, kProgramFd, "", argv, envp, AT_EMPTY_PATH);
      ::syscall(SYS_close, kProgramFd);
    }
    guard_main(VELMAR_GUARD_FD);
  }
  ::close(fds[0]);
  if (program_fd >= 0) ::close(program_fd);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  t.guard_fd = fds[1];
  t.guard_pid = pid;
  // The guard is reaped by nobody while Velmar runs; it never ends before.
  for (pid_t group : t.groups) tell_guard(t, VELMAR_GUARD_ADD, group);
}

void track_group(pid_t group) {
  auto& t = tracked();
  std::lock_guard lock(t.mutex);
  t.groups.insert(group);
  tell_guard(t, VELMAR_GUARD_ADD, group);
}

void untrack_group(pid_t group) {
  auto& t = tracked();
  std::lock_guard lock(t.mutex);
  if (t.groups.erase(group) > 0) tell_guard(t, VELMAR_GUARD_REMOVE, group);
}

// Children are forked from one thread that lives as long as Velmar: the
// kernel sends the parent-death signal when the forking *thread* ends, and
// runs, command tasks and reapers are short-lived threads that would take
// their children with them.
class ForkThread {
 public:
  static ForkThread& instance() { return per_process<ForkThread>(); }
  void inherit(const ForkThread&) {}  // a forked copy has no copy of the thread

  Result<void> run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      VELMAR_TRY(started, start_detached_thread("starting child processes", [this] { serve(); }));
      started_ = true;
    }
    const uint64_t ticket = ++posted_;
    queue_.push_back(&job);
    cv_.notify_all();
    cv_.wait(lock, [&] { return finished_ >= ticket; });
    return {};
  }

 private:
  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return !queue_.empty(); });
      const std::function<void()>* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*job)();
      lock.lock();
      ++finished_;
      cv_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<const std::function<void()>*> queue_;
  uint64_t posted_ = 0, finished_ = 0;
  bool started_ = false;

 public:
  pid_t owner = 0;
};

// Everything the child needs between fork and exec, prepared beforehand:
// there it may only make system calls.
struct ExecPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_directory;  // nullptr: stay
  int stdin_fd, stdout_fd, stderr_fd;
  int report_fd;  // gets errno when the child fails before exec
  bool die_with_parent;
  pid_t parent;
};

[[noreturn]] void child_fail(int report_fd, int error) {
  ::syscall(SYS_write, report_fd, &error, sizeof error);
  ::syscall(SYS_exit_group, 127);
  __builtin_unreachable();
}

bool move_to(int fd, int target) {
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;  // keep it across exec
  return ::syscall(SYS_dup2, fd, target) == target;
}

[[noreturn]] void exec_child(const ExecPlan& plan) {
  if (plan.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan.report_fd, errno);
    // Velmar may have died before the request took effect.
    if (::getppid() != plan.parent) ::syscall(SYS_exit_group, 127);
  }
  if (::setpgid(0, 0) != 0) child_fail(plan.report_fd, errno);
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!move_to(plan.stdin_fd, STDIN_FILENO) || !move_to(plan.stdout_fd, STDOUT_FILENO) ||
      !move_to(plan.stderr_fd, STDERR_FILENO))
    child_fail(plan.report_fd, errno);
  if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) child_fail(plan.report_fd, errno);
  ::execve(plan.program, plan.argv, plan.envp);
  child_fail(plan.report_fd, errno);
}

}  // namespace

Environment current_environment() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

bool is_own_setting(std::string_view name) {
  return name.starts_with("VELMAR_") || name.starts_with("HALYX_") || name == kDataKeyFileVariable;
}

std::optional<std::filesystem::path> find_program_in(const std::string& name,
                                                     const std::vector<std::filesystem::path>& folders) {
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  for (const auto& folder : folders) {
    if (!folder.is_absolute()) continue;
    std::filesystem::path candidate = folder / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_list) {
  return find_program_in(name, split_path_list(path_list));
}

std::optional<std::filesystem::path> find_program_on_path(const std::string& name, const std::string& fallback) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? std::string(path) : fallback);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) terminate_group();
    close_fd(stdin_fd_);
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    tracked_ = std::exchange(other.tracked_, false);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) terminate_group();
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

void ChildProcess::close_stdin() { close_fd(stdin_fd_); }

int ChildProcess::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  status_ = status;
  reaped();
  return status;
}

void ChildProcess::reaped() {
  if (tracked_) untrack_group(pid_);
  tracked_ = false;
}

std::optional<int> ChildProcess::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    reaped();
    return status_;
  }
  return std::nullopt;
}


void end_child_process_groups(std::chrono::milliseconds grace) {
  auto& t = tracked();
  std::vector<pid_t> groups;
  {
    std::lock_guard lock(t.mutex);
    groups.assign(t.groups.begin(), t.groups.end());
  }
  for (pid_t group : groups) ::kill(-group, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  auto any_alive = [&] {
    for (pid_t group : groups)
      if (group_alive(group)) return true;
    return false;
  };
  while (std::chrono::steady_clock::now() < deadline && any_alive())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (pid_t group : groups) ::kill(-group, SIGKILL);
  for (pid_t group : groups) untrack_group(group);
}

void end_children_before_exec(std::chrono::milliseconds grace) {
  const std::vector<pid_t> groups = tracked_child_groups();
  end_child_process_groups(grace);
  auto& t = tracked();
  pid_t guard = -1;
  {
    std::lock_guard lock(t.mutex);
    close_fd(t.guard_fd);
    guard = t.guard_pid;
    t.guard_pid = -1;
  }
  // The guard reads the closed pipe as Velmar gone and ends at once.
  if (guard > 0) {
    while (::waitpid(guard, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // What was killed becomes a zombie a moment later: reap until the groups
  // are empty or a second has passed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    const bool alive = std::any_of(groups.begin(), groups.end(), [](pid_t group) { return group_alive(group); });
    if (!alive || std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void wait_for_inherited_children() {
  std::vector<pid_t> inherited;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    const int fd = ::open((task.path() / "children").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string list;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) list.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    for (size_t at = 0; at < list.size();) {
      const size_t end = std::min(list.find(' ', at), list.size());
      const pid_t pid = static_cast<pid_t>(std::strtol(list.substr(at, end - at).c_str(), nullptr, 10));
      if (pid > 0) inherited.push_back(pid);
      at = end + 1;
    }
  }
  // Each by its id, as it ends: children started from now on stay their
  // owners' to reap, and one that lives long holds none of the others
  // defunct behind it. Those that have ended already go now.
  const auto reap_ended = [](std::vector<pid_t>& pids) {
    std::erase_if(pids, [](pid_t pid) {
      const pid_t got = ::waitpid(pid, nullptr, WNOHANG);
      return got == pid || (got < 0 && errno == ECHILD);
    });
  };
  reap_ended(inherited);
  if (inherited.empty()) return;
  (void)start_detached_thread("waiting for the replaced program's children", [inherited, reap_ended]() mutable {
    std::vector<pollfd> ends;
    for (const pid_t pid : inherited) {
      const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (fd >= 0) ends.push_back({fd, POLLIN, 0});
    }
    while (!inherited.empty()) {
      // A pidfd turns readable when its process ends; without pidfds (or
      // for one that could not be opened) a look every 100 ms.
      const bool all_watched = ends.size() == inherited.size();
      (void)::poll(ends.data(), ends.size(), all_watched ? -1 : 100);
      for (auto& end : ends) {
        if (end.revents != 0) {
          ::close(end.fd);
          end.fd = -1;
        }
      }
      std::erase_if(ends, [](const pollfd& end) { return end.fd < 0; });
      reap_ended(inherited);
    }
    for (const auto& end : ends) ::close(end.fd);
  });
}

std::vector<pid_t> tracked_child_groups() {
  auto& t = tracked();
  std::lock_guard lock(t.mutex);
  return {t.groups.begin(), t.groups.end()};
}

void ChildProcess::terminate_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (try_wait()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Members of the group may outlive the leader; they get SIGKILL too.
  ::kill(-pid_, SIGKILL);
  wait();
}

Result<ChildProcess> spawn_process(const ProcessSpec& spec) {
  Environment env = spec.environment ? *spec.environment : current_environment();
  if (!spec.keep_own_settings) std::erase_if(env, [](const auto& entry) { return is_own_setting(entry.first); });
  std::string path_list = env.count("PATH") ? env["PATH"] : std::string();
  auto program = find_program(spec.program, path_list);
  if (!program) return fail(fmt::format("Program not found: {}", spec.program));

  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return fail("Could not create pipes for a child process");
  }

  std::vector<std::string> argv_store;
  argv_store.push_back(spec.program);
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (auto& [k, v] : env) env_store.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto close_pipes = [&] {
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) {
    close_pipes();
    return fail("Could not create pipes for a child process");
  }
  const ExecPlan plan{program->c_str(),
                      argv.data(),
                      envp.data(),
                      spec.working_directory ? spec.working_directory->c_str() : nullptr,
                      in_pipe[0],
                      out_pipe[1],
                      err_pipe[1],
                      report[1],
                      spec.ends_with_velmar,
                      ::getpid()};
  pid_t pid = -1;
  int fork_error = 0;
  const std::function<void()> start = [&] {
    if (spec.ends_with_velmar) {
      auto& t = tracked();
      std::lock_guard lock(t.mutex);
      ensure_guard(t);
    }
    pid = ::fork();
    if (pid == 0) exec_child(plan);
    if (pid < 0) {
      fork_error = errno;
      return;
    }
    if (spec.ends_with_velmar) track_group(pid);
  };
  auto forked = ForkThread::instance().run(start);
  close_fd(report[1]);
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);

  int exec_error = 0;
  if (forked && pid > 0) {
    // The report pipe closes at exec; errno arrives when the child failed first.
    ssize_t got;
    do {
      got = ::read(report[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof exec_error)) exec_error = 0;
  }
  close_fd(report[0]);

  ChildProcess child;
  child.pid_ = pid;
  child.tracked_ = pid > 0 && spec.ends_with_velmar;
  child.stdin_fd_ = in_pipe[1];
  child.stdout_fd_ = out_pipe[0];
  child.stderr_fd_ = err_pipe[0];
  if (!forked || pid < 0 || exec_error != 0) {
    if (pid > 0) child.wait();
    std::string reason = !forked ? forked.error().message : std::strerror(pid < 0 ? fork_error : exec_error);
    return fail(fmt::format("Could not start {}: {}", spec.program, reason));
  }
  return child;
}

namespace {

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

ChildPipes::ChildPipes(ChildProcess& child) : child_(child) {
  ::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end Velmar
}

void ChildPipes::send(std::string_view bytes) {
  if (input_open()) queued_.append(bytes);
}

void ChildPipes::close_input() {
  child_.close_stdin();
  queued_.clear();
}

void ChildPipes::close_input_when_sent() {
  close_when_sent_ = true;
  if (queued_.empty()) close_input();
}

bool ChildPipes::write_input(const PipeLoop& loop) {
  const ssize_t wrote = ::write(child_.stdin_fd(), queued_.data(), queued_.size());
  if (wrote < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    const int error = errno;
    close_input();
    return !loop.on_input_error || loop.on_input_error(error);
  }
  queued_.erase(0, static_cast<size_t>(wrote));
  if (loop.on_input_written) loop.on_input_written(static_cast<size_t>(wrote));
  if (queued_.empty() && close_when_sent_) close_input();
  return true;
}

PipeLoopResult ChildPipes::run(const PipeLoop& loop) {
  using Clock = std::chrono::steady_clock;
  struct Stream {
    int fd;
    const std::function<bool(std::string_view)>& sink;
    bool open;
  };
  Stream streams[2] = {{child_.stdout_fd(), loop.on_output, loop.on_output && child_.stdout_fd() >= 0},
                       {child_.stderr_fd(), loop.on_error_output, loop.on_error_output && child_.stderr_fd() >= 0}};
  // Writing must not block on a child that does not read, nor reading on
  // a pipe whose poll readiness was spurious.
  set_nonblocking(child_.stdin_fd());
  for (const Stream& stream : streams)
    if (stream.open) set_nonblocking(stream.fd);
  PipeLoopResult result;
  auto ended = [&](PipeLoopEnd end) {
    result.end = end;
    return result;
  };
  Clock::time_point last_output = Clock::now();
  std::vector<char> chunk(65536);
  for (;;) {
    const bool reading = streams[0].open || streams[1].open;
    if (loop.ends_with_output ? !streams[0].open : (!reading && (!input_open() || queued_.empty()))) return result;
    if (loop.stop_requested && loop.stop_requested()) return ended(PipeLoopEnd::stopped);
    const Clock::time_point now = Clock::now();
    if (loop.deadline && now >= *loop.deadline) return ended(PipeLoopEnd::timed_out);
    if (loop.idle_limit && now - last_output > *loop.idle_limit) return ended(PipeLoopEnd::idle);
    if (loop.on_turn && !loop.on_turn()) return ended(PipeLoopEnd::by_caller);
    std::chrono::milliseconds wait = loop.tick;
    if (loop.deadline) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*loop.deadline - now));

    pollfd fds[3];
    nfds_t count = 0;
    int stream_index[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!streams[i].open) continue;
      stream_index[i] = static_cast<int>(count);
      fds[count++] = {streams[i].fd, POLLIN, 0};
    }
    int input_index = -1;
    if (input_open() && !queued_.empty()) {
      input_index = static_cast<int>(count);
      fds[count++] = {child_.stdin_fd(), POLLOUT, 0};
    }
    const int ready = ::poll(fds, count, static_cast<int>(wait.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ended(PipeLoopEnd::poll_failed);
    }
    if (input_index >= 0 && (fds[input_index].revents & (POLLOUT | POLLERR | POLLHUP)) && !write_input(loop)) {
      return ended(PipeLoopEnd::by_caller);
    }
    bool any_output = false;
    for (int i = 0; i < 2; ++i) {
      if (stream_index[i] < 0 || !(fds[stream_index[i]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      any_output = true;
      Stream& stream = streams[i];
      const ssize_t got = ::read(stream.fd, chunk.data(), chunk.size());
      if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        if (i == 0) result.output_error = errno;
        stream.open = false;
        continue;
      }
      last_output = Clock::now();
      if (got == 0) {
        stream.open = false;
        continue;
      }
      if (!stream.sink(std::string_view(chunk.data(), static_cast<size_t>(got)))) return ended(PipeLoopEnd::by_caller);
    }
    if (!any_output && loop.on_quiet && !loop.on_quiet()) return ended(PipeLoopEnd::by_caller);
  }
}

namespace {

// Whether the child exits by the deadline. Woken by the exit itself through a
// pidfd, so a child that closes its output just before it ends costs no
// polling delay; where the kernel has no pidfds, it looks every millisecond.
bool exited_by(ChildProcess& child, std::chrono::steady_clock::time_point deadline) {
  if (child.try_wait()) return true;
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0));
  bool exited = false;
  while (!(exited = child.try_wait().has_value())) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (exit_fd >= 0) {
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      pollfd ready{exit_fd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(ms, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (exit_fd >= 0) ::close(exit_fd);
  return exited;
}

}  // namespace

Result<ProcessOutput> run_process(const ProcessSpec& spec) {
  VELMAR_TRY(spawned, spawn_process(spec));
  ChildProcess child = std::move(*spawned);
  ProcessOutput result;
  ChildPipes pipes(child);
  pipes.send(spec.stdin_data);
  pipes.close_input_when_sent();

  // Past the limit the rest is read and dropped, so the child never blocks on a full pipe.
  auto keep_in = [&](std::string& sink) {
    return [&result, &sink, limit = spec.output_limit](std::string_view bytes) {
      const size_t room = limit > sink.size() ? limit - sink.size() : 0;
      const size_t take = std::min(room, bytes.size());
      sink.append(bytes.data(), take);
      if (take < bytes.size()) result.truncated = true;
      return true;
    };
  };
  const auto deadline = std::chrono::steady_clock::now() + spec.timeout;
  PipeLoop loop;
  loop.on_output = keep_in(result.standard_output);
  loop.on_error_output = keep_in(result.standard_error);
  loop.deadline = deadline;
  if (spec.stop_requested) {
    loop.stop_requested = spec.stop_requested;
    loop.tick = std::chrono::milliseconds(100);
  }
  const PipeLoopEnd end = pipes.run(loop).end;
  result.timed_out = end == PipeLoopEnd::timed_out;
  result.stopped = end == PipeLoopEnd::stopped;
  if (result.timed_out || result.stopped) {
    child.terminate_group(spec.kill_grace);
  } else {
    // Output closed; give the child until the deadline to exit.
    if (!exited_by(child, deadline)) {
      result.timed_out = true;
      child.terminate_group(spec.kill_grace);
    }
  }
  int status = child.wait();
  if (status >= 0 && WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (status >= 0 && WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

void start_child_guard() {
  auto& t = tracked();
  std::lock_guard lock(t.mutex);
  ensure_guard(t);
}

}  // namespace velmar::platform
