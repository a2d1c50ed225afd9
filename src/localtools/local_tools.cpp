/*
 * Finds the programs of a fixed table on this machine and reports their paths and versions.
 * Detection tries the search path and the agent-program folders first and a few fixed places per
 * tool last; the inventory and the folder list for commands both build on it, so they agree on
 * which copy of a program is meant. Nothing is cached except the table, so each call looks at the
 * disk again.
 */
#include "localtools/local_tools.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "platform/cli_dirs.h"
#include "platform/process.h"
#include "platform/system_open.h"
#include "store/data_key.h"

namespace velmar::localtools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The tool's own places after PATH and the agent-program folders.
std::vector<fs::path> fixed_places(const LocalTool& tool, const std::optional<fs::path>& home) {
  std::vector<fs::path> out;
  if (tool.id == "python") {
    // Reached only when python3 was not found, so a program named plain "python" is the next
    // choice before the fixed paths.
    if (auto plain = find_on_search_path("python")) out.push_back(*plain);
    out.insert(out.end(), {"/usr/local/bin/python3", "/usr/bin/python3"});
  } else if (tool.id == "blender") {
    out.insert(out.end(), {"/usr/bin/blender", "/snap/bin/blender", "/opt/blender/blender"});
    if (home) out.push_back(*home / "blender" / "blender");
  } else {
    out.push_back(fs::path("/usr/bin") / std::string(tool.command));
  }
  return out;
}

}  // namespace

const std::vector<LocalTool>& local_tool_table() {
  // The command and the package can differ: Node.js runs as "node" but is installed as "nodejs".
  // FFmpeg takes its version flag with a single dash.
  static const std::vector<LocalTool> table = {
      {"python", "Python", "python3", "python3", "https://www.python.org/downloads/source/", "--version"},
      {"blender", "Blender", "blender", "blender", "https://www.blender.org/download/", "--version"},
      {"node", "Node.js", "node", "nodejs", "https://nodejs.org/en/download", "--version"},
      {"git", "Git", "git", "git", "https://git-scm.com/downloads/linux", "--version"},
      {"gh", "GitHub CLI", "gh", "gh", "https://cli.github.com/", "--version"},
      {"ffmpeg", "FFmpeg (video engine)", "ffmpeg", "ffmpeg", "https://ffmpeg.org/download.html", "-version"},
  };
  return table;
}

Result<LocalTool> local_tool_by_id(std::string_view id) {
  for (const LocalTool& tool : local_tool_table())
    if (tool.id == id) return tool;
  return fail("Unsupported program");
}

// Leaves out the agent-program folders that detect_local_tool includes. The system programs
// apt-cache, apt-get and pkexec are looked up this way, so a copy in one of those folders is not
// picked up unless PATH lists it.
std::optional<fs::path> find_on_search_path(const std::string& name) {
  return platform::find_program_in(
      name, platform::cli_search_folders({.path_entry_limit = kPathEntryLimit, .known_cli_folders = false}));
}

std::optional<fs::path> detect_local_tool(const LocalTool& tool) {
  const std::string command(tool.command);
  if (auto hit = platform::find_program_in(command, platform::cli_search_folders({.path_entry_limit = kPathEntryLimit})))
    return hit;
  const auto home = platform::home_dir();
  for (const fs::path& place : fixed_places(tool, home))
    if (place.is_absolute())
      if (auto hit = platform::find_program_in(place.string(), {})) return hit;
  return std::nullopt;
}

std::optional<std::string> program_version(const fs::path& program, std::string_view flag) {
  platform::ProcessSpec spec;
  spec.program = program.string();
  spec.args = {std::string(flag)};
  // The program is really started here, so a short deadline and a small output limit keep one that
  // hangs or prints endlessly from stalling the inventory.
  spec.timeout = std::chrono::seconds(5);
  spec.kill_grace = std::chrono::milliseconds(200);
  spec.output_limit = 4096;
  auto out = platform::run_process(spec);
  if (!out || !out->succeeded()) return std::nullopt;
  // Some programs print their version to standard error, so that is used when standard output is
  // empty.
  std::string_view text = out->standard_output.empty() ? out->standard_error : out->standard_output;
  text = text.substr(0, text.find('\n'));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // The cut at 200 bytes can split a multi-byte character; converting after the cut repairs the
  // broken end.
  return utf8_lossy(text.substr(0, 200));
}

// Found programs are asked for their version one after another, each for up to five seconds, so
// this can be slow and should not be called with the workspace lock held. A program that gives no
// version keeps "found" with a null version.
json local_tool_inventory() {
  json tools = json::array();
  const uint64_t now = store::unix_now_secs();
  for (const LocalTool& tool : local_tool_table()) {
    auto found = detect_local_tool(tool);
    json entry = {{"id", tool.id},
                  {"name", tool.name},
                  {"packageId", tool.package},
                  {"url", tool.url},
                  {"path", found ? json(found->string()) : json(nullptr)},
                  {"status", found ? "found" : "not-found"},
                  {"version", nullptr},
                  {"executionTested", false}};
    if (found) {
      if (auto version = program_version(*found, tool.version_flag)) entry["version"] = *version;
    }
    if (tool.id == "node") {
      json companions = json::array();
      for (const char* name : {"npm", "npx"}) {
        // The folder of the detected node is tried first, so that npm and npx come from the same
        // installation when several exist; the search path is the fallback.
        auto path = found ? platform::find_program_in(name, {found->parent_path()}) : std::nullopt;
        if (!path) path = find_on_search_path(name);
        companions.push_back({{"name", name}, {"path", path ? json(path->string()) : json(nullptr)}});
      }
      entry["companions"] = companions;
    }
    if (tool.id == "ffmpeg") entry["videoEngine"] = true;
    tools.push_back(std::move(entry));
  }
  const auto apt = find_on_search_path("apt-cache");
  const auto pkexec = find_on_search_path("pkexec");
  return {{"checkedAt", now},
          {"packageManager",
           {{"name", "apt"}, {"available", apt.has_value()}, {"passwordPrompt", pkexec.has_value()}}},
          {"tools", tools}};
}

std::vector<fs::path> tool_dirs_for_commands(const std::vector<std::string>& commands) {
  std::vector<fs::path> dirs;
  for (const LocalTool& tool : local_tool_table()) {
    bool wanted = false;
    for (const std::string& command : commands)
      wanted = wanted || command == tool.id || (tool.id == "node" && (command == "npm" || command == "npx"));
    if (!wanted) continue;
    auto found = detect_local_tool(tool);
    if (!found) continue;
    // Normalising makes spellings such as /usr/./bin and /usr/bin equal, so git and gh in the same
    // folder add it once. The result follows the table's order, not that of the commands.
    fs::path dir = found->parent_path().lexically_normal();
    bool seen = false;
    for (const fs::path& d : dirs) seen = seen || d == dir;
    if (!seen) dirs.push_back(dir);
  }
  return dirs;
}

}  // namespace velmar::localtools
