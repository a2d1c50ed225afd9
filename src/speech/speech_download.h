#pragma once
// The download of the speech model: one GET of the published file, streamed
// to a temporary file beside its place with a running digest, and moved into
// place (under the engine's slot lock) only when its size and digest are
// those of the published file. An older model stays usable until then.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "web/public_web.h"
#include "speech/speech_engine.h"

namespace velmar::speech {

// Process-wide: whether a download runs, and how far the last one came.
struct SpeechDownloadState {
  std::atomic<bool> downloading{false};
  std::atomic<uint64_t> received{0};
};
SpeechDownloadState& speech_download_state();

// Where the file comes from and what it must be. The defaults are the
// published model; tests point it at a loopback server and their own body.
struct SpeechDownloadSource {
  SpeechDownloadSource();
  std::string address;     // the file's https address
  uint64_t size = kSpeechModelBytes;
  std::string digest;      // OpenSSL digest name ("sha1", "sha256")
  std::string digest_hex;  // lower-case hexadecimal
  web::FetchPolicy policy;
};

using EmitEvent = std::function<void(const std::string& event, const nlohmann::json& payload)>;

inline constexpr std::string_view kSpeechDownloadEvent = "velmar:speech-download";

// Downloads into `model` (the model path); nothing on success, else the message.
Result<void> download_speech_model(const std::filesystem::path& model, const SpeechDownloadSource& source,
                                   SpeechEngine& engine, SpeechDownloadState& state, const EmitEvent& emit);
// The download task: runs the download, clears the downloading flag, then
// emits the end event with its outcome.
void run_speech_download(const std::filesystem::path& model, const SpeechDownloadSource& source,
                         SpeechEngine& engine, SpeechDownloadState& state, const EmitEvent& emit);
// Renames the finished temporary file over the model while no transcription
// runs.
Result<void> finish_speech_model_download(const std::filesystem::path& part, const std::filesystem::path& model,
                                          SpeechEngine& engine);

}  // namespace velmar::speech
