#include "speech/dictation.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/base64.h"

namespace velmar::speech {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 whose unused low bits in the last group are not zero reads the same
// bytes as its canonical form; only the canonical one is accepted.
bool canonical_tail(std::string_view text) {
  if (text.size() < 4) return true;
  auto tail = text.substr(text.size() - 4);
  auto value = [&](char c) { return kAlphabet.find(c); };
  if (tail[3] != '=') return true;
  if (tail[2] == '=') return value(tail[1]) != std::string_view::npos && (value(tail[1]) & 0x0F) == 0;
  return value(tail[2]) != std::string_view::npos && (value(tail[2]) & 0x03) == 0;
}

const Json& member(const Json& payload, const char* key) {
  static const Json none;
  if (!payload.is_object()) return none;
  auto it = payload.find(key);
  return it == payload.end() ? none : *it;
}

}  // namespace

Result<std::vector<float>> decode_dictation_audio(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes || !canonical_tail(base64)) return fail("Invalid audio");
  if (bytes->size() % 4 != 0) return fail("Invalid audio");
  if (bytes->size() > kDictationBytes) return fail("Dictate at most 5 minutes at once");
  std::vector<float> samples(bytes->size() / 4);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data() + 4 * i);
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    if ((bits & 0x7f800000u) == 0x7f800000u) return fail("Invalid audio");
    samples[i] = std::bit_cast<float>(bits);
  }
  return samples;
}

Result<Json> speech_status(const SpeechServices& services) {
  VELMAR_TRY(model, speech_model_path(services.app_data_dir));
  return Json{{"ready", is_complete_speech_model(*model)},
              {"downloading", services.download->downloading.load()},
              {"received", services.download->received.load()},
              {"total", kSpeechModelBytes}};
}

Result<Json> speech_action(const std::string& action, const Json& payload, const SpeechServices& services) {
  if (action == "status") return speech_status(services);
  if (action != "warm" && action != "download" && action != "transcribe") return fail("Unknown speech action");
  VELMAR_TRY(model, speech_model_path(services.app_data_dir));
  if (action == "warm") {
    services.engine->warm_up(*model);
    return Json(true);
  }
  if (action == "download") {
    const Json& replace = member(payload, "replace");
    if (is_complete_speech_model(*model) && !(replace.is_boolean() && replace.get<bool>()))
      return speech_status(services);
    if (!services.download->downloading.exchange(true)) {
      services.download->received = 0;
      services.spawn([services, model = *model] {
        run_speech_download(model, services.source, *services.engine, *services.download, services.emit);
      });
    }
    return speech_status(services);
  }
  if (!is_complete_speech_model(*model)) return fail("Download the speech model first");
  const Json& audio = member(payload, "audio");
  if (!audio.is_string()) return fail("Missing audio");
  VELMAR_TRY(samples, decode_dictation_audio(audio.get_ref<const std::string&>()));
  const Json& language = member(payload, "language");
  std::string code = language.is_string() ? language.get<std::string>() : "cs";
  TranscriptionResult text = fail("Speech recognition failed");
  try {
    text = services.engine->transcribe(*model, std::move(*samples), std::move(code));
  } catch (...) {
    return fail("Speech recognition failed");
  }
  if (!text) return std::unexpected(text.error());
  return Json{{"text", *text}};
}

}  // namespace velmar::speech
