#pragma once
// The window commands of the files view, the working folder and the
// composer's previews: files_action, workspace_folder_action, svg_preview,
// image_preview, image_to_convert, file_cards and save_pasted_image.
namespace velmar::app {

class Dispatcher;

void register_file_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
