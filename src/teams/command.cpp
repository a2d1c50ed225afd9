/*
 * Carries out the preview, start and cancel requests for team runs. A preview builds the scope
 * from the payload, and a start must send back that scope's digest, because the scope is built
 * afresh and compared before anything is stored. A confirmed start then stores the run's planning
 * task and begins queued work, while a cancel stops the tasks listed in the run. Work on the store
 * happens under the workspace lock, and each successful action is announced as a progress event.
 * Finished tasks come back through a hook that passes them to finish_team_stage.
 */
#include "teams/command.h"

#include <cstdlib>
#include <filesystem>

#include "base/digest.h"
#include "followups/titles.h"
#include "prompts/steering.h"
#include "requests/attachments.h"
#include "requests/task_queue.h"
#include "requests/user_setup.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "teams/briefs.h"
#include "teams/driver.h"
#include "teams/scope.h"
#include "teams/stage_tasks.h"
#include "teams/team_json.h"

namespace velmar::teams {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kScopeChanged = "Team scope changed; preview it again before confirming";
constexpr std::string_view kConfirmFirst = "Confirm the bounded team scope and cross-account context sharing first";

// An unset or empty HOME is passed on as no home folder instead of an empty path.
std::string plugins_text() {
  std::optional<fs::path> home;
  if (const char* h = std::getenv("HOME"); h && *h) home = fs::path(h);
  return enabled_plugins_text(requests::enabled_claude_plugins(home));
}

// Entries that are not strings are skipped, and a missing or non-array list gives no paths, which
// makes start skip the copying.
std::vector<fs::path> attachment_paths(const Json& payload) {
  std::vector<fs::path> paths;
  if (const Json* list = member(payload, "attachments"); list && list->is_array())
    for (const Json& p : *list)
      if (p.is_string()) paths.emplace_back(p.get<std::string>());
  return paths;
}

// The checks both passes of a start make under the lock.
Result<Json> checked_scope(const requests::RequestServices& services, store::WorkspaceStore& store,
                           const Json& payload) {
  VELMAR_TRY(scope, build_team_scope(services.neighbours, store, payload, services.root));
  // A payload without a digest string is refused just like one whose digest differs, so no start
  // gets past this without naming the scope it confirms.
  if (!json_string(payload, "digest") || text(*scope, "digest") != text(payload, "digest"))
    return fail(std::string(kScopeChanged));
  // Two layers of result: the outer one is a lookup that failed, the inner optional holds the
  // message of a conflict that was found.
  VELMAR_TRY(conflict, find_team_conflict(store, *scope));
  if (*conflict) return fail(**conflict);
  return scope;
}

// The scope, and beside it the brief the lead would plan from, so the user
// confirms what the lead will be asked. The brief follows from the scope its
// digest covers; it is not part of the stored snapshot.
Result<Json> preview(const requests::ServicesHandle& services, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services->store));
  VELMAR_TRY(scope, build_team_scope(services->neighbours, guard->store(), payload, services->root));
  Json answer = *scope;
  answer["planBrief"] = first_planning_brief(*scope, plugins_text());
  return answer;
}

