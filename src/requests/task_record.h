#pragma once
// The typed view of a task record (`tasks`): each field it names is read once
// here, with its type and its default. The stored record stays the object of
// truth: `write_to` puts back only the named fields that changed, so members
// the view does not name, and named members of an odd type that nothing
// changed, are kept exactly as they were stored.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmar::requests {

struct TaskRecord {
  // Text that reads as "" when absent or not a string.
  std::string id;
  std::string status;
  std::string access;          // "full", "ask", "folder", ... ("" = not set)
  std::string execution_mode;  // execution_mode values
  std::string prompt;
  std::string output;
  std::string final_output;  // the last part of the answer, when the program marked it
  std::string error;
  std::string test_command;
  std::string handoff;  // what a failed attempt did, for the rerun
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
  std::optional<std::string> partial_output;
  std::optional<std::string> memory_summary;  // the conversation a summary run sums up
  std::optional<std::string> history_scope;
  std::optional<std::string> review_of;
  std::optional<std::string> team_stage;
  std::optional<std::string> working_folder_canonical;
  std::optional<std::string> checkpoint;
  std::optional<std::string> sandbox;  // the work copy of an isolated run

  // Flags: set only by the JSON value true.
  bool quick = false;
  bool isolated = false;
  bool personal_setup = false;
  bool agent_browser = false;
  bool needs_browser = false;
  bool continued = false;
  bool switched_for_task = false;
  bool resume_retry = false;
  bool credits_retry = false;
  bool no_resume = false;
  bool quiet = false;
  // A flag that is cleared to null rather than false.
  std::optional<bool> resumed_session;

  // Members kept as stored (JSON null when absent), for the code that reads
  // their shape or copies them on.
  nlohmann::json account_snapshot;
  nlohmann::json usage;
  nlohmann::json cli_session;
  nlohmann::json working_folder;  // as the user chose it, before canonicalising
  nlohmann::json user_message_for;
  nlohmann::json attachments;
  nlohmann::json connection_bindings;
  nlohmann::json tried_accounts;
  nlohmann::json tools_off;
  nlohmann::json always_allow;
  nlohmann::json allowed_commands;
  nlohmann::json native_skills;
  nlohmann::json plugins;
  nlohmann::json promotion_kit;
  nlohmann::json history_passages;
  nlohmann::json summary_up_to;
  nlohmann::json stopped_by;
  nlohmann::json finished_at;

  // Never throws: a record that is not an object, a missing member or one
  // of another type reads as the field's default.
  static TaskRecord from_json(const nlohmann::json& record);
  // Writes each named field whose value differs from what `record` reads as
  // back onto it. A record that is no object becomes one when a field is
  // written.
  void write_to(nlohmann::json& record) const;
  // `original` with the changed fields written back.
  nlohmann::json to_json(nlohmann::json original) const;
};

// A copied-on id or name: the text, or JSON null when there is none.
nlohmann::json text_or_null(const std::optional<std::string>& value);

}  // namespace velmar::requests
