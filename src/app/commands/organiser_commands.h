#pragma once
// The organiser's window commands: the shared to-do list, the journal and ideas.
namespace velmar::app {
class Dispatcher;
void register_organiser_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
