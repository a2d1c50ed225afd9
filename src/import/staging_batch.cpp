#include "import/staging_batch.h"

#include <algorithm>
#include <utility>

#include "base/json_limits.h"
#include "base/threads.h"
#include "import/wal_checkpoints.h"

namespace velmar::imports {

namespace {

constexpr std::string_view kBatchLost = "Staged conversations could not be written";
constexpr std::string_view kInvalidConversation = "Invalid conversation";

Result<store::StagedRow> seal(store::Conversation& conversation) noexcept {
  try {
    return store::seal_staged_conversation_in_place(conversation);
  } catch (...) {
    return fail(std::string(kInvalidConversation));
  }
}

// Spare text buffers the reader keeps, and the largest it keeps.
constexpr std::size_t kSpareTexts = 16;
constexpr std::size_t kSpareTextBytes = std::size_t{1} << 20;

}  // namespace

StagingBatch::StagingBatch(store::WorkspaceStoreHandle store, std::string job_id)
    : store_(std::move(store)), job_id_(std::move(job_id)) {}

StagingBatch::~StagingBatch() { stop(); }

void StagingBatch::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  ready_.notify_all();
  for (std::thread& sealer : sealers_) sealer.join();
  sealers_.clear();
  if (writer_) writer_->join();
  writer_.reset();
  gathered_.clear();
  // Its own connection closes here, before the caller reports the run: a
  // connection closing tries for the database's exclusive lock, and a
  // connection opened meanwhile in this process (a finish's) is refused.
  checkpoints_.reset();
  mark_broken(std::string(kBatchLost));
}

void StagingBatch::mark_broken(std::string error) {
  {
    std::lock_guard lock(mutex_);
    if (broken_.load()) return;
    error_ = std::move(error);
    broken_.store(true);
  }
  space_.notify_all();
}

Result<void> StagingBatch::broken_error() {
  std::lock_guard lock(mutex_);
  return fail(error_);
}

bool StagingBatch::start_threads() {
  // One core stays the reader's and one the writer's.
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned wanted = cores > 2 ? std::min(cores - 2, kStagingSealThreads) : 1;
  auto writer = start_thread("import staging", [this] { write_loop(); });
  if (!writer) return false;
  writer_.emplace(std::move(*writer));
  for (unsigned i = 0; i < wanted; ++i) {
    auto sealer = start_thread("import sealing", [this] { seal_loop(); });
    if (!sealer) break;
    sealers_.push_back(std::move(*sealer));
  }
  if (!sealers_.empty()) return true;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  writer_->join();
  writer_.reset();
  std::lock_guard lock(mutex_);
  stopping_ = false;
  return false;
}

void StagingBatch::seal_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return stopping_ || claimed_ < base_ + slots_.size(); });
    if (stopping_) return;
    const std::uint64_t seq = claimed_++;
    // Only the reader adds slots at the back and drops taken ones from the
    // front: the slot stays where it is meanwhile.
    Slot& slot = slots_[seq - base_];
    lock.unlock();
    const std::size_t text_bytes = std::holds_alternative<std::string>(slot.input)
                                       ? std::get<std::string>(slot.input).size()
                                       : 0;
    process(slot);
    const std::size_t bytes = slot.sealed && *slot.sealed ? (*slot.sealed)->id.size() + (*slot.sealed)->payload.size() : 0;
    lock.lock();
    slot.done = true;
    --unsealed_;
    unsealed_text_bytes_ -= text_bytes;
    waiting_bytes_ += bytes;
    if (auto* conversation = std::get_if<store::Conversation>(&slot.input))
      spent_.push_back(std::move(*conversation));
    else if (auto* text = std::get_if<std::string>(&slot.input))
      spent_texts_.push_back(std::move(*text));
    slot.input.emplace<nlohmann::json>();
    space_.notify_one();
    // The writer only ever waits for the front slot.
    if (seq == first_) ready_.notify_one();
  }
}

void StagingBatch::write_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    const auto untaken = [&] { return first_ < base_ + slots_.size(); };
    ready_.wait(lock, [&] {
      return stopping_ || (untaken() && slots_[first_ - base_].done) || (flush_asked_ && !untaken());
    });
    if (stopping_) return;
    if (untaken()) {
      std::vector<std::pair<std::optional<Result<store::StagedRow>>, std::optional<RecordOutcome>>> taking;
      while (untaken() && slots_[first_ - base_].done) {
        Slot& slot = slots_[first_ - base_];
        if (slot.sealed && *slot.sealed) waiting_bytes_ -= (*slot.sealed)->id.size() + (*slot.sealed)->payload.size();
        taking.emplace_back(std::move(slot.sealed), std::move(slot.outcome));
        // What is left of the slot the reader frees, on its own thread.
        slot.sealed.reset();
        slot.outcome.reset();
        ++first_;
      }
      lock.unlock();
      space_.notify_one();
      for (auto& [row, outcome] : taking) settle(std::move(row), std::move(outcome));
      const std::size_t settled = taking.size();
      taking.clear();
      lock.lock();
      settled_ += settled;
      space_.notify_one();
      continue;
    }
    // A flush was asked and every row added before it is taken.
    lock.unlock();
    Result<void> written = broken_.load() ? broken_error() : write_held(true);
    lock.lock();
    flush_asked_ = false;
    flush_result_ = std::move(written);
    flushed_.notify_all();
  }
}

