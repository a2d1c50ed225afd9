/*
 * Keeps a compile-time table that gives each command's name, the kind of thread it runs on and the
 * area that owns it. The table holds no functions: bodies are attached by name through the
 * dispatcher's bind, set_body or set_deferred_body, so the name is the only link between a row and
 * its body. One function hands out the whole list, the other looks up a single row. The array is
 * constant and has static storage, so the views and pointers given out stay valid for the whole
 * run and can be read from several threads without a lock.
 */
#include "app/dispatcher/command_table.h"

#include <algorithm>
#include <array>

namespace velmar::app {
namespace {

// For short calls such as open_local and reveal_file, which hand a path to the desktop and do not
// wait for the started program. Work done on the main thread holds up the window for as long as it
// lasts.
constexpr CommandKind M = CommandKind::main_thread;
// For commands that may take long. mcp_test can block until its deadline, which would freeze the
// window on the main thread, and portable_backup must still answer progress and cancel calls while
// an earlier call is busy with the backup itself.
constexpr CommandKind A = CommandKind::async;

// Grouped by owner. The body of a built command is registered in
// src/app/commands/<area>_commands.cpp, beside the function it calls (find
// the command's name there); a command without one answers not_built_error.
constexpr std::array<CommandInfo, 91> kCommands = {{
    {"app_version", M, "App shell and start-up"},
    {"load_state", M, "App shell and start-up"},
    {"note_window_memory", M, "App shell and start-up"},
    {"open_link", M, "App shell and start-up"},
    {"retire_web_data", M, "App shell and start-up"},
    {"startup_database_status", M, "App shell and start-up"},
    {"app_lock", A, "App shell and start-up"},
    {"update_check", A, "App shell and start-up"},
    {"update_install", A, "App shell and start-up"},
    {"save_entry", M, "Workspace store"},
    {"storage_space", A, "Workspace store"},
    {"context_action", A, "Agent requests and task queue"},
    {"create_run", A, "Agent requests and task queue"},
    {"decide_run", A, "Agent requests and task queue"},
    {"generated_image", A, "Agent requests and task queue"},
    {"merge_run", A, "Agent requests and task queue"},
    {"revert_run", A, "Agent requests and task queue"},
    {"check_account", A, "Provider accounts and agent programs"},
    {"import_account", A, "Provider accounts and agent programs"},
    {"login_account", A, "Provider accounts and agent programs"},
    {"login_action", A, "Provider accounts and agent programs"},
    {"refresh_account_metadata", A, "Provider accounts and agent programs"},
    {"save_api_key", A, "Provider accounts and agent programs"},
    {"usage_report", A, "Provider accounts and agent programs"},
    {"notification_target", M, "Prompts, steering, fallback and ACP agents"},
    {"cancel_run", A, "Prompts, steering, fallback and ACP agents"},
    {"draft", A, "Prompts, steering, fallback and ACP agents"},
    {"answer_tool_request", A, "Agent tool servers"},
    {"mcp_test", A, "Agent tool servers"},
    {"tool_requests", A, "Agent tool servers"},
    {"plan_action", A, "Teams and agent collaboration"},
    {"skill_proposal_action", A, "Teams and agent collaboration"},
    {"team_action", A, "Teams and agent collaboration"},
    {"schedule_action", A, "Schedules and workflows"},
    {"schedule_proposal_action", A, "Schedules and workflows"},
    {"workflow_action", A, "Schedules and workflows"},
    {"browser_downloads", M, "Work folders, local tools and browser"},
    {"browser_action", A, "Work folders, local tools and browser"},
    {"browser_pane", A, "Work folders, local tools and browser"},
    {"dev_tools", A, "Work folders, local tools and browser"},
    {"environment_action", A, "Work folders, local tools and browser"},
    {"inspect_environment", A, "Work folders, local tools and browser"},
    {"install_plugin", A, "Work folders, local tools and browser"},
    {"local_catalog", A, "Work folders, local tools and browser"},
    {"local_tools_action", A, "Work folders, local tools and browser"},
    {"personal_plugins", A, "Work folders, local tools and browser"},
    {"work_program_status", A, "Work folders, local tools and browser"},
    {"open_local", M, "Files and attachments"},
    {"open_web_link", M, "Files and attachments"},
    {"reveal_attachment", M, "Files and attachments"},
    {"reveal_file", M, "Files and attachments"},
    {"file_cards", A, "Files and attachments"},
    {"files_action", A, "Files and attachments"},
    {"image_preview", A, "Files and attachments"},
    {"image_to_convert", A, "Files and attachments"},
    {"save_pasted_image", A, "Files and attachments"},
    {"svg_preview", A, "Files and attachments"},
    {"workspace_folder_action", A, "Files and attachments"},
    {"adopt_local_work", A, "Chat import and export"},
    {"begin_import", A, "Chat import and export"},
    {"cancel_import", A, "Chat import and export"},
    {"choose_file", A, "Chat import and export"},
    {"choose_import_files", A, "Chat import and export"},
    {"export_conversation", A, "Chat import and export"},
    {"finish_import", A, "Chat import and export"},
    {"import_chat_files", A, "Chat import and export"},
    {"inspect_attachments", A, "Chat import and export"},
    {"inspect_import_files", A, "Chat import and export"},
    {"local_work", A, "Chat import and export"},
    {"workspace_call", A, "Chat import and export"},
    {"db_health", A, "Database health and backups"},
    {"portable_backup", A, "Database health and backups"},
    {"connection_action", A, "Mail and service connections"},
    {"calendar_preview", A, "Memory, knowledge and organiser"},
    {"contacts_action", A, "Memory, knowledge and organiser"},
    {"ideas_action", A, "Memory, knowledge and organiser"},
    {"journal_action", A, "Memory, knowledge and organiser"},
    {"todo_action", A, "Memory, knowledge and organiser"},
    {"vision_action", A, "Vision boards"},
    {"promotion_media_action", A, "Promotion media studio"},
    {"publish_action", A, "Social publishing channels"},
    {"promotion_account_action", A, "Promotion accounts, cloud media and delivery"},
    {"mobile_action", A, "Phone access"},
    {"project_card_action", A, "Phone access"},
    {"recording_action", A, "Speech and recording"},
    {"speech_action", A, "Speech and recording"},
    {"pending_feedback", M, "Dashboard, news, statistics and support"},
    {"dashboard_feeds", A, "Dashboard, news, statistics and support"},
    {"send_feedback", A, "Dashboard, news, statistics and support"},
    {"stats_action", A, "Dashboard, news, statistics and support"},
    {"support_report", A, "Dashboard, news, statistics and support"},
}};

}  // namespace

// Views the static array without copying it, in table order, which follows the owners and not the
// alphabet, so a binary search by name would miss rows. The array's size is written out by hand: a
// new row needs a higher number, or the table does not compile.
std::span<const CommandInfo> command_table() { return kCommands; }

// Returns nullptr for a name the table lacks, so callers must test the result before using it. The
// match is exact and case-sensitive: app_lock is found, App_Lock is not. The pointer aims into the
// static table, so the caller must not free it.
const CommandInfo* find_command(std::string_view name) {
  // A linear scan, because the rows are not sorted by name; with 91 entries it costs little. If a
  // name stood in the table twice, the first row would win and the second would never be found
  // here.
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandInfo& c) { return c.name == name; });
  // The end iterator refers to no row and must not be dereferenced, so it is ruled out before the
  // iterator becomes a plain pointer.
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace velmar::app
