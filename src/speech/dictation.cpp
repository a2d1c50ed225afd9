/*
 * Answers the window's speech commands from the services it is given: model state, warm-up,
 * download and transcription. The download runs in a spawned task and shares its progress through
 * services.download, which speech_status reads back, so the window can ask again while it runs. A
 * transcription is done within the call and needs a complete model.
 */
#include "speech/dictation.h"

namespace velmar::speech {
namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace {

// A missing key and a payload that is no object both give the same static null, so callers need
// only test the type, and the reference outlives the call.
const Json& member(const Json& payload, const char* key) {
  static const Json none;
  if (!payload.is_object()) return none;
  auto it = payload.find(key);
  return it == payload.end() ? none : *it;
}

}  // namespace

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
    // The exchange lets one of several simultaneous requests start the task; the others just get
    // the status.
    if (!services.download->downloading.exchange(true)) {
      services.download->received = 0;
      // The task outlives this call, so it holds copies of the services and the path. The engine
      // and download state are still pointers and must live until it ends.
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
  // An exception from the engine becomes an ordinary error answer here.
  try {
    text = services.engine->transcribe(*model, std::move(*samples), std::move(code));
  } catch (...) {
    return fail("Speech recognition failed");
  }
  if (!text) return std::unexpected(text.error());
  return Json{{"text", *text}};
}

}  // namespace velmar::speech
