#pragma once
// Gives the window application the PATH of the user's login shell, so that
// programs started by name are found even when Velmar was not started from
// a terminal. Runs once, before any other thread of the window exists.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform {

inline constexpr std::string_view kPathMarker = "__VELMAR_PATH__";
inline constexpr std::chrono::seconds kLoginShellDeadline{5};

// Asks the login shell for its PATH, merges it with the inherited PATH, the
// agent program folders and the system folders, and sets the process's PATH.
// Never fails; PATH stays unchanged only when a folder would contain ":".
void repair_path_from_login_shell();

// The same repair in two halves, so the window does not wait for the login
// shell before it is built: the start (before any other thread exists) asks
// the shell on a thread of its own; finish() waits for it and sets PATH, and
// must come before anything reads PATH to find a program. The start makes
// sure PATH exists, so that the later setenv replaces one entry in place and
// never moves the environment other threads may be reading.
class PathRepair {
 public:
  static PathRepair start();
  PathRepair(PathRepair&&) noexcept;
  PathRepair& operator=(PathRepair&&) noexcept;
  ~PathRepair();  // finishes when not finished yet
  void finish();

 private:
  struct Job;
  explicit PathRepair(std::shared_ptr<Job> job) : job_(std::move(job)) {}
  std::shared_ptr<Job> job_;
};

// Appends the folder unless it is empty or names a folder already listed.
// "/usr/bin/", "/usr//bin" and "/usr/./bin" all equal "/usr/bin"; ".." and a
// leading "./" count.
void push_unique_path(std::vector<std::string>& list, const std::string& folder);

// SHELL when it is valid UTF-8, not empty and absolute; else the user's
// passwd shell when absolute; else /bin/sh.
std::string choose_login_shell(const std::optional<std::string>& shell_env);

// Runs `<shell> -ilc "printf '__VELMAR_PATH__%s' \"$PATH\""` and returns its
// output, or nothing when the shell cannot start or misses the deadline (it
// is killed then).
std::optional<std::string> probe_login_shell(const std::string& shell,
                                             std::chrono::milliseconds deadline = kLoginShellDeadline);

// The merged PATH text, or nothing when some folder contains ":".
std::optional<std::string> merge_path_sources(const std::optional<std::string>& login_output,
                                              const std::optional<std::string>& inherited_path,
                                              const std::optional<std::filesystem::path>& home);

}  // namespace velmar::platform
