#pragma once
// Checks a tool call's arguments against the tool's own input schema before
// the tool runs. Only the part of JSON Schema the tools declare is known:
// type, properties, required, additionalProperties (false), enum, minimum,
// maximum, minLength, maxLength, items, minItems and maxItems.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmar::tools {

// The first way `value` breaks `schema`, naming the argument
// ("limit must be at most 20"), or nothing when it fits.
std::optional<std::string> schema_violation(const nlohmann::json& schema, const nlohmann::json& value);

}  // namespace velmar::tools
