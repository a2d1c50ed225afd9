#pragma once
// Parsing JSON that comes from outside (peers, agent programs, files) with a
// bound on nesting: the parser and the code that walks a parsed value use
// the stack once per level, so a line of a few hundred kilobytes of "[[[["
// would otherwise end the process.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar {

inline constexpr std::size_t kMaxJsonDepth = 256;

// True when no array or object in `text` is nested deeper than `max_depth`
// (brackets inside strings do not count). Malformed text may pass: the
// parser rejects it.
bool json_depth_within(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The parsed value, or a discarded value (is_discarded()) when the text is
// no JSON or nests deeper than `max_depth`; never throws.
nlohmann::json parse_outside_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace velmar
