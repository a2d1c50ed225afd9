#pragma once
// The window commands of agents working with agents: the plans an agent keeps.
namespace velmar::app {
class Dispatcher;
void register_agent_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
