// The git calls of one restore-point operation, run by one shell.
#include <algorithm>
#include <fstream>
#include <mutex>
#include <unistd.h>
#include <sstream>
#include <sys/stat.h>

#include "base/text.h"
#include "platform/process.h"
#include "workfolders/checkpoint.h"
#include "workfolders/checkpoint_internal.h"

namespace velmar::workfolders::detail {
namespace {

constexpr std::string_view kGitMissing = "Git is required for work-mode restore points";
constexpr size_t kOutputLimit = 64u << 20;  // as run_restore_git keeps
constexpr size_t kKeptError = 8'192;

// One word for the shell, whatever its bytes: inside single quotes nothing
// is special, and a single quote is closed, escaped and reopened.
std::string shell_word(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// At most `limit` bytes of a file; nullopt when it cannot be read or is
// longer.
std::optional<std::string> read_at_most(const fs::path& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    if (text.size() > limit) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  return text;
}

// The shell of the last operation, kept for the next one with the same
// command line and environment (the next run in the same folder, or the
// comparison after a run), so that a run's restore point usually starts no
// process from Velmar at all. One is kept at most; it ends with Velmar, as
// every child does. Never destroyed, so no exit handler waits on it.
struct ParkedShell {
  std::mutex mutex;
  std::optional<platform::ChildProcess> shell;
  platform::ProcessSpec spec;
  pid_t owner = 0;  // a forked copy of Velmar has no use of its parent's shell
};

ParkedShell& parked() {
  static auto* kept = new ParkedShell;
  return *kept;
}

bool same_start(const platform::ProcessSpec& a, const platform::ProcessSpec& b) {
  return a.program == b.program && a.args == b.args && a.environment == b.environment &&
         a.working_directory == b.working_directory;
}

void end_shell(platform::ChildProcess& shell) {
  shell.close_stdin();  // the shell ends at the end of its input
  shell.wait();
}

std::optional<platform::ChildProcess> take_parked(const platform::ProcessSpec& spec) {
  ParkedShell& slot = parked();
  std::optional<platform::ChildProcess> taken;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.shell || slot.owner != ::getpid() || !same_start(slot.spec, spec)) return std::nullopt;
    taken = std::move(slot.shell);
    slot.shell.reset();
  }
  if (taken->try_wait()) return std::nullopt;  // ended meanwhile
  return taken;
}

void park(platform::ChildProcess shell, platform::ProcessSpec spec) {
  ParkedShell& slot = parked();
  std::optional<platform::ChildProcess> replaced;
  {
    std::lock_guard lock(slot.mutex);
    replaced = std::move(slot.shell);
    slot.shell = std::move(shell);
    slot.spec = std::move(spec);
    slot.owner = ::getpid();
  }
  if (replaced) end_shell(*replaced);
}

}  // namespace

StorageTemp::StorageTemp(const fs::path& storage) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = storage / (".tmp" + random_suffix());
    std::error_code ec;
    if (fs::create_directory(candidate, ec) && !ec) {
      path_ = candidate;
      return;
    }
    if (!fs::exists(candidate, ec)) return;  // not a name clash: give up
  }
}

StorageTemp::~StorageTemp() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

GitSteps::GitSteps(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                   const std::optional<fs::path>& index)
    : data_(data), key_folder_(key_folder), work_tree_(work_tree), index_(index),
      temp_(restore_point_dir(data, key_folder)) {}

GitSteps::~GitSteps() {
  if (!shell_) return;
  if (broken_) {
    end_shell(*shell_);
  } else {
    park(std::move(*shell_), std::move(spec_));
  }
}

Result<void> GitSteps::start(bool reuse) {
  if (temp_.path().empty()) return fail("Cannot prepare restore index");
  // The options and environment of every restore-point git call; the shell
  // hands the options to each git as "$@".
  spec_ = restore_git_spec(data_, key_folder_, work_tree_, index_, GitCall{});
  spec_.args.insert(spec_.args.begin(), {"-s", "--"});
  spec_.program = "/bin/sh";
  reused_ = false;
  if (reuse) {
    if (auto kept = take_parked(spec_)) {
      shell_.emplace(std::move(*kept));
      reused_ = true;
      return {};
    }
  }
  auto started = platform::spawn_process(spec_);
  if (!started) return fail(std::string(kGitMissing));
  shell_.emplace(std::move(*started));
  return {};
}

