#pragma once
// The window commands of usage statistics, the support report and problem
// reports.
namespace velmar::app {
class Dispatcher;
void register_insights_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
