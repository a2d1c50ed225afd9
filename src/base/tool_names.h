#pragma once
// Tool names as agent programs take them: `[A-Za-z][A-Za-z0-9_]*(-[A-Za-z0-9_]+)*`,
// which also covers the `mcp__server__tool` form. Such a name can never be
// read as a command-line option, a list separator or a rule pattern.
#include <cstddef>
#include <string_view>

namespace velmar {

inline constexpr std::size_t kToolNameLimit = 120;

bool is_tool_name(std::string_view name);

}  // namespace velmar
