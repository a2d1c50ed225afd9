/*
 * Hands frames from sending threads to the caller of take() through a bounded deque under one
 * mutex. send() sleeps on room_ while the deque is full, take() frees a slot and wakes one
 * sleeper, and close() wakes them all so that each returns false.
 */
#include "relay/outbox.h"

namespace velmar::relay {

RelayOutbox::RelayOutbox(std::function<void()> wake, size_t capacity) : wake_(std::move(wake)), capacity_(capacity) {}

bool RelayOutbox::send(std::string frame) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closed_ || frames_.size() < capacity_; });
  if (closed_) return false;
  frames_.push_back(std::move(frame));
  if (wake_) wake_();
  return true;
}

RelayOutbox::Offer RelayOutbox::offer(std::string& frame) {
  std::lock_guard lock(mutex_);
  if (closed_) return Offer::closed;
  if (frames_.size() >= capacity_) return Offer::full;
  frames_.push_back(std::move(frame));
  if (wake_) wake_();
  return Offer::queued;
}

std::optional<std::string> RelayOutbox::take() {
  std::optional<std::string> frame;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || frames_.empty()) return std::nullopt;
    frame = std::move(frames_.front());
    frames_.pop_front();
  }
  room_.notify_one();
  return frame;
}

void RelayOutbox::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    frames_.clear();
    // Cleared under the lock that also covers the calls to it, so no wake runs after close() has
    // returned.
    wake_ = nullptr;
  }
  room_.notify_all();
}

bool RelayOutbox::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

size_t RelayOutbox::queued() const {
  std::lock_guard lock(mutex_);
  return frames_.size();
}

}  // namespace velmar::relay
