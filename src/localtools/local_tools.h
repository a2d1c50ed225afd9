#pragma once
// The fixed table of local programs agents often need (Python, Blender,
// Node.js, Git, the GitHub CLI, and FFmpeg as the media studio's video
// engine), how each is found on this machine, the inventory the window
// shows, and the folders that runs naming them get in front of PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::localtools {

struct LocalTool {
  std::string_view id;       // key used by the window, payloads and install records
  std::string_view name;     // display name
  std::string_view command;  // executable searched for
  std::string_view package;  // Debian package that provides it
  std::string_view url;      // official download page
  std::string_view version_flag;
};

// The six tools, always in this order.
const std::vector<LocalTool>& local_tool_table();
// "Unsupported program" for any other id (case matters).
Result<LocalTool> local_tool_by_id(std::string_view id);

// The PATH search over the first 128 entries of this process's PATH (the
// login shell's PATH once start-up repaired it).
inline constexpr size_t kPathEntryLimit = 128;
std::optional<std::filesystem::path> find_on_search_path(const std::string& name);

// PATH first, then the usual install folders and the tool's fixed places.
std::optional<std::filesystem::path> detect_local_tool(const LocalTool& tool);

// The first line of `<program> <flag>`, read within 5 seconds and 4 KiB;
// none when it does not answer.
std::optional<std::string> program_version(const std::filesystem::path& program, std::string_view flag);

// {checkedAt, packageManager: {apt, pkexec}, tools: [...]} (see the window's
// Local tools settings). Detects afresh on every call; never fails.
nlohmann::json local_tool_inventory();

// The folders of the found tools that approved command names want
// ("node" is also wanted by "npm" and "npx"), in table order, each once.
std::vector<std::filesystem::path> tool_dirs_for_commands(const std::vector<std::string>& commands);

}  // namespace velmar::localtools
