#pragma once
// The vision boards' window command, vision_action.
namespace velmar::app {
class Dispatcher;
void register_board_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