// Works in two passes with the lock released between them. The first, made only when there are
// attachments to copy, rejects a bad scope before any file is touched. The second repeats the
// checks, since the store may have changed during the copying, and then stores the run.
Result<Json> start(const requests::ServicesHandle& services, const Json& payload) {
  const std::string run_id = "team-run:" + new_uuid();
  const std::string conversation = text(payload, "conversationId");
  const std::vector<fs::path> paths = attachment_paths(payload);
  std::string copies_folder = run_id;
  // The colon of the run id is replaced to get a plain folder name: "team-run:ab12" becomes
  // "team-run-ab12".
  std::replace(copies_folder.begin(), copies_folder.end(), ':', '-');
  const fs::path copies = services->root / "attachments" / copies_folder;
  std::optional<Json> copied;
  std::vector<fs::path> chat_copies;
  Json media_ids = Json::array();
  // A start that fails after the copies leaves none behind: neither the run's
  // picture folder nor what was stored with the chat, and only what this
  // start made (the chat's folder holds the files of its other messages).
  auto drop_copies = [&] {
    // With the error code, removing a folder that was never made neither throws nor fails, so this
    // can be called on paths where nothing was copied.
    std::error_code ec;
    fs::remove_all(copies, ec);
    requests::remove_attachment_copies(services->root, chat_copies);
  };

  if (json_true(payload, "confirmed") && !conversation.empty() && !paths.empty()) {
    Json scope;
    {
      // This guard lives only to the end of the block, so other users of the workspace do not wait
      // while files are copied.
      VELMAR_TRY(guard, store::lock_workspace(services->store));
      VELMAR_TRY(checked, checked_scope(*services, guard->store(), payload));
      scope = std::move(*checked);
    }
    auto files = requests::copy_image_attachments(services->neighbours, services->root, copies_folder, conversation,
                                                  paths, &chat_copies);
    if (!files) {
      drop_copies();
      return std::unexpected(files.error());
    }
    copied = std::move(*files);
    if (team_uses_marketing(scope) && !text(scope, "projectId").empty() &&
        services->neighbours.import_chat_media_to_library) {
      auto media = services->neighbours.import_chat_media_to_library(services->root, services->store,
                                                                 text(scope, "projectId"), run_id, paths);
      if (!media) {
        drop_copies();
        return std::unexpected(media.error());
      }
      if (media->is_array())
        for (const Json& m : *media) media_ids.push_back(member_or_null(m, "id"));
    }
  }

  Json run;
  {
    // From here on every early return has to call drop_copies first, which is why the error checks
    // are written out instead of using VELMAR_TRY.
    auto guard = store::lock_workspace(services->store);
    if (!guard) {
      drop_copies();
      return std::unexpected(guard.error());
    }
    store::WorkspaceStore& store = guard->store();
    // An unconfirmed start skipped the first pass, so this is where it is turned away, before
    // anything is written.
    if (!json_true(payload, "confirmed")) {
      drop_copies();
      return fail(std::string(kConfirmFirst));
    }
    auto scope = checked_scope(*services, store, payload);
    if (!scope) {
      drop_copies();
      return scope;
    }
    run = {{"id", run_id},
           {"kind", "team-run"},
           {"status", "running"},
           {"createdAt", store::unix_now_secs()},
           {"snapshot", *scope},
           {"taskIds", Json::array()},
           {"workerOutputs", Json::array()}};
    if (!conversation.empty()) {
      run["originConversation"] = conversation;
      run["attachments"] = copied ? *copied : Json::array();
      run["mediaChatAssets"] = media_ids;
    }
    // The planning task and the user's chat message share one transaction, so a failed commit
    // keeps neither.
    if (!store::begin_immediate(store)) {
      drop_copies();
      return fail("Cannot start team transaction");
    }
    auto task = create_team_stage_task(services->neighbours, store, run, member_or_null(*scope, "lead"), kPlanning,
                                       first_planning_brief(*scope, plugins_text()));
    if (!task) {
      (void)store::rollback_transaction(store);
      drop_copies();
      return std::unexpected(task.error());
    }
    if (!conversation.empty()) {
      Json metadata = {{"teamRunId", run_id}, {"attachments", run["attachments"]}};
      // A message that cannot be appended does not stop the run; it only means that naming the
      // conversation is not tried.
      if (store::append_chat_message(store, conversation, "user", text(*scope, "objective"), metadata))
        (void)followups::name_untitled_conversation(store, conversation, text(*scope, "objective"));
    }
    if (!store::commit_transaction(store)) {
      // An open transaction would swallow every later savepoint.
      (void)store::rollback_transaction(store);
      (void)store::quick_check_after_failure(store);
      drop_copies();
      return fail("Cannot commit team approval");
    }
  }
  // Comes after the commit and outside the lock, so the new task is already in the store when the
  // queue is looked at.
  requests::start_queued_tasks(services);
  return run;
}

