#pragma once
// The agent's own Chromium-family browser: found on PATH, started with a
// private profile per agent (`<root>/browser/<agentId>`), its DevTools on a
// pipe held by this process (never a port of its own, which any local
// program could drive), reused while it answers, and handed to each run
// through an endpoint of that run's own. The `DevToolsActivePort` readers
// prove a browser that does listen on a port (one started by other means).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "browser/devtools_pipe.h"

namespace velmar::browser {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr std::string_view kNoBrowser =
    "No Chromium-family browser is installed. Install Chromium to give agents their own browser.";

// The first of chromium, google-chrome, google-chrome-stable, brave-browser,
// microsoft-edge on PATH.
std::optional<fs::path> find_chrome_executable();

struct DevToolsPort {
  bool alive = false;
  uint16_t port = 0;
};

// The two lines of a DevToolsActivePort file: the port, and the browser
// endpoint path when it is well formed (18 to 200 bytes, "/devtools/browser/",
// no white space). None when the first line is no port.
struct DevToolsFile {
  uint16_t port = 0;
  std::optional<std::string> path;
};
std::optional<DevToolsFile> parse_devtools_active_port(std::string_view text);

// Whether a version answer (at most 64 KiB) names exactly the endpoint
// ws://127.0.0.1:<port><path> (or localhost) with nothing else in it.
bool devtools_answer_matches(std::string_view body, uint16_t port, const std::string& path);

// The port of `<profile>/DevToolsActivePort` and whether the browser behind
// it answers the version endpoint with the file's own endpoint.
DevToolsPort read_devtools_active_port(const fs::path& profile);

// Starts (or reuses) the agent's browser, its DevTools on a pipe only this
// process holds; a page given is opened in it.
Result<void> launch_agent_chrome(const fs::path& base, std::string_view agent_id,
                                 const std::optional<std::string>& address, const std::optional<fs::path>& downloads);

// Whether this process holds a live browser for the agent.
bool agent_browser_running(std::string_view agent_id);

// A DevTools endpoint of the agent's running browser for one run (see
// devtools_pipe.h); it stops answering when the hand-over ends, the browser
// stays open. The browser is never stopped at a run's end: the user closes it.
Result<HandOver> hand_agent_browser_to_run(std::string_view agent_id);
void end_agent_browser_hand_over(std::string_view agent_id, uint64_t hand_over);

// Stops the agent's browser that this process started (when Velmar itself
// ends, and in tests); answers whether one was stopped.
bool stop_agent_browser(std::string_view agent_id);

// The body of `browser_action`: "status" (with the browser tool's
// installation state under `tool`) and "open".
Result<Json> run_browser_action(const fs::path& base, std::string_view action, const Json& payload);

}  // namespace velmar::browser
