// When the window gives back the pages a stretch of work mapped: once per
// stretch of input, after the quiet time has passed since its last input.
#include "window/quiet_release.h"

#include <gtest/gtest.h>

namespace velmar::window {
namespace {

using namespace std::chrono_literals;
using Clock = QuietRelease::Clock;

TEST(QuietRelease, FiresOnceAfterTheLastInputOfAStretch) {
  QuietRelease quiet(20s);
  const Clock::time_point t0{};
  // The first input schedules the one check; more input only moves the end.
  EXPECT_TRUE(quiet.input(t0));
  EXPECT_EQ(quiet.delay(t0), 20000ms);
  EXPECT_FALSE(quiet.input(t0 + 5s));
  EXPECT_FALSE(quiet.input(t0 + 12s));
  // The check scheduled for t0 + 20 s finds input 8 s before: again later,
  // at the end of the quiet time after that input, not a full time later.
  EXPECT_FALSE(quiet.due(t0 + 20s));
  EXPECT_TRUE(quiet.pending());
  EXPECT_EQ(quiet.delay(t0 + 20s), 12000ms);
  EXPECT_TRUE(quiet.due(t0 + 32s));
  // Once given back, nothing is pending: a window left alone is not woken,
  // and a stray check (or the same one twice) releases nothing more.
  EXPECT_FALSE(quiet.pending());
  EXPECT_FALSE(quiet.due(t0 + 60s));
  EXPECT_FALSE(quiet.due(t0 + 3600s));
  // The next stretch of work schedules its own check.
  EXPECT_TRUE(quiet.input(t0 + 4000s));
  EXPECT_FALSE(quiet.due(t0 + 4019s));
  EXPECT_TRUE(quiet.due(t0 + 4020s));
}

TEST(QuietRelease, DelayNeverPointsAtThePastAndZeroMeansNever) {
  QuietRelease quiet(20s);
  const Clock::time_point t0{};
  ASSERT_TRUE(quiet.input(t0));
  // A loop that ran the check late still schedules forward, and a partial
  // millisecond is waited out rather than cut short.
  EXPECT_EQ(quiet.delay(t0 + 25s), 1ms);
  EXPECT_EQ(quiet.delay(t0 + 19999us), 19981ms);

  QuietRelease never(0ms);
  EXPECT_FALSE(never.input(t0));
  EXPECT_FALSE(never.pending());
  EXPECT_FALSE(never.due(t0 + 3600s));
}

}  // namespace
}  // namespace velmar::window
