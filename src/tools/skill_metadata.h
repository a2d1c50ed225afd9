#pragma once
// The parts of native skill review that read outside text without touching
// files: the resource path rule and the SKILL.md metadata header reader.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::tools {

// Not empty, no ":" or "\", not absolute, no ".." part and no leading "."
// part; empty parts and later "." parts are skipped.
bool is_reviewed_relative_path(std::string_view path);

struct SkillMetadata {
  std::string name;
  nlohmann::json metadata = nlohmann::json::object();
  std::vector<std::string> reasons;
};

// The small flat YAML subset of a SKILL.md header; problems become reasons.
SkillMetadata parse_native_skill_metadata(std::string_view text);

}  // namespace velmar::tools
