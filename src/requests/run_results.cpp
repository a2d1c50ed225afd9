/*
 * Serves a finished run's results: one generated image as a data address, the merge or discard of
 * a separate work copy, and the restore of a work folder or its undo. Both folder commands first
 * take a key in the task manager, then read the task record, do the folder work without the
 * workspace lock, and write the changed record back whole. The key is dropped when the command
 * returns, on success or failure alike. Fields one command writes steer the next: a merge sets
 * `checkpoint` and `merged`, which a later restore reads.
 */
#include "requests/run_results.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "prompts/text_util.h"
#include "requests/task_queue.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "workfolders/checkpoint.h"
#include "workfolders/unicode_lower.h"

namespace velmar::requests {
namespace {

namespace fs = std::filesystem;
namespace text = prompts::text;

// The sign is tested on the raw clock count, so a clock set before 1970 gives 0 rather than a
// negative time.
long long now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

const std::string* string_field(const Json& task, std::string_view key) { return text::member_string(task, key); }

// Holds the workspace lock only for the read: the guard goes with the return, so the callers' long
// folder work does not block other users of the store. A missing record and one that is no JSON
// object give the same error.
Result<Json> read_task(const RequestServices& services, const std::string& id) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::tasks, id));
  if (!*record || !(*record)->is_object()) return fail("Task not found");
  return std::move(**record);
}

// Registers a work key for the life of a folder command.
class WorkKey {
 public:
  WorkKey(TaskManager& tasks, std::string key) : tasks_(tasks), key_(std::move(key)) {}
  // Gives the key back on every way out of a command. A destructor has nobody to report to, so a
  // failed removal is ignored.
  ~WorkKey() {
    if (held_) (void)tasks_.remove_work(key_);
  }
  // `exclusive`: refused while any key exists; otherwise only while this one does.
  Result<void> take(bool exclusive, std::string_view busy) {
    // This guard must end with take(): the destructor's remove_work locks the same non-recursive
    // mutex.
    auto guard = tasks_.lock();
    if (!guard) return fail(std::string(kTaskManagerUnavailable));
    auto& entries = guard->entries();
    // With "run:a" registered, an exclusive take of "restore:b" is refused, while a plain take of
    // "merge:b" succeeds. A second "merge:b" is refused until the first is gone.
    if (exclusive ? !entries.empty() : entries.contains(key_)) return fail(std::string(busy));
    entries[key_] = std::make_shared<prompts::RunStopFlag>();
    // Set only once the entry is in. A refused take leaves it false, so the destructor does not
    // remove the key of the command that got there first.
    held_ = true;
    return {};
  }

 private:
  TaskManager& tasks_;
  std::string key_;
  bool held_ = false;
};

}  // namespace

Result<std::string> generated_image(const RequestServices& services, const std::string& id, std::uint64_t index) {
  VELMAR_TRY(task, read_task(services, id));
  const Json* images = text::member(*task, "generatedImages");
  // The index counts from 0: with two images, 0 and 1 pass and 2 is refused.
  if (images == nullptr || !images->is_array() || index >= images->size()) return fail("Image not found");
  const std::string* stored = string_field((*images)[index], "path");
  if (stored == nullptr) return fail("Image not found");
  const fs::path path(*stored);
  const fs::path folder = services.root / "attachments";
  // Component by component: "attachments-old" is not inside "attachments".
  auto [end, at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  // All of the folder's components must match and at least one must follow. With root /w,
  // /w/attachments/a.png passes, while /w/attachments itself leaves nothing over and is refused.
  if (end != folder.end() || at == path.end()) return fail("Image not found");
  // The prefix test compares names only, so /w/attachments/../a.png gets through it. Its remainder
  // is "../a.png", and the ".." part is what refuses it here.
  for (const auto& part : path.lexically_relative(folder)) {
    if (part == "..") return fail("Image not found");
  }
  const std::string name = path.filename().string();
  // Only the text after the last dot counts, in lower case: "a.b.PNG" gives "png". A name ending
  // in a dot gives an empty extension, which matches no type below.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return fail("Unsupported image");
  const std::string extension = workfolders::ascii_lower(name.substr(dot + 1));
  std::string media;
  if (extension == "png") media = "image/png";
  else if (extension == "jpg" || extension == "jpeg") media = "image/jpeg";
  else if (extension == "webp") media = "image/webp";
  else if (extension == "gif") media = "image/gif";
  else return fail("Unsupported image");
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in.good() && !in.eof()) return fail("Cannot read the generated image");
  if (!in.is_open()) return fail("Cannot read the generated image");
  return "data:" + media + ";base64," + base64_encode(bytes.str());
}

