/*
 * Turns the bytes of a workflow file into an unsaved workflow in two stages. Parsing bounds size
 * and depth and gives plain JSON; the import then checks the marker and rebuilds the workflow from
 * the members it knows, so others are left behind. The store is not touched here: the caller
 * passes in the agent records.
 */
#include "workflows/file_reader.h"

#include "base/json_limits.h"
#include "requests/unicode_text.h"
#include "schedules/json_read.h"

namespace velmar::workflows {
namespace {

using schedules::member;
using schedules::text;
using schedules::text_equals;

std::string cut_chars(const std::string& value, size_t n) {
  if (requests::char_count(value) <= n) return value;
  return requests::first_chars(value, n) + "\u2026";
}

std::string folded(std::string_view name) { return requests::unicode_lower(requests::trim_unicode(name)); }

}  // namespace

Json import_workflow_step(const Json& step, const std::vector<Json>& agents) {
  if (text_equals(step, "kind", "approve")) return {{"kind", "approve"}, {"text", cut_chars(text(step, "text"), 500)}};
  const std::string wanted = folded(text(step, "agentName"));
  // Stays empty when the file names no agent or none matches; the step is kept with its agentName.
  Json agent_id = "";
  if (!wanted.empty()) {
    for (const Json& agent : agents) {
      const Json* name = member(agent, "name");
      if (!name || !name->is_string() || folded(name->get_ref<const std::string&>()) != wanted) continue;
      agent_id = json_member_or_null(agent, "id");
      // The first match in list order wins when several names are equal after trimming and
      // lower-casing.
      break;
    }
  }
  return {{"kind", "agent"},
          {"agentId", agent_id},
          {"prompt", cut_chars(text(step, "prompt"), 8000)},
          {"agentName", json_member_or_null(step, "agentName")}};
}

Result<Json> imported_workflow(const Json& file, const std::vector<Json>& agents) {
  if (!text_equals(file, "velmar", "workflow")) return fail(std::string(kNotAWorkflow));
  Json steps = Json::array();
  if (const Json* list = member(file, "steps"); list && list->is_array())
    for (const Json& step : *list) {
      // Further steps are dropped without an error.
      if (steps.size() == kMaxImportedSteps) break;
      steps.push_back(import_workflow_step(step, agents));
    }
  if (steps.empty()) return fail("This workflow file has no steps");
  // The empty id makes save_workflow assign a fresh one, so an import cannot overwrite a stored
  // workflow. A schedule in the file is ignored: the imported one starts switched off.
  return Json{{"id", ""},
              {"name", cut_chars(text(file, "name"), 80)},
              {"steps", steps},
              {"schedule", {{"enabled", false}, {"time", "08:00"}, {"days", {1, 2, 3, 4, 5}}}},
              {"input", json_member_or_null(file, "input")}};
}

Result<Json> parse_workflow_file(std::string_view bytes) {
  if (bytes.size() > kMaxWorkflowFileBytes) return fail("This file is too large for a workflow");
  Json parsed = parse_outside_json(bytes, kMaxWorkflowFileDepth);
  if (parsed.is_discarded()) return fail(std::string(kNotAWorkflow));
  return parsed;
}

}  // namespace velmar::workflows
