/*
 * Keeps a rolling summary of each conversation by queuing tasks that fold the next batch of
 * messages into the earlier summary. The memory record's `messageCount` is the position reached:
 * queue_conversation_summary reads on from there, and create_summary_task stores where the new
 * batch ends. conversation_context_status reports the same figures, and context_action lets a user
 * ask for a summary before a full batch has gathered. Functions given a store rely on the caller's
 * workspace lock; queue_conversation_summary and context_action take it themselves.
 */
#include "followups/summaries.h"

#include "followups/json_fields.h"

#include <algorithm>

#include "accounts/cli_sessions.h"
#include "prompts/run_instructions.h"
#include "requests/light_model.h"
#include "requests/prepare_request.h"
#include "requests/task_record.h"
#include "requests/task_queue.h"
#include "requests/unicode_text.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::followups {
namespace {

constexpr std::string_view kPrompt =
    "Write the long-term team memory of this conversation for other agents: decisions made, facts and numbers that "
    "were established, the user's preferences, and open tasks with who owns them. Use the conversation's language, at "
    "most 12 short bullet points, no introduction. Do not repeat greetings or small talk. Reply only with the bullet "
    "points.";

// The options that give a run tools, files or outside reach; a summary has none.
constexpr std::string_view kRunOptions[] = {
    "access",         "accessNote",      "workingFolderCanonical", "workingFolder",      "agentBrowser",
    "sandbox",        "isolated",        "allowedCommands",        "testCommand",        "personalSetup",
    "toolsOff",       "nativeSkills",    "historyScope",           "projectSources",     "publishing",
    "connectionBindings", "environmentBindings", "attachments",    "projectContext"};

// A finished task that a summary may follow: completed, and no review,
// summary or quiet task itself.
bool may_follow(const requests::TaskRecord& task) {
  return task.status == requests::task_status::kCompleted && !task.review_of && !task.memory_summary && task.quiet != true;
}

// The id is derived from the conversation, so conversation "c1" has its one summary under
// "summary-c1". A conversation not yet summarised gives an empty optional.
Result<std::optional<Json>> summary_record(store::WorkspaceStore& store, std::string_view conversation_id) {
  return store::read_entity(store, store::EntityKind::memory, "summary-" + std::string(conversation_id));
}

// A queued or running summary blocks another, which would start from the same position and cover
// the same messages twice.
bool summary_task_pending(const std::vector<Json>& tasks, std::string_view conversation_id) {
  return std::any_of(tasks.begin(), tasks.end(), [&](const Json& stored) {
    const requests::TaskRecord t = requests::TaskRecord::from_json(stored);
    return t.memory_summary == conversation_id &&
           (t.status == requests::task_status::kRunning || t.status == requests::task_status::kQueued);
  });
}

// Holds back an automatic retry for kSummaryHoldSecs after a failed or cancelled attempt. Only an
// attempt with the same end position counts, so a requested summary that failed on a shorter batch
// does not delay the automatic one.
bool summary_failed_recently(const std::vector<Json>& tasks, std::string_view conversation_id, uint64_t up_to,
                             uint64_t now) {
  return std::any_of(tasks.begin(), tasks.end(), [&](const Json& stored) {
    const requests::TaskRecord t = requests::TaskRecord::from_json(stored);
    if (t.memory_summary != conversation_id) return false;
    if (json_whole(t.summary_up_to ? &*t.summary_up_to : nullptr) != up_to) return false;
    if (t.status != requests::task_status::kFailed && t.status != requests::task_status::kCancelled) return false;
    auto ended = json_whole(t.finished_at ? &*t.finished_at : nullptr);
    // An attempt without a finish time is dated by its creation; one with neither time holds
    // nothing back.
    if (!ended) ended = json_whole(t.created_at ? &*t.created_at : nullptr);
    if (!ended) return false;
    // An end time ahead of the clock counts as age 0. Plain subtraction would wrap: ended 105 and
    // now 100 would give a huge age and lift the hold.
    const uint64_t age = *ended > now ? 0 : now - *ended;
    return age < kSummaryHoldSecs;
  });
}

// Runs inside the caller's savepoint "automatic_summary" and releases it on success. On an error
// the savepoint stays open for the caller to roll back.
Result<bool> create_summary_task(const requests::RequestServices& services, store::WorkspaceStore& store,
                                 const Json& finished, std::string_view conversation_id, const Json& batch,
                                 uint64_t up_to, const std::string& earlier, uint64_t now) {
  const requests::TaskRecord done = requests::TaskRecord::from_json(finished);
  requests::RequestArgs args;
  args.conversation_id = std::string(conversation_id);
  args.account_id = done.account_id.value_or("");
  args.agent_id = done.agent_id.value_or("");
  args.model = done.model.value_or("");
  args.prompt = summary_prompt(earlier);
  VELMAR_TRY(prepared, requests::prepare_request_in_savepoint(services.neighbours, services.root, store, args));
  Json task = std::move(*prepared);
  task["executionMode"] = "chat";
  // Removed before the instructions are built, so that neither they nor the stored task carry
  // these options over from the prepared request.
  for (auto key : kRunOptions) task.erase(std::string(key));
  task["memorySummary"] = std::string(conversation_id);
  task["contextSnapshot"] = batch;
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, args.agent_id));
  // The instructions are built from the task as it stands here, so the chat mode, the removed
  // options and the message batch must be settled above this line.
  task["requestMessages"] = prompts::build_run_instructions(task, *agent);
  // The position after the batch, which summary_failed_recently compares to recognise a repeated
  // attempt.
  task["summaryUpTo"] = up_to;
  task["quick"] = true;
  task.erase("effort");
  const Json account = task.contains("accountSnapshot") ? task["accountSnapshot"] : Json::object();
  // The account's light model replaces the chosen one when there is one; otherwise the prepared
  // model stays.
  if (std::string light = requests::light_model_for_account(account); !light.empty()) task["model"] = light;
  task["status"] = "queued";
  task["logs"] = Json::array({"Conversation summary for team memory"});
  const std::string id = text_of(task, "id");
  Json approval = {{"id", id}, {"status", "approved"}, {"at", now}, {"permission", "read-only"},
                   {"summaryOf", std::string(conversation_id)}};
  // The approval and the task share an id and one savepoint, so both are kept or neither is.
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::approvals, approval));
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::tasks, task));
  if (!store::release_savepoint(store, "automatic_summary")) return fail("Cannot save the conversation summary request");
  return true;
}

}  // namespace

