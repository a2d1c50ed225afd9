#pragma once
// Transcription of recorded audio and video files: decoded packet by packet
// with FFmpeg's libraries, mixed to mono, resampled to 16 kHz by linear
// interpolation, and handed to the speech engine in five-minute pieces. The
// transcript is written only once the whole recording is done.
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "speech/speech_download.h"
#include "speech/speech_engine.h"

namespace velmar::speech {

inline constexpr size_t kPieceSamples = 4'800'000;
inline constexpr uint64_t kRecordingLimit = 172'800'000;
inline constexpr std::string_view kRecordingProgressEvent = "velmar:recording-progress";

// Process-wide: one transcription at a time, and the stop request.
struct RecordingState {
  std::atomic<bool> busy{false};
  std::atomic<bool> stop{false};
};
RecordingState& recording_state();

struct RecordingServices {
  std::filesystem::path app_data_dir;
  std::filesystem::path workspace_root;
  SpeechEngine* engine = nullptr;
  RecordingState* state = nullptr;
  EmitEvent emit;
};

// The transcript's file name: "<stem> – <word of the language>.txt".
std::string transcript_file_name(const std::filesystem::path& recording, const std::string& language);
// Runs of characters between Unicode white space.
size_t count_words(std::string_view text);

// The job: {path, seconds, words} or a message.
Result<nlohmann::json> transcribe_recording_file(const std::string& recording, const std::filesystem::path& model,
                                                 const std::string& language, const RecordingServices& services);
// transcribe | cancel. Blocks for a transcription.
Result<nlohmann::json> recording_action(const std::string& action, const nlohmann::json& payload,
                                        const RecordingServices& services);

}  // namespace velmar::speech
