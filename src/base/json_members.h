#pragma once
// The one set of readers of JSON object members. An absent member, a value
// that is not an object, or a member of another type reads as "none": records
// come from disk and peers, so a wrong type is never an error to throw.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar {

// The member, or nullptr.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);
// The member, or a JSON null that lives as long as the program.
const nlohmann::json& json_member_or_null(const nlohmann::json& object, std::string_view key);
// The member when it is a string, or nullptr.
const std::string* json_string(const nlohmann::json& object, std::string_view key);
// The member's text, or "" when it is no string.
std::string json_text(const nlohmann::json& object, std::string_view key);
// The member's text, or none when it is no string.
std::optional<std::string> json_text_if(const nlohmann::json& object, std::string_view key);
// True only for a member that is the JSON value true.
bool json_true(const nlohmann::json& object, std::string_view key);
// The member when it is a boolean.
std::optional<bool> json_bool(const nlohmann::json& object, std::string_view key);
// A non-negative JSON integer (never a fraction).
std::optional<uint64_t> json_whole(const nlohmann::json* value);
std::optional<uint64_t> json_whole(const nlohmann::json& object, std::string_view key);

}  // namespace velmar
