/*
 * Runs dictation and recording commands whose replies may come after the command body has
 * returned. Quick actions are answered at once, while transcription moves to a separate thread
 * that takes the reply with it. Both commands use the same speech engine and report progress to
 * the window through an emitter. Argument errors go out through the reply too, as a deferred body
 * has no return value to carry them.
 */
#include "app/commands/speech_commands.h"

#include "base/threads.h"
#include "health/workspace_services.h"
#include "speech/dictation.h"
#include "speech/recording.h"

namespace velmar::app {
namespace {

// Captures a plain pointer, so copies of the emitter can move to other threads, but the
// application handle has to outlive them.
speech::EmitEvent emitter(gtk::AppHandle& app) {
  gtk::AppHandle* window = &app;
  return [window](const std::string& event, const Json& payload) { window->emit(event, payload); };
}

speech::SpeechServices speech_services(gtk::AppHandle& app) {
  speech::SpeechServices services;
  services.app_data_dir = app.app_data_dir();
  services.engine = &speech::speech_engine();
  services.download = &speech::speech_download_state();
  services.emit = emitter(app);
  // Captures copies of the pointer and the emitter, not services itself, which is a local object
  // here.
  services.spawn = [download = services.download, emit = services.emit](std::function<void()> task) {
    if (!start_detached_thread("speech model download", std::move(task))) {
      // When no thread starts, the task cannot report its own end, so the download flag is cleared
      // and a final event with an error is sent in its place.
      download->downloading = false;
      emit(std::string(speech::kSpeechDownloadEvent), {{"done", true}, {"error", "Could not download the speech model. Check the internet connection and try again."}});
    }
  };
  return services;
}

// Recognition takes seconds to minutes: it runs on a thread of its own, not
// on one of the runtime's.
void answer_on_own_thread(const char* what, gtk::CommandReply reply, std::function<Result<Json>()> work,
                          const char* failure) {
  // The reply is shared because two paths may need it: the thread when it starts, or this function
  // when it does not. Just one of them answers.
  auto shared = std::make_shared<gtk::CommandReply>(std::move(reply));
  auto started = start_detached_thread(what, [shared, work = std::move(work), failure] {
    // The answer begins as the failure text, so an exception in work leaves it standing and the
    // window still gets a reply.
    Result<Json> answer = fail(failure);
    try {
      answer = work();
    } catch (...) {
    }
    (*shared)(std::move(answer));
  });
  if (!started) (*shared)(fail(failure));
}

}  // namespace

void register_speech_commands(Dispatcher& d) {
  d.set_deferred_body("speech_action", [](CommandContext& call, gtk::CommandReply reply) {
    auto action = call.arg<std::string>("action");
    if (!action) return reply(std::unexpected(action.error()));
    auto payload = call.arg<std::optional<Json>>("payload");
    if (!payload) return reply(std::unexpected(payload.error()));
    auto services = speech_services(call.app());
    if (*action != "transcribe") return reply(speech::speech_action(*action, payload->value_or(Json(nullptr)), services));
    // The closure copies the action, payload and services, because call may be gone before the
    // thread has finished.
    answer_on_own_thread(
        "dictation", std::move(reply),
        [action = *action, payload = payload->value_or(Json(nullptr)), services] {
          return speech::speech_action(action, payload, services);
        },
        "Speech recognition failed");
  });
  d.set_deferred_body("recording_action", [](CommandContext& call, gtk::CommandReply reply) {
    auto action = call.arg<std::string>("action");
    if (!action) return reply(std::unexpected(action.error()));
    auto payload = call.arg<std::optional<Json>>("payload");
    if (!payload) return reply(std::unexpected(payload.error()));
    speech::RecordingServices services;
    // The workspace root is filled in just for transcription, so the other recording actions also
    // work while no workspace is open.
    if (*action == "transcribe") {
      auto workspace = call.services();
      if (!workspace) return reply(std::unexpected(workspace.error()));
      services.workspace_root = workspace->get().root;
    }
    services.app_data_dir = call.app().app_data_dir();
    services.engine = &speech::speech_engine();
    services.state = &speech::recording_state();
    services.emit = emitter(call.app());
    if (*action != "transcribe")
      return reply(speech::recording_action(*action, payload->value_or(Json(nullptr)), services));
    answer_on_own_thread(
        "recording transcription", std::move(reply),
        [action = *action, payload = payload->value_or(Json(nullptr)), services] {
          return speech::recording_action(action, payload, services);
        },
        "Transcription failed");
  });
}

}  // namespace velmar::app
