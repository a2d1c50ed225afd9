/*
 * Converts task records between stored JSON and typed fields by walking tables that pair a JSON
 * name with a struct member. There is one table per member type, and that type picks the overload
 * that reads the value and the one that stores it. Loading fills a struct from the tables; writing
 * reads the target record again through the same overloads and touches only what differs. A struct
 * member without a table row is therefore neither loaded nor written.
 */
#include "store/task_record.h"

#include <string_view>
#include <type_traits>
#include <utility>

#include "base/json_members.h"

namespace velmar::store {
namespace {

using Json = nlohmann::json;

// T is the member's exact type, so a row placed in the table of another type does not compile. The
// key views a string literal and never dangles.
template <class T>
struct Field {
  std::string_view key;
  T TaskRecord::*member;
};

// The one list of stored names.
constexpr Field<std::string> kTexts[] = {
    {"id", &TaskRecord::id},
    {"status", &TaskRecord::status},
    {"access", &TaskRecord::access},
    {"executionMode", &TaskRecord::execution_mode},
    {"prompt", &TaskRecord::prompt},
    {"testCommand", &TaskRecord::test_command},
    {"downloadsDir", &TaskRecord::downloads_dir},
};

// Absent, null and non-string members all read as none, so a field left at none changes nothing in
// the record, while clearing a text that was there stores null.
constexpr Field<std::optional<std::string>> kOptionalTexts[] = {
    {"agentId", &TaskRecord::agent_id},
    {"accountId", &TaskRecord::account_id},
    {"conversationId", &TaskRecord::conversation_id},
    {"contextConversationId", &TaskRecord::context_conversation_id},
    {"projectId", &TaskRecord::project_id},
    {"scheduleId", &TaskRecord::schedule_id},
    {"model", &TaskRecord::model},
    {"effort", &TaskRecord::effort},
    {"languageText", &TaskRecord::language_text},
    {"output", &TaskRecord::output},
    {"handoff", &TaskRecord::handoff},
    {"memorySummary", &TaskRecord::memory_summary},
    {"historyScope", &TaskRecord::history_scope},
    {"reviewOf", &TaskRecord::review_of},
    {"teamStage", &TaskRecord::team_stage},
    {"workingFolderCanonical", &TaskRecord::working_folder_canonical},
    {"checkpoint", &TaskRecord::checkpoint},
    {"sandbox", &TaskRecord::sandbox},
    {"teamFolder", &TaskRecord::team_folder},
    {"teamRunId", &TaskRecord::team_run_id},
    {"filesConversation", &TaskRecord::files_conversation},
    {"routingReason", &TaskRecord::routing_reason},
    {"routeRole", &TaskRecord::route_role},
    {"projectContext", &TaskRecord::project_context},
    {"accessNote", &TaskRecord::access_note},
    {"userInstructions", &TaskRecord::user_instructions},
    {"publishing", &TaskRecord::publishing},
    {"earlierSummary", &TaskRecord::earlier_summary},
};

// Anything but true reads as false, so false on a record that lacks the member counts as unchanged
// and is not written. Use write_field where the false must appear.
constexpr Field<bool> kFlags[] = {
    {"quick", &TaskRecord::quick},
    {"isolated", &TaskRecord::isolated},
    {"personalSetup", &TaskRecord::personal_setup},
    {"needsBrowser", &TaskRecord::needs_browser},
    {"continued", &TaskRecord::continued},
    {"switchedForTask", &TaskRecord::switched_for_task},
    {"pluginsForTask", &TaskRecord::plugins_for_task},
    {"mediaPreparation", &TaskRecord::media_preparation},
    {"mediaAgent", &TaskRecord::media_agent},
};

// These have three states: false differs from none, so setting false on a record without the
// member does write it.
constexpr Field<std::optional<bool>> kOptionalFlags[] = {
    {"agentBrowser", &TaskRecord::agent_browser},
    {"resumedSession", &TaskRecord::resumed_session},
    {"resumeRetry", &TaskRecord::resume_retry},
    {"creditsRetry", &TaskRecord::credits_retry},
    {"noResume", &TaskRecord::no_resume},
    {"quiet", &TaskRecord::quiet},
    {"pendingMerge", &TaskRecord::pending_merge},
    {"includeContext", &TaskRecord::include_context},
};

// The values are copied whole, and a stored null stays distinct from an absent member. In
// write_to, this is the group whose none erases the member rather than storing null.
constexpr Field<std::optional<Json>> kMembers[] = {
    {"createdAt", &TaskRecord::created_at},
    {"dependsOn", &TaskRecord::depends_on},
    {"accountSnapshot", &TaskRecord::account_snapshot},
    {"error", &TaskRecord::error},
    {"partialOutput", &TaskRecord::partial_output},
    {"finalOutput", &TaskRecord::final_output},
    {"usage", &TaskRecord::usage},
    {"cliSession", &TaskRecord::cli_session},
    {"workingFolder", &TaskRecord::working_folder},
    {"userMessageFor", &TaskRecord::user_message_for},
    {"attachments", &TaskRecord::attachments},
    {"mediaAssets", &TaskRecord::media_assets},
    {"mediaChatAssets", &TaskRecord::media_chat_assets},
    {"connectionBindings", &TaskRecord::connection_bindings},
    {"triedAccounts", &TaskRecord::tried_accounts},
    {"toolsOff", &TaskRecord::tools_off},
    {"alwaysAllow", &TaskRecord::always_allow},
    {"allowedCommands", &TaskRecord::allowed_commands},
    {"nativeSkills", &TaskRecord::native_skills},
    {"plugins", &TaskRecord::plugins},
    {"promotionKit", &TaskRecord::promotion_kit},
    {"velmarSkills", &TaskRecord::velmar_skills},
    {"projectSources", &TaskRecord::project_sources},
    {"askedBy", &TaskRecord::asked_by},
    {"askDepth", &TaskRecord::ask_depth},
    {"historyPassages", &TaskRecord::history_passages},
    {"summaryUpTo", &TaskRecord::summary_up_to},
    {"stoppedBy", &TaskRecord::stopped_by},
    {"finishedAt", &TaskRecord::finished_at},
    {"checkpointCoverage", &TaskRecord::checkpoint_coverage},
    {"changes", &TaskRecord::changes},
    {"diff", &TaskRecord::diff},
    {"changesError", &TaskRecord::changes_error},
    {"checks", &TaskRecord::checks},
    {"generatedImages", &TaskRecord::generated_images},
    {"browserStopped", &TaskRecord::browser_stopped},
    {"plan", &TaskRecord::plan},
    {"failedSteps", &TaskRecord::failed_steps},
    {"followUps", &TaskRecord::follow_ups},
    {"acpMode", &TaskRecord::acp_mode},
    {"acpModel", &TaskRecord::acp_model},
    {"acpStopReason", &TaskRecord::acp_stop_reason},
    {"branch", &TaskRecord::branch},
    {"contextSnapshot", &TaskRecord::context_snapshot},
    {"environmentBindings", &TaskRecord::environment_bindings},
    {"language", &TaskRecord::language},
    {"subscriptionSnapshot", &TaskRecord::subscription_snapshot},
};

// The unnamed pointer parameter carries no data and is passed as null; its type selects the
// overload, since return types alone cannot.
std::string read(const Json& record, std::string_view key, const std::string*) { return json_text(record, key); }
std::optional<std::string> read(const Json& record, std::string_view key, const std::optional<std::string>*) {
  return json_text_if(record, key);
}
bool read(const Json& record, std::string_view key, const bool*) { return json_true(record, key); }
std::optional<bool> read(const Json& record, std::string_view key, const std::optional<bool>*) {
  return json_bool(record, key);
}
std::optional<Json> read(const Json& record, std::string_view key, const std::optional<Json>*) {
  const Json* member = json_member(record, key);
  // A member holding JSON null gives an optional that contains null, not nullopt, so write_to can
  // tell "cleared" from "removed".
  return member != nullptr ? std::optional<Json>(*member) : std::nullopt;
}

Json stored_form(const std::string& value) { return value; }
Json stored_form(bool value) { return value; }
template <class T>
Json stored_form(const std::optional<T>& value) {
  // Parentheses matter here: when T is Json, brace initialisation could wrap the value in a
  // one-element array.
  return value ? Json(*value) : Json(nullptr);
}

template <class T, size_t N>
void read_all(const Json& record, TaskRecord& out, const Field<T> (&fields)[N]) {
  // The typed null pointer picks the read overload for this table's T.
  for (const Field<T>& field : fields) out.*field.member = read(record, field.key, static_cast<const T*>(nullptr));
}

template <class T, size_t N>
void write_changed(const TaskRecord& in, Json& record, const Field<T> (&fields)[N]) {
  for (const Field<T>& field : fields) {
    const T& value = in.*field.member;
    // The comparison is with what the record reads as, not with its raw JSON. If "quick" holds the
    // text "yes", it reads as false; a false field then equals it and "yes" stays, while a true
    // field replaces it with true.
    if (value == read(record, field.key, static_cast<const T*>(nullptr))) continue;
    if constexpr (std::is_same_v<T, std::optional<Json>>) {
      if (!value) {
        record.erase(std::string(field.key));  // it was there: the record is an object
        continue;
      }
    }
    // Reached only once a field differs, so a null record whose fields all hold their defaults
    // stays null. Whatever a non-object record held is replaced by the new object.
    if (!record.is_object()) record = Json::object();
    record[std::string(field.key)] = stored_form(value);
  }
}

// Finds the row by comparing member pointers and writes without looking at the current value. A
// none is stored as null here for the Json members too, where write_changed would erase the
// member. If no row matches, the record is left as it was.
template <class T, size_t N>
void write_one(const TaskRecord& in, Json& record, const Field<T> (&fields)[N], T TaskRecord::*member) {
  for (const Field<T>& field : fields) {
    if (field.member != member) continue;
    if (!record.is_object()) record = Json::object();
    record[std::string(field.key)] = stored_form(in.*member);
    return;
  }
}

}  // namespace

// Starts from the struct's defaults and lets each table overwrite its own members; the result
// holds copies and does not refer to the record.
TaskRecord TaskRecord::from_json(const Json& record) {
  TaskRecord out;
  read_all(record, out, kTexts);
  read_all(record, out, kOptionalTexts);
  read_all(record, out, kFlags);
  read_all(record, out, kOptionalFlags);
  read_all(record, out, kMembers);
  return out;
}

// No JSON name occurs in two tables, so the order of these calls does not affect the result. A new
// name must keep that true, or one table could overwrite what another wrote.
void TaskRecord::write_to(Json& record) const {
  write_changed(*this, record, kTexts);
  write_changed(*this, record, kOptionalTexts);
  write_changed(*this, record, kFlags);
  write_changed(*this, record, kOptionalFlags);
  write_changed(*this, record, kMembers);
}

// Takes the record by value, so the caller's object is changed only if it is moved in, which also
// saves a copy of a large record.
Json TaskRecord::to_json(Json original) const {
  write_to(original);
  return original;
}

// The member pointer's type selects the overload, and with it the one table that can contain the
// field.
void TaskRecord::write_field(Json& record, std::string TaskRecord::*field) const {
  write_one(*this, record, kTexts, field);
}
void TaskRecord::write_field(Json& record, std::optional<std::string> TaskRecord::*field) const {
  write_one(*this, record, kOptionalTexts, field);
}
void TaskRecord::write_field(Json& record, bool TaskRecord::*field) const { write_one(*this, record, kFlags, field); }
void TaskRecord::write_field(Json& record, std::optional<bool> TaskRecord::*field) const {
  write_one(*this, record, kOptionalFlags, field);
}
void TaskRecord::write_field(Json& record, std::optional<Json> TaskRecord::*field) const {
  write_one(*this, record, kMembers, field);
}

std::string task_id_of(const Json& record) {
  // Ties the function to the first row: reordering kTexts stops the build instead of returning
  // another field as the id. Reading this one row avoids the copies from_json makes of the other
  // members.
  static_assert(kTexts[0].member == &TaskRecord::id);
  return read(record, kTexts[0].key, static_cast<const std::string*>(nullptr));
}

Json or_null(const std::optional<std::string>& value) { return stored_form(value); }

std::string text_of(const std::optional<Json>& value) {
  // The type check comes first because get<std::string>() throws on other types; a stored 42 gives
  // "".
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Returns a reference into the argument, or to one shared static null, so no JSON is copied. The
// optional must outlive the reference; do not keep the result of a call on a temporary.
const Json& or_null(const std::optional<Json>& value) {
  static const Json null_value;
  return value ? *value : null_value;
}

}  // namespace velmar::store
