#pragma once
// Helpers shared by the restore-point sources; not part of the public API.
#include <mutex>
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
}  // namespace velmar::workfolders::detail
