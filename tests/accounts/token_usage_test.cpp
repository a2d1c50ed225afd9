/*
 * Feeds the JSON events that agent CLIs print through the usage accumulator and checks the
 * snapshot that comes out. Events go in one at a time under a method name, which decides the
 * fields that are read, and a final step turns what was gathered into the stored JSON shape. The
 * cases turn on the difference between unknown and zero: a number that was not reported, or cannot
 * be trusted as a count, stays null, and so does a total that depends on it.
 */
#include "accounts/token_usage.h"

#include <gtest/gtest.h>

namespace velmar::accounts {
namespace {

// Throws on malformed text, so a typo in a test's event fails that test loudly.
json line(const char* text) { return json::parse(text); }

// Runs a whole stream through a new accumulator and returns the stored shape, or JSON null when no
// usage was seen. The result of each accumulate call is ignored, since streams also hold events
// without usage.
json feed(std::string_view method, std::initializer_list<const char*> lines, UsageAccumulator* keep = nullptr) {
  UsageAccumulator acc;
  for (const char* l : lines) accumulate_stream_usage(acc, method, line(l));
  auto snapshot = finish_usage_snapshot(acc, method);
  if (keep) *keep = acc;
  return snapshot ? to_json(*snapshot) : json(nullptr);
}

// The same message id arrives three times, as a CLI may repeat a message, and then the result's
// own figures replace what was gathered: input is 12, not 10 or 30.
TEST(TokenUsage, ClaudeRepeatedMessagesCountOnceAndTheResultWins) {
  const char* assistant = R"({"type":"assistant","message":{"id":"m1","usage":{"input_tokens":10,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":3}}})";
  const json usage = feed("claude-code",
                          {R"({"type":"system","subtype":"init","model":"claude-x"})", assistant, assistant, assistant,
                           R"({"type":"result","usage":{"input_tokens":12,"cache_read_input_tokens":100,"cache_creation_input_tokens":5,"output_tokens":9},
                               "modelUsage":{"claude-x":{"inputTokens":12,"outputTokens":9,"cacheReadInputTokens":100,"cacheCreationInputTokens":5}}})"});
  EXPECT_EQ(usage["coverage"], "complete");
  EXPECT_EQ(usage["inputTokens"], 12);
  EXPECT_EQ(usage["outputTokens"], 9);
  // 12 input + 100 cache read + 5 cache write + 9 output. Claude counts cached tokens apart from
  // input, so they are added here.
  EXPECT_EQ(usage["totalTokens"], 126);
  EXPECT_EQ(usage["cacheIncludedInInput"], false);
  EXPECT_EQ(usage["actualModel"], "claude-x");
  EXPECT_EQ(usage["source"], "claude-code official CLI");
  EXPECT_EQ(usage["schemaVersion"], 1);
  EXPECT_EQ(usage["models"]["claude-x"]["cacheWriteTokens"], 5);
}

// Message a counts once and b is added, so input is 10 + 7 = 17, not 27. Cache figures present in
// only one message still count.
TEST(TokenUsage, ClaudeStoppedBeforeTheResultIsPartial) {
  const json usage = feed("claude-code",
                          {R"({"type":"assistant","message":{"id":"a","usage":{"input_tokens":10,"cache_read_input_tokens":1,"output_tokens":3}}})",
                           R"({"type":"assistant","message":{"id":"a","usage":{"input_tokens":10,"cache_read_input_tokens":1,"output_tokens":4}}})",
                           R"({"type":"assistant","message":{"id":"b","usage":{"input_tokens":7,"cache_creation_input_tokens":2}}})"});
  EXPECT_EQ(usage["coverage"], "partial");
  EXPECT_EQ(usage["inputTokens"], 17);
  EXPECT_EQ(usage["cacheReadTokens"], 1);
  EXPECT_EQ(usage["cacheWriteTokens"], 2);
  // Output stays null although message a reported 3 and then 4, and without output there can be no
  // total.
  EXPECT_TRUE(usage["outputTokens"].is_null());
  EXPECT_TRUE(usage["totalTokens"].is_null());
  EXPECT_TRUE(usage["models"].is_null());
}

TEST(TokenUsage, ClaudeResultDetails) {
  const json no_cache_write = feed("claude-code", {R"({"type":"result","usage":{"input_tokens":1,"cache_read_input_tokens":1,"output_tokens":1}})"});
  // The cache write count is missing, so no total is given rather than one that is too low. The
  // known parts are still reported.
  EXPECT_TRUE(no_cache_write["totalTokens"].is_null());
  EXPECT_EQ(no_cache_write["inputTokens"], 1);
  EXPECT_EQ(no_cache_write["models"], json::object());

  json many = {{"type", "result"}, {"usage", json::object()}, {"modelUsage", json::object()}};
  // Forty one-character model names, from 'A' (65) up to 'h' (104), to go past the limit of 32
  // kept models.
  for (int i = 0; i < 40; ++i) many["modelUsage"][std::string(1, static_cast<char>('A' + i))] = json{{"inputTokens", i}};
  UsageAccumulator acc;
  ASSERT_TRUE(accumulate_stream_usage(acc, "claude-code", many));
  const json models = to_json(*finish_usage_snapshot(acc, "claude-code"))["models"];
  EXPECT_EQ(models.size(), 32u);
  EXPECT_TRUE(models.contains("A"));
  // 'A' + 32 is 'a', the first name past the limit: the kept ones run from code 65 to 96.
  EXPECT_FALSE(models.contains(std::string(1, static_cast<char>('A' + 32))));

  // Sums that would overflow give no total.
  const json huge = feed("claude-code", {R"({"type":"result","usage":{"input_tokens":18446744073709551615,"output_tokens":1,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}})"});
  // The input is the largest unsigned 64-bit value, so adding the one output token would wrap
  // round to 0.
  EXPECT_TRUE(huge["totalTokens"].is_null());
  EXPECT_EQ(huge["inputTokens"], 18446744073709551615ull);
}

