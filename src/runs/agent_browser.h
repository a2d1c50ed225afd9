#pragma once
// A run's agent browser: the agent's own Chromium started before the run
// with its DevTools port and the browser tool server that drives it, the
// notice when a run used too many browser steps, and the run's hand-over of
// the browser ended when the agent program has ended.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "runs/run_context.h"

namespace velmar::engine {

struct AgentBrowserInputs {
  const Json& task;
  std::string method;
  bool work = false;
  std::string access;
  fs::path run_folder;
};

struct AgentBrowserSetup {
  std::optional<Json> server;      // the `velmar_browser` configuration, when attached
  std::string notes;               // for the run's instructions
  std::optional<fs::path> tool_folder;  // read by the tool server (read-only in a confined run)
  std::optional<std::string> failure;    // why the wanted browser is not there
};

// After a run's tools are prepared: a browser that could not start is off
// for the task, and its log says why.
void note_agent_browser_failure(Json& task, const std::optional<std::string>& failure);

// Starts the agent's browser and hands it its tool for a run that has one.
// Nothing here fails or delays the run: a tool not installed yet is
// installed in the background, and the notes say why the browser is missing.
AgentBrowserSetup prepare_agent_browser(const RunContext& context, const AgentBrowserInputs& in);

// The answer of a run stopped after too many browser steps; records the
// count on the task as `browserStopped`.
std::string agent_browser_stopped_notice(Json& task, const std::string& output, uint64_t counted);

// Ends the run's hand-over of the agent's browser: the endpoint it was
// given stops answering. The browser stays open; the user closes it.
void end_agent_browser(const Json& task);

// Ends the task's hand-over on every way out of a run, also when it fails
// before its program starts.
struct EndsAgentBrowser {
  std::string task_id;
  explicit EndsAgentBrowser(std::string id) : task_id(std::move(id)) {}
  EndsAgentBrowser(const EndsAgentBrowser&) = delete;
  EndsAgentBrowser& operator=(const EndsAgentBrowser&) = delete;
  ~EndsAgentBrowser();
};

}  // namespace velmar::engine
