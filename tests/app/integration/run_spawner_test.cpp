/*
 * Starts more blocking runs than the shared runtime has threads, then checks that a command posted
 * to that runtime still gets done before the runs are let go.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "app/setup/request_services.h"
#include "health/async_runtime.h"

namespace velmar::app {
namespace {
using namespace std::chrono_literals;

// Runs block for as long as they last; however many there are, the shared
// runtime keeps serving the window's commands.
TEST(RunThreadSpawner, BlockedRunsLeaveTheSharedRuntimeFree) {
  AsyncRuntime& runtime = shared_runtime();
  // With 4 shared threads this makes 6 runs. If runs took those threads, at most 4 could start and
  // the wait for started == runs would time out.
  const size_t runs = runtime.thread_count() + 2;
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  size_t started = 0, finished = 0;
  auto spawn = run_thread_spawner();
  for (size_t i = 0; i < runs; ++i) {
    spawn([&] {
      std::unique_lock lock(mutex);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started == runs; })) << started << " of " << runs;
  }
  std::promise<void> command;
  ASSERT_TRUE(runtime.spawn([&] { command.set_value(); }));
  EXPECT_EQ(command.get_future().wait_for(5s), std::future_status::ready);

  std::unique_lock lock(mutex);
  released = true;
  cv.notify_all();
  EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return finished == runs; }));
}

}  // namespace
}  // namespace velmar::app
