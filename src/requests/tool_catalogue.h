#pragma once
// The app's own tool names per tool family (server), as agent programs see
// them: mcp__velmar_<server>__<tool>.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::requests {

// Walks the requested families one name at a time.
class AppToolNameWalker {
 public:
  AppToolNameWalker(const std::vector<std::string>& families, bool leave_out_copying);
  // The next name, or none when every family is done.
  std::optional<std::string> next_app_tool_name();

 private:
  const std::vector<std::string>& families_;
  bool leave_out_copying_;
  size_t family_ = 0;
  size_t tool_ = 0;
};

// Families are server names such as "velmar_mail"; unknown ones add nothing.
std::vector<std::string> collect_app_tool_names(const std::vector<std::string>& families, bool leave_out_copying);

// Byte-order sort of tool names (upper case before lower case).
void sort_tool_names(std::vector<std::string>& names);

}  // namespace velmar::requests
