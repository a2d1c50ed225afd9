/*
 * Takes one task from its provider run to its final status and then lets the queue move on.
 * run_task gets the result, retries included; record_changes adds the changed files, the diff and
 * the checks; finish saves the task, releases its work key and starts what follows. They share one
 * task Json, read into a TaskRecord and written back, so a record read earlier is stale once
 * another step has changed the Json. The order inside finish matters, because later steps rely on
 * the save and on the released key.
 */
#include "runs/run_task.h"

#include <cctype>
#include <set>
#include <string_view>

#include "followups/after_run.h"
#include "accounts/cli_sessions.h"
#include "runs/finished_run.h"
#include "runs/checks_step.h"
#include "runs/provider_run.h"
#include "runs/run_outcome.h"
#include "runs/run_retries.h"
#include "prompts/steering.h"
#include "prompts/text_util.h"
#include "requests/task_queue.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "workfolders/checkpoint.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

// A record without an access mode counts as isolated, like "ask" and "folder". The answer is
// handed to the checks step.
bool isolated_access(const requests::TaskRecord& task) {
  return task.access.empty() || task.access == "ask" || task.access == "folder";
}

void record_changes(const RunContext& context, Json& stored, bool succeeded, const requests::StopFlag& stop) {
  requests::TaskRecord task = requests::TaskRecord::from_json(stored);
  // Without a restore point or a canonical folder there is nothing to compare with, and the task
  // is left unchanged.
  if (!task.checkpoint || !task.working_folder_canonical) return;
  const fs::path folder = *task.working_folder_canonical;
  const std::string checkpoint = *task.checkpoint;
  const std::optional<std::string> copy = task.sandbox;
  // Called after the run and again after the checks. Both times the comparison is with the same
  // restore point, so the second diff holds the run's changes and the command's together.
  const auto diff_now = [&] {
    return copy ? workfolders::diff_work_copy_against_restore_point(context.root(), folder, checkpoint, *copy)
                : workfolders::diff_folder_against_restore_point(context.root(), folder, checkpoint);
  };
  auto diff = diff_now();
  // In a work copy, found changes still wait to be merged. If there are none, the restore index
  // can go at once: the checks below are then skipped, so no second comparison follows.
  if (copy) {
    task.pending_merge = diff.has_value() && !diff->changes.empty();
    task.write_to(stored);
    if (diff && diff->changes.empty()) workfolders::remove_restore_index(*copy);
  }
  if (!diff) {
    // A failed comparison does not change the outcome of the run. Its reason is kept in
    // changes_error, and the checks are skipped.
    task.changes_error = diff.error().message;
    task.write_to(stored);
    return;
  }
  const std::string test_command(text::trim(task.test_command));
  if (succeeded && !diff->changes.empty() && !test_command.empty()) {
    context.emit(kTaskProgressEvent, {{"id", task.id},
                                      {"activity", Json::array({{{"kind", "tool"},
                                                                 {"text", "Checking: " + test_command},
                                                                 {"at", unix_now_secs()}}})}});
    // The command runs where the agent worked: in the copy if there is one, otherwise in the
    // folder itself.
    const fs::path run_folder = copy ? fs::path(*copy) : folder;
    task.checks = run_checks_step(context, {test_command, run_folder, isolated_access(task)}, stop);
    task.write_to(stored);
    // The command may have changed files too.
    if (auto again = diff_now()) diff = std::move(again);
  }
  // If the second comparison failed, diff still holds the first one, so the list is filled either
  // way.
  Json changes = Json::array();
  for (const auto& change : diff->changes) changes.push_back({{"status", change.status}, {"path", change.path}});
  task.changes = std::move(changes);
  task.diff = diff->diff;
  task.write_to(stored);
}

Result<void> save_locked(const RunContext& context, const Json& task, bool answered) {
  // A lock that cannot be had is returned as an error like a failed write, so finish treats both
  // as a failed save.
  VELMAR_TRY(guard, store::lock_workspace(context.services->store));
  return save_finished_run(guard->store(), task, answered);
}

void write_skill_verifications(const RunContext& context, const Json& stored) {
  // A set, so a skill used several times in the run is recorded once.
  std::set<std::string> skills;
  if (const Json* activity = text::member(stored, requests::task_member::kActivity); activity != nullptr && activity->is_array()) {
    for (const Json& entry : *activity) {
      if (text::member_text(entry, "kind") != "skill") continue;
      std::string name = text::member_text(entry, "text");
      if (!name.empty()) skills.insert(std::move(name));
    }
  }
  if (skills.empty()) return;
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return;
  const requests::TaskRecord task = requests::TaskRecord::from_json(stored);
  const std::string tool = text::member_text(requests::or_null(task.account_snapshot), "method") == "codex" ? "codex" : "claude-code";
  for (const std::string& skill : skills) {
    // The id consists of the tool and the skill, for example "skill-verified:codex:notes", and not
    // of the task, so a later run with the same skill arrives at the same id.
    Json record = {{"id", "skill-verified:" + tool + ":" + skill},
                   {"kind", "skill-verified"},
                   {"tool", tool},
                   {"name", skill},
                   {"agentId", requests::or_null(task.agent_id)},
                   {"taskId", task.id},
                   {"at", unix_now_secs()}};
    if (!store::write_entity(guard->store(), "settings", record)) return;
  }
}