// Summaries are on by default: only a boolean false in `enabled` turns them off. A missing
// setting, a missing member or the text "false" leaves them on.
bool summaries_disabled(const std::optional<Json>& setting) {
  if (!setting || !setting->is_object()) return false;
  auto it = setting->find("enabled");
  return it != setting->end() && it->is_boolean() && !it->get<bool>();
}

std::string summary_text(const Json& record) { return text_of(record, "text"); }
// A record without a usable count gives 0, so the next summary starts again from the first
// message.
uint64_t summary_message_count(const Json& record) { return whole(record, "messageCount").value_or(0); }

Result<uint64_t> count_conversation_messages(store::WorkspaceStore& store, std::string_view conversation_id) {
  auto count = store::count_conversation_messages(store, conversation_id);
  if (!count) return fail("Local database operation failed; data was not reset");
  // A negative count becomes 0, because the cast would turn -1 into the largest count and make a
  // summary look due.
  return *count < 0 ? 0 : static_cast<uint64_t>(*count);
}

// Reads up to kSummaryBatch messages after the first `position` ones and returns the entries with
// the position reached. If the rows read from position 20 are user, system and assistant, the
// result holds two entries and position 23.
Result<std::pair<Json, uint64_t>> read_summary_batch(store::WorkspaceStore& store, std::string_view conversation_id,
                                                     uint64_t position) {
  // The offset is bound as a signed 64-bit value, so a larger position has to be refused before
  // the cast.
  if (position > static_cast<uint64_t>(INT64_MAX)) return fail("Invalid conversation summary position");
  auto statement =
      store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position,id LIMIT ?2 OFFSET ?3");
  if (!statement || !statement->bind_text(1, conversation_id) ||
      !statement->bind_int64(2, static_cast<int64_t>(kSummaryBatch)) ||
      !statement->bind_int64(3, static_cast<int64_t>(position)))
    return fail("Cannot read the conversation summary batch");
  Json entries = Json::array();
  VELMAR_TRY_VOID(statement->for_each_row(
      [&]() -> Result<void> {
        VELMAR_TRY(message, store::open_json_value(statement->column_blob_view(0)));
        // Counted before the role check, because OFFSET skips rows and not entries. Counting only
        // the kept messages would make the next batch read some of them again.
        ++position;
        const std::string role = text_of(*message, "role");
        if (role != "user" && role != "assistant") return {};
        entries.push_back(
            {{"role", role}, {"content", requests::first_chars(text_of(*message, "text"), kSummaryMessageChars)}});
        return {};
      },
      "Cannot read the conversation summary batch"));
  return std::make_pair(std::move(entries), position);
}

