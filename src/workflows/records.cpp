/*
 * Defines what a stored workflow looks like and decides whether one may be saved. save_workflow
 * settles the id, has the value validated against the agents and accounts in the store, and builds
 * a new record from normalized parts. Validation and saving normalize the steps in the same way,
 * so the texts that were checked are the texts that get stored. The functions that take a store
 * read and write through it directly, and workflow_action calls save_workflow with the workspace
 * lock held.
 */
#include "workflows/records.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "schedules/records.h"
#include "store/entities.h"

namespace velmar::workflows {
namespace {

using schedules::member;
using schedules::text;

std::string trimmed(const Json& value, std::string_view key) {
  return std::string(requests::trim_unicode(text(value, key)));
}

// Accepts the integers 1 to 7; 3.0 or "3" is no weekday. The range is tested at full width before
// narrowing, since 4294967297 cast to int first would usually come out as 1.
std::optional<int> weekday_of(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The JSON library keeps unsigned and signed integers apart. Read as int64_t, an unsigned value
  // above that type's maximum would not keep its value.
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    return v >= 1 && v <= 7 ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
  }
  auto v = value.get<int64_t>();
  return v >= 1 && v <= 7 ? std::optional<int>(static_cast<int>(v)) : std::nullopt;
}

Json schedule_of(const Json& value) {
  const Json* schedule = member(value, "schedule");
  return schedule && schedule->is_object() ? *schedule : Json::object();
}

}  // namespace

// Keeps only the members its kind needs, so the agentName an import adds is not stored. A step of
// any kind other than approve is treated as an agent step and fails validation later if its
// agentId is empty or unknown.
Json normalize_workflow_step(const Json& step) {
  if (schedules::text_equals(step, "kind", "approve")) return {{"kind", "approve"}, {"text", trimmed(step, "text")}};
  const Json* agent = member(step, "agentId");
  return {{"kind", "agent"},
          {"agentId", agent && agent->is_string() ? *agent : Json("")},
          {"prompt", trimmed(step, "prompt")}};
}

Json normalize_workflow_steps(const Json& steps) {
  Json list = Json::array();
  if (!steps.is_array()) return list;
  for (const Json& step : steps) list.push_back(normalize_workflow_step(step));
  return list;
}

// Gives no label when it is missing or blank, which save_workflow stores as a null input. An
// overlong label is shortened, not refused.
std::optional<std::string> workflow_input_label(const Json& value) {
  const Json* input = member(value, "input");
  if (!input) return std::nullopt;
  std::string label = trimmed(*input, "label");
  if (label.empty()) return std::nullopt;
  if (requests::char_count(label) > kMaxLabelChars) label = requests::first_chars(label, kMaxLabelChars) + "\u2026";
  return label;
}

// Either the kind or the id prefix is enough, so a value without a kind is still recognized by its
// id. Run ids need their own test: "workflow-run:" does not begin with "workflow:".
bool is_workflow_record(const Json& value) {
  if (!value.is_object()) return false;
  if (schedules::text_equals(value, "kind", "workflow") || schedules::text_equals(value, "kind", "workflow-run"))
    return true;
  const std::string id = text(value, "id");
  return (id.size() > 8 && id.starts_with("workflow:")) || (id.size() > 12 && id.starts_with("workflow-run:"));
}

// Stops at the first problem and returns its message; steps are counted from 1 there. Nothing is
// written.
Result<void> validate_workflow(store::WorkspaceStore& store, const Json& value) {
  std::string name = trimmed(value, "name");
  if (name.empty() || requests::char_count(name) > kMaxNameChars)
    return fail("Give the workflow a name (at most 80 characters)");
  const Json* raw_steps = member(value, "steps");
  // Missing steps become null, then an empty list, which the count check below refuses.
  Json steps = normalize_workflow_steps(raw_steps ? *raw_steps : Json());
  if (steps.empty() || steps.size() > kMaxSteps) return fail(fmt::format("A workflow has 1 to {} steps", kMaxSteps));
  if (std::none_of(steps.begin(), steps.end(), [](const Json& s) { return s["kind"] == "agent"; }))
    return fail("Add at least one step for an agent");
  for (size_t i = 0; i < steps.size(); ++i) {
    const Json& step = steps[i];
    const size_t n = i + 1;
    if (step["kind"] == "approve") {
      if (requests::char_count(step["text"].get<std::string>()) > kMaxApprovalTextChars)
        return fail(fmt::format("Step {}: the approval text is too long", n));
      continue;
    }
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, step["agentId"].get<std::string>()));
    if (!*agent) return fail(fmt::format("Step {}: choose an agent", n));
    const std::string account_id = text(**agent, "accountId");
    bool connected = false;
    if (!account_id.empty()) {
      VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, account_id));
      // Connected means here that the account's record exists; its state is not examined.
      connected = account->has_value();
    }
    if (!connected) return fail(fmt::format("Step {}: the agent {} has no connected account", n, text(**agent, "name")));
    // The prompt is already trimmed, so one made of spaces counts 0 characters and is refused.
    const size_t prompt = requests::char_count(step["prompt"].get<std::string>());
    if (prompt == 0 || prompt > kMaxPromptChars)
      return fail(fmt::format("Step {}: write what the agent should do (at most 8000 characters)", n));
  }
  const Json schedule = schedule_of(value);
  // Time and days are judged only for a schedule that is switched on. One that is off may be
  // incomplete, and saving then fills in or drops what does not fit.
  if (schedules::flag(schedule, "enabled")) {
    if (!schedules::parse_clock_time(text(schedule, "time"))) return fail("Choose the time the workflow starts");
    const Json* days = member(schedule, "days");
    if (!days || !days->is_array() || days->empty() ||
        std::any_of(days->begin(), days->end(), [](const Json& d) { return !weekday_of(d); }))
      return fail("Choose the days the workflow starts");
  }
  return {};
}

