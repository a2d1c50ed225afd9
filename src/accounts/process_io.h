#pragma once
// Watching an agent-program child: bounded drains of its output pipes, a
// deadline-bounded wait for a collector, the process id check, and a wait
// for the run's stop flag. All are coroutines on the shared Asio runtime.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "base/error.h"

namespace velmar::accounts {

inline constexpr size_t kStderrTailBytes = 8192;
inline constexpr size_t kStderrScratchBytes = 4096;
inline constexpr size_t kCollectedStreamBytes = 65536;
inline constexpr size_t kCollectorScratchBytes = 8192;
inline constexpr std::chrono::seconds kCollectorAwaitLimit{3};

// The last bytes of a child's standard error, shared between the draining
// task and its owner.
struct SharedTail {
  std::mutex mutex;
  std::string bytes;  // never more than kStderrTailBytes after an append

  std::string snapshot() {
    std::lock_guard lock(mutex);
    return bytes;
  }
};

// A pipe end to read; it owns the descriptor (pass a dup of a ChildProcess fd).
using ChildPipe = boost::asio::posix::stream_descriptor;

// Drains the pipe to its end, keeping its last 8192 bytes in `tail`.
boost::asio::awaitable<void> stream_pipe_tail(ChildPipe pipe, std::shared_ptr<SharedTail> tail);

// The last 65536 bytes of a stream; an absent pipe gives nothing at once.
boost::asio::awaitable<std::string> collect_pipe_tail(std::optional<ChildPipe> pipe);

// A spawned collect_pipe_tail, consumed by one await_task_with_timeout.
class CollectorTask {
 public:
  struct State;
  explicit CollectorTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};
CollectorTask spawn_collect_pipe_tail(const boost::asio::any_io_executor& executor, std::optional<ChildPipe> pipe);

// The collector's bytes, or nothing when it failed or the limit passed (it
// is then cancelled and awaited until it has stopped).
boost::asio::awaitable<std::string> await_task_with_timeout(std::chrono::milliseconds limit, CollectorTask task);

// A process id of 0 means the child cannot be contained in its group.
Result<std::uint32_t> cli_containment_error(std::uint32_t pid);

// Completes once the flag is set (polled every 50 ms).
boost::asio::awaitable<void> wait_for_flag(std::shared_ptr<std::atomic<bool>> flag);

// A duplicate of a child's pipe descriptor for the readers above, made
// non-blocking; none when the descriptor is closed.
std::optional<ChildPipe> adopt_child_pipe(const boost::asio::any_io_executor& executor, int fd);

}  // namespace velmar::accounts
