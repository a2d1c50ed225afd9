/*
 * Builds the data that decides which commands the window's page may call. Command names are
 * grouped into permissions, main_capability grants those by identifier, and
 * application_permission_sets merges them with the framework's sets; build_application_context
 * then resolves sets and capability together at start. The two sides are linked only by matching
 * text, so renaming a permission means changing it in both places.
 */
#include "app/window/command_permissions.h"

#include <string>

namespace velmar::app::window {
namespace {

// These names make up allow-workspace, which main_capability grants, so adding one here opens that
// command to the main window's page.
constexpr std::string_view kWorkspaceCommands[] = {
    "startup_database_status", "choose_file", "import_chat_files", "local_work", "calendar_preview",
    "app_version", "notification_target", "support_report", "open_link", "open_web_link", "send_feedback",
    "pending_feedback", "db_health", "dev_tools", "mcp_test", "update_check", "update_install",
    "adopt_local_work", "import_account", "save_api_key", "save_pasted_image", "image_to_convert",
    "image_preview", "file_cards", "svg_preview", "reveal_attachment", "reveal_file", "inspect_attachments",
    "choose_import_files", "inspect_import_files", "workspace_call", "begin_import", "finish_import",
    "cancel_import", "export_conversation", "check_account", "login_account", "login_action", "create_run",
    "decide_run", "cancel_run", "revert_run", "merge_run", "generated_image", "tool_requests",
    "personal_plugins", "answer_tool_request", "dashboard_feeds", "inspect_environment", "environment_action",
    "workspace_folder_action", "draft", "refresh_account_metadata", "usage_report", "team_action",
    "connection_action", "local_tools_action", "speech_action", "publish_action", "mobile_action",
    "ideas_action", "stats_action", "journal_action", "todo_action", "vision_action", "contacts_action",
    "context_action", "open_local", "files_action", "plan_action", "skill_proposal_action",
    "schedule_proposal_action", "local_catalog", "install_plugin", "schedule_action", "workflow_action",
    "recording_action", "project_card_action", "browser_action", "browser_pane", "browser_downloads",
    "portable_backup", "app_lock", "note_window_memory", "storage_space", "retire_web_data",
};

gtk::Permission allow(std::string identifier, std::vector<std::string> commands) {
  return gtk::Permission{std::move(identifier), std::move(commands), {}};
}

}  // namespace

gtk::PermissionSet app_permission_set() {
  gtk::PermissionSet set;
  set.name = std::string(gtk::kAppPermissionSetName);
  std::vector<std::string> workspace(std::begin(kWorkspaceCommands), std::end(kWorkspaceCommands));
  // The elements of a braced list are const, so each is copied into the loop variable, and that
  // copy can then be moved into the set.
  for (gtk::Permission permission : {
           allow("allow-load-state", {"load_state"}),
           allow("allow-project-tools", {"promotion_media_action", "promotion_account_action", "work_program_status"}),
           allow("allow-save-entry", {"save_entry"}),
           allow("allow-workspace", std::move(workspace)),
       }) {
    // Copied out first, because the next line moves the permission and its identifier with it.
    std::string id = permission.identifier;
    set.permissions.emplace(std::move(id), std::move(permission));
  }
  return set;
}

gtk::Capability main_capability() {
  return gtk::Capability{
      std::string(kMainCapability),
      {"main"},
      {},
      gtk::ContentRule::local_only,
      {"allow-load-state", "allow-project-tools", "allow-save-entry", "allow-workspace", "event:default",
       "window:allow-close", "window:allow-destroy"},
  };
}

gtk::PermissionSets application_permission_sets() {
  gtk::PermissionSets sets = gtk::framework_permission_sets();
  gtk::PermissionSet own = app_permission_set();
  std::string name = own.name;
  // emplace does not overwrite: if a framework set carried the same name, the application's
  // commands would be missing from the result.
  sets.emplace(std::move(name), std::move(own));
  return sets;
}

std::vector<std::string_view> app_command_names() {
  // The returned views point into this set's strings; static keeps them valid after the call,
  // where a local set would leave them dangling.
  static const gtk::PermissionSet set = app_permission_set();
  std::vector<std::string_view> names;
  for (const auto& [id, permission] : set.permissions) {
    for (const std::string& command : permission.commands_allowed) names.push_back(command);
  }
  return names;
}

}  // namespace velmar::app::window
