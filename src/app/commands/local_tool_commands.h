#pragma once

namespace velmar::app {
class Dispatcher;

// The user's local tools and agent-program setup seen from the window:
// `local_tools_action`, `local_catalog`, `personal_plugins`, `install_plugin`,
// `inspect_environment` and the project shortcuts of `dev_tools`.
void register_local_tool_commands(Dispatcher& d);

}  // namespace velmar::app
