#pragma once
// Readers for members of call payloads and stored records: an absent
// member, or a value that is no object, reads as JSON null. Never throws.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::imports {

// The member `key`, or null when `object` is no object or lacks it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

// The member's text; none when it is absent or no text.
std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key);

}  // namespace velmar::imports
