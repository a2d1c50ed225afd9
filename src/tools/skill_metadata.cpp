/*
 * Reads the small header at the top of a skill text and applies the rule for resource paths,
 * working on string views without opening a file. The header reader goes line by line and
 * remembers which block is open, which decides where an indented line belongs. A problem adds a
 * reason and reading goes on, so one call can report several; an empty reason list tells the
 * caller that the header was accepted. The path rule stands apart and keeps no state between
 * calls.
 */
#include "tools/skill_metadata.h"

#include <algorithm>
#include <set>

namespace velmar::tools {
namespace {

using Json = nlohmann::json;

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Removes every quote at both ends, single and double mixed, without checking that they pair up. A
// value made of two quotes becomes an empty string.
std::string strip_quotes(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return std::string(value);
}

// An empty value is refused along with values that open a YAML list, map, tag, anchor or alias. A
// quoted empty value passes, since its first character is a quote.
bool is_literal(std::string_view value) {
  return !value.empty() && std::string_view("[{!&*").find(value.front()) == std::string_view::npos;
}

bool is_skill_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-' || name.back() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool is_metadata_key(std::string_view key) {
  return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
}

}  // namespace

bool is_reviewed_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find(':') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos) {
    return false;
  }
  size_t start = 0;
  bool first = true;
  bool any = false;
  // The bound is inclusive so that the empty part after a trailing slash is visited as well: for
  // "a/" start takes the values 0 and 2, then 3 ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty() && part != ".") any = true;
    first = false;
    start = end + 1;
  }
  return any;
}

SkillMetadata parse_native_skill_metadata(std::string_view text) {
  SkillMetadata out;
  // The marker must end in a bare line feed, so a caller holding CRLF text has to convert it
  // first.
  if (!text.starts_with("---\n")) {
    out.reasons.emplace_back("A native skill requires name and description metadata");
    return out;
  }
  text.remove_prefix(4);
  enum class Block { none, description, metadata } block = Block::none;
  std::set<std::string> seen;
  bool closed = false;
  auto add = [&](std::string reason) { out.reasons.push_back(std::move(reason)); };
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "---") {
      closed = true;
      break;
    }
    std::string_view trimmed = trim(line);
    // Blank and comment lines are skipped before the block state is touched, so they do not end an
    // open description or metadata block.
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (line.find('\t') != std::string_view::npos || std::string_view("!&*").find(trimmed.front()) != std::string_view::npos ||
        line.find("<<:") != std::string_view::npos) {
      add("Unsupported YAML aliases/tags or indentation");
      continue;
    }
    if (line.front() == ' ') {
      if (block == Block::metadata) {
        size_t colon = trimmed.find(':');
        std::string_view key = colon == std::string_view::npos ? trimmed : trimmed.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view() : trim(trimmed.substr(colon + 1));
        // Refusing an empty value is what keeps the map flat: in a nested map the parent line has
        // nothing after its colon and fails here.
        if (colon == std::string_view::npos || !is_metadata_key(key) || !is_literal(value)) {
          add("Only a flat string metadata map is supported");
          continue;
        }
        Json& map = out.metadata["metadata"];
        if (map.contains(std::string(key))) add("Duplicate descriptive metadata key");
        map[std::string(key)] = strip_quotes(value);
      } else if (block == Block::description) {
        // Folded and literal blocks are both joined into one line. The first piece is added to an
        // empty string, so " Reads" is trimmed to "Reads", and a second piece gives "Reads files".
        std::string joined = out.metadata["description"].get<std::string>() + " " + std::string(trimmed);
        out.metadata["description"] = std::string(trim(joined));
      } else {
        add("Unsupported multiline metadata; only description blocks and flat metadata are supported");
      }
      continue;
    }
    block = Block::none;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      add("Unsupported skill metadata syntax");
      continue;
    }
    std::string key(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    // A repeated field is still processed and its later value replaces the earlier one; the reason
    // is what marks the header as refused.
    if (!seen.insert(key).second) add("Duplicate skill metadata field");
    auto literal = [&] {
      if (is_literal(value)) {
        out.metadata[key] = strip_quotes(value);
      } else {
        add("Only literal descriptive metadata values are supported");
      }
    };
    if (key == "name" || key == "license" || key == "compatibility") {
      literal();
    } else if (key == "description") {
      if (value == ">" || value == "|" || value == ">-" || value == "|-") {
        out.metadata[key] = "";
        block = Block::description;
      } else {
        literal();
      }
    } else if (key == "metadata" && value.empty()) {
      out.metadata[key] = Json::object();
      block = Block::metadata;
    } else {
      add("Skill directive '" + key + "' requires a permission-aware adapter; it is not enabled");
    }
  }
  if (!closed) add("Missing closing skill metadata marker");
  // These pointers look into out.metadata, so nothing may be added to or removed from it while
  // they are in use.
  const Json* name = out.metadata.contains("name") ? &out.metadata["name"] : nullptr;
  const Json* description = out.metadata.contains("description") ? &out.metadata["description"] : nullptr;
  if (name == nullptr || !name->is_string() || !is_skill_name(name->get_ref<const std::string&>()) ||
      description == nullptr || !description->is_string() || trim(description->get_ref<const std::string&>()).empty()) {
    add("Use a lowercase skill name and a nonempty description");
  }
  // The name is handed back even when it broke the rule above, so callers must look at the reasons
  // before relying on it.
  if (name != nullptr && name->is_string()) out.name = name->get<std::string>();
  return out;
}

}  // namespace velmar::tools
