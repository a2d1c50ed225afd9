#pragma once
// The storage-space command: the workspace folder's usage and its cleanup.
namespace velmar::app {
class Dispatcher;
void register_storage_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
