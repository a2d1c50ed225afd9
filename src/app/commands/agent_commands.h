#pragma once
// The window commands of agents working with agents: the plans an agent keeps
// and the user's answers to the skills agents propose.
namespace velmar::app {
class Dispatcher;
void register_agent_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
