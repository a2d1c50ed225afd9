#pragma once
// What a Claude Code account's own program says about it without a model
// turn: its local "/usage" screen (the usage windows), "auth status" (who
// is signed in) and the model list of its control protocol.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "accounts/services.h"

namespace velmar::accounts {

using MetadataDeadline = std::chrono::steady_clock::time_point;
inline constexpr const char* kMetadataTimedOut = "Official metadata request timed out";
inline constexpr const char* kMetadataStopped = "Account reading stopped";

// The readers, on the programs' output.
// `auth status` output and exit status → the sign-in answer or why not.
Result<nlohmann::json> read_claude_auth_answer(std::string_view output, int exit_code);
// The local "/usage" answer → the one-entry limit list, or why not.
Result<nlohmann::json> read_claude_usage_list(std::string_view output, std::int64_t now);
// One line of the control protocol: the extra model list when it is the
// answer to our "models" request (family models and "default" left out),
// none for any other line.
std::optional<nlohmann::json> read_claude_model_answer(std::string_view line);
// The reading from the sign-in answer and the usage result.
nlohmann::json claude_code_reading(const nlohmann::json& status, const Result<nlohmann::json>& usage);

}  // namespace velmar::accounts