void StagingBatch::process(Slot& slot) {
  if (auto* conversation = std::get_if<store::Conversation>(&slot.input)) {
    slot.sealed = seal(*conversation);
    return;
  }
  RecordOutcome& outcome = slot.outcome.emplace();
  try {
    nlohmann::json record;
    if (auto* text = std::get_if<std::string>(&slot.input)) {
      record = parse_outside_json(*text, slot.max_depth);
      if (record.is_discarded()) {
        outcome.kind = RecordOutcome::Kind::unreadable;
        return;
      }
    } else {
      record = std::move(std::get<nlohmann::json>(slot.input));
    }
    auto conversation = records_.convert(std::move(record));
    if (!conversation) {
      outcome.kind = RecordOutcome::Kind::skipped;
      outcome.reason = std::move(conversation.error().message);
      return;
    }
    outcome.provider = conversation->provider;
    outcome.messages = conversation->messages.size();
    for (const nlohmann::json& warning : conversation->warnings) {
      if (outcome.warnings.size() == kRecordWarnings) break;
      outcome.warnings.push_back(warning.is_string() ? warning.get<std::string>() : warning.dump());
    }
    outcome.has_id = !conversation->id.empty();
    outcome.kind = RecordOutcome::Kind::converted;
    if (outcome.has_id) slot.sealed = seal(*conversation);
  } catch (...) {
    outcome = RecordOutcome{};
    slot.sealed.reset();
  }
}

void StagingBatch::settle(std::optional<Result<store::StagedRow>> row, std::optional<RecordOutcome> outcome) {
  ++taken_;
  if (outcome) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    Also also;
    if (auto stop = records_.account(*outcome, also)) {
      {
        std::lock_guard lock(mutex_);
        stop_ = *stop;
      }
      mark_broken(std::move(*stop));
      rows_.clear();
      bytes_ = 0;
      return;
    }
    if (also) {
      std::lock_guard lock(mutex_);
      also_ = std::move(also);
      also_after_ = taken_;
    }
  }
  if (row) take(std::move(*row));
}

void StagingBatch::take(Result<store::StagedRow> row) {
  if (broken_.load()) return;
  if (!row) {
    mark_broken(row.error().message);
    rows_.clear();
    bytes_ = 0;
    return;
  }
  bytes_ += row->id.size() + row->payload.size();
  rows_.push_back(std::move(*row));
  // A batch that fails breaks the staging, which the reader sees.
  if (rows_.size() >= kStagingBatchRows || bytes_ >= kStagingBatchBytes) (void)write_held();
}

void StagingBatch::set_also(Also also) {
  std::lock_guard lock(mutex_);
  also_ = std::move(also);
  also_after_ = added_;
}

Result<void> StagingBatch::add(store::Conversation conversation) {
  if (broken_.load()) return broken_error();
  if (conversation.id.empty()) return fail(std::string(kInvalidConversation));
  if (!started_) {
    started_ = true;
    (void)start_threads();
  }
  ++added_;
  if (!writer_) {
    // No thread could be started: the reader seals and writes by itself.
    auto row = seal(conversation);
    if (!row) {
      --added_;
      return std::unexpected(row.error());
    }
    settle(std::move(row), std::nullopt);
    if (broken_.load()) return broken_error();
    return {};
  }
  return add_slot(Slot{std::move(conversation)}, 0);
}

Result<void> StagingBatch::add_record(std::string& text, std::size_t max_depth) {
  std::string spare;
  if (!spare_texts_.empty()) {
    spare = std::move(spare_texts_.back());
    spare_texts_.pop_back();
  }
  std::swap(spare, text);
  const std::size_t bytes = spare.size();
  Slot slot{std::move(spare)};
  slot.max_depth = max_depth;
  return add_slot(std::move(slot), bytes);
}

Result<void> StagingBatch::add_record(nlohmann::json record) { return add_slot(Slot{std::move(record)}, 0); }

Result<void> StagingBatch::add_slot(Slot slot, std::size_t text_bytes) {
  if (broken_.load()) return broken_error();
  if (!started_) {
    started_ = true;
    (void)start_threads();
  }
  if (!writer_) {
    // No thread could be started: the reader does every step itself.
    process(slot);
    settle(std::move(slot.sealed), std::move(slot.outcome));
    if (broken_.load()) return broken_error();
    return {};
  }
  gathered_bytes_ += text_bytes;
  gathered_.push_back(std::move(slot));
  if (gathered_.size() >= kStagingHandOver || gathered_bytes_ >= kStagingInFlightBytes / 2) return hand_over();
  return {};
}

void StagingBatch::drain() {
  if (!writer_) return;
  (void)hand_over();
  std::unique_lock lock(mutex_);
  space_.wait(lock, [&] { return stopping_ || settled_ == base_ + slots_.size(); });
}

