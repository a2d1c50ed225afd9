/*
 * Turns recorded samples into cleaned text and manages the life of the one loaded model.
 * Transcription gates and shortens the audio before it takes slot_mutex_, then holds that lock
 * while it loads the model if needed, runs the back end and cleans the text. Replacing the model
 * and the idle watchdog empty the slot under the same lock, and the next transcription loads it
 * again. Where both locks are needed, slot_mutex_ comes before last_use_mutex_. An exception
 * during locked work sets broken_, which is not cleared again.
 */
#include "speech/speech_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>

#include "base/threads.h"
#include "speech/transcript_cleanup.h"
#include "platform/window_handle.h"

namespace velmar::speech {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// At 16,000 samples per second this is 250 ms, the gate window below 50 ms and a frame 20 ms.
constexpr size_t kMinSamples = 4'000;
constexpr size_t kGateWindow = 800;
constexpr float kGateLevel = 0.02f;
constexpr size_t kFrame = 320;
constexpr int kQuietFramesKept = 25;
// With a check each minute, an idle model goes roughly 10 to 11 minutes after its last use,
// provided the slot is free at that check.
constexpr auto kWatchdogPoll = std::chrono::seconds(60);
constexpr auto kIdleRelease = std::chrono::seconds(600);

constexpr std::array<std::string_view, 9> kLanguages = {"cs", "en", "de", "es", "fr", "it", "nl", "pl", "pt"};

float rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

// IEEE total order of floats: the sort key of the frame levels.
int32_t total_order_key(float f) {
  // Bit patterns of non-negative floats already rise as integers. Those of negative ones run
  // backwards, so their lower 31 bits are flipped. NaN gets a fixed place too, which std::sort
  // needs for a consistent order.
  auto bits = std::bit_cast<int32_t>(f);
  return bits < 0 ? static_cast<int32_t>(bits ^ 0x7fffffff) : bits;
}

int recognition_threads() {
  // The library may answer 0 when it cannot tell the number of cores.
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 4;
  return static_cast<int>(std::min(n, 8u));
}

}  // namespace

Result<fs::path> speech_model_path(const fs::path& app_data_dir) {
  if (app_data_dir.empty()) return fail("Local data folder unavailable");
  return app_data_dir / "speech" / std::string(kSpeechModelFile);
}

Result<fs::path> speech_model_path(platform::AppHandle& app) { return speech_model_path(app.app_data_dir()); }

// Compares the size but not the digest; a missing file or a failed query gives false, not an
// exception.
bool is_complete_speech_model(const fs::path& path) {
  std::error_code ec;
  auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size == kSpeechModelBytes;
}

// The match is exact: "en" is returned, while "EN" and "en-US" give none.
std::optional<std::string> supported_speech_language(const std::string& language) {
  for (auto code : kLanguages)
    if (language == code) return language;
  return std::nullopt;
}

// Judges short windows separately, so a brief word is not averaged away by a long silence around
// it.
bool passes_speech_gate(std::span<const float> samples) {
  for (size_t at = 0; at < samples.size(); at += kGateWindow)
    if (rms(samples.subspan(at, std::min(kGateWindow, samples.size() - at))) > kGateLevel) return true;
  return false;
}

std::vector<float> shorten_silences(std::span<const float> samples) {
  std::vector<float> levels;
  levels.reserve(samples.size() / kFrame + 1);
  for (size_t at = 0; at < samples.size(); at += kFrame)
    levels.push_back(rms(samples.subspan(at, std::min(kFrame, samples.size() - at))));
  // Without this, an empty input would index into an empty list below.
  if (levels.empty()) return {};
  std::vector<float> sorted = levels;
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  // The level a tenth of the way up the sorted list stands for the background. With 100 frames
  // that is index 10: a level of 0.005 gives a threshold of 0.015, while 0.001 gives 0.003, which
  // is raised to 0.01.
  const float threshold = std::max(3.0f * sorted[sorted.size() / 10], 0.01f);
  std::vector<float> kept;
  kept.reserve(samples.size());
  int quiet = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    // A loud frame restarts the count, so a run of 40 quiet frames keeps 25 and loses 15, or 300
    // ms.
    quiet = levels[i] < threshold ? quiet + 1 : 0;
    if (quiet <= kQuietFramesKept) {
      auto frame = samples.subspan(i * kFrame, std::min(kFrame, samples.size() - i * kFrame));
      kept.insert(kept.end(), frame.begin(), frame.end());
    }
  }
  return kept;
}

SpeechEngine::SpeechEngine(std::shared_ptr<SpeechBackend> backend, SpeechClock clock)
    : backend_(std::move(backend)), clock_(std::move(clock)) {
  if (!clock_.sleep) clock_.sleep = [](std::chrono::seconds d) { std::this_thread::sleep_for(d); };
}

