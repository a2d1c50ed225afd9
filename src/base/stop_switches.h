#pragma once
// Stop switches of blocking jobs the window started (a connection check, a
// draft, a tool-server test), by a key the window knows. The job holds its
// registration while it runs; a second command flips the switch, and the
// job's child program is ended at its next look (ProcessSpec::stop_requested).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace velmar {

class StopSwitches {
 public:
  class Registration {
   public:
    Registration(StopSwitches& owner, std::string key);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    // Asked by the job's waits; stays valid after the registration ends.
    std::function<bool()> asked() const;
    bool stopped() const { return flag_->load(); }

   private:
    StopSwitches& owner_;
    std::string key_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  // False when no job of that key runs.
  bool stop(std::string_view key);

 private:
  std::mutex mutex_;
  // A later job of the same key takes the switch over; the earlier one's
  // registration then leaves it in place when it ends.
  std::map<std::string, std::shared_ptr<std::atomic<bool>>, std::less<>> flags_;
};

// One blocking job of a kind at a time that reports how far it came (bytes,
// records) while the window asks, and that the window can stop.
class WatchedJob {
 public:
  struct Snapshot {
    bool active = false;
    uint64_t done = 0;
    uint64_t total = 0;  // 0 while unknown
    double seconds = 0;  // since the start
  };
  // For the job's lifetime: marks it running, and idle again at its end.
  class Run {
   public:
    explicit Run(WatchedJob& job);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // Records the progress; false once the job was asked to stop.
    bool report(uint64_t done, uint64_t total) const;
    bool stopped() const;

   private:
    WatchedJob& job_;
  };

  Snapshot snapshot();
  // False when no job runs.
  bool stop();

 private:
  std::mutex mutex_;
  bool active_ = false;
  bool stop_ = false;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace velmar
