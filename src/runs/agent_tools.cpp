/*
 * Gives a run the means to ask other agents: a folder prepared under the workspace lock, and text
 * about those agents and the plans added to the request messages. The two functions meet only on
 * disk, since the second looks the folder up by task id and reads its agents.json and plans.json.
 * Prepare the folder first; without agents.json the messages stay as they are.
 */
#include "runs/agent_tools.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "organiser/agent_plans.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"
#include "store/workspace_lock.h"
#include "tools/agent_tools_folder.h"

namespace velmar::engine {

namespace text = prompts::text;

std::optional<fs::path> prepare_run_agents_folder(const RunContext& context, const RunToolInputs& inputs) {
  const Json& task = inputs.task;
  const requests::TaskRecord record = requests::TaskRecord::from_json(task);
  // Summaries, reviews and team stages answer for one agent only; a task that
  // switched delegation off, or a quick answer, gets no way to ask others.
  const Json& off = requests::or_null(record.tools_off);
  const bool delegate_off = off.is_array() && std::find(off.begin(), off.end(), Json("delegate")) != off.end();
  if (record.agent_id.value_or("").empty() || record.memory_summary || record.review_of || record.team_stage ||
      delegate_off || record.quick) {
    return std::nullopt;
  }
  // The guard is held until the function returns, so the folder is prepared while the workspace is
  // locked. A lock that is not obtained gives the same empty result as a folder that cannot be
  // prepared.
  auto guard = store::lock_workspace(context.services->store);
  if (!guard) return std::nullopt;
  auto folder = tools::prepare_agent_tools_folder(context.root(), guard->store(), task);
  if (!folder) return std::nullopt;
  return folder->folder;
}

namespace {
Json read_folder_list(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns a missing, empty or broken file into a discarded value, which
  // is not an array, so the callers go on with an empty list.
  Json value = Json::parse(text.str(), nullptr, false);
  return value.is_array() ? value : Json::array();
}
}  // namespace

void add_agent_tools_instructions(const RunContext& context, Json& task) {
  auto folder = tools::agent_tools_folder_path(context.root(), requests::TaskRecord::from_json(task).id);
  std::error_code ec;
  if (!folder || !fs::exists(*folder / "agents.json", ec)) return;
  std::vector<std::string> names;
  for (const Json& entry : read_folder_list(*folder / "agents.json")) {
    if (const std::string* name = text::member_string(entry, "name")) names.push_back(*name);
  }
  std::string lines = names.empty() ? std::string() : tools::other_agents_prompt(names);
  lines += organiser::plans_prompt_section(read_folder_list(*folder / "plans.json"));
  using requests::task_member::kRequestMessages;
  Json* messages = task.contains(kRequestMessages) ? &task[kRequestMessages] : nullptr;
  if (messages == nullptr || !messages->is_array()) return;
  for (Json& message : *messages) {
    if (text::member_text(message, "role") != "system" || !message.contains("content") || !message["content"].is_string()) continue;
    message["content"] = message["content"].get<std::string>() + lines;
    return;
  }
  messages->insert(messages->begin(), Json{{"content", lines.substr(1)}, {"role", "system"}});
}

}  // namespace velmar::engine
