#pragma once
// Reading stored schedule JSON: a flag counts only when it is true, a text
// only when it is a string, an instant only when it is a non-negative integer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace velmar::schedules {

using Json = nlohmann::json;

inline bool flag(const Json& record, std::string_view key) { return json_true(record, key); }
inline std::string text(const Json& record, std::string_view key) { return json_text(record, key); }
inline const Json* member(const Json& record, std::string_view key) { return json_member(record, key); }
// A non-negative JSON integer (never a fraction).
inline std::optional<uint64_t> whole_number(const Json* value) { return json_whole(value); }
// Any JSON integer, signed.
inline std::optional<int64_t> integer(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

// A text member equal to `expected`.
inline bool text_equals(const Json& record, std::string_view key, std::string_view expected) {
  const Json* v = member(record, key);
  return v && v->is_string() && v->get_ref<const std::string&>() == expected;
}

// Equality of stored values: same type and value throughout; whole numbers
// (signed or unsigned) never equal numbers read with a fraction or exponent.
inline bool json_equal(const Json& a, const Json& b) {
  auto whole = [](const Json& v) { return v.is_number_integer(); };  // true for unsigned too
  if (whole(a) || whole(b)) {
    if (!whole(a) || !whole(b)) return false;
    if (a.is_number_unsigned() != b.is_number_unsigned()) {
      const Json& s = a.is_number_unsigned() ? b : a;
      const Json& u = a.is_number_unsigned() ? a : b;
      auto sv = s.get<int64_t>();
      return sv >= 0 && static_cast<uint64_t>(sv) == u.get<uint64_t>();
    }
    return a == b;
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(*it, *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!json_equal(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace velmar::schedules
