#pragma once
// Watched page text as comparable lines, and what changed between two
// copies. Pure text work, apart from the fetching around it.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::schedules {

inline constexpr size_t kMaxPageChars = 60'000;
inline constexpr size_t kMaxListedLines = 40;  // added and removed lines each

// Markup dropped, references decoded, white space runs collapsed, blank lines
// left out; at most 60000 characters.
std::string watched_page_text(std::string_view decoded);

struct LineChanges {
  std::vector<std::string> added;
  std::vector<std::string> removed;
};
LineChanges page_line_changes(std::string_view old_text, std::string_view new_text);

}  // namespace velmar::schedules
