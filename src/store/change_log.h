#pragma once
// Reading the history change log (`history_changes`, written by the
// workspace's own triggers, workspace_store.cpp): what a reader that derived
// something from the history must take in again after the last entry it saw.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/sqlite.h"

namespace velmar::store {

// One write to the history: the conversation it touched and, for a message,
// the message's row; who wrote it, and whether the message is new.
struct ChangeLogEntry {
  int64_t seq = 0;
  std::string conversation_id;
  std::optional<int64_t> message_row;
  std::optional<int64_t> writer;  // the epoch of the connection that wrote it
  bool added = false;             // a new message
};

// The entries after a number, oldest first, and the log's newest number
// (0 for an empty log).
struct ChangesSince {
  int64_t newest = 0;
  std::vector<ChangeLogEntry> entries;
};

// The entries after `seen` (0: none seen yet), or nullopt when the log no
// longer holds every one of them (trimmed past `seen`, or started over below
// it): the reader then starts from the records again. The entries stop at
// the newest number read; inside a transaction of the caller's, no entry
// can come between the two reads either.
Result<std::optional<ChangesSince>> read_changes_since(Connection& connection, int64_t seen);

}  // namespace velmar::store
