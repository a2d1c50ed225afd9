#pragma once
// The notification texts of Velmar in nine languages, with numbered slots
// "{0}", "{1}" filled by the caller, and the failure classes of run errors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/workspace_store.h"

namespace velmar::prompts {

enum class NotificationKey {
  done, failed, review, plan_done, plan_ready_in_chat, plan_ended, plan_ended_body, plan_not_started,
  waits_approval, waits_approval_body, waits_your_approval, waits_tool_body, needs_you, proposes_skill,
  plan_not_saved, schedule_not_proposed, task_not_saved, ask_limit, ask_not_connected, ask_failed,
  agent_writes, agent_file, agent_answered, agent_no_answer, fail_busy, fail_limit, fail_signin,
  fail_network, fail_long, fail_other, agents_enough, agents_busy, run_failed, post_sent, post_failed,
  post_details, draft_saved, draft_saved_body, workflow_waits, workflow_waits_body, workflow_done,
  workflow_stopped, team_stopped, team_partial, team_unchecked, step_failed, browser_stopped,
  continue_stuck, browser_last_steps, from_colleagues,
};
inline constexpr size_t kNotificationKeyCount = 50;

// The key as stored in the table ("plan-ready-in-chat").
std::string_view notification_key_name(NotificationKey key);
// Every key name, in table order.
std::vector<std::string_view> notification_key_names();

// The language codes of the table's columns, English first.
inline constexpr std::string_view kNotificationLanguages[] = {"en", "cs", "de", "es", "fr", "it", "nl", "pl", "pt"};

// The row's text in the language ("cs" … "pt"; anything else is English),
// slots filled. A key not in the table is used as the text itself. Slot
// values are inserted as they are: a value that itself holds "{1}" stays so.
std::string notification_text(std::string_view language, std::string_view key,
                              const std::vector<std::string>& slots = {});
std::string notification_text(std::string_view language, NotificationKey key,
                              const std::vector<std::string>& slots = {});

// The failure class of a run's error text: one of the keys fail-long,
// fail-limit, fail-signin, fail-busy, fail-network, fail-other.
NotificationKey classify_failure(std::string_view error_text);
// That class's text in the language.
std::string classify_failure_text(std::string_view language, std::string_view error_text);

// Whether a three-digit code stands in the text as a number of its own.
bool contains_status_code(std::string_view text, std::string_view code);

// The user's interface language from the settings record `ui-language`:
// its `language` when it is one of the nine codes, else "en".
std::string ui_language_of_setting(const std::optional<nlohmann::json>& record);
// Reads the record from the store (under the caller's workspace lock); a
// read error gives "en".
std::string read_ui_language(store::WorkspaceStore& store);

}  // namespace velmar::prompts
