#pragma once
// A small, cheap model of an account for side jobs (drafts, summaries).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::requests {

// The decimal numbers in a model id (runs of digits that fit 32 bits).
std::vector<uint32_t> model_version_numbers(std::string_view model_id);

// "flash" for Gemini CLI, "haiku" for Claude Code, the newest small Codex
// model of the account's list; empty when none is known.
std::string light_model_for_account(const nlohmann::json& account);

}  // namespace velmar::requests
