#include "runs/finished_run.h"

#include "base/json_members.h"
#include "prompts/text_util.h"
#include "requests/output_markers.h"
#include "requests/task_records.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/sqlite.h"

namespace velmar::engine {
namespace {

using Json = nlohmann::json;
namespace text = prompts::text;

constexpr size_t kSummaryOutputChars = 6000;

std::string trim_end(std::string_view value) {
  size_t end = value.size();
  // Trailing white space of the Unicode property: strip character by character.
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(value[start]) & 0xC0) == 0x80) --start;
    size_t pos = start;
    char32_t c = text::next_char(value, pos);
    if (!text::is_white_space(c)) break;
    end = start;
  }
  return std::string(value.substr(0, end));
}

Result<void> write_summary_memory(store::WorkspaceStore& store, const Json& task, const std::string& summarised) {
  VELMAR_TRY(conversation, store::read_conversation_payload(store, summarised));
  std::string title = "Conversation";
  if (*conversation) {
    if (const Json* t = text::member(**conversation, "title"); t != nullptr && t->is_string()) title = t->get<std::string>();
  }
  std::string output(text::trim(text::member_text(task, "output")));
  std::string project = text::member_text(task, "projectId");
  Json memory = {{"id", "summary-" + summarised},
                 {"kind", "conversation-summary"},
                 {"generated", true},
                 {"text", "Summary of \u201c" + title + "\u201d:\n" + text::first_chars(output, kSummaryOutputChars)},
                 {"title", title},
                 {"scope", project.empty() ? "shared" : "project"},
                 {"projectId", project},
                 {"sources", Json::array({summarised})},
                 {"agentId", json_member_or_null(task, "agentId")},
                 {"accountId", json_member_or_null(task, "accountId")},
                 {"model", json_member_or_null(task, "model")},
                 {"messageCount", json_member_or_null(task, "summaryUpTo")},
                 {"createdAt", requests::now_secs()}};
  return store::write_entity(store, "memory", memory);
}

Result<void> save_rows(store::WorkspaceStore& store, const Json& task, bool answered) {
  const std::string id = text::member_text(task, "id");
  if (answered) {
    const Json* summary = text::member(task, "memorySummary");
    if (summary != nullptr && summary->is_string()) {
      const Json* output = text::member(task, "output");
      if (output != nullptr && output->is_string() && text::member_text(task, "status") == "completed" &&
          !text::is_blank(output->get_ref<const std::string&>())) {
        if (auto written = write_summary_memory(store, task, summary->get<std::string>()); !written) return written;
      }
    } else {
      AnswerParts parts = split_final_answer(text::member_text(task, "output"), std::string(text::trim(text::member_text(task, "finalOutput"))));
      Json metadata = {{"accountId", json_member_or_null(task, "accountId")},
                       {"model", json_member_or_null(task, "model")},
                       {"taskId", json_member_or_null(task, "id")}};
      if (text::member_true(task, "continued")) metadata["continued"] = true;
      if (parts.notes) metadata["notes"] = requests::strip_output_markers(*parts.notes);
      VELMAR_TRY(appended, store::append_chat_message(store, text::member_text(task, "conversationId"), "assistant",
                                                      requests::strip_output_markers(parts.text), metadata));
    }
    Json usage = {{"id", id}, {"usage", json_member_or_null(task, "usage")}, {"estimatedCost", nullptr}};
    if (auto written = store::write_entity(store, "model_usage", usage); !written) return written;
  }
  if (auto written = store::write_entity(store, "tasks", task); !written) return written;
  if (auto written = store::write_entity(store, "agent_runs", task); !written) return written;
  return store::write_entity(store, "task_events", requests::make_task_event(id, json_member_or_null(task, "status")));
}

}  // namespace

AnswerParts split_final_answer(const std::string& output, const std::string& final_output) {
  if (final_output.empty()) return {output, std::nullopt};
  std::string body = trim_end(output);
  if (body.size() < final_output.size() || body.compare(body.size() - final_output.size(), final_output.size(), final_output) != 0) {
    return {output, std::nullopt};
  }
  std::string notes = trim_end(std::string_view(body).substr(0, body.size() - final_output.size()));
  if (text::is_blank(notes)) return {output, std::nullopt};
  size_t final_chars = text::char_count(final_output);
  if (final_chars < 200 && final_chars * 3 < text::char_count(body)) return {output, std::nullopt};
  return {final_output, notes};
}

Result<void> save_finished_run(store::WorkspaceStore& store, const Json& task, bool answered) {
  if (!store::begin_savepoint(store, "finished_run")) return fail("Cannot save finished run");
  Result<void> body = save_rows(store, task, answered);
  if (body) {
    if (store::release_savepoint(store, "finished_run")) return {};
    body = fail("Cannot finish saving run");
  }
  if (!store::rollback_savepoint(store, "finished_run")) {
    (void)store::quick_check_after_failure(store);
    return fail("Cannot roll back finished run");
  }
  return body;
}

}  // namespace velmar::engine
