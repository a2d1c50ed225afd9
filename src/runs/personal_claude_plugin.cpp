/*
 * Builds a small Claude Code plugin folder whose entries are symbolic links into the user's
 * `.claude` folder, so edits there show up without copying. It first looks for content, then
 * clears old entries, writes the manifest and makes the links last. The returned path means that
 * all of these steps worked.
 */
#include "runs/personal_claude_plugin.h"

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmar::engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kManifest =
    R"({"name":"my-setup","version":"1.0.0","description":"The user's own Claude Code skills, agents and commands"})";

// A folder that is missing or can't be read counts as empty: its error code makes this false.
bool has_entries(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  return !ec && entries != fs::directory_iterator();
}

}  // namespace

std::optional<fs::path> write_personal_claude_plugin(const fs::path& home, const fs::path& root) {
  const fs::path source = home / ".claude";
  const fs::path plugin = root / "run-settings" / "my-setup";
  std::vector<std::string> names;
  for (const char* name : {"skills", "agents", "commands"}) {
    if (has_entries(source / name)) names.emplace_back(name);
  }
  if (names.empty()) return std::nullopt;
  std::error_code ec;
  for (const char* name : {"skills", "agents", "commands"}) {
    const fs::path entry = plugin / name;
    // symlink_status looks at the entry itself, so an old link is removed as a link and its target
    // is left alone.
    if (fs::symlink_status(entry, ec).type() == fs::file_type::directory) fs::remove_all(entry, ec);
    else fs::remove(entry, ec);
  }
  const fs::path manifest_folder = plugin / ".claude-plugin";
  fs::create_directories(manifest_folder, ec);
  if (ec) return std::nullopt;
  const fs::path manifest = manifest_folder / "plugin.json";
  std::string current;
  if (std::ifstream in(manifest, std::ios::binary); in) {
    std::ostringstream buffer;
    buffer << in.rdbuf();
    current = buffer.str();
  }
  // An unchanged manifest is not rewritten.
  if (current != kManifest) {
    std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
    out << kManifest;
    if (!out) return std::nullopt;
  }
  for (const std::string& name : names) {
    fs::create_directory_symlink(source / name, plugin / name, ec);
    if (ec) return std::nullopt;
  }
  return plugin;
}

}  // namespace velmar::engine
