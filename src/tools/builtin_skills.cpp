/*
 * Offers a fixed table of work procedures in three ways: as a choice held in an agent record, as
 * one instruction line per listed skill, and as full text returned by the read_skill tool.
 * parse_builtin_skill_choice judges the record strictly, while chosen_builtin_skills reads the
 * same key leniently and drops what it cannot use, so it does not depend on the check having run
 * first. Names match exactly, case included.
 */
#include "tools/builtin_skills.h"

namespace velmar::tools {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kChoiceRefused = "Choose skills from the Velmar skill list";
constexpr std::string_view kReadRefused = "Choose exactly one listed skill name.";

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\f\v";
  size_t first = text.find_first_not_of(blanks);
  // Blank-only text must leave here: npos as a start position would make substr throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

McpToolDefinition read_skill_tool() {
  Json names = Json::array();
  // The enum is built from the table, so a skill added there is offered to clients without a
  // change here.
  for (const BuiltinSkill& skill : builtin_skill_table()) names.push_back(skill.name);
  McpToolDefinition tool;
  tool.name = "read_skill";
  tool.description =
      "Read one built-in Velmar skill (a work procedure) by its name. No external access, files or commands.";
  tool.input_schema = {{"type", "object"},
                       {"properties", {{"name", {{"type", "string"}, {"enum", names}}}}},
                       {"required", {"name"}},
                       {"additionalProperties", false}};
  tool.annotations = read_only_annotations();
  return tool;
}

McpToolResult read_skill(const Json& arguments) {
  // One key in total, and that key being "name", enforces the schema's required and
  // additionalProperties rules here too, so {"name": "x", "extra": 1} is refused.
  if (arguments.is_object() && arguments.size() == 1) {
    auto name = arguments.find("name");
    if (name != arguments.end() && name->is_string()) {
      if (const BuiltinSkill* skill = find_builtin_skill(name->get_ref<const std::string&>())) {
        return McpToolResult::text(std::string(skill->text), std::nullopt);
      }
    }
  }
  return McpToolResult::text(std::string(kReadRefused), true);
}

}  // namespace

const BuiltinSkill* find_builtin_skill(std::string_view name) {
  for (const BuiltinSkill& skill : builtin_skill_table()) {
    // The pointer refers to the table's own element, so callers neither own nor free it.
    if (skill.name == name) return &skill;
  }
  return nullptr;
}

std::string builtin_skill_description(std::string_view text) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The prefix is 12 characters long, so "description: Plan work\r" gives "Plan work". An
    // indented "description:" does not count.
    if (line.starts_with("description:")) return std::string(trim(line.substr(12)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return {};
}

Result<void> parse_builtin_skill_choice(const Json& record) {
  if (!record.is_object()) return {};
  auto skills = record.find("velmarSkills");
  if (skills == record.end() || skills->is_null()) return {};
  // The size limit bounds the loop below. Repeats within it pass: the same valid name twice is
  // accepted here and reduced to one by chosen_builtin_skills.
  if (!skills->is_array() || skills->size() > builtin_skill_table().size()) return fail(std::string(kChoiceRefused));
  for (const Json& entry : *skills) {
    if (!entry.is_string() || !find_builtin_skill(entry.get_ref<const std::string&>())) {
      return fail(std::string(kChoiceRefused));
    }
  }
  return {};
}

std::vector<std::string> chosen_builtin_skills(const Json& record) {
  std::vector<std::string> chosen;
  if (!record.is_object()) return chosen;
  auto skills = record.find("velmarSkills");
  if (skills == record.end() || !skills->is_array()) return chosen;
  // Walking the table on the outside gives table order, and the break gives each name once: for a
  // table A, B, the record [B, A, B] yields A, B.
  for (const BuiltinSkill& skill : builtin_skill_table()) {
    for (const Json& entry : *skills) {
      if (entry.is_string() && entry.get_ref<const std::string&>() == skill.name) {
        chosen.emplace_back(skill.name);
        break;
      }
    }
  }
  return chosen;
}

std::optional<std::string> BuiltinSkillLines::next_builtin_skill_line() {
  while (at_ < names_.size()) {
    // The position moves on before the lookup result is known, so an unknown name is passed over
    // once and cannot stall the loop.
    const BuiltinSkill* skill = find_builtin_skill(names_[at_++]);
    if (skill) return "- " + std::string(skill->name) + ": " + builtin_skill_description(skill->text);
  }
  return std::nullopt;
}

McpServerSpec skills_server_spec() {
  McpServerSpec spec;
  spec.name = "velmar-skills";
  spec.version = "0.2.98";
  spec.unknown_method_text = "Unknown method";
  spec.empty_prompt_and_resource_lists = true;
  spec.tools = [] { return std::vector<McpToolDefinition>{read_skill_tool()}; };
  spec.call = [](const std::string& name, const Json& arguments) -> std::optional<McpToolResult> {
    if (name != "read_skill") return std::nullopt;
    return read_skill(arguments);
  };
  return spec;
}

Result<void> run_skills_mcp_server(int in_fd, int out_fd) {
  return run_mcp_server(skills_server_spec(), McpLoopLimits{8'193, 8'192}, in_fd, out_fd);
}

}  // namespace velmar::tools
