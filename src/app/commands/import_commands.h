#pragma once
#include <filesystem>
#include <vector>

#include "app/dispatcher/dispatcher.h"
#include "platform/gtk/plugins.h"

namespace velmar::app {

// The chat import commands: begin_import, cancel_import, finish_import,
// inspect_import_files, the file dialogs choose_file and
// choose_import_files, inspect_attachments, and import_chat_files (the
// attached files of a ChatGPT export).
void register_import_commands(Dispatcher& dispatcher);

// Shows a file dialog on the main thread and waits for the user: the chosen
// paths, empty when cancelled. Never call it from the main thread.
Result<std::vector<std::filesystem::path>> run_file_dialog(gtk::AppHandle& app, gtk::FileDialogOptions options);

}  // namespace velmar::app
