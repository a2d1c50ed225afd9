#include "accounts/process_io.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmar::accounts {
namespace asio = boost::asio;
using boost::system::error_code;

struct CollectorTask::State {
  explicit State(const asio::any_io_executor& ex) : strand(asio::make_strand(ex)) {}
  asio::strand<asio::any_io_executor> strand;
  std::optional<ChildPipe> pipe;  // used on the strand only
  std::mutex mutex;
  bool finished = false;  // guarded by mutex
  std::string result;     // guarded by mutex
};

asio::awaitable<void> stream_pipe_tail(ChildPipe pipe, std::shared_ptr<SharedTail> tail) {
  char scratch[kStderrScratchBytes];
  while (true) {
    error_code ec;
    const size_t n = co_await pipe.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) {
      std::lock_guard lock(tail->mutex);
      tail->bytes.append(scratch, n);
      if (tail->bytes.size() > kStderrTailBytes) tail->bytes.erase(0, tail->bytes.size() - kStderrTailBytes);
    }
    if (ec) co_return;
  }
}

namespace {

asio::awaitable<std::string> collect_into(ChildPipe& pipe) {
  std::string out;
  char scratch[kCollectorScratchBytes];
  while (true) {
    error_code ec;
    const size_t n = co_await pipe.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) {
      out.append(scratch, n);
      if (out.size() > kCollectedStreamBytes) out.erase(0, out.size() - kCollectedStreamBytes);
    }
    if (ec) co_return out;
  }
}

// A coroutine of its own (not a capturing lambda): the state must outlive
// every suspension.
asio::awaitable<std::string> collect_state_pipe(std::shared_ptr<CollectorTask::State> state) {
  if (!state->pipe) co_return std::string();
  co_return co_await collect_into(*state->pipe);
}

}  // namespace

asio::awaitable<std::string> collect_pipe_tail(std::optional<ChildPipe> pipe) {
  if (!pipe) co_return std::string();
  co_return co_await collect_into(*pipe);
}

CollectorTask spawn_collect_pipe_tail(const asio::any_io_executor& executor, std::optional<ChildPipe> pipe) {
  auto state = std::make_shared<CollectorTask::State>(executor);
  state->pipe = std::move(pipe);
  asio::co_spawn(state->strand, collect_state_pipe(state), [state](std::exception_ptr error, std::string bytes) {
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
      if (!error) state->result = std::move(bytes);  // a failed collector counts as empty
    }
  });
  return CollectorTask(std::move(state));
}

namespace {

bool collector_finished(CollectorTask::State& state) {
  std::lock_guard lock(state.mutex);
  return state.finished;
}

}  // namespace

// The wait polls the collector's state every few milliseconds: collectors are
// awaited once, at the end of a run, and a poll cannot lose a wake-up the way
// a cancelled wait on a channel can.
asio::awaitable<std::string> await_task_with_timeout(std::chrono::milliseconds limit, CollectorTask task) {
  constexpr auto kPoll = std::chrono::milliseconds(5);
  auto state = task.state();
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!collector_finished(*state) && std::chrono::steady_clock::now() < deadline) {
    timer.expires_after(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - std::chrono::steady_clock::now()));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  {
    std::lock_guard lock(state->mutex);
    if (state->finished) co_return std::move(state->result);
  }
  // Too late: stop the reader and wait until it has let go of the pipe. A
  // cancel that lands between two reads is repeated until one takes effect.
  while (!collector_finished(*state)) {
    asio::post(state->strand, [state] {
      if (state->pipe) {
        error_code ignored;
        state->pipe->cancel(ignored);
      }
    });
    timer.expires_after(kPoll);
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return std::string();
}

Result<std::uint32_t> cli_containment_error(std::uint32_t pid) {
  if (pid == 0) return fail("Cannot contain CLI process; execution refused");
  return pid;
}

asio::awaitable<void> wait_for_flag(std::shared_ptr<std::atomic<bool>> flag) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  while (!flag->load(std::memory_order_relaxed)) {
    timer.expires_after(std::chrono::milliseconds(50));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

std::optional<ChildPipe> adopt_child_pipe(const asio::any_io_executor& executor, int fd) {
  if (fd < 0) return std::nullopt;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  const int flags = ::fcntl(copy, F_GETFL);
  if (flags >= 0) ::fcntl(copy, F_SETFL, flags | O_NONBLOCK);
  return ChildPipe(executor, copy);
}

}  // namespace velmar::accounts
