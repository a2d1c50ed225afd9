#pragma once
// The staging runs' writes. The conversations an import reads are sealed as
// they come, without the workspace lock, and written in batches of rows, each
// batch one transaction under the lock: a transaction per conversation costs
// its pages' write to the WAL and a turn of the lock each time, which grew
// with the number of conversations rather than with what they hold. A batch
// is bounded so that its hold of the workspace stays a few milliseconds.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/conversations.h"
#include "store/import_staging.h"
#include "store/sqlite.h"
#include "store/workspace_lock.h"

namespace velmar::imports {

inline constexpr std::size_t kStagingBatchRows = 1'024;
inline constexpr std::size_t kStagingBatchBytes = std::size_t{2} << 20;
// The staging's checkpoints: taken between its batches past the first
// length, inside a commit only past the second.
inline constexpr int kStagingCheckpointFrames = 1'000;
inline constexpr int kStagingCheckpointFramesLimit = 20'000;

class StagingBatch {
 public:
  using Also = std::function<Result<void>(store::WorkspaceStore&)>;

  StagingBatch(store::WorkspaceStoreHandle store, std::string job_id);
  ~StagingBatch();
  StagingBatch(const StagingBatch&) = delete;
  StagingBatch& operator=(const StagingBatch&) = delete;

  // Seals the conversation and holds its row; a full batch is written at
  // once. A conversation that cannot be sealed is refused and nothing held
  // changes.
  Result<void> add(store::Conversation conversation);
  // Writes the held rows (none is fine) and the step set_also left, in one
  // transaction. On failure nothing of it is written and the rows are
  // dropped: the run that staged them fails and its job is discarded.
  Result<void> flush();
  // Runs once, in the next batch's transaction (a job's progress record need
  // not be a commit of its own).
  void set_also(Also also) { also_ = std::move(also); }
  // A batch failed to be written: every later add and flush fails too.
  bool broken() const { return broken_; }

 private:
  store::WorkspaceStoreHandle store_;
  std::string job_id_;
  std::vector<store::StagedRow> rows_;
  std::size_t bytes_ = 0;
  Also also_;
  bool broken_ = false;
  // Opened at the first batch; empty inside when it could not be.
  std::optional<std::optional<store::Connection>> checkpoints_;
};

}  // namespace velmar::imports
