#pragma once
// The process-wide state of the relay connection: the generation that ends
// older loops, whether a loop runs and a connection is open, and the text of
// the last failed connection. Not stored; it starts idle with every start of
// the application.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace velmar::relay {

class RelayRuntimeState {
 public:
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> running{false};
  std::atomic<bool> connected{false};
  // When a loop pausing between connections tries again, in seconds since
  // the epoch; 0 while it is not pausing.
  std::atomic<int64_t> next_try{0};
  // Loops that have not yet returned (an older one ends at its next check).
  std::atomic<int> loops{0};

  void set_error(std::string text);
  std::string error() const;

  // A new generation (a start or a stop); wakes a loop in its pause.
  uint64_t next_generation();
  // Waits for the time given or until the generation is no longer `own`.
  void pause(std::chrono::milliseconds wait, uint64_t own);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string last_error_;
};

RelayRuntimeState& relay_runtime();

}  // namespace velmar::relay
