// The 64-frame outbox: senders wait for room, closing frees them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "relay/outbox.h"

namespace velmar::relay {
namespace {

TEST(RelayOutbox, SendersWaitForRoomAndAClosedOutboxRefusesThem) {
  std::atomic<int> wakes{0};
  RelayOutbox outbox([&] { ++wakes; });
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(outbox.send(std::to_string(i)));
  // The callback runs once for each frame taken in.
  EXPECT_EQ(wakes.load(), 64);
  std::string frame = "own";
  EXPECT_EQ(outbox.offer(frame), RelayOutbox::Offer::full);
  EXPECT_EQ(frame, "own");  // still the caller's

  std::atomic<bool> sent{false};
  // This is the 65th frame, so it cannot go in before the take below, whether or not the thread is
  // already waiting by then.
  std::thread sender([&] { sent = outbox.send("64"); });
  EXPECT_EQ(outbox.take().value_or(""), "0");  // makes room: the waiting sender goes in
  sender.join();
  EXPECT_TRUE(sent.load());
  // 64 queued, one taken, one added.
  EXPECT_EQ(outbox.queued(), 64u);

  std::atomic<int> refused{0};
  std::vector<std::thread> waiting;
  // The outbox is full and nothing is taken any more, so each send is refused whether it starts
  // before or after the close.
  for (int i = 0; i < 3; ++i) waiting.emplace_back([&] { refused += outbox.send("late") ? 0 : 1; });
  outbox.close();
  for (auto& t : waiting) t.join();
  EXPECT_EQ(refused.load(), 3);
  // Closing also discards the 64 frames that were still queued.
  EXPECT_FALSE(outbox.take());
  EXPECT_EQ(outbox.offer(frame), RelayOutbox::Offer::closed);
  EXPECT_FALSE(outbox.send("after"));
}

TEST(RelayOutbox, FramesLeaveInQueueOrder) {
  RelayOutbox outbox(nullptr);
  for (const char* f : {"a", "b", "c"}) ASSERT_TRUE(outbox.send(f));
  EXPECT_EQ(outbox.take().value_or(""), "a");
  EXPECT_EQ(outbox.take().value_or(""), "b");
  EXPECT_EQ(outbox.take().value_or(""), "c");
  // An empty outbox answers at once instead of waiting for a frame.
  EXPECT_FALSE(outbox.take());
}

}  // namespace
}  // namespace velmar::relay
