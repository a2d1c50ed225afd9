/*
 * Checks a single-slot store for what a notification points to: a new target replaces the old one,
 * and asking for it empties the slot, even when the ask comes too late.
 */
#include "prompts/notification_target.h"

#include <gtest/gtest.h>

namespace velmar::prompts {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(NotificationTarget, OnlyTheLatestAnsweredOnceWithinNinetySeconds) {
  set_notification_target({{"conversationId", "c-1"}});
  set_notification_target({{"conversationId", "c-2"}});
  // Read after the target is set, so its age slightly exceeds the offset.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(take_notification_target(now + 89s), json({{"conversationId", "c-2"}}));
  EXPECT_TRUE(take_notification_target(now + 91s).is_null());
  set_notification_target({{"taskId", "t-1"}});
  EXPECT_TRUE(take_notification_target(std::chrono::steady_clock::now() + 91s).is_null());
  EXPECT_TRUE(take_notification_target().is_null());  // gone after the late ask
}

}  // namespace
}  // namespace velmar::prompts
