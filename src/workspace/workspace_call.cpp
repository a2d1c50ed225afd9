/*
 * Carries out the window's named operations on the workspace and answers JSON or an error message.
 * A call enters at workspace_call, which takes the account's lock for an account deletion and
 * turns exceptions into a plain failure. It then goes to run_workspace_call, which handles the
 * operations that must not run inside the workspace lock. The remaining names go under that lock
 * to locked_operation, which compares them one after another and hands the work to the matching
 * module. The payload comes from outside, so the handlers check the JSON type of a member before
 * reading it as text.
 */
#include "workspace/workspace_call.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "health/automatic_backups.h"
#include "health/recovery.h"
#include "health/startup_times.h"
#include "files/working_folders/cloud_folders.h"
#include "workspace/conversation_calls.h"
#include "workspace/entity_writes.h"
#include "import/export_parts.h"
#include "import/json_members.h"
#include "workspace/role_packs.h"
#include "organiser/knowledge.h"
#include "schedules/calendar_fetch.h"
#include "accounts/discovery.h"
#include "acp/programs.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/record_deletion.h"
#include "store/snapshot.h"
#include "store/upkeep/backup_copies.h"
#include "workfolders/agent_folders_store.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;
using store::EntityKind;

namespace {

// The snapshot is loaded whole, then reduced in place against what the client says it already
// holds, so the answer can be smaller than the store's content.
Result<json> bootstrap(store::WorkspaceStore& store, const fs::path& root, const json& payload,
                       std::string_view version) {
  const auto client = store::client_task_state_from(payload);
  auto snapshot = store::load_workspace_snapshot(store, client);
  if (!snapshot) return snapshot;
  // A restDigest that is not text counts as none, so a malformed digest does not fail the start.
  const json& digest = member(payload, "restDigest");
  store::diff_workspace_snapshot(*snapshot, client,
                                 digest.is_string() ? std::optional<std::string>(digest.get<std::string>()) : std::nullopt);
  // Only a root directly inside a folder called "workspaces" has a profile name:
  // ".../workspaces/work" gives "work", while ".../data/work" adds no member. It is added after
  // the diff, so the diff never sees it.
  if (root.has_parent_path() && root.parent_path().filename() == "workspaces")
    (*snapshot)["workspaceProfile"] = root.filename().string();
  (void)health::record_startup_time(store, version);
  return snapshot;
}

// The subscriptions are listed under the lock; the fetches run without it.
Result<json> calendar_agenda(health::WorkspaceServices& services) {
  // The matching records are copied out, because the list they come from ends with the locked
  // block and the fetch needs them afterwards.
  std::vector<json> subscriptions;
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    VELMAR_TRY(settings, store::list_entities(locked->store(), EntityKind::settings));
    // Matching subscriptions are taken in list order up to kMaxAgendaCalendars; further ones are
    // left out without an error.
    for (const json& record : *settings)
      if (schedules::is_counting_subscription(record) && subscriptions.size() < schedules::kMaxAgendaCalendars)
        subscriptions.push_back(record);
  }
  return schedules::fetch_calendar_subscriptions(subscriptions, schedules::calendar_fetch_policy(),
                                                 store::unix_now_secs());
}

// Marks a run as hidden without deleting it. The whole record is read, changed in one member and
// written back, so its other members survive; the caller's lock keeps the read and the write
// together.
Result<json> hide_run(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(task, store::read_entity(store, EntityKind::tasks, id));
  if (!task->has_value()) return fail("Run not found");
  const json& status = member(**task, "status");
  static constexpr std::string_view kStopped[] = {"failed", "blocked", "rejected", "cancelled", "interrupted"};
  bool stopped = false;
  // A status that is missing or not text matches none of the names, so such a run counts as not
  // stopped and is refused.
  for (auto s : kStopped) stopped = stopped || (status.is_string() && status.get_ref<const std::string&>() == s);
  if (!stopped) return fail("Only a stopped or failed run can be hidden");
  json record = **task;
  record["hidden"] = true;
  VELMAR_TRY_VOID(store::write_entity(store, EntityKind::tasks, record));
  return json(true);
}

