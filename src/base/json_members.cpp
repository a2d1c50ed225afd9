/*
 * Looks up object members by key and turns every mismatch into an empty answer. The keyed readers
 * all go through json_member, and the typed ones then check the type before they take the value,
 * which keeps the library's type errors from being thrown. Returned pointers and references lead
 * into the caller's object, apart from the shared null, so they must not outlive it or a change to
 * that member.
 */
#include "base/json_members.h"

namespace velmar {

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // A member that holds JSON null is present: it comes back as a pointer to that null, not as
  // nullptr.
  return it == object.end() ? nullptr : &*it;
}

const nlohmann::json& json_member_or_null(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json null_value = nullptr;
  const nlohmann::json* value = json_member(object, key);
  return value ? *value : null_value;
}

const std::string* json_string(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

std::string json_text(const nlohmann::json& object, std::string_view key) {
  const std::string* value = json_string(object, key);
  return value ? *value : std::string();
}

std::optional<std::string> json_text_if(const nlohmann::json& object, std::string_view key) {
  const std::string* value = json_string(object, key);
  if (!value) return std::nullopt;
  return *value;
}

bool json_true(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_member(object, key);
  return value && value->is_boolean() && value->get<bool>();
}

std::optional<bool> json_bool(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = json_member(object, key);
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<uint64_t> json_whole(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  // Tested first because is_number_integer() is true for unsigned values too, and one above the
  // int64_t range would not survive the signed read below.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
  return std::nullopt;
}

std::optional<uint64_t> json_whole(const nlohmann::json& object, std::string_view key) {
  return json_whole(json_member(object, key));
}

}  // namespace velmar
