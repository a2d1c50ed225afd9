/*
 * Runs a table of accepted and refused names through the tool name check.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/tool_names.h"

namespace velmar {
namespace {

TEST(ToolName, OnlyNamesThatCannotBeReadAsOptionsOrRules) {
  // The name is a std::string so that the case with an embedded NUL keeps its three bytes. The
  // last two cases fix the limit: 120 characters pass and 121 do not.
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"Read", true},
      {"my_tool", true},
      {"mcp__velmar_history__search_history", true},
      {"mcp__claude-in-chrome__navigate", true},
      {"web-search-2", true},
      {"--dangerously-skip-permissions", false},
      {"-x", false},
      {"", false},
      {"1tool", false},
      {"_tool", false},
      {"tool-", false},
      {"a--b", false},
      {"Bash(*)", false},
      {"a,b", false},
      {"a b", false},
      {"a:b", false},
      {"a=b", false},
      {std::string("a\0b", 3), false},
      {"caf\xC3\xA9", false},
      {std::string(120, 'a'), true},
      {std::string(121, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tool_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace velmar
