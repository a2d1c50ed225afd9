#pragma once
// The agent's own Chromium-family browser: found on PATH, started with a
// private profile per agent (`<root>/browser/<agentId>`) and its DevTools
// port on 127.0.0.1 only, reused while it answers, and proven through its
// `DevToolsActivePort` file and the `/json/version` endpoint. The port lets
// any local program drive the agent's profile: it never listens beyond
// loopback, and a port whose answer does not match the file is not ours.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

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

// Starts (or reuses) the agent's browser; the DevTools port or a message.
Result<uint16_t> launch_agent_chrome(const fs::path& base, std::string_view agent_id,
                                     const std::optional<std::string>& address,
                                     const std::optional<fs::path>& downloads);

// Stops the agent's browser when this process started it; answers whether
// one was stopped.
bool stop_agent_browser(std::string_view agent_id);

// The body of `browser_action`: "status" (with the browser tool's
// installation state under `tool`) and "open".
Result<Json> run_browser_action(const fs::path& base, std::string_view action, const Json& payload);

}  // namespace velmar::browser