// Gives the summary text fit for use as a note, or none while the conversation has no more than
// one batch of messages, has no summary or has only a blank one.
Result<std::optional<std::string>> conversation_summary_note(store::WorkspaceStore& store,
                                                             std::string_view conversation_id) {
  // The namespace is spelled out because the store argument also brings the store's function of
  // the same name into the lookup.
  VELMAR_TRY(count, followups::count_conversation_messages(store, conversation_id));
  if (*count <= kSummaryBatch) return std::optional<std::string>();
  VELMAR_TRY(record, summary_record(store, conversation_id));
  if (!*record) return std::optional<std::string>();
  std::string text = summary_text(**record);
  // Drops a heading line: "Summary of Plans\n- a" becomes "- a". Text without a line break is kept
  // whole, since removing its only line would leave nothing.
  if (text.size() > 10 && text.starts_with("Summary of ")) {
    if (size_t line = text.find('\n'); line != std::string::npos) text.erase(0, line + 1);
  }
  std::string note = requests::first_chars(requests::trim_unicode(text), 6000);
  if (note.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(note));
}

std::string summary_prompt(std::string_view earlier) {
  std::string prompt(kPrompt);
  // The earlier summary goes into the prompt because the batch holds only newer messages; without
  // it the new summary would lose what was known before.
  if (!earlier.empty())
    prompt += "\n\nEARLIER SUMMARY TO UPDATE (keep what still holds, drop what changed):\n" +
              requests::first_chars(earlier, 4000);
  return prompt;
}

// Returns true when a task was queued and false when none is due, which is no error. A request
// differs from the automatic call in two ways: one new message is enough, and a recent failure
// does not hold it back. The setting that turns summaries off applies to both.
Result<bool> queue_conversation_summary(const requests::RequestServices& services, const Json& task, bool requested,
                                        uint64_t now) {
  const requests::TaskRecord finished = requests::TaskRecord::from_json(task);
  if (!may_follow(finished)) return false;
  const std::string conversation_id = finished.conversation_id.value_or("");
  // Held until the return, so no other holder of the lock can queue a summary between the pending
  // check and the write.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(setting, store::read_entity(store, store::EntityKind::settings, "conversation-summaries"));
  if (summaries_disabled(*setting)) return false;
  VELMAR_TRY(count, followups::count_conversation_messages(store, conversation_id));
  VELMAR_TRY(record, summary_record(store, conversation_id));
  const uint64_t position = *record ? summary_message_count(**record) : 0;
  const uint64_t threshold = requested ? 1 : kSummaryBatch;
  // With 40 messages summarised, a requested summary is due at 41. The sum stops at the maximum,
  // because a huge stored count would otherwise wrap to a small number and make a summary due at
  // once.
  const uint64_t due = position > UINT64_MAX - threshold ? UINT64_MAX : position + threshold;
  if (*count < due) return false;
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
  if (summary_task_pending(*tasks, conversation_id)) return false;
  const std::string earlier = *record ? summary_text(**record) : std::string();
  VELMAR_TRY(batch, read_summary_batch(store, conversation_id, position));
  if (batch->first.empty()) return false;
  // Checked only after the batch is read, because its end position is what identifies an earlier
  // attempt.
  if (!requested && summary_failed_recently(*tasks, conversation_id, batch->second, now)) return false;
  if (!store::begin_savepoint(store, "automatic_summary")) return fail("Cannot prepare the conversation summary");
  auto created = create_summary_task(services, store, task, conversation_id, batch->first, batch->second, earlier, now);
  // Undoes whatever was written before the failure; the error returned is still the one from
  // creating the task.
  if (!created) (void)store::rollback_savepoint(store, "automatic_summary");
  return created;
}

