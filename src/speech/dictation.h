#pragma once
// Dictation: the window records the voice itself and sends one block of
// samples; the command `speech_action` also reports the model's state,
// starts its download and warms it up.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "speech/speech_download.h"
#include "speech/speech_engine.h"

namespace velmar::speech {

// At most five minutes of 16 kHz float samples.
inline constexpr size_t kDictationBytes = 19'200'000;

// What `speech_action` works with: the process-wide engine and download
// state in the product; tests give their own.
struct SpeechServices {
  std::filesystem::path app_data_dir;
  SpeechEngine* engine = nullptr;
  SpeechDownloadState* download = nullptr;
  SpeechDownloadSource source;
  EmitEvent emit;
  // Starts a task that is not awaited (the download).
  std::function<void(std::function<void()>)> spawn;
};

// Strict padded standard Base64 of little-endian 32-bit floats -> samples.
Result<std::vector<float>> decode_dictation_audio(std::string_view base64);
// {ready, downloading, received, total}
Result<nlohmann::json> speech_status(const SpeechServices& services);
// status | warm | download | transcribe. Blocks for a transcription.
Result<nlohmann::json> speech_action(const std::string& action, const nlohmann::json& payload,
                                     const SpeechServices& services);

}  // namespace velmar::speech
