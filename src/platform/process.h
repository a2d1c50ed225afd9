#pragma once
// The one helper through which Velmar starts child processes. Every child
// gets its own process group, a deadline, and is always reaped; when the
// deadline passes the whole group gets SIGTERM, then SIGKILL. Velmar's own
// settings (VELMAR_*, HALYX_*, the data-key file) never reach a child.
//
// Children end with Velmar: their groups are tracked while they run and
// ended at quit (end_child_process_groups), each child gets SIGKILL when
// Velmar dies (PR_SET_PDEATHSIG), and a small guard process, which holds
// the read end of a pipe only Velmar writes to, kills every tracked group
// when that pipe closes: after a crash or a SIGKILL too, so that what an
// agent started in its group goes with it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/error.h"

namespace velmar::platform {

using Environment = std::map<std::string, std::string>;

struct ProcessSpec {
  std::string program;                      // a path, or a name looked up on PATH
  std::vector<std::string> args;            // arguments after argv[0]
  std::optional<Environment> environment;   // replaces the inherited one when set
  std::optional<std::filesystem::path> working_directory;
  std::string stdin_data;                   // written to the child, then stdin is closed
  std::chrono::milliseconds timeout{30'000};
  std::chrono::milliseconds kill_grace{1'000};  // SIGTERM to SIGKILL
  size_t output_limit = 16u << 20;          // per stream; the rest is drained and dropped
  // Only for a child that is Velmar itself, started on purpose with Velmar's
  // settings (a second instance in a test): keeps VELMAR_* and HALYX_*.
  bool keep_own_settings = false;
  // False only for a program handed to the desktop (an opener), which may
  // become the application the user keeps after Velmar quits.
  bool ends_with_velmar = true;
  // Asked between reads (at least once a tick): true ends the child's group
  // at once, and the output says it was stopped.
  std::function<bool()> stop_requested;
};

struct ProcessOutput {
  int exit_code = -1;      // -1 when ended by a signal
  int term_signal = 0;     // the signal that ended it, 0 otherwise
  bool timed_out = false;  // the deadline passed and the group was killed
  bool truncated = false;  // an output stream went past the limit
  bool stopped = false;    // stop_requested answered true and the group was ended
  std::string standard_output;
  std::string standard_error;

  bool succeeded() const { return !timed_out && term_signal == 0 && exit_code == 0; }
};

// The inherited environment as a map.
Environment current_environment();

// True for a variable that belongs to Velmar and is removed from every
// child's environment: VELMAR_*, HALYX_* and the data-key file setting.
bool is_own_setting(std::string_view name);

// The one program lookup. A name with a "/" is taken as it stands; any other
// is looked for in the folders in order. Only absolute folders count: an
// empty or relative entry would make the current folder decide what runs.
// A match is a regular file (links followed) that may be executed.
std::optional<std::filesystem::path> find_program_in(const std::string& name,
                                                     const std::vector<std::filesystem::path>& folders);
// The same over a PATH-style text.
std::optional<std::filesystem::path> find_program(const std::string& name, const std::string& path_list);
// The same over this process's PATH, or `fallback` when PATH is unset.
std::optional<std::filesystem::path> find_program_on_path(const std::string& name,
                                                          const std::string& fallback = "/usr/bin:/bin");

// A started child with pipes to its standard streams.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess();  // kills the group and reaps the child if still running

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();

  // SIGTERM to the whole group, SIGKILL after the grace period, then reap.
  void terminate_group(std::chrono::milliseconds grace = std::chrono::milliseconds(1000));
  // Blocks until the child ends; returns the wait status. Idempotent.
  int wait();
  // Non-blocking: the wait status when the child has ended.
  std::optional<int> try_wait();

 private:
  friend Result<ChildProcess> spawn_process(const ProcessSpec& spec);
  void reaped();  // the group no longer needs ending at quit
  pid_t pid_ = -1;
  bool tracked_ = false;
  int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
  std::optional<int> status_;
};

// Starts the child with piped standard streams in a new process group.
Result<ChildProcess> spawn_process(const ProcessSpec& spec);

// What a poll loop over a child's pipes does besides reading and writing.
// A hook that returns false ends the loop (PipeLoopEnd::by_caller).
struct PipeLoop {
  // Chunks of standard output as they come; unset: output is not read here.
  std::function<bool(std::string_view)> on_output;
  // The same for standard error; unset: another reader drains it.
  std::function<bool(std::string_view)> on_error_output;
  // Before each wait, after the stop and time checks: the place to queue
  // more input or close it.
  std::function<bool()> on_turn;
  // After a wait in which no output came.
  std::function<bool()> on_quiet;
  // Bytes of input the child took.
  std::function<void(size_t)> on_input_written;
  // A write to the child failed with this errno; input is closed by then
  // and what was queued is dropped. Unset: the loop goes on.
  std::function<bool(int)> on_input_error;
  std::function<bool()> stop_requested;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The longest time without output.
  std::optional<std::chrono::milliseconds> idle_limit;
  std::chrono::milliseconds tick{1000};  // the longest single wait
  // End as soon as standard output ends, whatever other stream or input is
  // left; otherwise the loop runs until every read stream has ended and
  // no input is queued.
  bool ends_with_output = false;
};

enum class PipeLoopEnd { finished, by_caller, stopped, timed_out, idle, poll_failed };

struct PipeLoopResult {
  PipeLoopEnd end = PipeLoopEnd::finished;
  int output_error = 0;  // errno of a failed read of standard output, which ended it
};

// The one poll loop over a running child's pipes: writes queued input
// without blocking on a child that does not read it, hands output on in
// chunks, and watches the stop request and the time limits.
class ChildPipes {
 public:
  explicit ChildPipes(ChildProcess& child);
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;

  void send(std::string_view bytes);
  void close_input();
  // Input closes once everything queued, now or later, is written.
  void close_input_when_sent();
  bool input_open() const { return child_.stdin_fd() >= 0; }
  size_t input_queued() const { return queued_.size(); }

  PipeLoopResult run(const PipeLoop& loop);

 private:
  bool write_input(const PipeLoop& loop);
  ChildProcess& child_;
  std::string queued_;
  bool close_when_sent_ = false;
};

// Starts the child, feeds stdin_data, collects both output streams until the
// child ends or the deadline passes. A child that cannot start is an error;
// a child that fails is a ProcessOutput with its status.
Result<ProcessOutput> run_process(const ProcessSpec& spec);

// For Velmar's quit: SIGTERM to every tracked child group, SIGKILL to what
// is left after the grace period. The groups are no longer tracked after.
void end_child_process_groups(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

// For a restart that puts a new program in this process's place (exec):
// ends the tracked groups as at quit, ends the guard, and reaps every child
// that has ended, so that none stays defunct under the new program, which
// knows nothing of them.
void end_children_before_exec(std::chrono::milliseconds grace = std::chrono::milliseconds(500));

// For the start of the program that took an old one's place: the children
// it has before starting any (what the old program started outside this
// helper, such as a web view's processes) are waited for on a thread of
// their own, so none stays defunct.
void wait_for_inherited_children();

// Starts now the guard that ends the ends_with_velmar children when Velmar
// cannot (it starts with the first such child otherwise). The guard is a
// small program of its own, run from bytes this library carries; the copy
// forked to run it makes system calls only, so other threads may already
// run. Started early, the fork is of a small process, and so is the forked
// copy that serves in the program's place where a kernel will not run it.
void start_child_guard();

// The process groups of running children started with ends_with_velmar.
std::vector<pid_t> tracked_child_groups();

}  // namespace velmar::platform
