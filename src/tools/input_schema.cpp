/*
 * Walks a JSON value and its schema together and stops at the first rule the value breaks, giving
 * back a sentence that names the offending argument. schema_violation starts at the root with an
 * empty path; check then tests the rules for the value's own kind and calls itself for array items
 * and object members, extending the path on the way down. No state is kept between calls.
 */
#include "tools/input_schema.h"
#include "base/utf8.h"

#include <fmt/format.h>

namespace velmar::tools {

using nlohmann::json;

namespace {

// A type name not listed here matches nothing, so a schema with just that type refuses every
// value.
bool has_type(const json& value, const std::string& type) {
  if (type == "object") return value.is_object();
  if (type == "array") return value.is_array();
  if (type == "string") return value.is_string();
  if (type == "boolean") return value.is_boolean();
  if (type == "null") return value.is_null();
  if (type == "number") return value.is_number();
  // 3.0 stays a number: the tools read integers as such.
  if (type == "integer") return value.is_number_integer();
  return false;
}

// Builds the dotted path shown in faults: "filter" and "from" give "filter.from", and at the root
// the name stands alone.
std::string joined(const std::string& path, const std::string& name) { return path.empty() ? name : path + "." + name; }

std::string name_of(const std::string& path) { return path.empty() ? "The arguments" : path; }

// An empty result means the value fits. Rules go by the kind of the value, so a minLength is
// passed over for a number. A schema that is not an object restricts nothing.
std::optional<std::string> check(const json& schema, const json& value, const std::string& path) {
  if (!schema.is_object()) return std::nullopt;
  if (auto type = schema.find("type"); type != schema.end()) {
    bool fits = false;
    if (type->is_string()) fits = has_type(value, type->get<std::string>());
    // One match in a list of types is enough: ["string","null"] accepts both "a" and null.
    if (type->is_array()) {
      for (const json& t : *type) fits = fits || (t.is_string() && has_type(value, t.get<std::string>()));
    }
    if (!fits) {
      std::string wanted = type->is_string() ? type->get<std::string>() : type->dump();
      return fmt::format("{} must be of type {}", name_of(path), wanted);
    }
  }
  if (auto choices = schema.find("enum"); choices != schema.end() && choices->is_array()) {
    bool listed = false;
    for (const json& c : *choices) listed = listed || c == value;
    if (!listed) {
      std::string names;
      for (const json& c : *choices) names += (names.empty() ? "" : ", ") + c.dump();
      return fmt::format("{} must be one of {}", name_of(path), names);
    }
  }
  if (value.is_number()) {
    double v = value.get<double>();
    if (auto min = schema.find("minimum"); min != schema.end() && min->is_number() && v < min->get<double>()) {
      return fmt::format("{} must be at least {}", name_of(path), min->dump());
    }
    if (auto max = schema.find("maximum"); max != schema.end() && max->is_number() && v > max->get<double>()) {
      return fmt::format("{} must be at most {}", name_of(path), max->dump());
    }
  }
  if (value.is_string()) {
    // Length goes by char_count, not by size() in bytes. The length and item limits apply when the
    // schema holds them as unsigned numbers, the kind the parser makes of 3.
    size_t n = char_count(value.get_ref<const std::string&>());
    if (auto min = schema.find("minLength"); min != schema.end() && min->is_number_unsigned() && n < min->get<size_t>()) {
      return fmt::format("{} must have at least {} characters", name_of(path), min->dump());
    }
    if (auto max = schema.find("maxLength"); max != schema.end() && max->is_number_unsigned() && n > max->get<size_t>()) {
      return fmt::format("{} must have at most {} characters", name_of(path), max->dump());
    }
  }
  if (value.is_array()) {
    if (auto min = schema.find("minItems"); min != schema.end() && min->is_number_unsigned() && value.size() < min->get<size_t>()) {
      return fmt::format("{} must have at least {} items", name_of(path), min->dump());
    }
    if (auto max = schema.find("maxItems"); max != schema.end() && max->is_number_unsigned() && value.size() > max->get<size_t>()) {
      return fmt::format("{} must have at most {} items", name_of(path), max->dump());
    }
    if (auto items = schema.find("items"); items != schema.end()) {
      for (size_t i = 0; i < value.size(); ++i) {
        // The index joins the path, so a fault in the third entry of "tags" is reported for
        // "tags[2]".
        if (auto fault = check(*items, value[i], fmt::format("{}[{}]", name_of(path), i))) return fault;
      }
    }
  }
  if (value.is_object()) {
    // Static because `declared` is a reference that has to stay valid through the loop below.
    static const json kNone = json::object();
    auto properties = schema.find("properties");
    const json& declared = properties != schema.end() && properties->is_object() ? *properties : kNone;
    if (auto required = schema.find("required"); required != schema.end() && required->is_array()) {
      for (const json& name : *required) {
        if (name.is_string() && !value.contains(name.get<std::string>())) {
          return fmt::format("Missing argument {}", joined(path, name.get<std::string>()));
        }
      }
    }
    // Just the literal false closes the object; with any other value, undeclared members pass
    // unchecked.
    const bool closed = schema.value("additionalProperties", json(true)) == json(false);
    for (const auto& [name, member] : value.items()) {
      auto rule = declared.find(name);
      if (rule == declared.end()) {
        if (closed) return fmt::format("Unknown argument {}", joined(path, name));
        continue;
      }
      if (auto fault = check(*rule, member, joined(path, name))) return fault;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> schema_violation(const json& schema, const json& value) { return check(schema, value, ""); }

}  // namespace velmar::tools
