/*
 * Checks how the program's command line picks a special mode and what happens when that mode lacks
 * its arguments. Selection, argument checks and scope parsing are called directly as functions.
 * The last test starts the built executable to see the same error text come out as process output
 * and exit status.
 */
#include <gtest/gtest.h>

#include "app/command_line_mode.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace velmar::app {
namespace {

// The match is on the whole argument: another case, an added "=x", a longer name or a leading
// space each leave the mode unselected.
TEST(SelectMode, OnlyExactOptionsSelectAMode) {
  for (const char* arg : {"--help", "--MAIL-MCP", "--mail-mcp=x", "--files-mcp-extra", " --files-mcp", ""}) {
    EXPECT_FALSE(select_mode({"velmar", arg})) << arg;
  }
  EXPECT_FALSE(select_mode({"velmar"}));
  EXPECT_TRUE(select_mode({"velmar", "--files-mcp"}));
}

// Each case names a valid mode but stops short of its required arguments, so run_mode must return
// an error before the mode starts its work. args[1] is the mode and labels a failure.
TEST(RunMode, MissingArgumentsGiveTheUsageText) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"v", "--mail-mcp", "db"}, "Usage: --mail-mcp <workspace.sqlite3> <channel id>"},
      {{"v", "--files-mcp"}, "Usage: --files-mcp <folder>"},
      {{"v", "--vision-mcp"}, "Missing board tools folder"},
      {{"v", "--agents-mcp"}, "Usage: --agents-mcp <folder>"},
      {{"v", "--history-mcp", "db"}, "Usage: --history-mcp <workspace.sqlite3> <project id or *>"},
      {{"v", "--approval-mcp", "d"}, "Usage: --approval-mcp <data dir> <run id> [<key>]"},
      {{"v", "--projects-mcp", "/b", "a"}, "Usage: --projects-mcp <base> <allowed|names> <target or ->"},
      {{"v", "--work-folder-mcp"}, "Usage: --work-folder-mcp <work folder>"},
      {{"v", "--work-programs-mcp"}, "Missing sandbox policy"},
      {{"v", "--promotion-media-mcp", "db"}, "Missing managed media scope"},
      {{"v", "--reviewed-skill-reader"}, "Missing skill workspace"},
  };
  for (const auto& c : cases) {
    auto r = run_mode(c.args);
    ASSERT_FALSE(r) << c.args[1];
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Names are split at "|" and empty pieces dropped, so "a||b|" gives a and b. The names are
// otherwise kept as given: spaces are not trimmed and duplicates stay. A target of "-" means there
// is none.
TEST(ParseProjectToolScope, SplitsNamesAndTarget) {
  auto a = parse_project_tool_scope("/base", "a||b|", "-");
  EXPECT_EQ(a.base_folder, "/base");
  EXPECT_EQ(a.allowed_project_names, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a.target_work_folder);

  auto b = parse_project_tool_scope("/base", "", "");
  EXPECT_TRUE(b.allowed_project_names.empty());
  EXPECT_FALSE(b.target_work_folder);

  auto c = parse_project_tool_scope("/base", " a ", "/w");
  EXPECT_EQ(c.allowed_project_names, (std::vector<std::string>{" a "}));
  EXPECT_EQ(c.target_work_folder, std::filesystem::path("/w"));

  auto d = parse_project_tool_scope("/base", "x|x", "/w");
  EXPECT_EQ(d.allowed_project_names, (std::vector<std::string>{"x", "x"}));
}

// The real executable: the usage text on standard error, status 1.
TEST(ProgramEntry, ModeFailureExitsOneWithTheMessage) {
  // The same message as in the direct call above, now with a line break added, and standard output
  // must stay empty.
  auto out = platform::run_process({.program = velmar::testing::velmar_binary().string(), .args = {"--files-mcp"}});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->exit_code, 1);
  EXPECT_EQ(out->standard_error, "Usage: --files-mcp <folder>\n");
  EXPECT_EQ(out->standard_output, "");
}

}  // namespace
}  // namespace velmar::app
