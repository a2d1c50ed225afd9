#pragma once
// The service connections command: reviewed, read-only GitHub data for runs.
namespace velmar::app {
class Dispatcher;
void register_connection_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
