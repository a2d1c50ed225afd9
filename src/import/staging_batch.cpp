#include "import/staging_batch.h"

#include <utility>

#include "import/wal_checkpoints.h"

namespace velmar::imports {

namespace {

constexpr std::string_view kBatchLost = "Staged conversations could not be written";

}  // namespace

StagingBatch::StagingBatch(store::WorkspaceStoreHandle store, std::string job_id)
    : store_(std::move(store)), job_id_(std::move(job_id)) {}

StagingBatch::~StagingBatch() = default;

Result<void> StagingBatch::add(store::Conversation conversation) {
  if (broken_) return fail(std::string(kBatchLost));
  VELMAR_TRY(row, store::seal_staged_conversation(std::move(conversation)));
  bytes_ += row->id.size() + row->payload.size();
  rows_.push_back(std::move(*row));
  if (rows_.size() >= kStagingBatchRows || bytes_ >= kStagingBatchBytes) return flush();
  return {};
}

Result<void> StagingBatch::flush() {
  Also pending = std::exchange(also_, {});
  std::vector<store::StagedRow> rows = std::exchange(rows_, {});
  bytes_ = 0;
  if (broken_) return fail(std::string(kBatchLost));
  if (rows.empty() && !pending) return {};
  std::optional<int> frames;
  Result<void> written = [&]() -> Result<void> {
    VELMAR_TRY(locked, store::lock_workspace(store_));
    store::WorkspaceStore& ws = locked->store();
    if (!checkpoints_) {
      // Its one write changes nothing: it need not wait for the disk itself.
      auto opened = store::Connection::open(ws.path.string(), store::OpenMode::read_write);
      if (opened && opened->exec("PRAGMA synchronous=NORMAL"))
        checkpoints_.emplace(std::move(*opened));
      else
        checkpoints_.emplace(std::nullopt);
    }
    // Without a connection of its own the commit checkpoints as any other.
    std::optional<CommitFrames> watch;
    if (*checkpoints_) watch.emplace(ws.connection, kStagingCheckpointFramesLimit);
    auto done = pending ? store::write_staged_rows(ws, job_id_, rows, [&] { return pending(ws); })
                        : store::write_staged_rows(ws, job_id_, rows);
    if (watch) frames = watch->frames();
    return done;
  }();
  broken_ = !written;
  // A checkpoint that fails leaves the commits to checkpoint by themselves.
  if (written && frames && *frames >= kStagingCheckpointFrames && *checkpoints_)
    if (!checkpoint_wal(**checkpoints_, true)) checkpoints_->reset();
  return written;
}

}  // namespace velmar::imports