// Reads the full event list and filters it, so the cost grows with the events of all runs. An id
// without events, even an unknown one, gives an empty array and no error.
Result<json> task_events(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(events, store::list_entities(store, EntityKind::task_events));
  json kept = json::array();
  for (const json& event : *events) {
    const json& task = member(event, "taskId");
    if (task.is_string() && task.get_ref<const std::string&>() == id) kept.push_back(event);
  }
  return kept;
}

// The store lock is held only to look up and remember the preview; the
// validation itself runs without it.
Result<json> preview_backup_call(health::WorkspaceServices& services, const json& payload) {
  // Both locks below are taken in this function, so it must be entered without the workspace lock.
  const json& filename = member(payload, "filename");
  if (!filename.is_string()) return fail("Choose a backup");
  const std::string name = filename.get<std::string>();
  std::filesystem::path path;
  {
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    VELMAR_TRY(preview, health::preview_backup(locked->store(), name));
    // The lookup gives one of two things: a preview remembered earlier, which is the answer at
    // once, or the path of a backup that still has to be validated.
    if (auto* remembered = std::get_if<json>(&*preview)) return *remembered;
    path = std::get<std::filesystem::path>(*preview);
  }
  VELMAR_TRY(document, health::validate_backup(path, name));
  // This is a second, separate lock: other calls may have changed the workspace during the
  // validation. Only a document that passed validation is remembered, since a failure has already
  // returned.
  VELMAR_TRY(locked, store::lock_workspace(services.store));
  health::remember_restore_preview(locked->store(), path, *document);
  return *document;
}

// Checks its conditions from the outside in: task registry, idle state, confirmation, file name,
// token. The first one that fails decides the message, and nothing is replaced before all have
// passed.
Result<json> restore_backup_call(store::WorkspaceStore& store, const json& payload, requests::TaskManager* tasks) {
  if (!tasks) return fail(std::string(requests::kTaskManagerUnavailable));
  // The registry lock lives until the function returns, so the emptiness found below still holds
  // while the restore runs. Releasing it earlier would let a new task register in the middle of
  // the replacement.
  auto held = tasks->lock();
  if (!held) return fail(std::string(requests::kTaskManagerUnavailable));
  if (!held->entries().empty()) return fail("Finish or cancel active tasks and imports before restoring");
  // Only the JSON boolean true confirms; the text "true" or the number 1 is refused like a missing
  // member.
  if (member(payload, "confirmed") != json(true)) return fail("Confirm replacement after previewing the backup");
  const json& filename = member(payload, "filename");
  if (!filename.is_string()) return fail("Choose a backup");
  const json& token = member(payload, "token");
  if (!token.is_string()) return fail("Preview the backup first");
  return health::restore_backup(store, filename.get<std::string>(), token.get<std::string>());
}

