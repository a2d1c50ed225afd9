#pragma once

namespace velmar::app {
class Dispatcher;

// The browsers seen from the window: `browser_pane` (the pane's child
// views), `browser_action` (the agent's own Chromium) and
// `browser_downloads` (the downloads folder).
void register_browser_commands(Dispatcher& d);

}  // namespace velmar::app
