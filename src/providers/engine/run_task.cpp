/*
 * Takes one task record from the provider run to its stored end state. The provider answers first,
 * the differences in the work folder are then noted on the task, and finish() settles the status,
 * saves, writes the records that depend on the save, releases the run's key and starts queued
 * work. The task Json is the shared state: each step adds members that later steps read. Every
 * step here that writes to the store takes the workspace lock for itself and drops it on return,
 * so none of these locks is held while the provider runs or the queue is started.
 */
#include "providers/engine/run_task.h"

#include <cctype>
#include <set>
#include <string_view>

#include "providers/accounts/cli_sessions.h"
#include "providers/engine/finished_run.h"
#include "providers/engine/provider_run.h"
#include "providers/prompts/steering.h"
#include "providers/prompts/text_util.h"
#include "providers/requests/task_queue.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "workfolders/checkpoint.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

// Guards the task[key].get<std::string>() calls below, which would throw on a member of another
// type. An empty string passes too.
bool is_string_field(const Json& object, std::string_view key) {
  const Json* value = text::member(object, key);
  return value != nullptr && value->is_string();
}

// Runs before finish(), so that the change list and diff are part of the record that gets saved. A
// task lacking the restore point or the canonical folder is left untouched.
void record_changes(const RunContext& context, Json& task) {
  if (!is_string_field(task, "checkpoint") || !is_string_field(task, "workingFolderCanonical")) return;
  const fs::path folder = task["workingFolderCanonical"].get<std::string>();
  const std::string checkpoint = task["checkpoint"].get<std::string>();
  const bool separate_copy = is_string_field(task, "sandbox");
  auto diff = separate_copy ? workfolders::diff_work_copy_against_restore_point(context.root(), folder, checkpoint,
                                                                                 task["sandbox"].get<std::string>())
                            : workfolders::diff_folder_against_restore_point(context.root(), folder, checkpoint);
  if (separate_copy) {
    // True only when the comparison worked and found something: two changed files give true, an
    // empty list gives false.
    task["pendingMerge"] = diff.has_value() && !diff->changes.empty();
    // With no changes there is nothing to merge, so the copy's restore index can go; after a
    // failed comparison it is kept.
    if (diff && diff->changes.empty()) workfolders::remove_restore_index(task["sandbox"].get<std::string>());
  }
  // A failed comparison is noted on the task and does not touch the run's status, which finish()
  // decides from the provider's result alone.
  if (!diff) {
    task["changesError"] = diff.error().message;
    return;
  }
  // The checks step (the task's test command) is not part of runs yet.
  Json changes = Json::array();
  for (const auto& change : diff->changes) changes.push_back({{"status", change.status}, {"path", change.path}});
  task["changes"] = std::move(changes);
  task["diff"] = diff->diff;
}

// The guard lives until the save has returned, so the whole write happens under the lock. A lock
// that cannot be taken comes back as an error just like a failed save, and callers test one
// result.
Result<void> save_locked(const RunContext& context, const Json& task, bool answered) {
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return std::unexpected(guard.error());
  return save_finished_run(guard->store(), task, answered);
}

void write_skill_verifications(const RunContext& context, const Json& task) {
  // A set, so a skill used three times in the run gives one record.
  std::set<std::string> skills;
  if (const Json* activity = text::member(task, "activity"); activity != nullptr && activity->is_array()) {
    for (const Json& entry : *activity) {
      if (text::member_text(entry, "kind") != "skill") continue;
      std::string name = text::member_text(entry, "text");
      if (!name.empty()) skills.insert(std::move(name));
    }
  }
  // Tested before locking, so a run without skills does not wait for the workspace.
  if (skills.empty()) return;
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return;
  const std::string tool = text::member_text(task.value("accountSnapshot", Json::object()), "method") == "codex" ? "codex" : "claude-code";
  for (const std::string& skill : skills) {
    // The id is built from tool and skill alone, so a later run with the same pair names the same
    // record: codex with "review" gives "skill-verified:codex:review".
    Json record = {{"id", "skill-verified:" + tool + ":" + skill},
                   {"kind", "skill-verified"},
                   {"tool", tool},
                   {"name", skill},
                   {"agentId", is_string_field(task, "agentId") ? task["agentId"] : Json(nullptr)},
                   {"taskId", task.value("id", Json())},
                   {"at", unix_now_secs()}};
    // The first failed write ends the loop. The run itself is already saved and keeps its status.
    if (!store::write_entity(guard->store(), "settings", record)) return;
  }
}

