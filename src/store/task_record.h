#pragma once
// The typed view of a task record (`tasks`): each field it names is read once
// here, with its type and its default. It sits with the records so that every
// layer that reads tasks can use it; the status and mode values are the
// requests' (requests/task_records.h). The stored record stays the object of
// truth: `write_to` puts back only the named fields that changed, so members
// the view does not name, and named members of an odd type that nothing
// changed, are kept exactly as they were stored.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::store {

struct TaskRecord {
  // Text that reads as "" when absent or not a string.
  std::string id;
  std::string status;
  std::string access;          // "full", "ask", "folder", ... ("" = not set)
  std::string execution_mode;  // "chat", "project-read", "work" or "sandbox"
  std::string prompt;
  std::string test_command;
  std::string downloads_dir;

  // Text whose absence means something (none when absent, null or not a
  // string; none is written back as null).
  std::optional<std::string> agent_id;
  std::optional<std::string> account_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> context_conversation_id;
  std::optional<std::string> project_id;
  std::optional<std::string> schedule_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> language_text;
  std::optional<std::string> output;
  std::optional<std::string> handoff;  // what a failed attempt did, for the rerun
  std::optional<std::string> memory_summary;  // the conversation a summary run sums up
  std::optional<std::string> history_scope;
  std::optional<std::string> review_of;
  std::optional<std::string> team_stage;
  std::optional<std::string> working_folder_canonical;
  std::optional<std::string> checkpoint;
  std::optional<std::string> sandbox;  // the work copy of an isolated run
  std::optional<std::string> team_folder;
  std::optional<std::string> team_run_id;
  std::optional<std::string> files_conversation;  // whose attachments the run sees
  std::optional<std::string> routing_reason;  // why the request went to its account
  std::optional<std::string> route_role;      // planning, review, implementation or fallback
  std::optional<std::string> project_context;  // the frozen blocks of instructions and context
  std::optional<std::string> access_note;      // why the access is narrower than the agent asked
  std::optional<std::string> user_instructions;  // the user's own instruction file of the program
  std::optional<std::string> publishing;       // the agent's channels, described
  std::optional<std::string> earlier_summary;  // of the chat's earlier turns

  // Flags: set only by the JSON value true.
  bool quick = false;
  bool isolated = false;
  bool personal_setup = false;
  bool needs_browser = false;
  bool continued = false;
  bool switched_for_task = false;
  bool plugins_for_task = false;
  bool media_preparation = false;
  bool media_agent = false;
  // Flags the run itself sets: none when absent or not a boolean, so that
  // writing false onto a record that had none still writes it, and `== true`
  // reads them.
  std::optional<bool> agent_browser;
  std::optional<bool> resumed_session;  // cleared to null, not false
  std::optional<bool> resume_retry;
  std::optional<bool> credits_retry;
  std::optional<bool> no_resume;
  std::optional<bool> quiet;
  std::optional<bool> pending_merge;
  std::optional<bool> include_context;  // whether the chat went along as context

