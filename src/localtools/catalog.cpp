/*
 * Reads plugin, skill and connector data below a home folder into one JSON catalog, and starts an
 * external program to install a plugin. read_local_catalog drives the reading: it takes the
 * enabled flags and install records from two JSON files, resolves the install folder of a plugin,
 * and hands it to plugin_entry, which calls list_skills for that plugin's own skills. A missing or
 * broken input turns into null or an empty list, so one bad file does not stop the rest. The
 * install path is separate: install_plugin finds the program, and install_plugin_with runs it and
 * turns its outcome into a result.
 */
#include "localtools/catalog.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <vector>

#include "base/json_limits.h"
#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "localtools/environment.h"
#include "platform/process.h"
#include "accounts/codex_setup.h"
#include "accounts/discovery.h"

namespace velmar::localtools {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// At most `limit` bytes of a regular file (links followed); none when it
// cannot be read.
std::optional<std::string> read_head(const fs::path& path, size_t limit) {
  struct stat st {};
  // The type check comes before the open because opening a FIFO for reading would wait for a
  // writer.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  // A file shorter than the limit ends the read early, so the buffer is cut to the bytes that
  // arrived.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// A JSON file within the setup limit, or null (missing, too large, broken).
json read_json_file(const fs::path& path) {
  // One byte more than the limit is requested so that a file of exactly 4,194,304 bytes is
  // accepted and one of 4,194,305 is refused instead of being parsed as a cut-off document.
  auto bytes = read_head(path, kSetupJsonLimit + 1);
  if (!bytes || bytes->size() > kSetupJsonLimit) return nullptr;
  json value = parse_outside_json(*bytes);
  return value.is_discarded() ? json(nullptr) : value;
}

// Only `path` has its links resolved here. `root` is compared as given, so it must already be
// canonical, and a path that does not exist counts as outside.
bool within_folder(const fs::path& path, const fs::path& root) {
  return inventory_path_within_root(root, path).has_value();
}

// Finds the first line that starts with `key` in its first column; an indented key does not match.
// This is a line scan and not a YAML parser: nested values and escapes get no special treatment.
std::optional<std::string> front_matter_value(const std::vector<std::string_view>& lines, std::string_view key) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(key)) continue;
    std::string_view rest = trim_unicode(lines[i].substr(key.size()));
    // An empty value, or one that opens with ">" or "|", means the text follows on indented lines,
    // and whatever else stands on the key's line is dropped.
    if (!rest.empty() && rest.front() != '>' && rest.front() != '|') return std::string(rest);
    std::string joined;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view next = lines[j];
      // The block ends at the first non-empty line without indentation. The lines "description:
      // >", "  Reads", "  files", "name: x" therefore give "Reads files". Line breaks become
      // spaces for "|" as well as for ">".
      if (!next.empty() && next != "\r" && next.front() != ' ' && next.front() != '\t') break;
      if (!joined.empty()) joined += ' ';
      joined += trim_unicode(next);
    }
    return std::string(trim_unicode(joined));
  }
  return std::nullopt;
}

// Names compare by bytes, so "Zeta" sorts before "alpha". The stable sort leaves entries with
// equal names in the order they were added.
void sort_by_name(json& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
    return json_text(a, "name") < json_text(b, "name");
  });
}

bool is_object_or_string(const json& value) { return value.is_object() || value.is_string(); }

}  // namespace

