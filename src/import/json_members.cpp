/*
 * Looks up JSON members by key and gives null or no value in place of an error.
 */
#include "import/json_members.h"

namespace velmar::imports {
namespace {

// Static storage keeps the reference that member returns valid after the call.
const nlohmann::json kNull = nullptr;

}  // namespace

const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& value = member(object, key);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace velmar::imports
