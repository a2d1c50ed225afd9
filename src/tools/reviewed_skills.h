#pragma once
// The per-run skill workspace made from reviewed native skill packages, and
// the read-only tool server that serves its reference files.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/mcp_protocol.h"

namespace velmar::tools {

// A staged skill workspace; releasing it removes the folder, but only while
// the folder still sits in the base it was made in and is no link.
class StagedSkillWorkspace {
 public:
  StagedSkillWorkspace(std::filesystem::path folder, std::filesystem::path canonical_base)
      : folder_(std::move(folder)), base_(std::move(canonical_base)) {}
  StagedSkillWorkspace(StagedSkillWorkspace&& other) noexcept;
  StagedSkillWorkspace& operator=(StagedSkillWorkspace&&) = delete;
  StagedSkillWorkspace(const StagedSkillWorkspace&) = delete;
  ~StagedSkillWorkspace() { release(); }

  const std::filesystem::path& folder() const { return folder_; }
  void release();

 private:
  std::filesystem::path folder_;
  std::filesystem::path base_;
};

// Lays out the packages (a task's `nativeSkills`) in a new folder below
// `base`, after checking every stored digest.
Result<StagedSkillWorkspace> stage_reviewed_skill_plugin(const std::filesystem::path& base,
                                                         const nlohmann::json& packages);

// `--reviewed-skill-reader <workspace>`: serves resources.json, nothing else.
McpServerSpec reviewed_skill_reader_spec(nlohmann::json index);
Result<void> run_reviewed_skill_reader_mcp(const std::filesystem::path& workspace, int in_fd = 0, int out_fd = 1);

}  // namespace velmar::tools
