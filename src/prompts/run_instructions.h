#pragma once
// The message list an agent run receives: the system message with the run's
// instruction text (mode, tools, skills, safety, language), the frozen
// earlier messages of the conversation, and the user's request.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::prompts {

// A skill built into Velmar (served by the skills tool server): its name and
// the `description:` line of its front matter.
struct BuiltinSkillInfo {
  std::string name;
  std::string description;
};

// The built-in social-marketing skill pack of the promotion subsystem.
struct MarketingSkillPack {
  std::string id;
  std::string version;
  std::string digest;
  std::string skill_text;  // the whole skill file, front matter included
};

// What the builder takes from outside the task record. The defaults come
// from the environment and from the catalogue registered at start-up.
struct InstructionResources {
  std::vector<BuiltinSkillInfo> builtin_skills;
  std::optional<MarketingSkillPack> marketing_pack;
  std::optional<std::string> home;            // HOME; none when unset
  std::filesystem::path downloads_folder;     // the agent browser's default download folder
  std::optional<std::chrono::sys_days> today; // UTC date; none when the clock cannot be read
  // Which of Velmar's own tool servers runs receive (the engine's
  // prepare_run_tools decides); the instructions name only those.
  bool history_tools = false;   // velmar_history: search_history, read_conversation
  bool projects_tools = false;  // velmar_projects: the user's project folders
};

// Makes the media studio's marketing skill pack known to the builder.
void register_marketing_skill_pack(MarketingSkillPack pack);

// The registered catalogue, HOME, <home>/Downloads/Velmar and today's date.
InstructionResources default_instruction_resources();

// `<home>/Downloads/Velmar`.
std::filesystem::path default_downloads_folder();

// Whether the run gets tools: an agent program account ("acp", "codex",
// "gemini-cli", "claude-code") and not a quick answer.
bool run_has_tools(const nlohmann::json& task);

// The message list (a JSON array of {role, content}) for the task; the
// agent record (an `agents` entity) is optional. Never fails.
nlohmann::json build_run_instructions(const nlohmann::json& task, const std::optional<nlohmann::json>& agent);
nlohmann::json build_run_instructions(const nlohmann::json& task, const std::optional<nlohmann::json>& agent,
                                      const InstructionResources& resources);

}  // namespace velmar::prompts
