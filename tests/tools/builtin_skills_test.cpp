// The built-in skill table, the checks of an agent's choice and the skills
// tool server run as the real executable.
#include <gtest/gtest.h>

#include "mcp_child.h"
#include "tools/builtin_skills.h"

namespace velmar::tools {
namespace {

using nlohmann::json;

// The expected names are written out by hand so that a reordered, renamed or missing entry fails
// here. Each text must open with a name and description block and go on with a title, a sentence
// on when to use it, and at least one section.
TEST(BuiltinSkills, EveryTextKeepsTheLayout) {
  const std::vector<std::string> order = {"code-review",  "security-review",  "bug-fix",         "web-qa",
                                          "release-notes", "accessibility-audit", "daily-brief",  "spend-audit",
                                          "invoice-check", "offer-writing",   "customer-reply", "meeting-notes",
                                          "contract-review", "data-quality"};
  // Equal sizes are required before the loop, because it uses the same index for both lists.
  ASSERT_EQ(builtin_skill_table().size(), order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const BuiltinSkill& skill = builtin_skill_table()[i];
    std::string text(skill.text);
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(skill.name, order[i]);
    // Both bounds are exact, so a longer or shorter text may need a change here as well.
    EXPECT_GE(text.size(), 1420u);
    EXPECT_LE(text.size(), 2459u);
    EXPECT_TRUE(text.starts_with("---\nname: " + order[i] + "\ndescription: "));
    size_t close = text.find("\n---\n\n# ");
    ASSERT_NE(close, std::string::npos);
    // The match at close starts with the line break before the dashes, so close + 6 is the # of
    // the title. Searching from there finds the end of the title line, after which a blank line
    // and the word Use must follow.
    size_t use = text.find('\n', close + 6);
    EXPECT_EQ(text.substr(use, 6), "\n\nUse ") << "the title line, then the sentence on when it applies";
    EXPECT_NE(text.find("\n## ", use), std::string::npos);
    EXPECT_NE(text.find("**", use), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));
  }
  EXPECT_EQ(builtin_skill_description(find_builtin_skill("contract-review")->text),
            "Read a contract and summarise parties, money, dates, obligations, risky clauses and questions to ask. "
            "Not legal advice.");
  // A text without the opening block has no description and gives an empty string, not an error.
  EXPECT_EQ(builtin_skill_description("# none\n"), "");
}

TEST(BuiltinSkills, ChoiceCheck) {
  // All the known names plus one repeat make fifteen entries. Repeats are accepted in a short
  // list, so this one is refused for its length, which counts entries and not distinct names.
  json fifteen = json::array();
  for (const BuiltinSkill& skill : builtin_skill_table()) fifteen.push_back(skill.name);
  fifteen.push_back("bug-fix");
  struct Case {
    json record;
    bool accepted;
  };
  // A record without the key, or with null or an empty list, means no skills were chosen and
  // passes. Names must match exactly, case and hyphen included, and one wrong entry refuses the
  // whole choice.
  const std::vector<Case> cases = {
      {json::array(), true},
      {json::object(), true},
      {{{"velmarSkills", nullptr}}, true},
      {{{"velmarSkills", json::array()}}, true},
      {{{"velmarSkills", {"data-quality", "bug-fix", "bug-fix"}}}, true},
      {{{"velmarSkills", fifteen}}, false},
      {{{"velmarSkills", {"bug fix"}}}, false},
      {{{"velmarSkills", {"Bug-Fix"}}}, false},
      {{{"velmarSkills", {"bug-fix", 3}}}, false},
      {{{"velmarSkills", "bug-fix"}}, false},
  };
  for (const Case& c : cases) {
    auto result = parse_builtin_skill_choice(c.record);
    EXPECT_EQ(result.has_value(), c.accepted) << c.record.dump();
    if (!result) {
      EXPECT_EQ(result.error().message, "Choose skills from the Velmar skill list");
    }
  }
}

// This reader takes stored data and is more forgiving than the check above: unknown names,
// non-strings and repeats are skipped, the rest is sorted, and a value that is no list gives no
// skills.
TEST(BuiltinSkills, ChosenNamesAndInstructionLines) {
  EXPECT_EQ(chosen_builtin_skills({{"velmarSkills", {"data-quality", "nope", 7, "bug-fix", "bug-fix"}}}),
            (std::vector<std::string>{"bug-fix", "data-quality"}));
  EXPECT_TRUE(chosen_builtin_skills({{"velmarSkills", "bug-fix"}}).empty());
  EXPECT_TRUE(chosen_builtin_skills(json::object()).empty());

  // The object remembers its position and hands out one line per call. The unknown name is passed
  // over without an empty line, and nullopt marks the end.
  BuiltinSkillLines lines({"daily-brief", "nope", "web-qa"});
  EXPECT_EQ(lines.next_builtin_skill_line(),
            "- daily-brief: Write a one-screen morning brief from tasks, deadlines, agents' work, approvals and "
            "appointments; say what needs the user today.");
  EXPECT_EQ(lines.next_builtin_skill_line()->substr(0, 10), "- web-qa: ");
  EXPECT_EQ(lines.next_builtin_skill_line(), std::nullopt);
}

// The requests go to one process and are answered in order, so the answer to id n stands at index
// n - 1.
TEST(SkillsServer, ReadSkillThroughTheExecutable) {
  auto ex = testing::exchange(
      {"--velmar-skills-mcp", "ignored"},
      testing::lines({testing::request(1, "initialize", {{"protocolVersion", "2099-01-01"}}),
                      testing::request(2, "tools/list"),
                      testing::tool_call(3, "read_skill", {{"name", "bug-fix"}}),
                      testing::tool_call(4, "read_skill", {{"name", "BUG-FIX"}}),
                      testing::tool_call(5, "read_skill", {{"name", 3}}),
                      testing::tool_call(6, "read_skill", json::object()),
                      testing::tool_call(7, "read_skill", {{"name", "bug-fix"}, {"also", 1}}),
                      testing::tool_call(8, "write_skill", {{"name", "bug-fix"}}),
                      testing::request(9, "prompts/list"), testing::request(10, "resources/list"),
                      testing::request(11, "nothing/here")}));
  ASSERT_EQ(ex.exit_code, 0) << ex.error_output;
  ASSERT_EQ(ex.answers.size(), 11u);
  // The client asks for a version the server does not speak and is offered the server's own
  // instead.
  EXPECT_EQ(ex.answers[0]["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(ex.answers[0]["result"]["serverInfo"], (json{{"name", "velmar-skills"}, {"version", "0.2.98"}}));
  const json& tool = ex.answers[1]["result"]["tools"].at(0);
  EXPECT_EQ(tool["name"], "read_skill");
  EXPECT_EQ(tool["inputSchema"]["properties"]["name"]["enum"].size(), 14u);
  EXPECT_EQ(tool["inputSchema"]["additionalProperties"], false);
  EXPECT_EQ(tool["annotations"]["readOnlyHint"], true);
  EXPECT_EQ(testing::result_text(ex.answers[2]), find_builtin_skill("bug-fix")->text);
  // On success this server leaves the isError key out rather than setting it to false.
  EXPECT_FALSE(ex.answers[2]["result"].contains("isError"));
  // The entries belong to answers 3 to 6 in order: wrong case, wrong type, missing argument and
  // extra argument. Each text is compared as a prefix because the first goes on with the other
  // permitted names.
  const std::string faults[] = {"name must be one of \"code-review\"", "name must be of type string",
                                "Missing argument name", "Unknown argument also"};
  for (size_t i = 3; i <= 6; ++i) {
    EXPECT_EQ(ex.answers[i]["error"]["code"], -32602) << i;
    EXPECT_TRUE(ex.answers[i]["error"]["message"].get<std::string>().starts_with("Invalid arguments for read_skill: " +
                                                                                 faults[i - 3]))
        << ex.answers[i];
  }
  EXPECT_EQ(ex.answers[7]["error"]["message"], "Unknown tool: write_skill");
  // Prompts and resources get empty lists although the server offers neither, so a client that
  // asks for them meets no error.
  EXPECT_EQ(ex.answers[8]["result"], (json{{"prompts", json::array()}}));
  EXPECT_EQ(ex.answers[9]["result"], (json{{"resources", json::array()}}));
  EXPECT_EQ(ex.answers[10]["error"]["message"], "Unknown method");
}

TEST(SkillsServer, OverlongLineIsRefusedAndServingGoesOn) {
  // The name alone has 9000 characters, which pushes the line over 8192 bytes. The server must
  // drop the rest of that line up to its line break; otherwise the remainder would be read as the
  // next request and the ping would not get the second answer.
  std::string line = testing::tool_call(1, "read_skill", {{"name", std::string(9000, 'x')}});
  auto ex = testing::exchange({"--velmar-skills-mcp"}, line + "\n" + testing::request(2, "ping") + "\n");
  EXPECT_EQ(ex.exit_code, 0) << ex.error_output;
  ASSERT_EQ(ex.answers.size(), 2u) << ex.raw_output;
  EXPECT_EQ(ex.answers[0]["error"]["message"], "Invalid request: a line may hold at most 8192 bytes");
  EXPECT_EQ(ex.answers[1]["id"], 2);
}

}  // namespace
}  // namespace velmar::tools
