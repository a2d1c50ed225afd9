#pragma once
// The work procedures built into Velmar: the fixed table, the checks of an
// agent's choice, the instruction lines a run shows, and the skills tool
// server that returns a whole text by name.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/mcp_protocol.h"

namespace velmar::tools {

struct BuiltinSkill {
  std::string_view name;  // lower-case words joined by "-"
  std::string_view text;  // the whole Markdown text, front matter included
};

// The fourteen skills in their fixed order (the tool's enum, a task's choice
// and the instruction lines all keep it).
const std::array<BuiltinSkill, 14>& builtin_skill_table();
const BuiltinSkill* find_builtin_skill(std::string_view name);

// The trimmed rest of the first line that begins with "description:".
std::string builtin_skill_description(std::string_view text);

// An agent record's `velmarSkills`: absent, null, or 0 to 14 table names.
// Refused with "Choose skills from the Velmar skill list".
Result<void> parse_builtin_skill_choice(const nlohmann::json& record);

// The table names the record's `velmarSkills` array holds, in table order,
// each once; everything else is dropped.
std::vector<std::string> chosen_builtin_skills(const nlohmann::json& record);

// Yields "- <name>: <description>" for each table name of the list, in the
// list's order; other names are skipped.
class BuiltinSkillLines {
 public:
  explicit BuiltinSkillLines(std::vector<std::string> names) : names_(std::move(names)) {}
  std::optional<std::string> next_builtin_skill_line();

 private:
  std::vector<std::string> names_;
  size_t at_ = 0;
};

// The skills server (`--velmar-skills-mcp`): one read-only tool, read_skill.
McpServerSpec skills_server_spec();
Result<void> run_skills_mcp_server(int in_fd = 0, int out_fd = 1);

}  // namespace velmar::tools