// Codex reports running totals for a resumed session, so the earlier totals are subtracted: 1500 -
// 1000 = 500 input and 260 - 200 = 60 output. The total is 560 without the cache, which Codex
// already includes in input.
TEST(TokenUsage, CodexResumedSessionTakesTheBaselineOff) {
  const json event = line(R"({"type":"turn.completed","usage":{"input_tokens":1500,"cached_input_tokens":300,"output_tokens":260}})");
  const json baseline = line(R"({"input_tokens":1000,"cached_input_tokens":400,"output_tokens":200})");
  EXPECT_EQ(codex_usage_totals(event), line(R"({"input_tokens":1500,"cached_input_tokens":300,"output_tokens":260})"));
  UsageAccumulator acc;
  ASSERT_TRUE(accumulate_stream_usage(acc, "codex", subtract_codex_baseline(event, baseline)));
  const json usage = to_json(*finish_usage_snapshot(acc, "codex"));
  EXPECT_EQ(usage["inputTokens"], 500);
  EXPECT_EQ(usage["outputTokens"], 60);
  EXPECT_EQ(usage["totalTokens"], 560);
  // 300 - 400 would be negative, so the count stops at 0.
  EXPECT_EQ(usage["cacheReadTokens"], 0);  // the session was reset below the baseline
  // Fields absent from the event stay null after the subtraction and do not become 0.
  EXPECT_TRUE(usage["cacheWriteTokens"].is_null());
  EXPECT_TRUE(usage["reasoningTokens"].is_null());
  EXPECT_EQ(usage["cacheIncludedInInput"], true);
  // With no baseline the event passes through unchanged.
  EXPECT_EQ(subtract_codex_baseline(event, nullptr), event);
}

// The reported 99 is kept although the parts do not add up to it, and without a reported total
// none is worked out.
TEST(TokenUsage, GeminiTotalIsTakenAsReported) {
  const json with_total = feed("gemini-cli", {R"({"type":"init","model":"gemini-pro"})",
                                              R"({"type":"result","stats":{"input_tokens":5,"output_tokens":2,"cached":1,"total_tokens":99}})"});
  EXPECT_EQ(with_total["totalTokens"], 99);
  EXPECT_EQ(with_total["actualModel"], "gemini-pro");
  EXPECT_EQ(with_total["cacheIncludedInInput"], true);
  const json without = feed("gemini-cli", {R"({"type":"result","stats":{"input_tokens":5,"output_tokens":2}})"});
  EXPECT_TRUE(without["totalTokens"].is_null());
}

TEST(TokenUsage, EventsWithoutUsageAndOtherMethods) {
  UsageAccumulator acc;
  // An init event may name the model but carries no usage, so it returns false and no snapshot
  // follows.
  EXPECT_FALSE(accumulate_stream_usage(acc, "gemini-cli", line(R"({"type":"init","model":"g"})")));
  EXPECT_FALSE(finish_usage_snapshot(acc, "gemini-cli"));
  EXPECT_FALSE(accumulate_stream_usage(acc, "gemini-cli", line(R"({"type":"result","stats":"x"})")));
  // Method names are matched with case, so "Codex" is as unknown as the methods without a usage
  // stream.
  for (const char* method : {"ollama", "api", "Codex"})
    EXPECT_FALSE(accumulate_stream_usage(acc, method, line(R"({"type":"turn.completed","usage":{"input_tokens":1}})")));
  // Negative and fractional counts read as null, but the event still produces a snapshot.
  const json odd = feed("codex", {R"({"type":"turn.completed","usage":{"input_tokens":-5,"output_tokens":12.5}})"});
  EXPECT_TRUE(odd["inputTokens"].is_null());
  EXPECT_TRUE(odd["outputTokens"].is_null());
  EXPECT_TRUE(odd["totalTokens"].is_null());
}

// Fields that are null must survive the round trip too. Another schema version, or an object with
// no version at all, is refused rather than half read.
TEST(TokenUsage, StoredShapeRoundTripsOnlyWithSchemaOne) {
  const json stored = feed("codex", {R"({"type":"turn.completed","usage":{"input_tokens":4,"output_tokens":2}})"});
  auto back = token_usage_from_json(stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(to_json(*back), stored);
  json old = stored;
  old["schemaVersion"] = 2;
  EXPECT_FALSE(token_usage_from_json(old));
  EXPECT_FALSE(token_usage_from_json(json{{"promptTokens", 5}}));
}

}  // namespace
}  // namespace velmar::accounts
