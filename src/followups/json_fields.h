/*
 * Gives the follow-up code short names for reading a record's members by key. Each helper forwards
 * to a base reader, so the rules for missing or wrongly typed members are kept there and not here.
 */
#pragma once
// Reading stored task and memory records, through the base member readers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace velmar::followups {

inline std::string text_of(const nlohmann::json& record, std::string_view key) { return json_text(record, key); }
inline bool is_text(const nlohmann::json& record, std::string_view key) { return json_string(record, key) != nullptr; }
inline bool is_true(const nlohmann::json& record, std::string_view key) { return json_true(record, key); }
inline std::optional<uint64_t> whole(const nlohmann::json& record, std::string_view key) {
  return json_whole(record, key);
}

}  // namespace velmar::followups
