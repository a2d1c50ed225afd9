#pragma once
// Readers for fields of JSON records under this folder's names, on the base
// member readers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace velmar::requests {

using Json = nlohmann::json;

// The member `key` of an object, or nullptr when `record` is not an object or lacks it.
inline const Json* field(const Json& record, std::string_view key) { return json_member(record, key); }
inline std::optional<std::string> text_field(const Json& record, std::string_view key) { return json_text_if(record, key); }
inline std::string text_or_empty(const Json& record, std::string_view key) { return json_text(record, key); }
inline bool is_true(const Json& record, std::string_view key) { return json_true(record, key); }
inline std::optional<bool> bool_field(const Json& record, std::string_view key) { return json_bool(record, key); }
inline bool text_equals(const Json& record, std::string_view key, std::string_view expected) {
  const std::string* value = json_string(record, key);
  return value != nullptr && *value == expected;
}
inline std::vector<std::string> string_items(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace velmar::requests
