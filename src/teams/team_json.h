#pragma once
// Small readers over the team records' JSON: absent or wrong-typed members
// read as their defaults, never as errors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_members.h"

namespace velmar::teams {

using Json = nlohmann::json;

inline const Json* member(const Json& object, std::string_view key) { return json_member(object, key); }
inline const Json& member_or_null(const Json& object, std::string_view key) { return json_member_or_null(object, key); }
inline std::string text(const Json& object, std::string_view key) { return json_text(object, key); }
inline bool text_is(const Json& object, std::string_view key, std::string_view value) {
  const std::string* s = json_string(object, key);
  return s != nullptr && *s == value;
}
inline bool is_list(const Json& object, std::string_view key) {
  const Json* m = member(object, key);
  return m != nullptr && m->is_array();
}
inline uint64_t whole_or(const Json& object, std::string_view key, uint64_t fallback) {
  return json_whole(object, key).value_or(fallback);
}
// The agent id of a member ({agent: {id}}), "" when none.
inline std::string member_agent_id(const Json& m) {
  const Json* agent = member(m, "agent");
  return agent ? text(*agent, "id") : std::string();
}

}  // namespace velmar::teams
