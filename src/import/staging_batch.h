#pragma once
// The staging runs' writes. The conversations an import reads are sealed as
// they come, without the workspace lock, and written in batches of rows, each
// batch one transaction under the lock: a transaction per conversation costs
// its pages' write to the WAL and a turn of the lock each time, which grew
// with the number of conversations rather than with what they hold. A batch
// is bounded so that its hold of the workspace stays a few milliseconds.
// Sealing a row (its document dumped and encrypted) and writing the batches
// cost more than reading the records, so both run beside the reader: a few
// threads seal, one more takes the sealed rows in the order they were added
// and writes them, so a later row with the same id still wins. The reader
// waits when kStagingInFlight conversations are not yet taken, which bounds
// the memory held.
// An export's records go over as their text: a sealer parses and converts
// each too (the reader's thread only cuts them out, and each record's tree
// is made and freed on one thread), and the writer, in record order, hands
// what became of each to the run's step, which keeps its counts and may end
// the staging there.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/conversations.h"
#include "store/import_staging.h"
#include "store/sqlite.h"
#include "store/workspace_lock.h"

namespace velmar::imports {

class WalCheckpointer;

inline constexpr std::size_t kStagingBatchRows = 1'024;
inline constexpr std::size_t kStagingBatchBytes = std::size_t{2} << 20;
// The staging's checkpoints: taken beside its batches past the first
// length; past the second the writer waits, between two batches, for one that
// starts the WAL over (and once more after the last batch); inside a commit
// only past the third.
inline constexpr int kStagingCheckpointFrames = 1'000;
inline constexpr int kStagingCatchUpFrames = 8'000;
inline constexpr int kStagingCheckpointFramesLimit = 20'000;
// The sealing threads; the conversations handed over but not yet sealed, and
// the sealed rows the writer has not taken yet (it takes none while it writes
// a batch: about a batch more lets the reader go on meanwhile), past which
// the reader waits; and how many conversations it hands over at a time.
inline constexpr unsigned kStagingSealThreads = 3;
inline constexpr std::size_t kStagingInFlight = 64;
inline constexpr std::size_t kStagingWaitingRows = 2 * kStagingBatchRows;
inline constexpr std::size_t kStagingWaitingBytes = 2 * kStagingBatchBytes;
inline constexpr std::size_t kStagingHandOver = 8;
// The records' text handed over but not yet parsed, past which the reader
// waits (one record is always let through).
inline constexpr std::size_t kStagingInFlightBytes = std::size_t{16} << 20;
// A record's warnings its outcome carries.
inline constexpr std::size_t kRecordWarnings = 3;

// What a sealer made of one record.
struct RecordOutcome {
  enum class Kind { converted, skipped, unreadable, failed };
  Kind kind = Kind::failed;
  // Converted: the conversation's provider, messages and first warnings,
  // and whether it had an id (one without is never written).
  std::string provider;
  std::size_t messages = 0;
  std::vector<std::string> warnings;
  bool has_id = false;
  // Skipped: why.
  std::string reason;
};

class StagingBatch {
 public:
  // Runs on the writing thread, with the workspace held.
  using Also = std::function<Result<void>(store::WorkspaceStore&)>;
  struct RecordSteps {
    // On a sealer: one record's conversation, or why it is skipped.
    std::function<Result<store::Conversation>(nlohmann::json record)> convert;
    // On the writer, in record order: a message ends the staging (nothing
    // of this record or a later one is written or counted); an `also` left
    // goes with the batch that holds this record's row.
    std::function<std::optional<std::string>(const RecordOutcome& outcome, Also& also)> account;
  };

  StagingBatch(store::WorkspaceStoreHandle store, std::string job_id);
  // Stops and joins its threads; rows not yet written are dropped.
  ~StagingBatch();
  StagingBatch(const StagingBatch&) = delete;
  StagingBatch& operator=(const StagingBatch&) = delete;