bool SpeechEngine::model_loaded() const {
  std::lock_guard lock(slot_mutex_);
  return slot_ != nullptr;
}

TranscriptionResult SpeechEngine::transcribe(const fs::path& model, std::vector<float> samples,
                                             std::string language) {
  // Too short or too quiet is a success with empty text, and the model is not loaded for it.
  if (samples.size() < kMinSamples) return std::string();
  if (!passes_speech_gate(samples)) return std::string();
  std::vector<float> audio = shorten_silences(samples);
  // Frees the full recording before a possibly long wait for the lock; only the shortened copy is
  // needed from here on.
  samples.clear();
  samples.shrink_to_fit();

  std::unique_lock lock(slot_mutex_);
  if (broken_) return fail("Speech recognition is unavailable");
  try {
    if (!slot_) {
      // A failed load leaves the slot empty and broken_ unset, so the next call tries again.
      auto loaded = backend_->load(model);
      if (!loaded) return fail(loaded.error().message);
      slot_ = std::move(*loaded);
    }
    {
      std::lock_guard use(last_use_mutex_);
      last_use_ = clock_.now();
    }
    // The exchange lets one caller start the thread. The captured pointer keeps the engine alive
    // for it, so the engine must be owned by a shared_ptr.
    if (!watchdog_running_.exchange(true)) {
      auto self = shared_from_this();
      auto started = start_detached_thread("speech watchdog", [self] { self->watchdog(); });
      // Transcription goes on without the watchdog, and the next one tries to start it again.
      if (!started) watchdog_running_ = false;
    }
    std::shared_ptr<SpeechModel> held = slot_;
    auto text = backend_->recognise(*held, audio, supported_speech_language(language), recognition_threads());
    if (!text) return fail(text.error().message);
    return filter_subtitle_credits(*text);
  } catch (...) {
    // Ended abnormally while holding the slot: what the model holds is no
    // longer known, so nothing uses it again in this process.
    broken_ = true;
    return fail("Speech recognition failed");
  }
}

void SpeechEngine::warm_up(fs::path model) {
  // Tested before the flag is set, so a call made while the model is incomplete does not block a
  // later warm-up.
  if (!is_complete_speech_model(model)) return;
  if (warm_up_.exchange(true)) return;
  auto self = shared_from_this();
  auto started = start_detached_thread("speech warm-up", [self, model = std::move(model)] {
    std::vector<float> tone(kSampleRate);
    // One second of tone with an RMS of about 0.07, well over the gate's 0.02; silence would
    // return before the model was loaded.
    for (size_t n = 0; n < tone.size(); ++n) tone[n] = 0.1f * std::sin(0.05f * static_cast<float>(n));
    if (!self->transcribe(model, std::move(tone), "cs")) self->warm_up_ = false;
  });
  if (!started) warm_up_ = false;
}

Result<void> SpeechEngine::replace_model(const std::function<Result<void>()>& replace) {
  std::lock_guard lock(slot_mutex_);
  if (broken_) return fail("Speech recognition is unavailable");
  // Emptied before the replacement runs, so the next transcription loads the new file.
  slot_.reset();
  warm_up_ = false;
  return replace();
}

void SpeechEngine::watchdog() {
  for (;;) {
    clock_.sleep(kWatchdogPoll);
    std::optional<Clock::time_point> last;
    {
      std::lock_guard use(last_use_mutex_);
      last = last_use_;
    }
    if (!last || clock_.now() - *last <= kIdleRelease) continue;
    // A held lock means the model is in use or being replaced, so the watchdog tries again at its
    // next check instead of waiting.
    std::unique_lock lock(slot_mutex_, std::try_to_lock);
    if (!lock.owns_lock() || broken_) continue;
    slot_.reset();
    warm_up_ = false;
    {
      std::lock_guard use(last_use_mutex_);
      last_use_.reset();
    }
    // Cleared with the slot still locked, so a transcription waiting for it will see that a new
    // watchdog is needed.
    watchdog_running_ = false;
    return;
  }
}

SpeechEngine& speech_engine() {
  static std::shared_ptr<SpeechEngine> engine = std::make_shared<SpeechEngine>(whisper_backend());
  return *engine;
}

TranscriptionResult transcribe_speech(const fs::path& model, std::vector<float> samples, std::string language) {
  return speech_engine().transcribe(model, std::move(samples), std::move(language));
}

void warm_up_speech_model(fs::path model) { speech_engine().warm_up(std::move(model)); }

}  // namespace velmar::speech
