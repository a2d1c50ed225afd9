#pragma once
#include "app/dispatcher/dispatcher.h"

namespace velmar::app {

// The chat import commands: begin_import, cancel_import, finish_import,
// inspect_import_files, the file dialogs choose_file and
// choose_import_files, inspect_attachments, and import_chat_files (the
// attached files of a ChatGPT export).
void register_import_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