Result<void> save_task_record(const RequestServices& services, const Json& task) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return store::write_entity(guard->store(), store::EntityKind::tasks, task);
}

// Works on a copy of the record and saves it only at the end, so a refusal or a failed apply
// leaves the stored task as it was and still waiting.
Result<Json> merge_run(const RequestServices& services, const std::string& id, bool apply) {
  WorkKey key(*services.tasks, "merge:" + id);
  VELMAR_TRY_VOID(key.take(false, "These changes are already being applied"));
  VELMAR_TRY(read, read_task(services, id));
  Json task = std::move(*read);
  const std::string* sandbox = string_field(task, "sandbox");
  if (sandbox == nullptr) return fail("This run has no work copy");
  if (!text::member_true(task, "pendingMerge")) return fail("This run has no changes waiting");
  if (!apply) {
    task["discarded"] = true;
  } else {
    const std::string* checkpoint = string_field(task, "checkpoint");
    if (checkpoint == nullptr) return fail("This run has no restore point");
    const std::string* folder = string_field(task, "workingFolderCanonical");
    if (folder == nullptr) return fail("Missing work folder");
    // Refuses, naming the files, when the folder changed where the copy did.
    VELMAR_TRY(applied, workfolders::apply_work_copy_with_safety_point(services.root, *folder, *checkpoint, *sandbox));
    // From here on the run's restore point is the one the apply returned, so a later
    // revert_run_folder_blocking goes back to that and not to the earlier checkpoint.
    task["checkpoint"] = applied->safety_point;
    task["merged"] = true;
    task["mergedFiles"] = applied->applied;
  }
  workfolders::remove_restore_index(*sandbox);
  // Cleared for apply and discard alike; a second call then stops at the "no changes waiting"
  // test.
  task["pendingMerge"] = false;
  task["mergedAt"] = now_secs();
  VELMAR_TRY_VOID(save_task_record(services, task));
  return task;
}

Result<Json> revert_run_folder_blocking(const RequestServices& services, const std::string& id, bool undo) {
  WorkKey key(*services.tasks, "restore:" + id);
  VELMAR_TRY_VOID(key.take(true, "Wait until running tasks and imports finish"));
  VELMAR_TRY(read, read_task(services, id));
  Json task = std::move(*read);
  const Json* reverted = text::member(task, "reverted");
  const bool reverted_is_bool = reverted != nullptr && reverted->is_boolean();
  // `reverted` must equal `undo`, and a missing or non-boolean value counts as false. A first
  // restore (missing, undo false) passes, a second one (true, false) is refused, its undo (true,
  // true) passes, and after that a restore (false, false) is possible again.
  if (text::member_text(task, "executionMode") != "work" || (reverted_is_bool && reverted->get<bool>() != undo) ||
      (!reverted_is_bool && undo)) {
    return fail("This run has no matching folder restore to undo");
  }
  // A discarded or still waiting copy never gets `merged`, so it ends here.
  if (string_field(task, "sandbox") != nullptr && !text::member_true(task, "merged")) {
    return fail("This run worked in a copy; its changes were never applied to the folder");
  }
  const std::string* target = string_field(task, undo ? "undoRevertCheckpoint" : "checkpoint");
  if (target == nullptr) return fail("This run has no restore point");
  const std::string target_id = *target;
  const std::string* folder_text = string_field(task, "workingFolderCanonical");
  if (folder_text == nullptr) return fail("Missing work folder");
  const fs::path folder = *folder_text;
  // The target is checked before a new restore point is made, so a bad target costs neither a
  // restore point nor a change to the record.
  VELMAR_TRY_VOID(workfolders::check_restore_point(services.root, folder, target_id));
  VELMAR_TRY(safety, workfolders::create_restore_point(services.root, folder, "Before restoring a Velmar work folder"));
  task["lastRestoreCheckpoint"] = *safety;
  // Only a restore sets the point an undo returns to; an undo records its own safety point in
  // lastRestoreCheckpoint alone.
  if (!undo) task["undoRevertCheckpoint"] = *safety;
  // Saved before the folder is touched: if the revert below fails, the record already names the
  // safety point, while `reverted` keeps its old value.
  VELMAR_TRY_VOID(save_task_record(services, task));
  VELMAR_TRY(changed, workfolders::revert_folder_to_restore_point(services.root, folder, target_id));
  task["reverted"] = !undo;
  task["revertedAt"] = now_secs();
  task["revertedFiles"] = *changed;
  VELMAR_TRY_VOID(save_task_record(services, task));
  return task;
}

}  // namespace velmar::requests
