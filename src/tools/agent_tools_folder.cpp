#include "tools/agent_tools_folder.h"

#include "base/text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "organiser/agent_plans.h"
#include "organiser/organiser_text.h"
#include "organiser/todos.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using nlohmann::json;
using organiser::member_of;

namespace {

constexpr std::string_view kCannotPrepare = "Cannot prepare the agent tools";

bool is_plain_name(std::string_view id) { return is_plain_id(id); }

// An existing entry passes mkdir, so lstat then checks what is really there: a link is refused
// even when it points to a folder, because lstat does not follow it. The chmod narrows a folder
// that was there before with wider rights.
bool make_private_folder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::chmod(folder.c_str(), 0700) == 0;
}

// Invalid UTF-8 is written as the replacement character; with the default handler dump would
// throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json project_name(const std::vector<json>& projects, const json& id) {
  for (const json& project : projects) {
    if (member_of(project, "id") == id) {
      const json& name = member_of(project, "name");
      return name.is_string() ? name : json("");
    }
  }
  // An id without a project reads as an empty name, so the caller's list keeps one name per
  // project id.
  return "";
}

json calendar_entries(const std::vector<json>& settings) {
  json out = json::array();
  for (const json& record : settings) {
    const json& id = member_of(record, "id");
    if (!id.is_string() || !id.get_ref<const std::string&>().starts_with("calendar:")) continue;
    if (member_of(record, "removed") == json(true)) continue;
    const std::string url = organiser::string_of(record, "url");
    // When sealing fails the entry stays with an empty secret, so the calendar is still listed by
    // name.
    auto sealed = store::apply_data_key(url, true);
    out.push_back({{"name", member_of(record, "name")}, {"secret", sealed ? base64_encode(*sealed) : std::string()}});
  }
  return out;
}

}  // namespace


std::optional<fs::path> agent_tools_folder_path(const fs::path& root, std::string_view task_id) {
  if (!is_plain_name(task_id)) return std::nullopt;
  return root / kAgentRequestsFolder / std::string(task_id);
}

bool write_all(int fd, std::string_view bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is tried again from the same offset. A write of 0 bytes counts as a
    // failure, which keeps the loop from spinning.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

Result<void> write_private_file(const fs::path& file, std::string_view bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string(kCannotPrepare));
  // The mode passed to open applies to a newly created file alone, so fchmod also narrows one that
  // existed before.
  bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes);
  // close stands first in the expression so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return fail(std::string(kCannotPrepare));
  return {};
}

Result<AgentToolsFolder> prepare_agent_tools_folder(const fs::path& root, store::WorkspaceStore& store, const json& task) {
  auto folder = agent_tools_folder_path(root, organiser::string_of(task, "id"));
  // The parent comes before the task folder because mkdir makes one level at a time.
  if (!folder || !make_private_folder(root / kAgentRequestsFolder) || !make_private_folder(*folder)) {
    return fail(std::string(kCannotPrepare));
  }
  VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
  VELMAR_TRY(agents, store::list_entities(store, store::EntityKind::agents));

  const json& own_id = member_of(task, "agentId");
  json entries = json::array();
  AgentToolsFolder out{*folder, {}};
  for (const json& agent : *agents) {
    // The run's own agent is left out of the list; a task with a null agentId leaves nobody out.
    if (member_of(agent, "id") == own_id && !own_id.is_null()) continue;
    json names = json::array();
    if (const json& list = member_of(agent, "projects"); list.is_array()) {
      for (const json& element : list) names.push_back(project_name(*projects, element));
    }
    json entry = {{"id", member_of(agent, "id")}, {"name", member_of(agent, "name")},
                  {"projects", names}, {"role", member_of(agent, "role")}};
    if (entry["name"].is_string()) out.other_agent_names.push_back(entry["name"].get<std::string>());
    entries.push_back(std::move(entry));
  }
  VELMAR_TRY_VOID(write_private_file(*folder / "agents.json", compact(entries)));
  // The server tests for the marker's existence alone, so the file needs no content.
  if (member_of(task, "scheduleId").is_string()) {
    VELMAR_TRY_VOID(write_private_file(*folder / kScheduledMarker, ""));
  }
  VELMAR_TRY(settings, store::list_entities(store, store::EntityKind::settings));
  VELMAR_TRY_VOID(write_private_file(*folder / "calendars.json", compact(calendar_entries(*settings))));
  const std::string agent_id = organiser::string_of(task, "agentId");
  VELMAR_TRY(plans, organiser::agent_plans_for_tools(store, agent_id));
  VELMAR_TRY_VOID(write_private_file(*folder / "plans.json", compact(*plans)));
  VELMAR_TRY(todos, organiser::list_todos_for_agent(store, agent_id));
  VELMAR_TRY_VOID(write_private_file(*folder / "todos.json", compact(*todos)));
  return out;
}

std::string other_agents_prompt(const std::vector<std::string>& names) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) joined += ", ";
    joined += names[i];
  }
  return "\nOther agents: " + joined +
         ". When the user tells you to ask one of them or get something from them, call ask_agent or send_file right "
         "away. Never pass on passwords, tokens or .env contents. When you need the user (a sign-in, a decision), call "
         "notify_user and stop. Save lasting project facts with remember; propose changes to the project card with "
         "propose_card_update; when the user tells you to learn how to do something, call propose_skill (applies "
         "after approval); for their schedule, calendar_events.";
}

}  // namespace velmar::tools
