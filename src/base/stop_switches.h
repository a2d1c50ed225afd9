#pragma once
// Stop switches of blocking jobs the window started (a connection check, a
// draft, a tool-server test), by a key the window knows. The job holds its
// registration while it runs; a second command flips the switch, and the
// job's child program is ended at its next look (ProcessSpec::stop_requested).
#include <atomic>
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

}  // namespace velmar
