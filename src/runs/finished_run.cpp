/*
 * Stores the outcome of a finished run and decides how its output is divided between chat message
 * and working notes. The whole write runs inside one savepoint: an answered run first adds its
 * message or summary memory and its usage, then every run adds the task, the run record and a
 * status event. The first failing write stops the sequence, and the savepoint is rolled back.
 * Splitting happens only when the final answer is the exact tail of the streamed output.
 */
#include "runs/finished_run.h"

#include "base/json_members.h"
#include "prompts/text_util.h"
#include "requests/output_markers.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/sqlite.h"

namespace velmar::engine {
namespace {

using Json = nlohmann::json;
namespace text = prompts::text;

// Counted in characters and applied to the output alone; the heading line with the title comes on
// top.
constexpr size_t kSummaryOutputChars = 6000;

std::string trim_end(std::string_view value) {
  size_t end = value.size();
  // Trailing white space of the Unicode property: strip character by character.
  while (end > 0) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of the last character, so a
    // multi-byte space is tested and removed as a whole.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    char32_t c = text::next_char(value, pos);
    if (!text::is_white_space(c)) break;
    end = start;
  }
  return std::string(value.substr(0, end));
}

// The memory's id is built from the conversation id alone, so a later summary of the same
// conversation carries the same id. A conversation that is missing or has no text title is called
// "Conversation".
Result<void> write_summary_memory(store::WorkspaceStore& store, const requests::TaskRecord& task,
                                  const std::string& summarised) {
  VELMAR_TRY(conversation, store::read_conversation_payload(store, summarised));
  std::string title = "Conversation";
  if (*conversation) {
    if (const Json* t = text::member(**conversation, "title"); t != nullptr && t->is_string()) title = t->get<std::string>();
  }
  std::string output(text::trim(task.output.value_or("")));
  std::string project = task.project_id.value_or("");
  Json memory = {{"id", "summary-" + summarised},
                 {"kind", "conversation-summary"},
                 {"generated", true},
                 {"text", "Summary of \u201c" + title + "\u201d:\n" + text::first_chars(output, kSummaryOutputChars)},
                 {"title", title},
                 {"scope", project.empty() ? "shared" : "project"},
                 {"projectId", project},
                 {"sources", Json::array({summarised})},
                 {"agentId", requests::or_null(task.agent_id)},
                 {"accountId", requests::or_null(task.account_id)},
                 {"model", requests::or_null(task.model)},
                 {"messageCount", requests::or_null(task.summary_up_to)},
                 {"createdAt", requests::now_secs()}};
  return store::write_entity(store, "memory", memory);
}

Result<void> save_rows(store::WorkspaceStore& store, const Json& stored, bool answered) {
  const requests::TaskRecord task = requests::TaskRecord::from_json(stored);
  if (answered) {
    if (task.memory_summary) {
      // A summary that is blank or did not complete leaves no memory, yet the usage and task rows
      // below are still written.
      if (task.output && task.status == requests::task_status::kCompleted && !text::is_blank(*task.output)) {
        if (auto written = write_summary_memory(store, task, *task.memory_summary); !written) return written;
      }
    } else {
      AnswerParts parts =
          split_final_answer(task.output.value_or(""), std::string(text::trim(requests::text_of(task.final_output))));
      Json metadata = {{"accountId", requests::or_null(task.account_id)},
                       {"model", requests::or_null(task.model)},
                       {"taskId", task.id}};
      if (task.continued) metadata["continued"] = true;
      if (parts.notes) metadata["notes"] = requests::strip_output_markers(*parts.notes);
      VELMAR_TRY(appended, store::append_chat_message(store, task.conversation_id.value_or(""), "assistant",
                                                      requests::strip_output_markers(parts.text), metadata));
    }
    // Written for every answered run, with a null usage when the provider reported none.
    Json usage = {{"id", task.id}, {"usage", requests::or_null(task.usage)}, {"estimatedCost", nullptr}};
    if (auto written = store::write_entity(store, "model_usage", usage); !written) return written;
  }
  // Both tables get the task JSON as it was passed in, not the parsed record.
  if (auto written = store::write_entity(store, "tasks", stored); !written) return written;
  if (auto written = store::write_entity(store, "agent_runs", stored); !written) return written;
  return store::write_entity(store, "task_events", requests::make_task_event(task.id, json_member_or_null(stored, "status")));
}

}  // namespace

// Returns the whole output without notes unless the split is certain. Output "Looking.\n\nDone"
// with final answer "Done" would match as a tail, leaving "Looking." as the notes, subject to the
// length rule below.
AnswerParts split_final_answer(const std::string& output, const std::string& final_output) {
  if (final_output.empty()) return {output, std::nullopt};
  std::string body = trim_end(output);
  if (body.size() < final_output.size() || body.compare(body.size() - final_output.size(), final_output.size(), final_output) != 0) {
    return {output, std::nullopt};
  }
  std::string notes = trim_end(std::string_view(body).substr(0, body.size() - final_output.size()));
  // Nothing but white space before the answer means there are no notes to separate.
  if (text::is_blank(notes)) return {output, std::nullopt};
  size_t final_chars = text::char_count(final_output);
  // A short final answer after a long text is taken as a closing remark, and the output stays
  // whole. With 100 characters, a body of 400 is kept together (300 < 400), while a body of 300 is
  // split; from 200 characters on, this rule no longer applies.
  if (final_chars < 200 && final_chars * 3 < text::char_count(body)) return {output, std::nullopt};
  return {final_output, notes};
}

Result<void> save_finished_run(store::WorkspaceStore& store, const Json& task, bool answered) {
  if (!store::begin_savepoint(store, "finished_run")) return fail("Cannot save finished run");
  Result<void> body = save_rows(store, task, answered);
  if (body) {
    // A savepoint that cannot be released goes on to the rollback below, just like a failed write.
    if (store::release_savepoint(store, "finished_run")) return {};
    body = fail("Cannot finish saving run");
  }
  // When the rollback fails too, its error replaces the first one, because the caller can no
  // longer assume that nothing was written.
  if (!store::rollback_savepoint(store, "finished_run")) {
    (void)store::quick_check_after_failure(store);
    return fail("Cannot roll back finished run");
  }
  return body;
}

}  // namespace velmar::engine
