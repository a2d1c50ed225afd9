/*
 * Builds a PATH from the login shell's answer, the inherited PATH, known program folders and the
 * system folders, and puts it into the environment. Both the blocking repair and PathRepair go
 * through repaired_path, which probes the shell and then merges the sources. In PathRepair the
 * worker thread only computes the merged text; the setenv happens in finish() on the caller's
 * thread, after the join.
 */
#include "platform/shell_path.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

#include "base/text.h"
#include "base/threads.h"
#include "platform/cli_dirs.h"
#include "platform/process.h"

namespace velmar::platform {
namespace {

constexpr const char* kSystemDirs[] = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};

// The comparison form of a path: whether it is absolute, and its components
// without empty and inner "." parts.
std::pair<bool, std::vector<std::string_view>> path_key(std::string_view path) {
  // The parts are views into the caller's string, so a key must not outlive it. "/usr//bin/" gives
  // true with usr and bin; "./a/./b" gives false with ".", a and b.
  std::pair<bool, std::vector<std::string_view>> key;
  key.first = !path.empty() && path.front() == '/';
  size_t pos = 0;
  bool first = true;
  // The last part sets slash to the size and pos to one past it, which ends the loop; an empty
  // path runs it once and adds nothing.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty()) {
      // A leading "." of a relative path is kept; elsewhere it means nothing.
      if (part != "." || (first && !key.first)) key.second.push_back(part);
      first = false;
    }
    pos = slash + 1;
  }
  return key;
}

std::string trim(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  size_t b = text.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// The first spelling and position win, so the order in which callers add their sources decides
// which folder is searched first.
void push_unique_path(std::vector<std::string>& list, const std::string& folder) {
  if (folder.empty()) return;
  auto key = path_key(folder);
  for (const auto& existing : list)
    if (path_key(existing) == key) return;
  list.push_back(folder);
}

std::string choose_login_shell(const std::optional<std::string>& shell_env) {
  if (shell_env && !shell_env->empty() && shell_env->front() == '/' && is_valid_utf8(*shell_env)) return *shell_env;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // The strings in the passwd entry live in this buffer, so the shell's path must be copied into
  // the returned string before the function ends. sysconf may give -1 for no fixed limit, hence
  // the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_shell &&
      found->pw_shell[0] == '/')
    return found->pw_shell;
  return "/bin/sh";
}

std::optional<std::string> probe_login_shell(const std::string& shell, std::chrono::milliseconds deadline) {
  ProcessSpec spec;
  spec.program = shell;
  // Both -i and -l are given because shells commonly read different start files for interactive
  // and login use, and either may extend PATH. The marker separates the answer from whatever those
  // files print.
  spec.args = {"-ilc", "printf '" + std::string(kPathMarker) + "%s' \"$PATH\""};
  spec.timeout = deadline;
  spec.kill_grace = std::chrono::milliseconds(100);
  spec.output_limit = 1u << 20;
  auto out = run_process(spec);
  // The exit status is not looked at, so output from a shell that ended with an error is still
  // used.
  if (!out || out->timed_out) return std::nullopt;
  return std::move(out->standard_output);
}

// Sources are added in order of precedence: login shell, inherited PATH, known program folders,
// system folders. Missing sources are skipped, so the system folders alone still give a usable
// PATH.
std::optional<std::string> merge_path_sources(const std::optional<std::string>& login_output,
                                              const std::optional<std::string>& inherited_path,
                                              const std::optional<std::filesystem::path>& home) {
  std::vector<std::string> list;
  if (login_output) {
    std::string text = utf8_lossy(*login_output);
    // The last marker counts, since start files may print text before it: "Welcome", a line break,
    // then the marker and "/opt/bin:/usr/bin" leaves just the two folders.
    size_t marker = text.rfind(kPathMarker);
    std::string tail = trim(marker == std::string::npos ? std::string_view(text)
                                                        : std::string_view(text).substr(marker + kPathMarker.size()));
    if (tail.find('/') != std::string::npos)
      for (const auto& piece : split_path_list(tail)) push_unique_path(list, piece.string());
  }
  if (inherited_path)
    for (const auto& piece : split_path_list(*inherited_path)) push_unique_path(list, piece.string());
  for (const auto& dir : known_cli_bin_dirs(home)) push_unique_path(list, dir.string());
  for (const char* dir : kSystemDirs) push_unique_path(list, dir);

  std::string joined;
  for (const auto& entry : list) {
    // PATH has no way to escape a colon, so such a folder would be read back as two; the whole
    // merge is given up instead.
    if (entry.find(':') != std::string::npos) return std::nullopt;
    if (!joined.empty()) joined += ':';
    joined += entry;
  }
  return joined;
}

namespace {

std::optional<std::string> repaired_path(const std::string& shell, const std::optional<std::string>& inherited,
                                         const std::optional<std::filesystem::path>& home) {
  return merge_path_sources(probe_login_shell(shell), inherited, home);
}

std::optional<std::filesystem::path> home_folder() {
  if (auto h = env("HOME"); h && !h->empty()) return std::filesystem::path(*h);
  return std::nullopt;
}

}  // namespace

void repair_path_from_login_shell() {
  auto merged = repaired_path(choose_login_shell(env("SHELL")), env("PATH"), home_folder());
  if (merged) ::setenv("PATH", merged->c_str(), 1);
}

// The worker writes merged and finish() reads it after joining, so the join is what orders the two
// and no lock is needed.
struct PathRepair::Job {
  std::thread thread;
  std::optional<std::string> merged;
  bool finished = false;
};

PathRepair PathRepair::start() {
  auto job = std::make_shared<Job>();
  // Read before the thread starts: the environment is not touched while it runs.
  std::string shell = choose_login_shell(env("SHELL"));
  // Taken before the stand-by value is set below, so that value does not enter the merge as if it
  // had been inherited.
  std::optional<std::string> inherited = env("PATH");
  auto home = home_folder();
  if (!inherited) ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
  // The thread holds a plain pointer to the job, which stays valid because finish() joins before
  // the owner lets the job go.
  auto thread = start_thread("the login shell's PATH", [job = job.get(), shell, inherited, home] {
    job->merged = repaired_path(shell, inherited, home);
  });
  if (thread) {
    job->thread = std::move(*thread);
  } else {
    // The thread member stays unjoinable, so finish() skips the join and just applies the result.
    job->merged = repaired_path(shell, inherited, home);  // no thread: ask in line
  }
  return PathRepair(std::move(job));
}

// The moved-from object has no job left, so its destructor does nothing.
PathRepair::PathRepair(PathRepair&&) noexcept = default;
PathRepair& PathRepair::operator=(PathRepair&& other) noexcept {
  if (this != &other) {
    // The old job must be joined before it is replaced: destroying a joinable std::thread ends the
    // program.
    finish();
    job_ = std::move(other.job_);
  }
  return *this;
}
PathRepair::~PathRepair() { finish(); }

void PathRepair::finish() {
  if (!job_ || job_->finished) return;
  if (job_->thread.joinable()) job_->thread.join();
  // Set before the environment is touched, so a second call, such as the destructor's, does not
  // set PATH again.
  job_->finished = true;
  if (job_->merged) ::setenv("PATH", job_->merged->c_str(), 1);
}

}  // namespace velmar::platform
