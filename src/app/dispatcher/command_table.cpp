#include "app/dispatcher/command_table.h"

#include <algorithm>
#include <array>

namespace velmar::app {
namespace {

constexpr CommandKind M = CommandKind::main_thread;
constexpr CommandKind A = CommandKind::async;

constexpr std::array<CommandInfo, 89> kCommands = {{
    {"app_version", M, 1, "App shell and start-up"},
    {"load_state", M, 1, "App shell and start-up"},
    {"note_window_memory", M, 1, "App shell and start-up"},
    {"open_link", M, 1, "App shell and start-up"},
    {"startup_database_status", M, 1, "App shell and start-up"},
    {"app_lock", A, 1, "App shell and start-up"},
    {"update_check", A, 1, "App shell and start-up"},
    {"update_install", A, 1, "App shell and start-up"},
    {"save_entry", M, 2, "Workspace store"},
    {"storage_space", A, 2, "Workspace store"},
    {"context_action", A, 3, "Agent requests and task queue"},
    {"create_run", A, 3, "Agent requests and task queue"},
    {"decide_run", A, 3, "Agent requests and task queue"},
    {"generated_image", A, 3, "Agent requests and task queue"},
    {"merge_run", A, 3, "Agent requests and task queue"},
    {"revert_run", A, 3, "Agent requests and task queue"},
    {"check_account", A, 5, "Provider accounts and agent programs"},
    {"import_account", A, 5, "Provider accounts and agent programs"},
    {"login_account", A, 5, "Provider accounts and agent programs"},
    {"login_action", A, 5, "Provider accounts and agent programs"},
    {"refresh_account_metadata", A, 5, "Provider accounts and agent programs"},
    {"save_api_key", A, 5, "Provider accounts and agent programs"},
    {"usage_report", A, 5, "Provider accounts and agent programs"},
    {"notification_target", M, 6, "Prompts, steering, fallback and ACP agents"},
    {"cancel_run", A, 6, "Prompts, steering, fallback and ACP agents"},
    {"draft", A, 6, "Prompts, steering, fallback and ACP agents"},
    {"answer_tool_request", A, 7, "Agent tool servers"},
    {"mcp_test", A, 7, "Agent tool servers"},
    {"tool_requests", A, 7, "Agent tool servers"},
    {"plan_action", A, 8, "Teams and agent collaboration"},
    {"team_action", A, 8, "Teams and agent collaboration"},
    {"schedule_action", A, 9, "Schedules and workflows"},
    {"schedule_proposal_action", A, 9, "Schedules and workflows"},
    {"workflow_action", A, 9, "Schedules and workflows"},
    {"browser_downloads", M, 10, "Work folders, local tools and browser"},
    {"browser_action", A, 10, "Work folders, local tools and browser"},
    {"browser_pane", A, 10, "Work folders, local tools and browser"},
    {"dev_tools", A, 10, "Work folders, local tools and browser"},
    {"environment_action", A, 10, "Work folders, local tools and browser"},
    {"inspect_environment", A, 10, "Work folders, local tools and browser"},
    {"install_plugin", A, 10, "Work folders, local tools and browser"},
    {"local_catalog", A, 10, "Work folders, local tools and browser"},
    {"local_tools_action", A, 10, "Work folders, local tools and browser"},
    {"personal_plugins", A, 10, "Work folders, local tools and browser"},
    {"work_program_status", A, 10, "Work folders, local tools and browser"},
    {"open_local", M, 11, "Files and attachments"},
    {"open_web_link", M, 11, "Files and attachments"},
    {"reveal_attachment", M, 11, "Files and attachments"},
    {"reveal_file", M, 11, "Files and attachments"},
    {"file_cards", A, 11, "Files and attachments"},
    {"files_action", A, 11, "Files and attachments"},
    {"image_preview", A, 11, "Files and attachments"},
    {"image_to_convert", A, 11, "Files and attachments"},
    {"save_pasted_image", A, 11, "Files and attachments"},
    {"svg_preview", A, 11, "Files and attachments"},
    {"workspace_folder_action", A, 11, "Files and attachments"},
    {"adopt_local_work", A, 12, "Chat import and export"},
    {"begin_import", A, 12, "Chat import and export"},
    {"cancel_import", A, 12, "Chat import and export"},
    {"choose_file", A, 12, "Chat import and export"},
    {"choose_import_files", A, 12, "Chat import and export"},
    {"export_conversation", A, 12, "Chat import and export"},
    {"finish_import", A, 12, "Chat import and export"},
    {"import_chat_files", A, 12, "Chat import and export"},
    {"inspect_attachments", A, 12, "Chat import and export"},
    {"inspect_import_files", A, 12, "Chat import and export"},
    {"local_work", A, 12, "Chat import and export"},
    {"workspace_call", A, 12, "Chat import and export"},
    {"db_health", A, 13, "Database health and backups"},
    {"portable_backup", A, 13, "Database health and backups"},
    {"connection_action", A, 14, "Mail and service connections"},
    {"calendar_preview", A, 15, "Memory, knowledge and organiser"},
    {"contacts_action", A, 15, "Memory, knowledge and organiser"},
    {"ideas_action", A, 15, "Memory, knowledge and organiser"},
    {"journal_action", A, 15, "Memory, knowledge and organiser"},
    {"todo_action", A, 15, "Memory, knowledge and organiser"},
    {"vision_action", A, 16, "Vision boards"},
    {"promotion_media_action", A, 17, "Promotion media studio"},
    {"publish_action", A, 18, "Social publishing channels"},
    {"promotion_account_action", A, 19, "Promotion accounts, cloud media and delivery"},
    {"mobile_action", A, 20, "Phone access"},
    {"project_card_action", A, 20, "Phone access"},
    {"recording_action", A, 22, "Speech and recording"},
    {"speech_action", A, 22, "Speech and recording"},
    {"pending_feedback", M, 23, "Dashboard, news, statistics and support"},
    {"dashboard_feeds", A, 23, "Dashboard, news, statistics and support"},
    {"send_feedback", A, 23, "Dashboard, news, statistics and support"},
    {"stats_action", A, 23, "Dashboard, news, statistics and support"},
    {"support_report", A, 23, "Dashboard, news, statistics and support"},
}};

}  // namespace

std::span<const CommandInfo> command_table() { return kCommands; }

const CommandInfo* find_command(std::string_view name) {
  auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const CommandInfo& c) { return c.name == name; });
  return it == kCommands.end() ? nullptr : &*it;
}

}  // namespace velmar::app
