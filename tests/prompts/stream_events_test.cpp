/*
 * Checks how the JSON events of several agent programs become short activity entries, each with a
 * kind, a text and a time. Most checks go through one helper, which calls describe_stream_event
 * with a fixed time and reduces the entries to kind and text pairs for comparison. The program
 * name picks the event format, so the tests are grouped by program. Unknown programs and malformed
 * events must give an empty list rather than an error.
 */
#include "prompts/stream_events.h"

#include <gtest/gtest.h>

namespace velmar::prompts {
namespace {

using nlohmann::json;

// Also checks that the given time is passed through to the entries, which lets the callers compare
// kind and text alone.
std::vector<std::pair<std::string, std::string>> lines(std::string_view kind, const json& event) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const ActivityEntry& entry : describe_stream_event(kind, event, 1700000000)) {
    EXPECT_EQ(entry.at, 1700000000u);
    out.emplace_back(entry.kind, entry.text);
  }
  return out;
}

using Lines = std::vector<std::pair<std::string, std::string>>;

TEST(StreamEvents, CodexItems) {
  // Takes the members by value, so adding the item's type leaves the caller's JSON untouched. The
  // event type and the item type are separate fields, and both decide what is told.
  auto item = [](const char* type, const char* item_type, json members) {
    members["type"] = item_type;
    return json{{"type", type}, {"item", members}};
  };
  // Runs of spaces and line breaks shrink to one space and the ends are trimmed, which keeps an
  // entry on one line.
  EXPECT_EQ(lines("codex", item("item.started", "web_search", {{"query", "  weather\n in  Brno "}})),
            (Lines{{"web", "Search: weather in Brno"}}));
  // A server name of 300 characters comes through whole; the length limits tested below do not
  // apply to it.
  std::string long_server(300, 's');
  EXPECT_EQ(lines("codex", item("item.started", "mcp_tool_call", {{"server", long_server}, {"tool", "read"}})),
            (Lines{{"tool", long_server + " \u00B7 read"}}));
  EXPECT_EQ(lines("codex", item("item.started", "command_execution", {{"command", "ls  -la\n/tmp"}})),
            (Lines{{"terminal", "ls -la /tmp"}}));
  // Text that is empty after trimming gives no entry at all, not an entry with empty text.
  EXPECT_TRUE(lines("codex", item("item.completed", "agent_message", {{"text", "  \n\t "}})).empty());
  // Trimming comes before the cut to 600. Cutting first would spend two places on the leading
  // spaces and leave only 598 letters. No ellipsis marks this cut.
  std::string said = "  " + std::string(700, 'a') + "  ";
  auto say = lines("codex", item("item.completed", "reasoning", {{"text", said}}));
  ASSERT_EQ(say.size(), 1u);
  EXPECT_EQ(say[0], (std::pair<std::string, std::string>{"say", std::string(600, 'a')}));

  json changes = json::array();
  // The first change has no kind on purpose, to show that "edit" is the default.
  changes.push_back({{"path", "src/first.cpp"}});
  // With the one above this makes 25 changes. Only the first 20 are told, so the last entry, index
  // 19, is f19.
  for (int i = 1; i < 25; ++i) changes.push_back({{"kind", "add"}, {"path", "f" + std::to_string(i)}});
  auto files = lines("codex", item("item.completed", "file_change", {{"changes", changes}}));
  ASSERT_EQ(files.size(), 20u);
  EXPECT_EQ(files[0], (std::pair<std::string, std::string>{"file", "edit src/first.cpp"}));
  EXPECT_EQ(files[19].second, "add f19");
  // The same item type in another event type says nothing.
  EXPECT_TRUE(lines("codex", item("item.completed", "web_search", {{"query", "x"}})).empty());
  // A finished command is told again only when it failed.
  EXPECT_TRUE(lines("codex", item("item.completed", "command_execution", {{"command", "ls"}, {"exit_code", 0}, {"status", "completed"}})).empty());
  // The exit code is appended when there is one; the null code in the next check leaves the suffix
  // out and still reports the failure.
  EXPECT_EQ(lines("codex", item("item.completed", "command_execution", {{"command", "make\ntest"}, {"exit_code", 2}, {"status", "failed"}})),
            (Lines{{"failed", "make test (exit 2)"}}));
  EXPECT_EQ(lines("codex", item("item.completed", "command_execution", {{"command", "rm x"}, {"exit_code", nullptr}, {"status", "failed"}})),
            (Lines{{"failed", "rm x"}}));
}

