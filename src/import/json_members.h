#pragma once
// Readers for members of call payloads and stored records: an absent
// member, or a value that is no object, reads as JSON null. Never throws.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace velmar::imports {

// The member `key`, or null when `object` is no object or lacks it.
inline const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  return json_member_or_null(object, key);
}
inline std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  return json_text_if(object, key);
}

}  // namespace velmar::imports
