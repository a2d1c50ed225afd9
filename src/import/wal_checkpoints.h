#pragma once
// The WAL checkpoints of the long import writes (a staging run, a finish):
// a checkpoint inside one of their commits flushes the disk with the
// workspace held, so they take them on a connection of their own, between
// their batches, with the lock let go.
#include <optional>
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

}  // namespace velmar::imports