// Keeps the program session of a successful run for its conversation.
void write_session_record(const RunContext& context, store::WorkspaceStore& store, const requests::TaskRecord& task) {
  const Json& session = requests::or_null(task.cli_session);
  if (!session.is_object() || !task.conversation_id) return;
  const Json& account = requests::or_null(task.account_snapshot);
  accounts::CliSessionWrite write;
  write.conversation_id = *task.conversation_id;
  write.session_id = text::member_text(session, "sessionId");
  write.method = text::member_text(account, "method");
  write.account_id = text::member_text(account, "id");
  write.signature = text::member_text(session, "signature");
  write.last_task_id = task.id;
  write.at = static_cast<std::uint64_t>(unix_now_secs());
  write.resumed = text::member_true(session, "resumed");
  // A counter that was not reported becomes null and not 0, which keeps "unknown" apart from a
  // real zero.
  write.context_tokens = session.value("contextTokens", Json(nullptr));
  write.codex_totals = session.value("codexTotals", Json(nullptr));
  if (const Json* lines = text::member(session, "sentLines"); lines != nullptr && lines->is_array()) {
    for (const Json& line : *lines) {
      if (line.is_string()) write.line_digests.push_back(line.get<std::string>());
    }
  }
  // A session id the program did not report leaves the earlier record alone.
  (void)accounts::write_cli_session_record(store, context.root(), write);
}

void finish(const RunContext& context, Json& stored, const requests::StopFlag& stop, const Result<ProviderAnswer>& result) {
  requests::TaskRecord task = requests::TaskRecord::from_json(stored);
  const std::string id = task.id;
  // Read once, so the status and the stop reason agree even if the flag is set while the run is
  // being finished.
  const bool stopped = stop && stop->stop_requested();
  if (stopped) task.stopped_by = prompts::take_task_stop_reason(id);
  // A stop wins over the result: a run that answered just as it was stopped ends as "cancelled",
  // yet its answer and usage are still stored below.
  task.status = stopped ? "cancelled" : (result ? "completed" : "failed");
  if (result) {
    task.output = result->answer;
    task.usage = result->usage;
  } else {
    task.error = result.error().message;
  }
  task.finished_at = unix_now_secs();
  task.write_to(stored);

  // The save; a failed one is saved again as failed.
  bool saved = static_cast<bool>(save_locked(context, stored, result.has_value()));
  // The answer stays in output while the status becomes "failed" with a message asking the user to
  // copy it. The second save is made as not answered and its result is ignored; saved stays false,
  // so the effects and follow-ups are left out.
  if (!saved) {
    if (result) {
      task.status = "failed";
      task.error = std::string(kSaveFailedAfterAnswer);
      task.write_to(stored);
    }
    (void)save_locked(context, stored, false);
  }
  // Skills the run used.
  if (saved && task.status == requests::task_status::kCompleted) write_skill_verifications(context, stored);
  // What the agent asked for through the agents server takes effect while
  // the run still holds its work key, so nothing counts it as ended before.
  if (context.options.after_run) context.options.after_run(context.services, stored);
  // The work key.
  (void)context.services->tasks->remove_work(requests::run_key(id));
  // Work after the save: under one hold of the workspace lock the
  // conversation's program session and the run's effects; then reviews,
  // summaries, follow-up runs and the notice.
  if (saved) {
    // The guard ends with this block, before run_follow_ups, which takes the lock itself.
    if (auto guard = store::lock_workspace(context.services->store)) {
      // Depends on there being an answer, not on the status, so a run stopped after its answer
      // keeps its session too. The record is read again from stored to get its present state.
      if (result) write_session_record(context, guard->store(), requests::TaskRecord::from_json(stored));
      apply_run_outcome_effects(context, guard->store(), stored);
    }
    run_follow_ups(context, stored);
  }
  // Reached after a failed save too. The event below takes the status from stored and not from
  // task, because the effects received stored by reference and may have changed it.
  context.services->task_ended(stored);
  // The window learns the final status; then the queue moves on.
  context.emit(kTaskProgressEvent, {{"id", task.id}, {"status", saved ? Json(requests::TaskRecord::from_json(stored).status) : Json("save-failed")}});
  // By now this task has given up its work key, so it no longer counts as running when the next
  // ones are started.
  requests::start_queued_tasks(context.services);
}

}  // namespace

void run_task(const RunContext& context, Json task, requests::StopFlag stop) {
  try {
    Result<ProviderAnswer> result = run_with_retries(context, task, stop);
    // Done for a failed or stopped run as well, since it may have left changed files behind. The
    // result decides only whether the checks may run.
    record_changes(context, task, result.has_value(), stop);
    finish(context, task, stop, result);
  } catch (const std::exception& error) {
    // A fault inside the run still ends it: failed, key released, queue on.
    try {
      Result<ProviderAnswer> failed = fail(std::string("The run stopped unexpectedly: ") + error.what());
      // Uses the same task object the run worked on, so what the earlier steps wrote into it
      // before the fault is kept in the failed record.
      finish(context, task, stop, failed);
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace velmar::engine
