#pragma once
#include "app/dispatcher/dispatcher.h"

namespace velmar::app {

// speech_action (dictation, the model's status, download and warm-up) and
// recording_action (transcription of a recorded file, its cancel).
void register_speech_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
