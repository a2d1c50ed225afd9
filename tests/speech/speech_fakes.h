#pragma once
// A scripted recogniser and a controllable clock for the speech engine's
// locking, watchdog and warm-up; the real recogniser is tested apart.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "speech/speech_engine.h"

namespace velmar::speech::testing {

class FakeModel : public SpeechModel {
 public:
  explicit FakeModel(std::atomic<int>& live) : live_(live) { ++live_; }
  ~FakeModel() override { --live_; }

 private:
  std::atomic<int>& live_;
};

class FakeBackend : public SpeechBackend {
 public:
  Result<std::shared_ptr<SpeechModel>> load(const std::filesystem::path&) override {
    ++loads;
    if (fail_loads > 0) {
      --fail_loads;
      return fail("Could not load the speech model. Download it again in the dictation help.");
    }
    return std::shared_ptr<SpeechModel>(std::make_shared<FakeModel>(live_models));
  }
  Result<std::string> recognise(SpeechModel&, std::span<const float> audio, const std::optional<std::string>& language,
                                int threads) override {
    {
      std::lock_guard lock(mutex);
      audio_sizes.push_back(audio.size());
      languages.push_back(language);
      last_threads = threads;
      ++running;
      max_running = std::max(max_running, running);
    }
    if (hold) hold();
    std::lock_guard lock(mutex);
    --running;
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("internal fault");
    }
    if (answer) return answer(audio);
    return text;
  }

  std::atomic<int> loads{0};
  int fail_loads = 0;
  std::atomic<int> live_models{0};
  std::mutex mutex;
  std::vector<size_t> audio_sizes;
  std::vector<std::optional<std::string>> languages;
  int last_threads = 0;
  int running = 0, max_running = 0;
  bool throw_next = false;
  std::string text = " hello world";
  std::function<Result<std::string>(std::span<const float>)> answer;
  std::function<void()> hold;  // runs inside a recognition
};

// Fake time: the watchdog's pauses wait for the test to let one minute pass.
class FakeTime : public std::enable_shared_from_this<FakeTime> {
 public:
  // The watchdog thread outlives a test; it keeps its clock alive.
  SpeechClock clock() {
    auto self = shared_from_this();
    return SpeechClock{[self, this] {
                         std::lock_guard lock(mutex_);
                         return now_;
                       },
                       [self, this](std::chrono::seconds d) {
                         std::unique_lock lock(mutex_);
                         ++waiting_;
                         changed_.notify_all();
                         changed_.wait(lock, [&] { return ticks_ > 0; });
                         --ticks_;
                         --waiting_;
                         now_ += d;
                         ++slept_;
                         changed_.notify_all();
                       }};
  }
  // Lets one pause of the watchdog end and waits until its next pause (or
  // until it ended).
  void tick(const std::function<bool()>& ended = {}) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
    int before = slept_;
    ++ticks_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return slept_ > before; });
    lock.unlock();
    // The watchdog either pauses again or ends; wait for one of the two.
    for (;;) {
      {
        std::lock_guard again(mutex_);
        if (waiting_ > 0) return;
      }
      if (ended && ended()) return;
      std::this_thread::yield();
    }
  }
  void advance(std::chrono::seconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  int waiting_ = 0, ticks_ = 0, slept_ = 0;
};

// A file of the model's exact size that takes no disk (a hole).
inline void write_sparse_model(const std::filesystem::path& path, uint64_t size = kSpeechModelBytes) {
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary); }
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) throw std::runtime_error("truncate failed");
}

inline std::vector<float> tone(size_t count, float level = 0.3f) {
  std::vector<float> s(count);
  for (size_t i = 0; i < count; ++i) s[i] = (i % 2 ? level : -level);
  return s;
}

}  // namespace velmar::speech::testing