// White space is trimmed once, before the quotes go, so spaces just inside the quotes stay. With a
// limit of 3, the quoted word "Hello" becomes "Hel" plus the ellipsis, four characters in all.
std::string clean_catalog_text(std::string_view text, size_t limit) {
  std::string_view t = trim_unicode(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  // Invalid bytes are replaced first, so that counting and cutting work on whole characters.
  std::string valid = utf8_lossy(t);
  if (char_count(valid) <= limit) return valid;
  return first_chars(valid, limit) + "\u2026";
}

std::optional<json> read_skill_front_matter(std::string_view bytes, std::string_view folder_name) {
  // An opening marker at the very start has no newline before it, so the first match is the
  // closing marker. `close` is the position of that newline, and adding 4 takes in the three
  // dashes.
  size_t close = bytes.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view text = bytes.substr(0, close + 4);
  // Only the part up to the closing marker must be valid. A character of the body cut in half by
  // the read limit does not cost the skill its entry.
  if (!is_valid_utf8(text)) return std::nullopt;
  size_t start = 0;
  if (text.starts_with("\xEF\xBB\xBF")) start = 3;
  if (text.substr(start, 3) != "---" || start + 3 > close) return std::nullopt;
  // For "---", "name: x", "---" on three lines, start is 0 and close is 11, which leaves eight
  // bytes: a newline and "name: x". The condition above keeps the subtraction from wrapping
  // around.
  std::string_view matter = text.substr(start + 3, close - (start + 3));
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos <= matter.size()) {
    size_t end = matter.find('\n', pos);
    if (end == std::string_view::npos) end = matter.size();
    lines.push_back(matter.substr(pos, end - pos));
    pos = end + 1;
  }
  auto name = front_matter_value(lines, "name:");
  auto description = front_matter_value(lines, "description:");
  std::string chosen = name && !name->empty() ? *name : utf8_lossy(folder_name);
  return json{{"name", clean_catalog_text(chosen, 80)},
              {"description", clean_catalog_text(description.value_or(""), 260)}};
}

json list_skills(const fs::path& folder, size_t limit, const std::optional<fs::path>& within) {
  json out = json::array();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  size_t looked = 0;
  // Skipped entries count towards `looked`, which bounds the work in a huge folder without skills.
  // Both limits apply in directory order, before the sort, so the entries kept are not necessarily
  // the first by name. A folder that cannot be opened sets `ec` and gives an empty array.
  for (; !ec && it != fs::directory_iterator() && out.size() < limit && looked < kSkillFolderEntryLimit;
       it.increment(ec), ++looked) {
    const fs::path entry = it->path();
    const fs::path skill_file = entry / "SKILL.md";
    // Both paths are checked because either the folder or the SKILL.md inside it may be a link
    // that leads elsewhere.
    if (within && (!within_folder(entry, *within) || !within_folder(skill_file, *within))) continue;
    auto bytes = read_head(skill_file, kSkillFileReadLimit);
    if (!bytes) continue;
    if (auto skill = read_skill_front_matter(*bytes, entry.filename().string())) out.push_back(std::move(*skill));
  }
  sort_by_name(out);
  return out;
}

std::optional<std::string> find_installed_plugin_record(const json& records) {
  if (!records.is_array()) return std::nullopt;
  for (const json& record : records) {
    const std::string* path = json_string(record, "installPath");
    std::error_code ec;
    if (path != nullptr && !path->empty() && fs::is_directory(*path, ec)) return *path;
  }
  return std::nullopt;
}