TEST(StreamEvents, ClaudeSaysFirstThenTools) {
  // The text block stands second here but must come out first, while the tools keep their order
  // among themselves. Names are matched by exact case: "Bash" is a terminal step, "bash" just a
  // tool. MCP names split into server and tool, except that the two browser servers give a browser
  // entry with the tool and its url. Without a url the separating space remains, as in
  // "navigate_page ". A block with no name is told as "tool".
  json content = json::array({
      {{"type", "tool_use"}, {"name", "Read"}, {"input", {{"file_path", "/a/b.txt"}}}},
      {{"type", "text"}, {"text", "Let me look."}},
      {{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", "echo  a\n\n  b"}}}},
      {{"type", "tool_use"}, {"name", "bash"}, {"input", {{"command", "x"}}}},
      {{"type", "tool_use"}, {"name", "mcp__velmar_history__search_history"}, {"input", json::object()}},
      {{"type", "tool_use"}, {"name", "mcp__playwright__browser_click"}, {"input", {{"url", "https://a.test"}}}},
      {{"type", "tool_use"}, {"name", "mcp__chrome-devtools__navigate_page"}, {"input", json::object()}},
      {{"type", "tool_use"}, {"name", "Grep"}, {"input", {{"pattern", "TODO"}}}},
      {{"type", "tool_use"}, {"name", "Task"}, {"input", {{"description", "review the code"}}}},
      {{"type", "tool_use"}, {"name", "Skill"}, {"input", {{"skill", "pdf"}}}},
      {{"type", "tool_use"}, {"name", "WebSearch"}, {"input", {{"query", "release date"}}}},
      {{"type", "tool_use"}, {"input", json::object()}},
  });
  json event = {{"type", "assistant"}, {"message", {{"content", content}}}};
  EXPECT_EQ(lines("claude-code", event), (Lines{
                                             {"say", "Let me look."},
                                             {"read", "/a/b.txt"},
                                             {"terminal", "echo a b"},
                                             {"tool", "bash"},
                                             {"tool", "velmar_history \u00B7 search_history"},
                                             {"browser", "browser_click https://a.test"},
                                             {"browser", "navigate_page "},
                                             {"read", "Grep TODO"},
                                             {"agent", "review the code"},
                                             {"skill", "pdf"},
                                             {"web", "Search: release date"},
                                             {"tool", "tool"},
                                         }));
  // 250 characters are cut to 200 and, unlike the longer spoken text of Codex, get an ellipsis
  // that comes on top of the 200.
  std::string command(250, 'c');
  json long_command = {{"type", "assistant"},
                       {"message", {{"content", {{{"type", "tool_use"}, {"name", "Bash"}, {"input", {{"command", command}}}}}}}}};
  EXPECT_EQ(lines("claude-code", long_command), (Lines{{"terminal", std::string(200, 'c') + "\u2026"}}));
  // The same content under the type "user" is ignored, so the event type is checked before the
  // blocks are read.
  EXPECT_TRUE(lines("claude-code", json{{"type", "user"}, {"message", {{"content", content}}}}).empty());
}

TEST(StreamEvents, GeminiToolUse) {
  // Fills in the event type, so each check shows only the fields that matter to it.
  auto tool = [](json event) {
    event["type"] = "tool_use";
    return event;
  };
  EXPECT_EQ(lines("gemini-cli", tool({{"parameters", json::object()}})), (Lines{{"tool", "tool"}}));
  // When both are present the pattern wins over the path; the next check has only a path and falls
  // back to it.
  EXPECT_EQ(lines("gemini-cli", tool({{"tool_name", "grep"}, {"parameters", {{"pattern", "foo"}, {"path", "/src"}}}})),
            (Lines{{"read", "grep foo"}}));
  EXPECT_EQ(lines("gemini-cli", tool({{"tool_name", "grep"}, {"parameters", {{"path", "/src"}}}})),
            (Lines{{"read", "grep /src"}}));
  EXPECT_EQ(lines("gemini-cli", tool({{"tool_name", "read_file"}, {"parameters", {{"file_path", "x.md"}}}})),
            (Lines{{"read", "x.md"}}));
  // A read shows the bare path, but a write keeps the tool's name in front of it.
  EXPECT_EQ(lines("gemini-cli", tool({{"tool_name", "write_file"}, {"parameters", {{"file_path", "y.md"}}}})),
            (Lines{{"file", "write_file y.md"}}));
  EXPECT_EQ(lines("gemini-cli", tool({{"tool_name", "google_web_search"}, {"parameters", {{"query", "q"}}}})),
            (Lines{{"web", "Search: q"}}));
  // Missing parameters are accepted, and a name with single underscores is not split into server
  // and tool.
  EXPECT_EQ(lines("gemini-cli", tool({{"tool_name", "mcp_tool_x"}})), (Lines{{"tool", "mcp_tool_x"}}));
  EXPECT_TRUE(lines("gemini-cli", json{{"type", "message"}}).empty());
}

TEST(StreamEvents, UnknownProgramsAndShapesSayNothing) {
  // A valid Codex message: "ollama" must ignore it, and the last checks use it again to show that
  // "codex" does not.
  json say = {{"type", "item.completed"}, {"item", {{"type", "agent_message"}, {"text", "hi"}}}};
  EXPECT_TRUE(lines("ollama", say).empty());
  EXPECT_TRUE(lines("codex", json::object()).empty());
  EXPECT_TRUE(lines("codex", json::array({1, 2})).empty());
  // Here the content is a plain string and below the changes are a number, where lists are
  // expected. Both must be passed over quietly.
  EXPECT_TRUE(lines("claude-code", json{{"type", "assistant"}, {"message", {{"content", "text"}}}}).empty());
  EXPECT_TRUE(lines("codex", json{{"type", "item.completed"}, {"item", {{"type", "file_change"}, {"changes", 3}}}}).empty());
  // With the time argument left out, the entry gets a later time than the fixed one used by the
  // helper.
  auto now = describe_stream_event("codex", say);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_GT(now[0].at, 1700000000u);
  EXPECT_EQ(now[0].to_json(), (json{{"at", now[0].at}, {"kind", "say"}, {"text", "hi"}}));
}

}  // namespace
}  // namespace velmar::prompts
