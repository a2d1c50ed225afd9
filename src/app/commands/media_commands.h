#pragma once
// The media studio's window command: a project's library, its media jobs
// and switch, a post's media and the media engine's state.
namespace velmar::app {
class Dispatcher;
void register_media_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
