#pragma once
namespace velmar::app {
class Dispatcher;
// The start screen's feeds; also hands the mail-service link check to the settings save.
void register_dashboard_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
