#pragma once
// When the window gives back the pages a stretch of work mapped again: once
// its windows have had no input for a while after some. Reading and
// showing chats runs code spread over the whole executable and grows the
// heap; the pages stay mapped until the process ends unless they are given
// back, and a window left open between uses would hold them all the time.
// Once per stretch: a window nobody touches is never woken for it.
#include <algorithm>
#include <chrono>

namespace velmar::window {

class QuietRelease {
 public:
  using Clock = std::chrono::steady_clock;

  // quiet: how long the windows must have had no input (0: never release).
  explicit QuietRelease(std::chrono::milliseconds quiet) : quiet_(quiet) {}

  // Input at `now`. True when the caller is to schedule a check after
  // delay(): none is pending yet.
  bool input(Clock::time_point now) {
    if (quiet_.count() <= 0) return false;
    last_input_ = now;
    if (pending_) return false;
    pending_ = true;
    return true;
  }

  // A scheduled check at `now`: true when the pages are to be given back
  // now; otherwise, while input came in the meantime, the caller checks
  // again after delay().
  bool due(Clock::time_point now) {
    if (!pending_ || now - last_input_ < quiet_) return false;
    pending_ = false;
    return true;
  }

  bool pending() const { return pending_; }

  // How long after `now` the quiet stretch that began with the last input
  // ends (at least 1 ms, so a check is never scheduled for the past).
  std::chrono::milliseconds delay(Clock::time_point now) const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_input_ + quiet_ - now);
    return std::max(left, std::chrono::milliseconds(1));
  }

 private:
  std::chrono::milliseconds quiet_;
  Clock::time_point last_input_{};
  bool pending_ = false;
};

}  // namespace velmar::window