// Errors from reading or writing a single task are held back until the run itself is stored as
// cancelled, so a caller can get such an error for a run that is already cancelled.
Result<Json> cancel(const requests::ServicesHandle& services, const Json& payload) {
  VELMAR_TRY(guard, store::lock_workspace(services->store));
  store::WorkspaceStore& store = guard->store();
  const std::string* id = json_string(payload, "id");
  if (!id) return fail("Choose a team run");
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, *id));
  // Team runs are kept among the settings entities, so the kind must be checked or the id of some
  // other setting would be taken for a run.
  if (!*stored || !text_is(**stored, "kind", "team-run")) return fail("Team run not found");
  Json run = std::move(**stored);
  // A second cancel ends here, which keeps the first finishedAt.
  if (!text_is(run, "status", "running")) return fail("Team is no longer running");
  // The stage tasks first, each on its own: one failed write must not
  // leave the later ones queued or running behind a cancelled run.
  std::optional<Error> first_error;
  if (const Json* ids = member(run, "taskIds"); ids && ids->is_array()) {
    for (const Json& entry : *ids) {
      const std::string task_id = entry.is_string() ? entry.get<std::string>() : std::string();
      auto task = store::read_entity(store, store::EntityKind::tasks, task_id);
      // Only a queued task has its status rewritten here; one that is already running is asked to
      // stop further down.
      if (!task) {
        if (!first_error) first_error = task.error();
      } else if (*task && text_is(**task, "status", "queued")) {
        (**task)["status"] = "cancelled";
        if (auto w = store::write_entity(store, store::EntityKind::tasks, **task); !w && !first_error)
          first_error = w.error();
      }
      // The task manager is locked while the workspace lock is held; code that needs both must
      // keep this order to avoid a deadlock.
      auto manager = services->tasks->lock();
      if (!manager) return fail(std::string(requests::kTaskManagerUnavailable));
      if (auto it = manager->entries().find(requests::run_key(task_id)); it != manager->entries().end() && it->second) {
        // The reason is recorded before the stop is requested, so it is in place by the time the
        // task reacts.
        prompts::request_task_stop(task_id, prompts::kStopByTeam);
        it->second->request_stop();
      }
    }
  }
  run["status"] = "cancelled";
  run["finishedAt"] = store::unix_now_secs();
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, run));
  if (first_error) return std::unexpected(*first_error);
  return run;
}

}  // namespace

// A payload that is not an object is treated as an empty one. An unknown action returns the
// initial failure and sends no event.
Result<Json> team_action(const requests::ServicesHandle& services, std::string_view action, const Json& given) {
  const Json payload = given.is_object() ? given : Json::object();
  Result<Json> answer = fail("Unsupported team action");
  if (action == "preview") answer = preview(services, payload);
  else if (action == "start") answer = start(services, payload);
  else if (action == "cancel") answer = cancel(services, payload);
  else return answer;
  if (answer) {
    // A preview has no stored run, so its event carries a null id.
    Json id = answer->is_object() && action != "preview" ? member_or_null(*answer, "id") : Json(nullptr);
    services->emit_event(std::string(requests::kTaskProgressEvent),
                         {{"id", id}, {"status", std::string(kTeamUpdated)}});
  }
  return answer;
}

void install_team_runs(const requests::ServicesHandle& services) {
  // The hook is stored inside the services object itself; a shared pointer here would form a cycle
  // and keep the services alive forever. Once they are gone, the hook does nothing.
  std::weak_ptr<requests::RequestServices> weak = services;
  services->task_end_hooks.push_back([weak](const Json& task) {
    if (auto s = weak.lock()) finish_team_stage(s, task);
  });
}

}  // namespace velmar::teams
