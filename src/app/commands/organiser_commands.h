#pragma once
// The organiser's window commands: the shared to-do list, the journal, ideas,
// the calendar preview and the contacts import and export.
namespace velmar::app {
class Dispatcher;
void register_organiser_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
