#pragma once
// The window commands that hand a link, a file or a folder to the desktop:
// open_web_link, open_local, reveal_file and reveal_attachment. They run on
// the main thread and never wait for the started program.
#include <filesystem>
#include <string>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::app {

class Dispatcher;

Result<void> open_web_link(const std::string& url);
Result<void> open_local(const std::string& path, bool folder);
Result<void> reveal_file(const std::string& path);
Result<void> reveal_attachment(const health::WorkspaceServices& services, const std::string& path);

// True when the chat refuses to open this file or folder (programs, scripts,
// launchers and bundles).
bool is_refused_local_target(const std::filesystem::path& path, bool is_folder);

void register_system_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