// The answer a watch run gives when nothing needs the user's attention, after
// trimming and without surrounding periods and quotation marks; ASCII
// letters compare without regard to case.
bool is_no_news_reply(std::string_view answer) {
  static constexpr std::string_view kNoNews = "NIC NOVÉHO";
  // Strings rather than single characters, because the typographic marks take two or three bytes
  // in UTF-8 and must be cut whole.
  static constexpr std::string_view kEdges[] = {".", "\"", "'", "\u201C", "\u201D", "\u201E", "\u2018", "\u2019", "\u00AB", "\u00BB"};
  const auto trim = [](std::string_view& s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  };
  trim(answer);
  // Repeats until a pass cuts nothing, since marks can be nested. For "NIC NOVÉHO." inside double
  // quotes, the first pass removes the quotes, the second the period, and the third ends the loop.
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view edge : kEdges) {
      if (answer.starts_with(edge)) answer.remove_prefix(edge.size()), cut = true;
      if (answer.ends_with(edge)) answer.remove_suffix(edge.size()), cut = true;
    }
    trim(answer);
  }
  // Sizes are in bytes: the phrase has 10 characters but 11 bytes. Equal sizes also keep the index
  // below within both texts.
  if (answer.size() != kNoNews.size()) return false;
  for (size_t i = 0; i < answer.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(answer[i]), b = static_cast<unsigned char>(kNoNews[i]);
    if (a == b) continue;
    // Bytes from 0x80 up must match exactly, because tolower on one byte of a multi-byte character
    // means nothing.
    if (a >= 0x80 || b >= 0x80 || std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// A run that a schedule started leaves its outcome on the schedule, so the
// window shows whether the last run reported something.
void record_scheduled_run_result(const RunContext& context, const Json& task) {
  const std::string schedule_id = text::member_text(task, "scheduleId");
  if (schedule_id.empty()) return;
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return;
  auto stored = store::read_entity(guard->store(), store::EntityKind::settings, schedule_id);
  if (!stored || !*stored || !(*stored)->is_object()) return;
  // Changes a copy of the record read under this same lock, so the schedule's other members
  // survive and no other lock holder can write in between.
  Json schedule = **stored;
  const bool watch = text::member_true(schedule, "watch");
  // All three must hold. A watch run that failed or was cancelled counts as "reported", even if
  // its output holds the phrase.
  const bool quiet = watch && text::member_text(task, "status") == "completed" && is_no_news_reply(text::member_text(task, "output"));
  schedule["lastTaskId"] = task.value("id", Json(nullptr));
  schedule["lastResult"] = quiet ? "quiet" : "reported";
  schedule["lastFinishedAt"] = unix_now_secs();
  (void)store::write_entity(guard->store(), store::EntityKind::settings, schedule);
}

// Keeps the program session of a successful run for its conversation.
void write_session_record(const RunContext& context, const Json& task) {
  const Json* session = text::member(task, "cliSession");
  if (session == nullptr || !session->is_object() || !is_string_field(task, "conversationId")) return;
  const Json account = task.value("accountSnapshot", Json::object());
  accounts::CliSessionWrite write;
  write.conversation_id = task["conversationId"].get<std::string>();
  write.session_id = text::member_text(*session, "sessionId");
  write.method = text::member_text(account, "method");
  write.account_id = text::member_text(account, "id");
  write.signature = text::member_text(*session, "signature");
  write.last_task_id = text::member_text(task, "id");
  write.at = static_cast<std::uint64_t>(unix_now_secs());
  write.resumed = text::member_true(*session, "resumed");
  write.context_tokens = session->value("contextTokens", Json(nullptr));
  write.codex_totals = session->value("codexTotals", Json(nullptr));
  if (const Json* lines = text::member(*session, "sentLines"); lines != nullptr && lines->is_array()) {
    for (const Json& line : *lines) {
      if (line.is_string()) write.line_digests.push_back(line.get<std::string>());
    }
  }
  // Locked only once the record is put together, which keeps the lock short.
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return;
  // A session id the program did not report leaves the earlier record alone.
  (void)accounts::write_cli_session_record(guard->store(), context.root(), write);
}

// The order matters: the status is settled before the save, records that rely on a stored task
// come after it, and the queue moves last.
void finish(const RunContext& context, Json& task, const requests::StopFlag& stop, const Result<ProviderAnswer>& result) {
  const std::string id = text::member_text(task, "id");
  const bool stopped = stop && stop->stop_requested();
  if (stopped) task["stoppedBy"] = prompts::take_task_stop_reason(id);
  // A stop outranks the result: a run stopped after it had answered is "cancelled", yet keeps its
  // output and usage.
  task["status"] = stopped ? "cancelled" : (result ? "completed" : "failed");
  if (result) {
    task["output"] = result->answer;
    task["usage"] = result->usage;
  } else {
    task["error"] = result.error().message;
  }
  task["finishedAt"] = unix_now_secs();

  // The save; a failed one is saved again as failed.
  bool saved = static_cast<bool>(save_locked(context, task, result.has_value()));
  if (!saved) {
    // An answer that could not be stored must not look completed, so the status changes before the
    // second try. `saved` stays false whatever that try gives, which skips the dependent records
    // below.
    if (result) {
      task["status"] = "failed";
      task["error"] = std::string(kSaveFailedAfterAnswer);
    }
    (void)save_locked(context, task, false);
  }
  // Skills the run used.
  if (saved && text::member_text(task, "status") == "completed") write_skill_verifications(context, task);
  // The work key.
  (void)context.services->tasks->remove_work(requests::run_key(id));
  // Work after the save: the conversation's program session (outcome
  // effects and follow-ups are not part of runs yet).
  if (saved && result) write_session_record(context, task);
  // Needs only the save, not an answer, so failed and cancelled runs also update their schedule.
  if (saved) record_scheduled_run_result(context, task);
  // The window learns the final status; then the queue moves on.
  context.emit(kTaskProgressEvent, {{"id", task.value("id", Json(""))},
                                    {"status", saved ? task["status"] : Json("save-failed")}});
  // Reached after a failed save as well, so one lost record does not hold up waiting tasks. The
  // run's key is removed before this call.
  requests::start_queued_tasks(context.services);
}

}  // namespace

// Lets no exception out. Ordinary provider failures arrive as an error in the result and take the
// normal path, so changes made before a failure are still recorded.
void run_task(const RunContext& context, Json task, requests::StopFlag stop) {
  try {
    Result<ProviderAnswer> result = run_provider(context, task, stop);
    record_changes(context, task);
    finish(context, task, stop, result);
  } catch (const std::exception& error) {
    // A fault inside the run still ends it: failed, key released, queue on.
    try {
      // Wraps the exception as a failed result, so that finish() handles it like any other
      // failure, unless a stop was requested.
      Result<ProviderAnswer> failed = fail(std::string("The run stopped unexpectedly: ") + error.what());
      finish(context, task, stop, failed);
    } catch (...) {
    }
  } catch (...) {
  }
}

}  // namespace velmar::engine
