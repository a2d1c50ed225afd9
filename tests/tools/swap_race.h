#pragma once
// Swaps two names over and over (renameat2 RENAME_EXCHANGE) on a thread of
// its own while a test reads or copies through one of them: a folder and a
// link to a folder outside change places at any moment.
#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace velmar::testing {

class NameSwapper {
 public:
  NameSwapper(std::filesystem::path a, std::filesystem::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
  }
  ~NameSwapper() { stop(); }
  // Stops with the names as they were at the start.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (swaps_ % 2 == 1 && ::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
  }
  long swaps() const { return swaps_; }

 private:
  std::filesystem::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace velmar::testing
