#pragma once
// The one queue through which frames reach the relay's websocket: room for
// 64 frames; senders on other threads wait for room, the connection's own
// steps ask without waiting. Closing it drops what is queued and refuses
// every later frame.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velmar::relay {

inline constexpr size_t kOutboxFrames = 64;

class RelayOutbox {
 public:
  // `wake` is called (under the queue's lock, so it must only post) when a
  // frame was queued.
  explicit RelayOutbox(std::function<void()> wake, size_t capacity = kOutboxFrames);

  // Waits while the queue is full; false when the outbox is or gets closed.
  bool send(std::string frame);
  // Queues only when there is room; the frame stays with the caller otherwise.
  enum class Offer { queued, full, closed };
  Offer offer(std::string& frame);
  // The oldest frame, taken out; nothing when the queue is empty or closed.
  std::optional<std::string> take();
  void close();
  bool closed() const;
  size_t queued() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<std::string> frames_;
  std::function<void()> wake_;
  size_t capacity_;
  bool closed_ = false;
};

}  // namespace velmar::relay