// Maps each agent id to the scope its agent has now. An agent used by several steps needs one
// entry, and an agent that is not found gets none.
Result<Json> step_agent_scopes(store::WorkspaceStore& store, const Json& steps) {
  Json scopes = Json::object();
  if (!steps.is_array()) return scopes;
  for (const Json& step : steps) {
    if (schedules::text_equals(step, "kind", "approve")) continue;
    const std::string agent_id = text(step, "agentId");
    if (scopes.contains(agent_id)) continue;
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
    if (*agent) scopes[agent_id] = schedules::approved_scope(**agent);
  }
  return scopes;
}

// Takes the value by copy so that it can add an id. Every refusal comes before the single write at
// the end, so a failed check leaves the stored record as it was.
Result<Json> save_workflow(store::WorkspaceStore& store, Json value, bool confirmed, uint64_t now) {
  if (value.is_null()) value = Json::object();
  if (!value.is_object()) return fail("Invalid workflow");
  const Json* given = member(value, "id");
  // The empty id of an imported workflow ends up here too and gets a fresh one.
  if (!given || !given->is_string() || given->get_ref<const std::string&>().empty())
    value["id"] = "workflow:" + store::new_uuid();
  if (!value["id"].is_string()) return fail("Invalid workflow");
  const std::string id = value["id"].get<std::string>();
  // The colon matters: a run's id, starting "workflow-run:", fails this prefix test, so a save
  // cannot land on a run.
  if (id.size() < 9 || id.size() > 119 || !id.starts_with("workflow:")) return fail("Invalid workflow");
  VELMAR_TRY_VOID(validate_workflow(store, value));
  const Json schedule = schedule_of(value);
  const bool enabled = schedules::flag(schedule, "enabled");
  if (enabled && !confirmed) return fail("Confirm that the workflow starts by itself at its time");
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, id));

  // The set sorts the days and removes duplicates: [5, 1, 5] is stored as [1, 5].
  std::set<int> day_set;
  if (const Json* days = member(schedule, "days"); days && days->is_array())
    for (const Json& d : *days)
      if (auto day = weekday_of(d)) day_set.insert(*day);
  const Json* time = member(schedule, "time");
  // Built from scratch instead of copying the given value, so unknown members sent by the window
  // are not stored.
  Json record = {
      {"id", id},
      {"kind", "workflow"},
      {"name", trimmed(value, "name")},
      {"steps", normalize_workflow_steps(value["steps"])},
      {"schedule",
       {{"enabled", enabled},
        {"time", time && time->is_string() ? *time : Json("08:00")},
        {"days", std::vector<int>(day_set.begin(), day_set.end())}}},
      {"input", nullptr},
      {"updatedAt", now},
      {"createdAt", now},
      {"lastDate", nullptr},
  };
  if (auto label = workflow_input_label(value)) record["input"] = {{"label", *label}};
  // On an update, createdAt and lastDate come from the stored record. Values the window sends for
  // them are ignored, so an edit cannot reset them.
  if (*stored) {
    if (auto created = schedules::whole_number(member(**stored, "createdAt"))) record["createdAt"] = *created;
    if (const Json* last = member(**stored, "lastDate")) record["lastDate"] = *last;
  }
  // A workflow that starts by itself runs its steps with the scopes the user
  // saw when confirming it; a step whose agent was widened since then waits.
  if (enabled) {
    VELMAR_TRY(scopes, step_agent_scopes(store, record["steps"]));
    record["approvedScopes"] = std::move(*scopes);
  } else {
    // With the schedule off, scopes approved in an earlier save are not carried over.
    record["approvedScopes"] = nullptr;
  }
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, record));
  return record;
}

std::string new_workflow_run_id() { return "workflow-run:" + store::new_uuid(); }

}  // namespace velmar::workflows
