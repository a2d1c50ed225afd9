#pragma once
// The promotion accounts' window command (`promotion_account_action`).
namespace velmar::app {
class Dispatcher;
void register_promotion_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