// `install_path` must be canonical: the containment checks for .mcp.json and for the skills
// compare resolved paths against it.
json plugin_entry(std::string_view id, const fs::path& install_path, const json& manifest,
                  const json& enabled_plugins) {
  // The id is split at the first "@": "fmt@market" gives the name "fmt" and the marketplace
  // "market". Without "@" the whole id is the name and the marketplace is empty.
  const size_t at = id.find('@');
  const std::string name(id.substr(0, at));
  const std::string marketplace(at == std::string_view::npos ? std::string_view() : id.substr(at + 1));
  const std::string* version = json_string(manifest, "version");
  const std::string* description = json_string(manifest, "description");
  // The lookup uses the full id, marketplace included. A plugin that is not listed, or whose value
  // is not a boolean, is reported as disabled.
  const json* enabled = enabled_plugins.is_object() ? json_member(enabled_plugins, id) : nullptr;
  const json* servers = json_member(manifest, "mcpServers");
  struct stat st {};
  const fs::path mcp = install_path / ".mcp.json";
  const bool mcp_file = ::stat(mcp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && within_folder(mcp, install_path);
  return json{{"id", std::string(id)},
              {"name", name},
              {"marketplace", marketplace},
              {"version", version ? json(clean_catalog_text(*version, 40)) : json(nullptr)},
              {"description", description ? clean_catalog_text(*description, 260) : std::string()},
              {"enabled", enabled != nullptr && enabled->is_boolean() && enabled->get<bool>()},
              {"connector", mcp_file || (servers != nullptr && is_object_or_string(*servers))},
              {"skills", list_skills(install_path / "skills", kPluginSkillLimit, install_path)}};
}

json read_local_catalog(const std::optional<fs::path>& home) {
  json catalog = {{"claude", {{"plugins", json::array()}, {"skills", json::array()}}},
                  {"codex", {{"connectors", json::array()}, {"skills", json::array()}}}};
  // The empty skeleton is returned whole, so readers find the same keys with or without a home
  // folder.
  if (!home || home->empty()) return catalog;
  const fs::path claude = *home / ".claude";
  const json settings = read_json_file(claude / "settings.json");
  const json& enabled = json_member_or_null(settings, "enabledPlugins");
  const json installed = read_json_file(claude / "plugins" / "installed_plugins.json");
  const json& plugins = json_member_or_null(installed, "plugins");
  json entries = json::array();
  if (plugins.is_object()) {
    for (const auto& [id, records] : plugins.items()) {
      // Counts accepted plugins; records without a usable folder do not use up the limit.
      if (entries.size() >= kPluginLimit) break;
      if (!records.is_array()) continue;
      auto install = find_installed_plugin_record(records);
      if (!install) continue;
      std::error_code ec;
      // Resolved before use, because an install path that runs through a link would not match the
      // real paths of its own files.
      const fs::path root = fs::canonical(*install, ec);
      if (ec) continue;
      // A manifest that leads out of the plugin's own folder is not read.
      const fs::path manifest_path = root / ".claude-plugin" / "plugin.json";
      // A null manifest still produces an entry, with a null version and an empty description.
      json manifest = within_folder(manifest_path, root) ? read_json_file(manifest_path) : json(nullptr);
      entries.push_back(plugin_entry(id, root, manifest, enabled));
    }
  }
  sort_by_name(entries);
  catalog["claude"]["plugins"] = std::move(entries);
  // No `within` folder is passed here, so a user's skill may be a link to a folder kept somewhere
  // else.
  catalog["claude"]["skills"] = list_skills(claude / "skills", kUserSkillLimit);

  const fs::path codex = *home / ".codex";
  json connectors = json::array();
  // Only the server's name is taken; its settings stay out of the catalog.
  for (const auto& server : accounts::read_user_codex_setup(codex).mcp_servers) connectors.push_back(server.first);
  catalog["codex"]["connectors"] = std::move(connectors);
  catalog["codex"]["skills"] = list_skills(codex / "skills", kUserSkillLimit);
  return catalog;
}

// The allowed set holds no "@", so a name cannot bring its own marketplace ahead of the suffix
// added by install_plugin_with.
bool is_plugin_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

Result<json> install_plugin_with(const fs::path& claude, std::string_view name, std::chrono::milliseconds deadline) {
  if (!is_plugin_name(name)) return fail("Unknown plugin name");
  platform::ProcessSpec spec;
  spec.program = claude.string();
  spec.args = {"plugin", "install", std::string(name) + "@claude-plugins-official"};
  spec.timeout = deadline;
  spec.output_limit = 1u << 20;
  auto ran = platform::run_process(spec);
  if (!ran) return fail("Claude Code could not be started");
  if (ran->timed_out) return fail("Installing the plugin took too long");
  if (ran->succeeded()) return json{{"ok", true}};
  // Standard error is appended last, so its final non-blank line wins over anything on standard
  // output. `last` is a view into `joined`, which has to outlive it.
  const std::string joined = utf8_lossy(ran->standard_output + ran->standard_error);
  std::string_view last;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t end = joined.find('\n', pos);
    if (end == std::string::npos) end = joined.size();
    std::string_view line = std::string_view(joined).substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines are passed over: "error: x" followed by two empty lines still reports "error:
    // x".
    if (!trim_unicode(line).empty()) last = trim_unicode(line);
    pos = end + 1;
  }
  return fail("The plugin could not be installed: " + first_chars(last, 300));
}

Result<json> install_plugin(std::string_view name) {
  // Checked here as well, so a bad name is refused before any search for the program.
  if (!is_plugin_name(name)) return fail("Unknown plugin name");
  auto claude = accounts::find_official_cli_candidates("claude-code");
  if (!claude) return fail("Claude Code was not found. Connect a Claude account first.");
  return install_plugin_with(*claude, name);
}

}  // namespace velmar::localtools
