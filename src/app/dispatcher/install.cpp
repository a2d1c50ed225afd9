/*
 * Builds the process-wide dispatcher and hands the framework its two hooks. The first use of
 * main_dispatcher, from either hook, creates the object and lets every area register its bodies;
 * later uses get the same object. The command handler passes calls to it, and the setup step gives
 * it the running application before opening the workspace.
 */
#include "app/dispatcher/install.h"

#include "app/commands/account_commands.h"
#include "app/commands/agent_commands.h"
#include "app/commands/board_commands.h"
#include "app/commands/browser_commands.h"
#include "app/commands/connection_commands.h"
#include "app/commands/dashboard_commands.h"
#include "app/commands/file_commands.h"
#include "app/commands/import_commands.h"
#include "app/commands/insights_commands.h"
#include "app/commands/local_tool_commands.h"
#include "app/commands/organiser_commands.h"
#include "app/commands/phone_commands.h"
#include "app/commands/promotion_commands.h"
#include "app/commands/mail_commands.h"
#include "app/commands/media_commands.h"
#include "app/commands/run_commands.h"
#include "app/commands/schedule_commands.h"
#include "app/commands/storage_commands.h"
#include "app/commands/team_commands.h"
#include "app/commands/store_commands.h"
#include "app/commands/tool_commands.h"
#include "app/commands/work_program_commands.h"
#include "app/commands/update_lock_commands.h"
#include "app/commands/workspace_commands.h"
#include "app/commands/shell_commands.h"
#include "app/commands/speech_commands.h"
#include "app/setup/setup_workspace.h"
#include "app/commands/system_commands.h"

namespace velmar::app {

// Order matters only if two areas register the same command: the later body replaces the earlier
// one without an error.
void register_all_commands(Dispatcher& d) {
  register_shell_commands(d);
  register_store_commands(d);
  register_system_commands(d);
  register_file_commands(d);
  register_workspace_commands(d);
  register_account_commands(d);
  register_tool_commands(d);
  register_run_commands(d);
  register_storage_commands(d);
  register_update_lock_commands(d);
  register_import_commands(d);
  register_schedule_commands(d);
  register_work_program_commands(d);
  register_organiser_commands(d);
  register_board_commands(d);
  register_connection_commands(d);
  register_mail_commands(d);
  register_agent_commands(d);
  register_local_tool_commands(d);
  register_team_commands(d);
  register_browser_commands(d);
  register_dashboard_commands(d);
  register_insights_commands(d);
  register_speech_commands(d);
  register_media_commands(d);
  register_phone_commands(d);
  register_promotion_commands(d);
  // Each further area adds one line here.
}

Dispatcher& main_dispatcher() {
  // A function-local static is initialised once even when threads race for it. The object is never
  // deleted, so handlers, which hold a bare pointer to it, stay valid through static destruction
  // at exit.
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
    // Attached first, so the dispatcher has the application even when setup_workspace returns an
    // error; a command then runs its body instead of being told that Velmar is still starting.
    main_dispatcher().attach(app);
    return setup_workspace(app);
  };
}

}  // namespace velmar::app
