#include "runs/checks_step.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fresh_folder.h"
#include "platform/process.h"
#include "runs/run_confinement.h"
#include "prompts/text_util.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

namespace fs = std::filesystem;

constexpr std::string_view kNoConfinement =
    "The test command did not run: checks of a run without full access run confined, and bubblewrap (bwrap) "
    "cannot run on this computer.";

// Drains one pipe, keeping only the last kChecksStreamKeep bytes read.
class TailReader {
 public:
  explicit TailReader(int fd) : fd_(fd), thread_([this] { read_all(); }) {}
  ~TailReader() { stop(); }
  // Waits at most `limit` for the end of the stream; a reader that is still
  // busy then is stopped and contributes nothing.
  std::string finish(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool complete = done_;
    stop();
    if (!complete) return {};
    std::lock_guard lock(mutex_);
    return tail_;
  }

 private:
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void read_all() {
    char buffer[8192];
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      tail_.append(buffer, static_cast<size_t>(n));
      if (tail_.size() > kChecksStreamKeep) tail_.erase(0, tail_.size() - kChecksStreamKeep);
    }
    done_ = true;
  }

  int fd_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::string tail_;
  std::thread thread_;
};

// UTF-8 with each invalid byte replaced (a cut at the front of a tail may
// split a character).
std::string valid_utf8(const std::string& bytes) {
  std::string out;
  size_t pos = 0;
  while (pos < bytes.size()) text::append_utf8(out, text::next_char(bytes, pos));
  return out;
}

}  // namespace

Json run_checks_step(const RunContext& context, const ChecksInput& input, const requests::StopFlag& stop) {
  const auto started = std::chrono::steady_clock::now();
  Json failed = {{"command", input.command}, {"ok", false}};
  platform::ProcessSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", input.command};
  spec.working_directory = input.folder;
  // Without full access the run's code is checked as the agent ran: inside
  // the run sandbox, writing only its folder (and a throwaway home).
  // A fresh owner-only folder stands in for the user's home (which stays
  // read-only), removed with the check.
  std::optional<platform::FreshFolder> home;
  if (input.isolated) {
    if (!agents_confined()) {
      failed["output"] = std::string(kNoConfinement);
      return failed;
    }
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    home.emplace(ec ? fs::path("/tmp") : temp, "velmar-check-");
    if (home->path().empty()) {
      failed["output"] = "The check could not start.";
      return failed;
    }
    platform::Environment environment = platform::current_environment();
    environment["HOME"] = home->path().string();
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
      environment.erase(name);
    spec.environment = std::move(environment);
    if (!confine_run(spec, RunConfinement{context.root(), input.folder, {home->path()}, {}})) {
      failed["output"] = std::string(kNoConfinement);
      return failed;
    }
  }
  // The step keeps its own deadline and stop flag; this one only backs them up.
  spec.timeout = context.options.limits.checks_limit + std::chrono::minutes(1);
  auto child = platform::spawn_process(spec);
  if (!child) {
    failed["output"] = "The check could not start.";
    return failed;
  }
  child->close_stdin();
  TailReader out(child->stdout_fd());
  TailReader err(child->stderr_fd());

  std::optional<int> status;
  std::string failure;
  const auto& limits = context.options.limits;
  for (;;) {
    status = child->try_wait();
    if (status) break;
    if (stop && stop->stop_requested()) {
      failure = "The check was stopped.";
      break;
    }
    if (std::chrono::steady_clock::now() - started > limits.checks_limit) {
      failure = "The check did not finish within " +
                std::to_string(std::chrono::duration_cast<std::chrono::minutes>(limits.checks_limit).count()) +
                " minutes.";
      break;
    }
    std::this_thread::sleep_for(limits.checks_tick);
  }
  // The command's background children do not outlive the step.
  ::kill(-child->pid(), SIGKILL);
  if (!status) {
    ::kill(child->pid(), SIGKILL);
    child->wait();
  }
  const auto ended = std::chrono::steady_clock::now();
  std::string output = out.finish(limits.checks_reader_wait);
  output += err.finish(limits.checks_reader_wait);

  if (!failure.empty()) {
    failed["output"] = failure;
    failed["seconds"] = std::chrono::duration_cast<std::chrono::seconds>(ended - started).count();
    return failed;
  }
  Json result = {{"command", input.command}};
  const int wait_status = *status;
  const bool exited = WIFEXITED(wait_status);
  result["ok"] = exited && WEXITSTATUS(wait_status) == 0;
  result["code"] = exited ? Json(WEXITSTATUS(wait_status)) : Json(nullptr);
  result["output"] = text::last_chars(valid_utf8(output), kChecksOutputChars);
  result["seconds"] = std::chrono::duration_cast<std::chrono::seconds>(ended - started).count();
  return result;
}

}  // namespace velmar::engine
