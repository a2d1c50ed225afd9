// The readers of the browser's callback and of the token answers.
#include <gtest/gtest.h>

#include "promotion/oauth_readers.h"

namespace velmar::promotion {
namespace {

using Json = nlohmann::json;
// Sixty-four characters, so the case with 64 'b's below has the right length and can only be
// refused for its content.
const std::string kState(64, 'a');

TEST(CallbackReader, AnswersOnlyTheExactPathWithOneMatchingState) {
  struct Case {
    std::string method, target;
    CallbackOutcome outcome;
    std::string code;
  };
  const std::string s = "state=" + kState;
  // The rows fix which check wins. An error with a wrong or absent state is refused, and only with
  // the matching state does it count as declined, even when a code comes along. A second state is
  // refused although both copies match, and so are an empty or repeated code. The 8192-character
  // pad makes an otherwise valid target too long.
  const std::vector<Case> cases = {
      {"GET", "/oauth/callback?code=abc&" + s, CallbackOutcome::code, "abc"},
      {"GET", "/oauth/callback?" + s + "&code=a%2Fb+c", CallbackOutcome::code, "a/b c"},
      {"POST", "/oauth/callback?code=abc&" + s, CallbackOutcome::not_allowed, ""},
      {"GET", "/oauth/callback?" + s + "&error=access_denied&code=abc", CallbackOutcome::declined, ""},
      {"GET", "/oauth/callback?error=access_denied&state=wrong", CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?error=access_denied", CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?code=abc&" + s + "&" + s, CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?code=abc&state=" + std::string(64, 'b'), CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?code=&" + s, CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?code=a&code=b&" + s, CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?" + s, CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback/?code=abc&" + s, CallbackOutcome::refused, ""},
      {"GET", "/favicon.ico", CallbackOutcome::refused, ""},
      {"GET", "http://evil.test/oauth/callback?code=abc&" + s, CallbackOutcome::refused, ""},
      {"GET", "/oauth/callback?code=abc&" + s + "&pad=" + std::string(8192, 'x'), CallbackOutcome::refused, ""},
  };
  for (const Case& c : cases) {
    const CallbackVerdict verdict = judge_callback(c.method, c.target, kState);
    // Cutting the target to 120 characters keeps the padded case from flooding the failure
    // message.
    EXPECT_EQ(verdict.outcome, c.outcome) << c.method << " " << c.target.substr(0, 120);
    EXPECT_EQ(verdict.code, c.code) << c.target.substr(0, 120);
  }
  EXPECT_EQ(read_request_line("GET /x HTTP/1.1\r\nHost: a\r\n\r\n")->target, "/x");
  // This line lacks the HTTP version; the next has one but no line ending, so it counts as
  // incomplete.
  EXPECT_FALSE(read_request_line("GET /x\r\n\r\n"));
  EXPECT_FALSE(read_request_line("GET /x HTTP/1.1"));
}

TEST(TokenAnswerReader, LifetimesAreClampedAndOddValuesGetTheDefault) {
  // Whole numbers, as JSON numbers or digit strings, are held between 1 and 31536000 seconds (365
  // days), so 0 gives 1 and a digit string too big for 64 bits gives the maximum. Negative,
  // fractional or non-numeric values give 3600 instead of being clamped.
  const std::vector<std::pair<Json, uint64_t>> cases = {
      {3600, 3600}, {"3600", 3600}, {"+7200", 7200}, {0, 1}, {"0", 1}, {100000000, 31536000},
      {"99999999999999999999999", 31536000}, {12.5, 3600}, {-5, 3600}, {"-5", 3600}, {"12a", 3600},
      {nullptr, 3600}, {Json::array(), 3600}, {"", 3600},
  };
  for (const auto& [value, seconds] : cases) EXPECT_EQ(token_lifetime(value), seconds) << value.dump();
}

TEST(TokenAnswerReader, ScopesProveThePermissionByTheirLastPathPart) {
  EXPECT_TRUE(scope_grants("openid https://www.googleapis.com/auth/gmail.compose", "gmail.compose", false));
  EXPECT_FALSE(scope_grants("openid email profile", "gmail.compose", false));
  EXPECT_TRUE(scope_grants("openid MAIL.READWRITE", "mail.readwrite", false));
  // The last argument true makes the comparison case-sensitive; with false, the upper-case scope
  // above matches.
  EXPECT_FALSE(scope_grants("FILES.CONTENT.READ", "files.content.read", true));
  EXPECT_TRUE(scope_grants("  files.content.read\taccount_info.read", "files.content.read", true));
  EXPECT_FALSE(scope_grants("", "w_member_social", false));
  std::string problem;
  EXPECT_TRUE(read_token_answer(R"({"access_token":"a"})", &problem));
  EXPECT_FALSE(read_token_answer("not json", &problem));
  EXPECT_EQ(problem, "Invalid authorization response");
  // The JSON around the padding takes 6 + 2 = 8 characters, so the text is exactly 32768 bytes,
  // the largest size accepted.
  const std::string padded = R"({"a":")" + std::string(32768 - 8, 'x') + R"("})";
  ASSERT_EQ(padded.size(), 32768u);
  // Passes without an access_token, so callers can't take a successful read as proof of one.
  EXPECT_TRUE(read_token_answer(padded, &problem));
  // A trailing space is still valid JSON, so only the size limit can reject this.
  EXPECT_FALSE(read_token_answer(padded + " ", &problem));
  EXPECT_EQ(problem, "Authorization response too large");
}

}  // namespace
}  // namespace velmar::promotion
