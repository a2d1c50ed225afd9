#pragma once
// What the window start-up installs into the framework:
//
//   builder.setup(velmar::app::setup_step());
//   builder.invoke_handler(velmar::app::command_handler());
//
// Both use the one process-wide dispatcher; the setup step attaches the
// running application to it before the framework delivers any command.
#include "app/dispatcher/dispatcher.h"
#include "platform/gtk/framework.h"

namespace velmar::app {

// The process's dispatcher, every built command body registered on first use.
Dispatcher& main_dispatcher();

// Fills the bodies of every area that is built; the one place where an
// area's register_*_commands function is listed.
void register_all_commands(Dispatcher& dispatcher);

gtk::CommandHandler command_handler();
gtk::SetupStep setup_step();

}  // namespace velmar::app
