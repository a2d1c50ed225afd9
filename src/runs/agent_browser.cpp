/*
 * Gives a task's agent a browser for one run and takes it back afterwards. prepare_agent_browser
 * decides whether the task gets one, checks the tool, starts Chrome, obtains a hand-over and
 * builds the tool server entry; a failed step yields a note for the agent instead. The hand_overs
 * map, guarded by its mutex, holds one hand-over per task id until end_agent_browser or the
 * EndsAgentBrowser destructor ends it. The remaining functions record a stopped or failed browser
 * in the task.
 */
#include "runs/agent_browser.h"

#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "browser/agent_chrome.h"
#include "browser/browser_tool.h"
#include "browser/downloads.h"
#include "prompts/language.h"
#include "prompts/notification_text.h"
#include "prompts/text_util.h"
#include "requests/task_record.h"

namespace velmar::engine {
namespace {

namespace text = prompts::text;

constexpr size_t kLastSteps = 15;

constexpr std::string_view kDetachedNote =
    "\nYour browser (the panel next to the chat) is not attached, to save tokens; web search works without it. If "
    "this task needs it (signing in, clicking, forms, a page that works only in a browser, earlier browser work), do "
    "not ask the user to switch anything: say in one short sentence that you are switching your browser on and put "
    "[[velmar:browser]] on the last line; Velmar runs the task again with it.";

// Picks the explanation by the wording of the message: a prefix for Node.js, full equality for the
// two constants. Rewording the Node.js message at its source would therefore send it to the last
// branch. The message itself is always added as the detail.
std::string unavailable_note(const std::string& message) {
  std::string reason;
  if (message.starts_with("Install Node.js")) {
    reason = "the free program Node.js is not installed on this computer. The user can install it from nodejs.org "
             "and then restart Velmar";
  } else if (message == browser::kToolInstalling) {
    reason = "its tools are still being installed in the background (the first use needs the internet). A later "
             "run will have the browser";
  } else if (message == browser::kNoBrowser) {
    reason = "no Chromium-family browser is installed on this computer. The user can install Chromium and then try "
             "again";
  } else {
    reason = "its tools could not be downloaded (the first use needs the internet). The user can try again when online";
  }
  return "\nIMPORTANT: your own browser cannot start in this run, because " + reason + " (detail: " + message +
         "). Ignore the earlier line about having a browser. Do every part of the task that does not need the "
         "browser; your other tools work. For a part that needs the browser, do not just say you have no browser: "
         "tell the user in their language exactly what is missing and what to do, as written above. Do not ask them "
         "to change any setting.";
}

// The browser hand-over each running task holds: (agent, hand-over).
std::mutex hand_overs_mutex;
// Keyed by task id, and read or changed only under the mutex above.
std::map<std::string, std::pair<std::string, uint64_t>> hand_overs;

void remember_hand_over(const std::string& task_id, const std::string& agent_id, uint64_t id) {
  std::optional<std::pair<std::string, uint64_t>> earlier;
  {
    std::lock_guard lock(hand_overs_mutex);
    // try_emplace leaves an existing pair alone and reports it, so the earlier hand-over can be
    // saved before it is overwritten.
    auto [it, fresh] = hand_overs.try_emplace(task_id, agent_id, id);
    if (!fresh) {
      earlier = it->second;
      it->second = {agent_id, id};
    }
  }
  // Called after the lock is released, so ending one hand-over does not hold up other tasks. An
  // equal id is skipped because it is the one just stored.
  if (earlier && earlier->second != id) browser::end_agent_browser_hand_over(earlier->first, earlier->second);
}

// Takes the entry out under the lock before ending it, so of two callers only one ends the
// hand-over. A task without an entry is ignored, which makes repeated calls harmless.
void end_hand_over_of(const std::string& task_id) {
  std::optional<std::pair<std::string, uint64_t>> held;
  {
    std::lock_guard lock(hand_overs_mutex);
    auto it = hand_overs.find(task_id);
    if (it == hand_overs.end()) return;
    held = std::move(it->second);
    hand_overs.erase(it);
  }
  browser::end_agent_browser_hand_over(held->first, held->second);
}

// The error_code form makes a path that cannot be examined count as no folder instead of throwing.
bool is_dir(const fs::path& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

}  // namespace

// The result has three shapes besides the empty one: a server with its tool folder on success,
// notes alone when the browser is merely detached, and notes with a failure when a step went
// wrong.
AgentBrowserSetup prepare_agent_browser(const RunContext& context, const AgentBrowserInputs& in) {
  AgentBrowserSetup setup;
  const requests::TaskRecord task = requests::TaskRecord::from_json(in.task);
  if (task.agent_browser != true || !in.work || in.access == "folder") return setup;
  if (in.method == "acp" && task.review_of) return setup;
  // No failure is set here, so note_agent_browser_failure leaves the task's browser flag on.
  if (in.method == "codex" && !task.needs_browser) {
    setup.notes = kDetachedNote;
    return setup;
  }
  // A run never waits on npm: without an intact tool it goes on without
  // the browser, and the tool is installed in the background for later runs.
  const fs::path tools = context.root() / "tools";
  if (!browser::browser_tool_intact(tools)) {
    std::string message;
    // Node.js is looked for first; without it no install is requested and its error becomes the
    // message.
    if (auto node = browser::find_node_for_browser_tool(); !node) {
      message = node.error().message;
    } else {
      const requests::ServicesHandle services = context.services;
      // The lambda holds its own services handle, so it does not depend on this function's locals
      // when it is called later.
      browser::request_browser_tool_install(
          tools, [services](std::function<void()> work) { services->spawn_work(std::move(work)); });
      message = browser::browser_tool_unready_message(tools);
    }
    setup.notes = unavailable_note(message);
    setup.failure = message;
    return setup;
  }
  const std::string agent_id = task.agent_id.value_or("");
  fs::path downloads = task.downloads_dir;
  // An empty or relative path is replaced by the default folder, and the same choice goes to
  // Chrome and to the tool's folder list below.
  if (downloads.empty() || !downloads.is_absolute()) downloads = browser::default_downloads_folder();
  if (auto started = browser::launch_agent_chrome(context.root(), agent_id, std::nullopt, downloads); !started) {
    setup.notes = unavailable_note(started.error().message);
    setup.failure = started.error().message;
    return setup;
  }
  // The run reaches the browser only through an endpoint of its own, which
  // closes at its end; the browser stays open for the user.
  auto handed = browser::hand_agent_browser_to_run(agent_id);
  if (!handed) {
    setup.notes = unavailable_note(handed.error().message);
    setup.failure = handed.error().message;
    return setup;
  }
  // The tool may read and write the temporary folder, the run's folder and
  // the downloads folder.
  std::vector<std::string> folders = {utf8_lossy(fs::temp_directory_path().string())};
  for (const fs::path& folder : {in.run_folder, downloads}) {
    // Folders that do not exist are left out of the list.
    if (is_dir(folder)) folders.push_back(utf8_lossy(folder.string()));
  }
  auto entry = browser::browser_tool_entry(tools, handed->endpoint, folders);
  if (!entry) {
    // The hand-over is not in the map yet, so the normal clean-up would not find it and it must be
    // ended here.
    browser::end_agent_browser_hand_over(agent_id, handed->id);
    setup.notes = unavailable_note(entry.error().message);
    setup.failure = entry.error().message;
    return setup;
  }
  // From here the map keeps the hand-over, and end_agent_browser or the guard ends it.
  remember_hand_over(task.id, agent_id, handed->id);
  setup.server = std::move(*entry);
  setup.tool_folder = browser::package_folder(tools);
  return setup;
}

// Stores the count in the task, then returns the output so far followed by the notice and the
// latest activity steps.
std::string agent_browser_stopped_notice(Json& task, const std::string& output, uint64_t counted) {
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  record.browser_stopped = counted;
  record.write_to(task);
  // The first source that yields a language wins: the task's text, the request, the display name,
  // and finally English.
  std::string language = prompts::detect_text_language(task)
                             .or_else([&] { return prompts::request_language(task); })
                             .or_else([&] { return prompts::language_display_name(task); })
                             .value_or("en");
  std::vector<std::string> steps;
  if (const Json* activity = text::member(task, requests::task_member::kActivity); activity != nullptr && activity->is_array()) {
    for (const Json& item : *activity) {
      if (item.is_string()) {
        steps.push_back(item.get<std::string>());
      } else {
        steps.push_back(text::member_text(item, "text"));
      }
    }
  }
  // Keeps the newest steps: with 20 of them the first 5 are erased and steps 6 to 20 remain.
  if (steps.size() > kLastSteps) steps.erase(steps.begin(), steps.end() - kLastSteps);
  std::string joined;
  // The first step gets no dash here because the notice adds it in front of the joined text.
  for (size_t i = 0; i < steps.size(); ++i) joined += (i == 0 ? "" : "\n- ") + steps[i];
  std::string notice = output.empty() ? std::string() : output + "\n\n";
  notice += prompts::notification_text(language, "browser-stopped", {"35"});
  notice += "\n\n" + prompts::notification_text(language, "browser-last-steps") + "\n- " + joined;
  notice += "\n\nThe task goes on in a fresh run, with the browser where it left off.";
  return notice;
}

void note_agent_browser_failure(Json& task, const std::optional<std::string>& failure) {
  // Without a failure neither the flag nor the logs change.
  if (!failure) return;
  requests::TaskRecord record = requests::TaskRecord::from_json(task);
  record.agent_browser = false;
  record.write_to(task);
  using requests::task_member::kLogs;
  // The contains check comes first because looking up a missing key by [] would add a null member.
  // The line is dropped when the task has no log array.
  if (Json* logs = task.contains(kLogs) ? &task[kLogs] : nullptr; logs != nullptr && logs->is_array()) {
    logs->push_back("Browser tools unavailable: " + *failure);
  }
}

void end_agent_browser(const Json& task) { end_hand_over_of(requests::TaskRecord::from_json(task).id); }

// Covers the ways out of a run that never reach end_agent_browser; after that call there is no
// entry left to end.
EndsAgentBrowser::~EndsAgentBrowser() { end_hand_over_of(task_id); }

}  // namespace velmar::engine