// Runs with the workspace lock already held, so no branch here may call something that takes that
// lock again. Errors from the called modules pass through unchanged.
Result<json> locked_operation(health::WorkspaceServices& services, store::WorkspaceStore& store,
                              std::string_view operation, const json& payload, std::string_view version,
                              requests::TaskManager* tasks) {
  const std::string id = json_text(payload, "id");
  // Conversation operations are claimed first: a name that is_conversation_operation accepts never
  // reaches the comparisons below.
  if (is_conversation_operation(operation)) return run_conversation_call(store, services.root, operation, payload, id);
  if (operation == "bootstrap") return bootstrap(store, services.root, payload, version);
  if (operation == "startupTimes") {
    VELMAR_TRY(record, store::read_entity(store, EntityKind::settings, health::kStartupTimesId));
    return record->has_value() ? member(**record, "recent") : json(nullptr);
  }
  if (operation == "task") {
    VELMAR_TRY(task, store::read_entity(store, EntityKind::tasks, id));
    if (!task->has_value()) return fail("Unknown run");
    return **task;
  }
  // What a waiting request's card shows: the preview text the user approves
  // and the messages frozen for the provider when it was prepared.
  if (operation == "approval") {
    // The approval and its task are stored under the same id, and the card needs members of both,
    // so either one missing makes the run unknown.
    VELMAR_TRY(approval, store::read_entity(store, EntityKind::approvals, id));
    VELMAR_TRY(task, store::read_entity(store, EntityKind::tasks, id));
    if (!approval->has_value() || !task->has_value()) return fail("Unknown run");
    return json{{"status", member(**approval, "status")},
                {"action", member(**approval, "action")},
                {"requestMessages", member(**task, "requestMessages")}};
  }
  if (operation == "previewExportParts" || operation == "importExportParts") {
    const json& path = member(payload, "path");
    if (!path.is_string()) return fail("Choose the export ZIP or its projects.json / memories.json");
    const fs::path file(path.get<std::string>());
    return operation == "previewExportParts" ? preview_export_parts(store, file) : import_export_parts(store, file);
  }
  if (operation == "chatgptProjects") return list_chatgpt_projects(store);
  if (operation == "fileChatgptProject") {
    const json& name = member(payload, "name");
    const std::string given = name.is_string() ? name.get<std::string>() : std::string();
    return import_chatgpt_projects(store, id, given);
  }
  if (operation == "applyRolePack") return run_role_pack_operation(store, payload);
  if (operation == "hideRun") return hide_run(store, id);
  if (operation == "taskEvents") return task_events(store, id);
  if (operation == "save") return write_entity_from_ui(store, payload);
  // For kind "accounts" the account's own lock is taken in workspace_call, outside the workspace
  // lock. A caller that enters at run_workspace_call does not get it.
  if (operation == "deleteEntity") {
    const json& kind = member(payload, "kind");
    if (!kind.is_string()) return fail("Missing entity type");
    VELMAR_TRY_VOID(store::delete_workspace_record(store, kind.get<std::string>(), id));
    return json(true);
  }
  if (operation == "deleteMemory") {
    VELMAR_TRY_VOID(store::delete_memory_note(store, id));
    return json(true);
  }
  if (operation == "backup") {
    VELMAR_TRY(path, store::backup_workspace_manually(store));
    return json{{"path", *path}};
  }
  if (operation == "backups") return health::list_backups(store);
  if (operation == "restoreBackup") return restore_backup_call(store, payload, tasks);
  if (operation == "backupPolicy") {
    VELMAR_TRY(record, store::read_entity(store, EntityKind::settings, health::kBackupSettingsId));
    // With no stored settings the parser receives JSON null, so what an absent policy means is
    // decided in one place.
    VELMAR_TRY(policy, health::parse_backup_settings(record->has_value() ? **record : json(nullptr)));
    return json{{"policy", health::to_json(*policy)}, {"status", health::automatic_backup_status()}};
  }
  if (operation == "saveBackupPolicy") {
    VELMAR_TRY(policy, health::parse_backup_settings(payload));
    // What gets stored is the parsed policy and not the payload, so unparsed input never reaches
    // the record. The id is added to the stored copy only; the answer is built again without it.
    json record = health::to_json(*policy);
    record["id"] = health::kBackupSettingsId;
    VELMAR_TRY_VOID(store::write_entity(store, EntityKind::settings, record));
    return health::to_json(*policy);
  }
  if (operation == "agentFolders" || operation == "saveAgentFolders") {
    workfolders::WorkspaceAgentFoldersStore folders(store);
    // A payload that is no object is replaced by an empty one, so the folder code can rely on an
    // object.
    return workfolders::agent_folders_call(folders, operation, payload.is_object() ? payload : json::object());
  }
  if (operation == "documents") return organiser::list_knowledge_documents(store);
  if (operation == "documentPreview") return organiser::read_document_passages(store, id);
  if (operation == "moveDocument")
    return organiser::change_document_scope(store, id, text_member(payload, "projectId").value_or(""));
  if (operation == "deleteDocument") {
    VELMAR_TRY_VOID(organiser::delete_knowledge_document(store, id));
    return json(true);
  }
  if (operation == "detectCli") {
    const json& method = member(payload, "method");
    // Finding no program is an ordinary answer, JSON null, which the window can tell apart from a
    // failed call.
    auto found = accounts::find_official_cli_candidates(method.is_string() ? method.get<std::string>() : "");
    return found ? json(found->string()) : json(nullptr);
  }
  if (operation == "detectAcp") {
    // A program that cannot be resolved is no message here, only not found.
    auto program = acp::resolve_acp_agent_program(payload);
    if (!program) return json(nullptr);
    auto found = acp::find_agent_program(program->program);
    return found ? json(found->string()) : json(nullptr);
  }
  return fail(std::string(kUnsupportedOperation));
}

}  // namespace