  // Members kept as stored, whatever their type, for the code that reads
  // their shape or copies them on; none when absent. Writing none back
  // removes the member.
  std::optional<nlohmann::json> created_at;  // seconds, the queue's order
  std::optional<nlohmann::json> depends_on;  // ids of tasks that must complete first
  std::optional<nlohmann::json> account_snapshot;
  std::optional<nlohmann::json> error;           // text; cleared to null
  std::optional<nlohmann::json> partial_output;  // text; cleared to null
  std::optional<nlohmann::json> final_output;    // text: the answer's last part, when the program marked it
  std::optional<nlohmann::json> usage;
  std::optional<nlohmann::json> cli_session;
  std::optional<nlohmann::json> working_folder;  // as the user chose it, before canonicalising
  std::optional<nlohmann::json> user_message_for;
  std::optional<nlohmann::json> attachments;
  std::optional<nlohmann::json> media_assets;       // ids of the media library's assets
  std::optional<nlohmann::json> media_chat_assets;  // those the chat brought
  std::optional<nlohmann::json> connection_bindings;
  std::optional<nlohmann::json> tried_accounts;
  std::optional<nlohmann::json> tools_off;
  std::optional<nlohmann::json> always_allow;
  std::optional<nlohmann::json> allowed_commands;
  std::optional<nlohmann::json> native_skills;
  std::optional<nlohmann::json> plugins;
  std::optional<nlohmann::json> promotion_kit;
  std::optional<nlohmann::json> velmar_skills;
  std::optional<nlohmann::json> project_sources;
  std::optional<nlohmann::json> asked_by;  // the agent that asked, for a request between agents
  std::optional<nlohmann::json> ask_depth;  // how many agents asked on before this one
  std::optional<nlohmann::json> history_passages;
  std::optional<nlohmann::json> summary_up_to;
  std::optional<nlohmann::json> stopped_by;
  std::optional<nlohmann::json> finished_at;
  // What a work run changed, as the run writes it.
  std::optional<nlohmann::json> checkpoint_coverage;
  std::optional<nlohmann::json> changes;
  std::optional<nlohmann::json> diff;
  std::optional<nlohmann::json> changes_error;
  std::optional<nlohmann::json> checks;
  std::optional<nlohmann::json> generated_images;
  std::optional<nlohmann::json> browser_stopped;
  // What the run reports as it goes.
  std::optional<nlohmann::json> plan;
  std::optional<nlohmann::json> failed_steps;
  std::optional<nlohmann::json> follow_ups;
  std::optional<nlohmann::json> acp_mode;   // what an ACP agent reported it ran with
  std::optional<nlohmann::json> acp_model;
  std::optional<nlohmann::json> acp_stop_reason;
  // What the request froze when it was prepared.
  std::optional<nlohmann::json> branch;  // the chosen branch's node, or null
  std::optional<nlohmann::json> context_snapshot;  // [{role, text}] of the branch sent along
  std::optional<nlohmann::json> environment_bindings;
  std::optional<nlohmann::json> language;  // the window's language code, or null
  std::optional<nlohmann::json> subscription_snapshot;  // the verified plan identity

  // Never throws: a record that is not an object, a missing member or one
  // of another type reads as the field's default.
  static TaskRecord from_json(const nlohmann::json& record);
  // Writes each named field whose value differs from what `record` reads as
  // back onto it. A record that is no object becomes one when a field is
  // written.
  void write_to(nlohmann::json& record) const;
  // `original` with the changed fields written back.
  nlohmann::json to_json(nlohmann::json original) const;
  // Writes one field in its stored form even where it reads the same as
  // `record` already: a new record that states a false flag or a null
  // rather than leaving the member out.
  void write_field(nlohmann::json& record, std::string TaskRecord::*field) const;
  void write_field(nlohmann::json& record, std::optional<std::string> TaskRecord::*field) const;
  void write_field(nlohmann::json& record, bool TaskRecord::*field) const;
  void write_field(nlohmann::json& record, std::optional<bool> TaskRecord::*field) const;
  void write_field(nlohmann::json& record, std::optional<nlohmann::json> TaskRecord::*field) const;
};

// Members that grow while a run goes on (its activity, its log lines and the
// frozen request messages): the run edits them in place on the stored record,
// so the view does not copy them; these are their names.
namespace task_member {
inline constexpr std::string_view kActivity = "activity";
inline constexpr std::string_view kLogs = "logs";
inline constexpr std::string_view kRequestMessages = "requestMessages";
}  // namespace task_member

// The id alone, for readers on a hot path (a streamed answer's pieces).
std::string task_id_of(const nlohmann::json& record);

// A field copied on to another record: its value, or JSON null when there is none.
nlohmann::json or_null(const std::optional<std::string>& value);
const nlohmann::json& or_null(const std::optional<nlohmann::json>& value);
// A kept member's text, or "" when it is none or no string.
std::string text_of(const std::optional<nlohmann::json>& value);

}  // namespace velmar::store
