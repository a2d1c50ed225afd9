#pragma once
// The publishing command for e-mail channels: their setup and mailbox test.
namespace velmar::app {
class Dispatcher;
void register_mail_commands(Dispatcher& dispatcher);
}  // namespace velmar::app
