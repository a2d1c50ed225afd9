#pragma once
// What the next agent is told when a task moves on to another run: what is
// done, what is left, which files changed, its last steps and words.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::prompts {

// One change since a restore point: the letter code of the change and the path.
struct ChangedFile {
  std::string status;
  std::string path;
  bool operator==(const ChangedFile&) const = default;
};

// The restore-point diffs of the work-folder subsystem.
class RestorePointDiffs {
 public:
  virtual ~RestorePointDiffs() = default;
  virtual Result<std::vector<ChangedFile>> diff_folder(const std::filesystem::path& workspace_root,
                                                       const std::filesystem::path& work_folder,
                                                       std::string_view restore_point) = 0;
  virtual Result<std::vector<ChangedFile>> diff_work_copy(const std::filesystem::path& workspace_root,
                                                          const std::filesystem::path& work_folder,
                                                          std::string_view restore_point,
                                                          const std::filesystem::path& work_copy) = 0;
};

// The diffs of the work-folder subsystem's restore points.
RestorePointDiffs& workfolder_restore_point_diffs();

// What a run changed in its work folder (or in its separate work copy, the
// task's `sandbox`); empty without a `checkpoint` or `workingFolderCanonical`
// text, and when the diff fails.
std::vector<ChangedFile> list_run_changed_files(RestorePointDiffs& diffs, const std::filesystem::path& workspace_root,
                                                const nlohmann::json& task);
std::vector<ChangedFile> list_run_changed_files(const std::filesystem::path& workspace_root, const nlohmann::json& task);

// Why the task moves on; it picks the opening sentence.
enum class ContinuationReason {
  usage_limit,  // the account hit its usage limit (also any other fallback trigger)
  sign_in,      // the account must sign in again
  overloaded,   // the service was overloaded
  hand_off,     // the user continues an earlier task that left no hand-off text
};
// The reason for a fallback trigger text ("sign-in", "overloaded", anything else: usage limit).
ContinuationReason continuation_reason_of_trigger(std::string_view trigger);

std::string build_continuation_prompt(const nlohmann::json& task, const std::vector<ChangedFile>& changed,
                                      ContinuationReason reason = ContinuationReason::usage_limit);

}  // namespace velmar::prompts