std::optional<std::string> StagingBatch::stopped() {
  std::lock_guard lock(mutex_);
  return stop_;
}

Result<void> StagingBatch::hand_over() {
  if (gathered_.empty()) return {};
  {
    std::unique_lock lock(mutex_);
    // The emptied buffer goes back, so the sealers do not grow a new one
    // each time (and the reader free it).
    spent_.swap(freeing_);
    for (std::string& text : spent_texts_)
      if (spare_texts_.size() < kSpareTexts && text.capacity() <= kSpareTextBytes) spare_texts_.push_back(std::move(text));
    // The rest are freed here too, outside the lock.
    spent_texts_.swap(freeing_texts_);
    space_.wait(lock, [&] {
      return stopping_ || broken_.load() ||
             (unsealed_ + gathered_.size() <= kStagingInFlight &&
              (unsealed_ == 0 || unsealed_text_bytes_ + gathered_bytes_ <= kStagingInFlightBytes) &&
              base_ + slots_.size() - first_ + gathered_.size() <= kStagingWaitingRows &&
              waiting_bytes_ < kStagingWaitingBytes);
    });
    if (stopping_ || broken_.load()) {
      gathered_.clear();
      gathered_bytes_ = 0;
      return fail(broken_.load() ? error_ : std::string(kBatchLost));
    }
    // The taken slots go here rather than on the writer: their memory is
    // the reader's, and freed by another thread it costs the allocator's
    // locks, against the reader's own allocations.
    for (; base_ < first_; ++base_) slots_.pop_front();
    for (Slot& slot : gathered_) slots_.push_back(std::move(slot));
    unsealed_ += gathered_.size();
    unsealed_text_bytes_ += gathered_bytes_;
  }
  gathered_.clear();
  gathered_bytes_ = 0;
  work_.notify_all();
  freeing_.clear();
  freeing_texts_.clear();
  return {};
}

Result<void> StagingBatch::flush() {
  if (broken_.load()) return broken_error();
  if (!writer_) return write_held(true);
  VELMAR_TRY_VOID(hand_over());
  std::unique_lock lock(mutex_);
  flush_asked_ = true;
  flush_result_.reset();
  ready_.notify_one();
  flushed_.wait(lock, [&] { return stopping_ || flush_result_.has_value(); });
  if (!flush_result_) return fail(std::string(kBatchLost));
  Result<void> written = std::move(*flush_result_);
  flush_result_.reset();
  return written;
}

Result<void> StagingBatch::write_held(bool last) {
  Also pending;
  {
    // The step waits for the batch that holds the rows it counts.
    std::lock_guard lock(mutex_);
    if (also_ && taken_ >= also_after_) pending = std::exchange(also_, {});
  }
  std::vector<store::StagedRow> rows = std::exchange(rows_, {});
  bytes_ = 0;
  if (broken_.load()) return broken_error();
  if (rows.empty() && !pending) {
    // The last batch may have been written when it filled.
    if (last) checkpoint(true);
    return {};
  }
  std::optional<int> frames;
  Result<void> written = [&]() -> Result<void> {
    VELMAR_TRY(locked, store::lock_workspace(store_));
    store::WorkspaceStore& ws = locked->store();
    if (!checkpoints_) {
      // Its one write changes nothing: it need not wait for the disk itself.
      auto opened = store::Connection::open(ws.path.string(), store::OpenMode::read_write);
      if (opened && opened->exec("PRAGMA synchronous=NORMAL"))
        checkpoints_.emplace(std::make_unique<WalCheckpointer>(std::move(*opened)));
      else
        checkpoints_.emplace(nullptr);
    }
    // Without a connection of its own the commit checkpoints as any other.
    std::optional<CommitFrames> watch;
    if (*checkpoints_) watch.emplace(ws.connection, kStagingCheckpointFramesLimit);
    auto done = pending ? store::write_staged_rows(ws, job_id_, rows, [&] { return pending(ws); })
                        : store::write_staged_rows(ws, job_id_, rows);
    if (watch) frames = watch->frames();
    return done;
  }();
  if (!written) mark_broken(std::string(kBatchLost));
  if (written && frames) wal_frames_ = *frames;
  if (written) checkpoint(last);
  return written;
}

void StagingBatch::checkpoint(bool last) {
  if (!checkpoints_ || !*checkpoints_) return;
  // After the last batch the WAL is started over however long it is now: it
  // may have started over by itself after growing beside the writes, and
  // only a start-over here cuts its file back.
  if (!last && wal_frames_ < kStagingCheckpointFrames) return;
  // A checkpoint that fails leaves the commits to checkpoint by themselves.
  WalCheckpointer& checkpoints = **checkpoints_;
  if (last || wal_frames_ >= kStagingCatchUpFrames) {
    if (checkpoints.catch_up(last))
      wal_frames_ = 0;
    else
      checkpoints_->reset();
  } else {
    checkpoints.ask();
    if (checkpoints.failed()) checkpoints_->reset();
  }
}

}  // namespace velmar::imports
