// The watcher of a run's tool requests ends with its run, at once, however
// long its tick.
#include <gtest/gtest.h>

#include <future>

#include "engine_fixture.h"
#include "runs/run_notices.h"

namespace velmar::engine::testing {
namespace {

TEST_F(EngineTest, TheApprovalWatcherEndsTheMomentItsRunEnds) {
  options_.limits.approval_watch_tick = std::chrono::hours(1);
  ASSERT_TRUE(services_->tasks->register_work(requests::run_key("t-watched")));
  ASSERT_TRUE(services_->tasks->register_work(requests::run_key("t-other")));
  auto watcher = std::async(std::launch::async, [this] {
    watch_run_approvals(RunContext{services_, options_}, "t-watched", "agent", Json::object());
  });
  // Another run ending wakes the watcher, which goes on watching its own.
  ASSERT_TRUE(services_->tasks->remove_work(requests::run_key("t-other")));
  EXPECT_EQ(watcher.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ASSERT_TRUE(services_->tasks->remove_work(requests::run_key("t-watched")));
  // Bounded only so that a watcher that sleeps out its tick fails here
  // instead of holding the test for an hour.
  EXPECT_EQ(watcher.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // A run already over when its watcher starts: the watcher returns at once.
  watch_run_approvals(RunContext{services_, options_}, "t-gone", "agent", Json::object());
}

}  // namespace
}  // namespace velmar::engine::testing