std::vector<Result<std::string>> GitSteps::run_together(const std::vector<GitCall>& calls) {
  const auto all_fail = [&](const Error& error) { return std::vector<Result<std::string>>(calls.size(), std::unexpected(error)); };
  if (broken_) return all_fail(*broken_);
  std::error_code ec;
  if (!fs::is_directory(work_tree_, ec)) return all_fail(Error("The work folder does not exist"));
  if (!shell_) {
    if (auto started = start(true); !started) return all_fail(started.error());
  }

  // Into the work folder again first: a kept shell may still stand in a
  // folder since removed and made again at the same path. Then each call in
  // the background, and their statuses, in order, on one line.
  std::string line = "cd -P -- " + shell_word(work_tree_.string()) + " 2>/dev/null; ", statuses;
  for (size_t i = 0; i < calls.size(); ++i) {
    const GitCall& call = calls[i];
    const std::string n = std::to_string(i);
    line += call.literal_pathspecs ? "GIT_LITERAL_PATHSPECS=1 git \"$@\"" : "git \"$@\"";
    for (const std::string& arg : call.args) {
      if (arg.find('\0') != std::string::npos) return all_fail(Error("Restore point failed: git error"));
      line += ' ' + shell_word(arg);
    }
    const fs::path in = temp_.path() / ("in" + n);
    if (call.input.empty()) {
      line += " </dev/null";
    } else {
      if (!write_whole_file(in, call.input)) return all_fail(Error("Cannot prepare restore index"));
      line += " <" + shell_word(in.string());
    }
    line += " >" + shell_word((temp_.path() / ("out" + n)).string()) + " 2>" +
            shell_word((temp_.path() / ("err" + n)).string()) + " & p" + n + "=$!; ";
    statuses += (i ? "; wait $p" : "wait $p") + n + "; s" + n + "=$?";
  }
  line += statuses + "; echo";
  for (size_t i = 0; i < calls.size(); ++i) line += " $s" + std::to_string(i);
  line += '\n';

  std::string answer;
  platform::PipeLoop loop;
  loop.on_output = [&answer](std::string_view bytes) {
    answer.append(bytes);
    return answer.find('\n') == std::string::npos;  // the status line ends the calls
  };
  loop.on_error_output = [](std::string_view) { return true; };
  std::chrono::milliseconds timeout{0};
  for (const GitCall& call : calls) timeout = std::max(timeout, call.timeout);
  loop.deadline = std::chrono::steady_clock::now() + timeout;
  platform::PipeLoopEnd end;
  for (;;) {
    platform::ChildPipes pipes(*shell_);
    pipes.send(line);
    end = pipes.run(loop).end;
    // A kept shell that ended since answers nothing: once more in a new one.
    if (!reused_ || end != platform::PipeLoopEnd::finished || !answer.empty()) break;
    shell_.reset();
    if (auto started = start(false); !started) return all_fail(started.error());
  }
  reused_ = false;
  if (end == platform::PipeLoopEnd::timed_out) {
    shell_->terminate_group();
    broken_ = Error("Restore point failed: git did not finish in time");
    return all_fail(*broken_);
  }
  std::vector<int> status;
  std::istringstream words(answer.substr(0, answer.find('\n')));
  for (int value; words >> value;) status.push_back(value);
  if (end != platform::PipeLoopEnd::by_caller || status.size() != calls.size()) {
    broken_ = Error("Restore point failed: git error");
    return all_fail(*broken_);
  }

  std::vector<Result<std::string>> results;
  for (size_t i = 0; i < calls.size(); ++i) {
    const std::string n = std::to_string(i);
    const fs::path out = temp_.path() / ("out" + n), err = temp_.path() / ("err" + n);
    if (status[i] == 127) {  // the shell's answer for a program it could not find
      results.push_back(fail(std::string(kGitMissing)));
    } else if (status[i] != 0) {
      std::string text = read_at_most(err, kOutputLimit).value_or("");
      results.push_back(fail(git_failure_message(text.substr(0, kKeptError))));
    } else if (struct stat st{}; ::stat(out.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > kOutputLimit) {
      results.push_back(fail("Restore point failed: git output too large"));
    } else if (auto text = read_at_most(out, kOutputLimit)) {
      results.push_back(utf8_lossy(*text));
    } else {
      results.push_back(fail("Restore point failed: git error"));
    }
  }
  return results;
}

Result<std::string> GitSteps::run(const GitCall& call) { return std::move(run_together({call}).front()); }

Result<std::string> GitSteps::run(std::vector<std::string> args) {
  GitCall call;
  call.args = std::move(args);
  return run(call);
}

}  // namespace velmar::workfolders::detail