  // Hands the conversation over to be sealed and written with its batch. A
  // conversation without an id is refused and nothing held changes. A row
  // that cannot be sealed or a batch that cannot be written breaks the
  // staging: a later add, or the flush, fails with its error.
  Result<void> add(store::Conversation conversation);
  // Hands one record over to be parsed, converted and sealed on a sealer
  // (set_records first); the text's buffer is swapped for a spare one.
  Result<void> add_record(std::string& text, std::size_t max_depth);
  Result<void> add_record(nlohmann::json record);
  void set_records(RecordSteps steps) { records_ = std::move(steps); }
  // Waits until every record handed over is accounted (held rows stay
  // unwritten); what was gathered goes over first unless the staging broke.
  void drain();
  // The message a record's step ended the staging with.
  std::optional<std::string> stopped();
  // Waits for every added conversation's row, then writes the held rows
  // (none is fine) and the step set_also left, in one transaction. On
  // failure nothing of it is written and the rows are dropped: the run that
  // staged them fails and its job is discarded.
  Result<void> flush();
  // Runs once, in the transaction of the batch that holds every row added
  // so far (a job's progress record need not be a commit of its own). It
  // must not share what the caller changes later: it runs on another thread.
  void set_also(Also also);
  // Ends the threads and closes the staging's own connection before the
  // caller touches the job's rows itself or reports it; every later add and
  // flush fails.
  void stop();
  // A batch failed to be written or a row to be sealed: every later add and
  // flush fails too.
  bool broken() const { return broken_.load(); }

 private:
  struct Slot {
    // A conversation, a record's text or a record.
    std::variant<store::Conversation, std::string, nlohmann::json> input;
    std::size_t max_depth = 0;
    std::optional<Result<store::StagedRow>> sealed;
    std::optional<RecordOutcome> outcome;
    bool done = false;
  };
  bool start_threads();
  Result<void> add_slot(Slot slot, std::size_t text_bytes);
  // A sealer's work on one slot, without the lock.
  void process(Slot& slot);
  // The writer's, in order: one processed slot's outcome and row.
  void settle(std::optional<Result<store::StagedRow>> row, std::optional<RecordOutcome> outcome);
  void seal_loop();
  void write_loop();
  // Hands the conversations gathered by the reader over to the sealers.
  Result<void> hand_over();
  // The writer's: a sealed row into the batch, written when full.
  void take(Result<store::StagedRow> row);
  // Writes the held rows and the step due with them, in one transaction;
  // after the `last` the WAL is left started over.
  Result<void> write_held(bool last = false);
  // After a batch: a checkpoint asked beside the next ones, or waited for.
  void checkpoint(bool last);
  void mark_broken(std::string error);
  Result<void> broken_error();

  store::WorkspaceStoreHandle store_;
  std::string job_id_;
  std::atomic<bool> broken_{false};

  // The writer's alone (the reader's when no thread could be started).
  std::vector<store::StagedRow> rows_;
  std::size_t bytes_ = 0;
  std::uint64_t taken_ = 0;
  // Opened at the first batch; empty inside when it could not be, or once a
  // checkpoint failed.
  std::optional<std::unique_ptr<WalCheckpointer>> checkpoints_;
  // The WAL's length after the last batch, while it has not started over.
  int wal_frames_ = 0;

  // The reader's alone: conversations not yet handed over, and how many
  // were added.
  std::vector<Slot> gathered_;
  std::size_t gathered_bytes_ = 0;
  // Emptied text buffers, the reader's to fill again.
  std::vector<std::string> spare_texts_;
  RecordSteps records_;
  // The sealed conversations being freed, kept as a buffer for spent_.
  std::vector<store::Conversation> freeing_;
  std::vector<std::string> freeing_texts_;
  std::uint64_t added_ = 0;
  bool started_ = false;

  std::mutex mutex_;
  std::condition_variable work_;    // a slot to seal, or stopping
  std::condition_variable ready_;   // the front slot sealed, a flush asked, or stopping
  std::condition_variable space_;   // slots taken, or broken
  std::condition_variable flushed_;
  // The added conversations from `base_` on, in order, those before
  // `first_` already taken by the writer; a sealer takes the one at
  // `claimed_` and puts its row back in the same slot.
  std::deque<Slot> slots_;
  std::size_t unsealed_ = 0, waiting_bytes_ = 0, unsealed_text_bytes_ = 0;
  // The slots the writer has settled.
  std::uint64_t settled_ = 0;
  // Parsed records' text buffers, given back to the reader.
  std::vector<std::string> spent_texts_;
  std::optional<std::string> stop_;
  // Sealed conversations, freed by the reader that made them: the allocator
  // locks its arena for memory freed by another thread.
  std::vector<store::Conversation> spent_;
  std::uint64_t base_ = 0, first_ = 0, claimed_ = 0;
  bool stopping_ = false;
  bool flush_asked_ = false;
  std::optional<Result<void>> flush_result_;
  Also also_;
  // How many rows had been added when set_also was last called.
  std::uint64_t also_after_ = 0;
  // Why the staging broke.
  std::string error_;
  std::vector<std::thread> sealers_;
  std::optional<std::thread> writer_;
};

}  // namespace velmar::imports