// Collects the figures on a conversation's context without queuing anything. Token numbers are
// estimates at four characters each, so 1000 characters count as 250.
Result<Json> conversation_context_status(store::WorkspaceStore& store, std::string_view conversation_id, uint64_t now) {
  VELMAR_TRY(count, followups::count_conversation_messages(store, conversation_id));
  VELMAR_TRY(record, summary_record(store, conversation_id));
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
  const bool busy = summary_task_pending(*tasks, conversation_id);
  auto statement = store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position DESC,id DESC");
  if (!statement || !statement->bind_text(1, conversation_id)) return fail("Cannot read the conversation");
  uint64_t carried = 0, characters = 0;
  // Up to one batch of the newest user and assistant messages.
  VELMAR_TRY_VOID(statement->for_each_row(
      [&]() -> Result<bool> {
        VELMAR_TRY(message, store::open_json_value(statement->column_blob_view(0)));
        const std::string role = text_of(*message, "role");
        if (role != "user" && role != "assistant") return true;
        // Each message is capped at the length a summary batch would keep, so one very long
        // message does not dominate the estimate.
        characters += std::min<uint64_t>(requests::char_count(text_of(*message, "text")), kSummaryMessageChars);
        ++carried;
        // Ends the walk once a full batch is counted. Messages of other roles return earlier and
        // do not use up the window.
        return carried < kSummaryBatch;
      },
      "Cannot read the conversation"));
  VELMAR_TRY(note, conversation_summary_note(store, conversation_id));
  const uint64_t position = *record ? summary_message_count(**record) : 0;
  const uint64_t due = position > UINT64_MAX - kSummaryBatch ? UINT64_MAX : position + kSummaryBatch;
  VELMAR_TRY(setting, store::read_entity(store, store::EntityKind::settings, "conversation-summaries"));
  // Stays null when there is no summary or its creation time is not a whole number.
  Json at = nullptr;
  if (*record)
    if (auto created = whole(**record, "createdAt")) at = *created;
  // `untilAutomatic` stops at 0 when a summary is already due. Were the window 20, 55 messages
  // with 40 summarised would leave 5 to go.
  return Json{{"messages", *count},
              {"carried", carried},
              {"messageTokens", characters / 4},
              {"summaryTokens", *note ? uint64_t{requests::char_count(**note) / 4} : uint64_t{0}},
              {"window", kSummaryBatch},
              {"summarizedThrough", position},
              {"summaryAt", at},
              {"untilAutomatic", due > *count ? due - *count : uint64_t{0}},
              {"enabled", !summaries_disabled(*setting)},
              {"busy", busy},
              {"continuing", accounts::cli_session_is_continuing(store, conversation_id, now)}};
}

Result<Json> context_action(const requests::ServicesHandle& services, std::string_view conversation_id,
                            std::string_view action, uint64_t now) {
  // Unknown actions are refused before the lock is taken.
  if (action != "status" && action != "summarize") return fail("Unknown context action");
  if (action == "summarize") {
    Json newest;
    {
      // This lock ends with the inner block, because queue_conversation_summary takes the
      // workspace lock again.
      VELMAR_TRY(guard, store::lock_workspace(services->store));
      VELMAR_TRY(tasks, store::list_entities(guard->store(), store::EntityKind::tasks));
      uint64_t newest_at = 0;
      for (const Json& stored : *tasks) {
        const requests::TaskRecord t = requests::TaskRecord::from_json(stored);
        if (t.conversation_id.value_or("") != conversation_id || !may_follow(t)) continue;
        const uint64_t at = json_whole(t.created_at ? &*t.created_at : nullptr).value_or(0);
        // The newest eligible task supplies the agent, account and model of the summary. On equal
        // times the one listed later wins, and a task without a creation time counts as 0.
        if (newest.is_null() || at >= newest_at) newest = stored, newest_at = at;
      }
    }
    if (newest.is_null()) return fail(std::string(kNothingToSummarise));
    // A false result, such as when all messages are already summarised, is no error; the caller
    // still gets the status.
    VELMAR_TRY(queued, queue_conversation_summary(*services, newest, true, now));
    if (*queued) requests::start_queued_tasks(services);
  }
  // Locked again so that the status is read after the queuing and can show the new summary as
  // busy.
  VELMAR_TRY(guard, store::lock_workspace(services->store));
  return conversation_context_status(guard->store(), conversation_id, now);
}

}  // namespace velmar::followups
