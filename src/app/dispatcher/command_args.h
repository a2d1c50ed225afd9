#pragma once
// Strict decoding of a command's arguments: one JSON object whose keys are
// the parameter names in camelCase. A missing key or a value of another type
// is refused with a text naming the command and the key; nothing is coerced
// (no number from a text, no integer from 1.5, no unsigned from -1).
#include <cstdint>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::app {

using Json = nlohmann::json;

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T>
struct is_vector<std::vector<T>> : std::true_type {};
template <typename T>
struct is_string_map : std::false_type {};
template <typename T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

// What the value must be, for the refusal text.
template <typename T>
std::string expected_arg_type();

// The plural form, for the elements of an array ("an array of strings").
template <typename T>
std::string expected_element_type() {
  if constexpr (std::is_same_v<T, bool>) return "booleans";
  else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) return "non-negative integers";
  else if constexpr (std::is_integral_v<T>) return "integers";
  else if constexpr (std::is_floating_point_v<T>) return "numbers";
  else if constexpr (std::is_same_v<T, std::string>) return "strings";
  else if constexpr (std::is_same_v<T, Json>) return "JSON values";
  else if constexpr (detail::is_string_map<T>::value) return "objects";
  else return "values of the expected shape";
}

template <typename T>
std::string expected_arg_type() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) return "a non-negative integer";
  else if constexpr (std::is_integral_v<T>) return "an integer";
  else if constexpr (std::is_floating_point_v<T>) return "a number";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, Json>) return "a JSON value";
  else if constexpr (detail::is_optional<T>::value) return expected_arg_type<typename T::value_type>() + " or null";
  else if constexpr (detail::is_vector<T>::value) return "an array of " + expected_element_type<typename T::value_type>();
  else if constexpr (detail::is_string_map<T>::value) return "an object";
  else return "a value of the expected shape";
}

// Converts one present JSON value; false when it has another type.
template <typename T>
bool convert_arg(const Json& value, T& out) {
  if constexpr (std::is_same_v<T, Json>) {
    out = value;
    return true;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (!std::in_range<T>(v)) return false;
      out = static_cast<T>(v);
      return true;
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if (!std::in_range<T>(v)) return false;
      out = static_cast<T>(v);
      return true;
    }
    return false;
  } else if constexpr (std::is_integral_v<T>) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (!std::in_range<T>(v)) return false;
      out = static_cast<T>(v);
      return true;
    }
    if (!value.is_number_integer()) return false;
    auto v = value.get<std::int64_t>();
    if (!std::in_range<T>(v)) return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return false;
    out = value.get<T>();
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!convert_arg(value, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) return false;
    T items;
    items.reserve(value.size());
    for (const auto& element : value) {
      typename T::value_type item{};
      if (!convert_arg(element, item)) return false;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  } else if constexpr (detail::is_string_map<T>::value) {
    if (!value.is_object()) return false;
    T items;
    for (const auto& [key, element] : value.items()) {
      typename T::mapped_type item{};
      if (!convert_arg(element, item)) return false;
      items.emplace(key, std::move(item));
    }
    out = std::move(items);
    return true;
  } else {
    // A record type with a nlohmann from_json of its own.
    try {
      out = value.get<T>();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
}

inline std::string missing_arg_error(std::string_view command, std::string_view key) {
  return fmt::format("Invalid arguments for {}: missing required key \"{}\"", command, key);
}

// Decodes `key` of the arguments object. std::optional<T> parameters accept
// a missing key or null as nothing; every other type requires the key.
template <typename T>
Result<T> decode_arg(const Json& args, std::string_view command, std::string_view key) {
  const Json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) value = &*it;
  }
  if (!value) {
    if constexpr (detail::is_optional<T>::value) return T{};
    if (!args.is_object() && !args.is_null())
      return fail(fmt::format("Invalid arguments for {}: expected an object of named arguments", command));
    return fail(missing_arg_error(command, key));
  }
  T out{};
  if (!convert_arg(*value, out))
    return fail(fmt::format("Invalid arguments for {}: \"{}\" must be {}", command, key, expected_arg_type<T>()));
  return out;
}

}  // namespace velmar::app
