#pragma once
// The local speech engine: one fixed whisper model file in the application's
// data folder, one process-wide slot holding the loaded model behind a lock
// that serialises every transcription, a warm-up that loads the model before
// the user speaks, and an idle watchdog that frees it after ten minutes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace velmar::platform {
class AppHandle;
}

namespace velmar::speech {

inline constexpr std::string_view kSpeechModelFile = "ggml-large-v3-turbo-q5_0.bin";
inline constexpr uint64_t kSpeechModelBytes = 574'041'195;
inline constexpr int kSampleRate = 16'000;

// The text of one transcription (cleaned, possibly empty) or a message.
using TranscriptionResult = Result<std::string>;

// <data folder>/speech/<model file>; the folder is neither created nor read.
Result<std::filesystem::path> speech_model_path(const std::filesystem::path& app_data_dir);
Result<std::filesystem::path> speech_model_path(platform::AppHandle& app);
// A regular file (after links) of exactly the model's size.
bool is_complete_speech_model(const std::filesystem::path& path);
// The code when it is one the engine names itself, else none (detection).
std::optional<std::string> supported_speech_language(const std::string& language);

// Whether any 800-sample window is louder than quiet input (RMS > 0.02).
bool passes_speech_gate(std::span<const float> samples);
// Every stretch of quiet 20 ms frames keeps its first half second.
std::vector<float> shorten_silences(std::span<const float> samples);

// One loaded model; freed when the last holder lets go.
class SpeechModel {
 public:
  virtual ~SpeechModel() = default;
};

// What the engine needs of a recogniser: whisper.cpp in the product, a
// scripted stand-in in tests of the locking around it.
class SpeechBackend {
 public:
  virtual ~SpeechBackend() = default;
  // The loaded model, or the load message.
  virtual Result<std::shared_ptr<SpeechModel>> load(const std::filesystem::path& model) = 0;
  // The joined segment texts of one run, or a message.
  virtual Result<std::string> recognise(SpeechModel& model, std::span<const float> audio,
                                        const std::optional<std::string>& language, int threads) = 0;
};
std::shared_ptr<SpeechBackend> whisper_backend();

// Monotonic time and the watchdog's pause, replaceable in tests.
struct SpeechClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::seconds)> sleep;  // default: the thread sleeps
};

class SpeechEngine : public std::enable_shared_from_this<SpeechEngine> {
 public:
  SpeechEngine(std::shared_ptr<SpeechBackend> backend, SpeechClock clock = {});

  // Blocks for the load, the recognition and while another call holds the
  // slot: call it only from a thread that may block.
  TranscriptionResult transcribe(const std::filesystem::path& model, std::vector<float> samples, std::string language);
  // Returns at once; loads the model on a thread of its own when the file is
  // complete and no warm-up is under way or done.
  void warm_up(std::filesystem::path model);
  // The end of a model download: waits for the slot, empties it and runs
  // `replace` (the rename) while no transcription can start.
  Result<void> replace_model(const std::function<Result<void>()>& replace);

  bool model_loaded() const;
  bool broken() const { return broken_.load(); }
  bool warm_up_started() const { return warm_up_.load(); }
  bool watchdog_running() const { return watchdog_running_.load(); }

 private:
  void watchdog();

  std::shared_ptr<SpeechBackend> backend_;
  SpeechClock clock_;
  mutable std::mutex slot_mutex_;
  std::shared_ptr<SpeechModel> slot_;
  std::atomic<bool> broken_{false};
  std::mutex last_use_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_use_;
  std::atomic<bool> watchdog_running_{false};
  std::atomic<bool> warm_up_{false};
};

// The process-wide engine on whisper.cpp.
SpeechEngine& speech_engine();
TranscriptionResult transcribe_speech(const std::filesystem::path& model, std::vector<float> samples,
                                      std::string language);
void warm_up_speech_model(std::filesystem::path model);

}  // namespace velmar::speech
