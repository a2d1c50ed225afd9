#include "app/dispatcher/install.h"

#include "app/commands/account_commands.h"
#include "app/commands/connection_commands.h"
#include "app/commands/mail_commands.h"
#include "app/commands/run_commands.h"
#include "app/commands/storage_commands.h"
#include "app/commands/tool_commands.h"
#include "app/commands/update_lock_commands.h"
#include "app/commands/workspace_commands.h"
#include "app/dispatcher/shell_commands.h"
#include "app/setup/setup_workspace.h"
#include "app/system/system_commands.h"
#include "store/preferences.h"

namespace velmar::app {
namespace {

// Subsystem 2: the preference entry command.
void register_store_commands(Dispatcher& d) {
  d.bind("save_entry", &store::save_entry, Preferences{}, Arg<std::string>{"key"}, Arg<std::string>{"value"});
}

}  // namespace

void register_all_commands(Dispatcher& d) {
  register_shell_commands(d);
  register_store_commands(d);
  register_system_commands(d);
  register_workspace_commands(d);
  register_account_commands(d);
  register_tool_commands(d);
  register_run_commands(d);
  register_storage_commands(d);
  register_update_lock_commands(d);
  register_connection_commands(d);
  register_mail_commands(d);
  // Each further area adds one line here.
}

Dispatcher& main_dispatcher() {
  static Dispatcher* dispatcher = [] {
    auto* d = new Dispatcher();
    register_all_commands(*d);
    return d;
  }();
  return *dispatcher;
}

gtk::CommandHandler command_handler() { return main_dispatcher().handler(); }

gtk::SetupStep setup_step() {
  return [](gtk::AppHandle& app) -> Result<void> {
    main_dispatcher().attach(app);
    return setup_workspace(app);
  };
}

}  // namespace velmar::app
