#pragma once
// A platform's reply: its JSON on success, or one short message that names
// the step, the HTTP status and the platform's own (redacted) detail.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::publishing {

// Bodies beyond this are not read as JSON (a refusal says only its status).
inline constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;

Result<nlohmann::json> read_platform_reply(std::string_view label, int status, std::string_view body);

}  // namespace velmar::publishing
