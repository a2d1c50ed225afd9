#pragma once
// Helpers shared by the restore-point sources; not part of the public API.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "workfolders/checkpoint.h"

namespace velmar::workfolders::detail {

// One lock per storage, so two operations on one storage never race on its
// index. Recursive: applying a work copy takes a safety restore point.
std::unique_lock<std::recursive_mutex> lock_storage(const fs::path& data, const fs::path& key_folder);

// Six random characters from A-Z, a-z and 0-9.
std::string random_suffix();

// The exclusions of a comparison: the restore point's omitted paths and those
// of the staging just done, sorted and unique; every one must be plain.
Result<std::vector<std::string>> comparison_exclusions(const fs::path& data, const fs::path& folder,
                                                       std::string_view id, const Coverage& staged);

// Writes a whole file, replacing it.
bool write_whole_file(const fs::path& path, std::string_view content);

// The restore-point failure message from git's standard error.
std::string git_failure_message(std::string_view standard_error);

// The command line and environment of every restore-point git call.
platform::ProcessSpec restore_git_spec(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                       const std::optional<fs::path>& index, const GitCall& call);

// A temporary folder `.tmp??????` inside the storage, removed on scope exit;
// an empty path when none could be made.
class StorageTemp {
 public:
  explicit StorageTemp(const fs::path& storage);
  ~StorageTemp();
  StorageTemp(const StorageTemp&) = delete;
  StorageTemp& operator=(const StorageTemp&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The git calls of one operation on a storage, run in order by one shell
// started for them: starting a process from Velmar costs several times what
// starting one from a small shell does, so only the shell is started from
// here. Each call is the command line run_restore_git would run (the same
// options, environment and deadline, every argument quoted), its standard
// input and output go through files in a temporary folder of the storage,
// and the shell answers each call's exit status on its standard output.
// A call that passes its deadline ends the shell with its group, and every
// later call fails. Otherwise the shell is kept for the next operation that
// would start the same one.
class GitSteps {
 public:
  // The storage folder must exist.
  GitSteps(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
           const std::optional<fs::path>& index);
  ~GitSteps();  // ends the shell and removes the folder
  GitSteps(const GitSteps&) = delete;
  GitSteps& operator=(const GitSteps&) = delete;

  // What run_restore_git answers for the same call.
  Result<std::string> run(const GitCall& call);
  // The calls at the same time (the longest deadline for all); the answers
  // in the same order.
  std::vector<Result<std::string>> run_together(const std::vector<GitCall>& calls);
  Result<std::string> run(std::vector<std::string> args);

 private:
  Result<void> start(bool reuse);
  fs::path data_, key_folder_, work_tree_;
  std::optional<fs::path> index_;
  StorageTemp temp_;
  platform::ProcessSpec spec_;
  std::optional<platform::ChildProcess> shell_;
  bool reused_ = false;  // the shell was kept from an earlier operation
  std::optional<Error> broken_;
};

// stage_folder_in_restore_index through calls already under way; the caller
// holds the storage lock.
Result<Coverage> stage_folder(GitSteps& steps, const fs::path& work_tree);
}  // namespace velmar::workfolders::detail
