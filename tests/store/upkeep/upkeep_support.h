#pragma once
// Real folders for the housekeeping tests: files of a given size and age,
// and a way to run a step as an unprivileged user (the tests run as root,
// for whom no permission bit makes a folder unreadable).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store/upkeep/folder_scans.h"
#include "support/test_support.h"

namespace velmar::store::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fixed "now" so that ages are exact to the second.
inline const WallClock::time_point kNow = WallClock::time_point(std::chrono::seconds(1'800'000'000));

inline void make_file(const fs::path& path, size_t bytes) { velmar::testing::write_file(path, std::string(bytes, 'x')); }

// Sets the modification time to `now` minus `age` (links themselves when
// `own` is true).
inline void set_age(const fs::path& path, std::chrono::seconds age, WallClock::time_point now = kNow, bool own = false) {
  const auto at = std::chrono::duration_cast<std::chrono::seconds>((now - age).time_since_epoch()).count();
  timespec times[2] = {{at, 0}, {at, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, own ? AT_SYMLINK_NOFOLLOW : 0), 0) << path;
}

inline constexpr uid_t kNobody = 65534;

inline void chown_tree(const fs::path& path, uid_t uid) {
  ::lchown(path.c_str(), uid, uid);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec)))
    for (const auto& entry : fs::recursive_directory_iterator(path, ec)) ::lchown(entry.path().c_str(), uid, uid);
}

// Runs `body` in a child process as the user nobody, with `dir` as its
// working folder (so that nobody need not reach it by its full path); its
// answer, or nothing when the child could not drop root.
inline std::optional<std::string> run_as_nobody(const fs::path& dir, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return std::nullopt;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(3);
    const std::string answer = body();
    if (::write(pipe_fds[1], answer.data(), answer.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return answer;
}

}  // namespace velmar::store::testing
