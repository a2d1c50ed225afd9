// Agent-program session logs read as one conversation: which lines count,
// what is left out, the identifier and title rules and the hard limits.
#include <gtest/gtest.h>

#include "import/session_lines.h"

namespace velmar::imports::testing {
namespace {

using nlohmann::json;

class Text final : public ByteSource {
 public:
  explicit Text(std::string data) : data_(std::move(data)) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size() - at_);
    std::copy_n(data_.data() + at_, n, into);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

Result<json> read(const std::string& text, const std::string& provider = "codex",
                  std::optional<std::string> hint = std::nullopt) {
  Text source(text);
  return read_session_lines(source, {}, provider, hint);
}

std::string codex_message(const std::string& role, const json& content, const json& extra = json::object()) {
  json line = {{"type", "response_item"}, {"payload", {{"type", "message"}, {"role", role}, {"content", content}}}};
  line.update(extra);
  return line.dump() + "\n";
}
std::string claude_message(const std::string& type, const json& content, const json& extra = json::object()) {
  json line = {{"type", type}, {"message", {{"role", type}, {"content", content}}}};
  line.update(extra);
  return line.dump() + "\n";
}

TEST(SessionLines, CodexKeepsUserAndAssistantTextOnly) {
  const std::string log =
      json{{"type", "session_meta"}, {"payload", {{"id", "sess-1"}, {"cwd", "/w"}}}}.dump() + "\n" +
      codex_message("developer", "system rules") +
      codex_message("user", json::array({{{"type", "input_text"}, {"text", "Fix   the\tbuild\nplease"}},
                                         {{"type", "input_image"}, {"image_url", "x"}}})) +
      json{{"type", "response_item"}, {"payload", {{"type", "reasoning"}, {"summary", "thinking"}}}}.dump() + "\n" +
      json{{"type", "response_item"}, {"payload", {{"type", "function_call_output"}, {"output", "secret"}}}}.dump() +
      "\n" +
      codex_message("assistant", json::array({{{"type", "output_text"}, {"text", "a"}}, {{"type", "output_text"}, {"text", " b "}}}),
                    {{"timestamp", "2026-01-01T00:00:00Z"}}) +
      codex_message("user", json::array({{{"type", "input_image"}}}));
  auto session = read(log);
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ((*session)["id"], "sess-1");
  EXPECT_EQ((*session)["title"], "Fix the build");
  ASSERT_EQ((*session)["messages"].size(), 2u);
  EXPECT_EQ((*session)["messages"][0]["content"], "Fix   the\tbuild\nplease");
  EXPECT_EQ((*session)["messages"][0]["timestamp"], nullptr);
  EXPECT_EQ((*session)["messages"][1]["content"], "a\n b ");
  EXPECT_EQ((*session)["messages"][1]["id"], "message-1");
  EXPECT_EQ((*session)["messages"][1]["timestamp"], "2026-01-01T00:00:00Z");
  EXPECT_EQ((*session)["sessionImport"]["omittedNonTextBlocks"], 2);
  EXPECT_EQ(log.find("secret") != std::string::npos && session->dump().find("secret") == std::string::npos, true);
}

TEST(SessionLines, IdentifiersTitlesAndReplacement) {
  // Without a session line the id is the digest of the messages, stable.
  const std::string plain = codex_message("user", "<env>ctx</env>") + codex_message("user", "   ") +
                            codex_message("user", std::string(100, 'x'));
  auto first = read(plain);
  auto again = read(plain);
  ASSERT_TRUE(first && again);
  EXPECT_EQ((*first)["id"].get<std::string>().size(), 64u);
  EXPECT_EQ((*first)["id"], (*again)["id"]);
  EXPECT_EQ((*first)["title"], std::string(70, 'x') + "\u2026");

  // Claude Code: the hint wins over sessionId; without it the first string sessionId of any line.
  const std::string claude = json{{"type", "summary"}, {"sessionId", "from-summary"}}.dump() + "\n" +
                             claude_message("user", "[ctx]", {{"uuid", "u1"}, {"sessionId", "other"}}) +
                             claude_message("assistant", "old", {{"uuid", "a1"}}) +
                             claude_message("assistant", "new text", {{"uuid", "a1"}});
  auto hinted = read(claude, "claude-code", "file-stem");
  ASSERT_TRUE(hinted);
  EXPECT_EQ((*hinted)["id"], "file-stem");
  EXPECT_EQ((*hinted)["title"], "Imported claude-code session");
  ASSERT_EQ((*hinted)["messages"].size(), 2u);
  EXPECT_EQ((*hinted)["messages"][1]["content"], "new text");
  auto unhinted = read(claude, "claude-code");
  ASSERT_TRUE(unhinted);
  EXPECT_EQ((*unhinted)["id"], "from-summary");
}

TEST(SessionLines, BadInputStopsWithItsMessage) {
  const std::string ok_line = codex_message("user", "hi");
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "[";
  struct Case {
    std::string text;
    std::string_view message;
  };
  const Case cases[] = {
      {ok_line + "\n" + ok_line, kMalformedSession},                         // blank line inside
      {ok_line + "{\"type\":\"response_item\",\"pay", kMalformedSession},    // truncated last line
      {ok_line + "not json\n", kMalformedSession},
      {ok_line + deep + "\n", kMalformedSession},                           // nested too deep
      {codex_message("developer", "x") + codex_message("tool", "y"), kNoSessionText},
      {"", kNoSessionText},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text.substr(0, 60);
    EXPECT_EQ(r.error().message, c.message) << c.text.substr(0, 60);
  }
  EXPECT_TRUE(read(ok_line));  // a final line feed is no blank line
  Text cancelled(ok_line);
  auto stopped = read_session_lines(cancelled, [] { return true; }, "codex", std::nullopt);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, kSessionCancelled);
}

TEST(SessionLines, LineLimitIsExact) {
  // A line of exactly 16 MiB with its line feed passes, one byte more does not.
  const std::string head = R"({"type":"response_item","payload":{"type":"message","role":"user","content":")";
  const std::string tail = "\"}}";
  std::string line = head + std::string(kMaxSessionLineBytes - head.size() - tail.size() - 1, 'a') + tail + "\n";
  ASSERT_EQ(line.size(), kMaxSessionLineBytes);
  EXPECT_TRUE(read(line));
  line.insert(head.size(), "a");
  auto refused = read(line);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSessionLineTooLong);
}

TEST(SessionLines, MessageAndTextTotalsAreBounded) {
  std::string many;
  for (std::size_t i = 0; i <= kMaxSessionMessages; ++i) many += R"({"type":"user","message":{"role":"user","content":"m"}})" "\n";
  auto refused = read(many, "claude-code");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kSessionTextTooLarge);
  const std::string big = claude_message("user", std::string(15 * 1'048'576, 'b'));
  std::string text;
  for (int i = 0; i < 5; ++i) text += big;  // 75 MiB of text in lines under the line limit
  auto too_much = read(text, "claude-code");
  ASSERT_FALSE(too_much);
  EXPECT_EQ(too_much.error().message, kSessionTextTooLarge);
}

}  // namespace
}  // namespace velmar::imports::testing
