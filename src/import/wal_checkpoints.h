#pragma once
// The WAL checkpoints of the long import writes (a staging run, a finish):
// a checkpoint inside one of their commits flushes the disk with the
// workspace held, so they take them on a connection of their own, between
// their batches or beside them, with the lock let go.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/error.h"
#include "store/sqlite.h"

namespace velmar::imports {

// Copies what it can of the WAL into the database, waiting for no one. A WAL
// copied whole starts over at the next write, and the writer that starts it
// flushes the WAL's header: with `start_over` that write is made here, by
// this connection, so that the flush never falls inside a batch that holds
// the workspace. It writes the user version back as it stands, which changes
// nothing; when another writer is busy it is left out. (Not while the safety
// copy runs: a write by another connection starts the copy over.)
Result<void> checkpoint_wal(store::Connection& connection, bool start_over);

// For one commit under the workspace lock: the connection's own checkpoint is
// left out and the WAL's length after the commit noted instead, for a
// checkpoint_wal once the lock is let go. Should the WAL pass `limit` all the
// same, the commit checkpoints by itself. When the connection's checkpoints
// are already taken over (or off), nothing changes and no length is noted.
class CommitFrames {
 public:
  CommitFrames(store::Connection& connection, int limit);
  ~CommitFrames();
  CommitFrames(const CommitFrames&) = delete;
  CommitFrames& operator=(const CommitFrames&) = delete;
  // The WAL's length after the commit, when noted.
  std::optional<int> frames() const { return frames_; }

 private:
  store::Connection& connection_;
  std::optional<int> previous_;
  std::optional<int> frames_;
  int limit_;
  std::pair<std::optional<int>*, int> hook_{nullptr, 0};
};

// The checkpoints of one long run of batches, taken on their own connection
// beside the batches rather than between them: copying the WAL and flushing
// the database cost about as much as the batch that wrote it. A checkpoint
// running beside the writes never finds the WAL copied whole, so it never
// starts over by itself: past a length the writer waits for one that starts
// it over (catch_up), which bounds the WAL's file. Without a thread of its
// own every checkpoint runs on the caller's thread, and starts the WAL over.
class WalCheckpointer {
 public:
  // What is left of the WAL's file once the last catch_up has started it over.
  static constexpr int64_t kWalFileLimit = int64_t{4} << 20;

  explicit WalCheckpointer(store::Connection connection);
  // Waits for the checkpoint under way; the connection closes with it.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // A checkpoint beside the caller, unless one is under way: the next one
  // copies what this one would have.
  void ask();
  // Waits for the one under way, then checkpoints and starts the WAL over on
  // the caller's thread.
  // `last`: no more writes of the run follow, and the WAL's file is cut back
  // to kWalFileLimit.
  Result<void> catch_up(bool last = false);
  // A checkpoint failed: the caller's commits should checkpoint by themselves.
  bool failed();
  // A checkpoint beside the caller is done since the last catch_up: one now
  // has only the frames written meanwhile left to copy.
  bool copied();
  // Its checkpoints run on a thread of their own (ask never blocks).
  bool beside() const { return thread_.has_value(); }

 private:
  void loop();

  store::Connection connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false, running_ = false, stopping_ = false, failed_ = false, copied_ = false;
  std::optional<std::thread> thread_;
};

}  // namespace velmar::imports