Result<void> check_project_folder_choice(const json& project) {
  const json& folder = member(project, "folder");
  // A folder that is absent, not text or empty means the project has no linked folder, which is
  // allowed.
  if (!folder.is_string() || folder.get_ref<const std::string&>().empty()) return {};
  std::error_code ec;
  // With the error code passed in, a path that cannot be examined reads as "not a directory"
  // instead of throwing, so it gets the same message as a missing folder.
  if (!fs::is_directory(fs::path(folder.get<std::string>()), ec))
    return fail("The project folder is unavailable. Choose an existing folder or leave it empty.");
  return {};
}

Result<json> run_workspace_call(health::WorkspaceServices& services, std::string_view operation, const json& payload,
                                std::string_view app_version, requests::TaskManager* tasks) {
  // The disk is examined before the workspace lock is taken, so a slow drive does not hold up
  // other calls. Only saves of kind "projects" are looked at.
  if (operation == "save" && member(payload, "kind") == json("projects")) {
    VELMAR_TRY_VOID(check_project_folder_choice(member(payload, "value")));
  }
  if (!services.store) return fail(std::string(kWorkspaceOperationFailed));
  if (operation == "addDocument") {
    const json& path = member(payload, "path");
    if (!path.is_string()) return fail("Choose a document");
    return organiser::add_knowledge_document(*services.store, fs::path(path.get<std::string>()),
                                             text_member(payload, "projectId").value_or(""));
  }
  // These calls are picked out before the lock below. Previewing and the agenda take it themselves
  // for short stretches, and looking for cloud folders needs no store at all.
  if (operation == "previewBackup") return preview_backup_call(services, payload);
  if (operation == "calendarAgenda") return calendar_agenda(services);
  if (operation == "cloudFolders") return files::detect_cloud_folders();
  VELMAR_TRY(locked, store::lock_workspace(services.store));
  return locked_operation(services, locked->store(), operation, payload, app_version, tasks);
}

Result<json> workspace_call(health::WorkspaceServices& services, std::string_view action, const json& payload,
                            std::string_view app_version, requests::TaskManager* tasks) {
  // The mutex pointer is declared before the guard, so on return the guard unlocks first and the
  // mutex is still alive when it does. Both outlive the try block, which keeps the account locked
  // for the whole deletion.
  std::shared_ptr<std::mutex> account_lock;
  std::unique_lock<std::mutex> held;
  if (action == "deleteEntity" && member(payload, "kind") == json("accounts")) {
    const json& id = member(payload, "id");
    if (!id.is_string()) return fail("Missing account id");
    if (!services.key_locks) return fail("Account refresh unavailable");
    // The account lock comes before the workspace lock. Code that needs both must keep this order,
    // or two calls could wait for each other.
    account_lock = services.key_locks->get(id.get<std::string>());
    held = std::unique_lock<std::mutex>(*account_lock);
  }
  // run_workspace_call catches nothing itself, so this is where exceptions from JSON access, the
  // file system or a module end; their text is dropped.
  try {
    return run_workspace_call(services, action, payload, app_version, tasks);
  } catch (...) {
    return fail(std::string(kWorkspaceOperationFailed));
  }
}

}  // namespace velmar::imports
