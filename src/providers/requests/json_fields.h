#pragma once
// Small readers for fields of JSON records: a key that is absent, or holds a
// value of another type, reads as "none". Never throws.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::requests {

using Json = nlohmann::json;

// The member `key` of an object, or nullptr when `record` is not an object or lacks it.
inline const Json* field(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  if (it == record.end()) return nullptr;
  return &*it;
}

inline std::optional<std::string> text_field(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The text, or the empty text when it is absent or not a text.
inline std::string text_or_empty(const Json& record, std::string_view key) {
  return text_field(record, key).value_or(std::string());
}

inline bool is_true(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

inline std::optional<bool> bool_field(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

inline bool text_equals(const Json& record, std::string_view key, std::string_view expected) {
  const Json* value = field(record, key);
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// The string items of an array, in order; other items are skipped.
inline std::vector<std::string> string_items(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const Json& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// The value of `key`, or JSON null when absent.
inline Json value_or_null(const Json& record, std::string_view key) {
  const Json* value = field(record, key);
  return value == nullptr ? Json(nullptr) : *value;
}

}  // namespace velmar::requests
