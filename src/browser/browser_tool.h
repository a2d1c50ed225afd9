#pragma once
// The agents' browser tool: the npm package chrome-devtools-mcp at one
// pinned version, installed by Velmar into `<root>/tools` with `npm ci
// --ignore-scripts` from the package-lock.json built into Velmar (so every
// file is the one the lockfile's integrity names), under a private npm
// configuration that keeps only the system configuration's certificate
// authority and proxy. A digest manifest of the installed tree, kept beside it, is
// checked before every use: a changed folder is set aside and installed
// again, never run.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::browser {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline constexpr std::string_view kToolVersion = "1.12.0";
inline constexpr std::string_view kToolPackage = "chrome-devtools-mcp";
inline constexpr std::string_view kNoNode = "Install Node.js 20.19 or later to enable browser tools";
inline constexpr std::string_view kDefaultRegistry = "https://registry.npmjs.org/";

// `chrome-devtools-mcp-1.12.0`.
std::string package_folder_name();
fs::path package_folder(const fs::path& tools);
fs::path entry_script(const fs::path& package);

// `node` on PATH, then in the known program folders of the home folder.
Result<fs::path> find_node_for_browser_tool();

// Whether the folder's package.json names the pinned package and version and
// its entry script is a regular file.
bool read_browser_tool_package(const fs::path& folder);

// The digest manifest of a package folder's node_modules (relative path ->
// sha256 of a file, or "link:<target>"); none when a member cannot be read.
std::optional<Json> tree_manifest(const fs::path& package);

// Valid and unchanged since it was installed (its manifest still matches).
bool browser_tool_intact(const fs::path& tools);

struct NpmInstall {
  std::string registry{kDefaultRegistry};
  std::chrono::seconds timeout{180};
};

// npm's command-line script beside the given Node.js.
Result<fs::path> find_npm_script(const fs::path& node);

// The environment npm runs in: Velmar's, less every NPM_CONFIG_* (any
// letter case), NODE_OPTIONS and NODE_PATH, plus the two private config files.
std::map<std::string, std::string> scrubbed_npm_environment(const fs::path& staging);

// The global npmrc that npm beside this Node.js would read: the one its own
// configuration names, else `<prefix>/etc/npmrc`.
fs::path system_npmrc(const fs::path& node, const fs::path& npm_script);
// The lines of that file that say how to reach a registry (certificate
// authority, proxy), carried into the private global configuration.
std::string system_npm_network_settings(const fs::path& npmrc);

// Installs the locked package into the staging folder.
Result<void> run_isolated_npm_install(const fs::path& node, const fs::path& tools, const fs::path& staging,
                                      const NpmInstall& options = {});

// Makes sure `<tools>/chrome-devtools-mcp-1.12.0` holds an intact copy.
Result<void> install_browser_tool(const fs::path& tools, const NpmInstall& options = {});

// The same, then the tool server's launch description for one run:
// {"command": node, "args": [...], "env": {...}}.
Result<Json> stage_browser_tool(const fs::path& tools, uint16_t port, const std::vector<std::string>& folders,
                                const NpmInstall& options = {});

// The launch description of a copy the caller has just found intact, for
// a browser handed over at a WebSocket endpoint; it never installs.
Result<Json> browser_tool_entry(const fs::path& tools, const std::string& endpoint,
                                const std::vector<std::string>& folders);

// Installing in the background, so that no run waits on npm (which retries
// for minutes without a network). One installation per tools folder at a
// time; after a failure the next one may start only once the back-off has
// passed (one minute, doubling up to an hour).
inline constexpr std::string_view kToolInstalling =
    "The browser tool is being installed in the background; a later run will have the browser";
using InstallSpawner = std::function<void(std::function<void()>)>;

// Starts an installation through `spawn` unless one runs or the back-off
// holds; answers whether one was started.
bool request_browser_tool_install(const fs::path& tools, const InstallSpawner& spawn, const NpmInstall& options = {});

// What the window shows of the tool: {"state": "installed" | "missing" |
// "installing" | "failed", "message"?, "retryInSeconds"?}.
Json browser_tool_status(const fs::path& tools);

// Why a run that wants the browser goes without it now: the installation
// under way, or the last one's failure.
std::string browser_tool_unready_message(const fs::path& tools);

}  // namespace velmar::browser
