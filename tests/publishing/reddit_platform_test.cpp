/*
 * Tests the Reddit sender and channel check against a local HTTPS server that answers for both
 * Reddit hosts. A test scripts the sign-in and submit answers, sends a post or checks a channel
 * through network_, then compares the result and the requests the server saw. Sign-in comes first
 * and its token authorises the next request; a channel without an app makes no request.
 */
#include "publishing/reddit_platform.h"

#include "base/base64.h"
#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

// The doubled "r/" is deliberate: the requests expect plain "linux" and the channel check
// "r/linux", so repeated prefixes have to be stripped.
const Json kApp = {{"clientId", "app-id"}, {"clientSecret", "app-secret-1"}, {"username", "velmar_bot"},
                   {"password", "bot-password-1"}, {"subreddit", "r/r/linux"}};

class RedditPlatformTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    ASSERT_TRUE(server_.ok());
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
  }
  Json reddit(const Json& credentials = kApp) { return channel("r1", {{"platform", "reddit"}, {"credentials", credentials}}); }
  Result<std::string> send(const Json& post) {
    std::vector<OpenedMedia> none;
    const Json record = reddit();
    return platform_sender(network_)->send(PostToSend{record, post, none});
  }
  // Signs in with `token` and answers `submit` to the post.
  void script(CannedAnswer sign_in, CannedAnswer submit) {
    // The answers are captured by value because the handler runs after script() has returned and
    // its parameters are gone.
    server_.on([=](const SeenRequest& request) -> CannedAnswer {
      if (request.path == "/api/v1/access_token") return sign_in;
      if (request.path == "/api/submit") return submit;
      if (request.path == "/api/v1/me") return {200, R"({"name":"velmar_bot"})"};
      return {404, "{}"};
    });
  }

  velmar::testing::TempDir certs_{"velmar reddit stand-in"};
  // Members are built in the order they are declared, so certs_ has to stand before the server
  // that uses its path. Both host names are listed because sign-in and submission go to different
  // hosts.
  HttpsStandIn server_{certs_.path(), {"www.reddit.com", "oauth.reddit.com"}};
  PublishingNetwork network_;
};

TEST_F(RedditPlatformTest, SignsInWithThePasswordGrantThenSubmitsASelfPost) {
  script({200, R"({"access_token":"tok-123","token_type":"bearer"})"},
         {200, R"({"json":{"errors":[],"data":{"url":"https://www.reddit.com/r/linux/comments/abc/hello/"}}})"});
  auto sent = send({{"title", "Hello & welcome"}, {"text", "Body text"}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.reddit.com/r/linux/comments/abc/hello/");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].head.find("Host: www.reddit.com") != std::string::npos, true) << seen[0].head;
  EXPECT_EQ(seen[0].authorization, "Basic " + base64_encode("app-id:app-secret-1"));
  EXPECT_EQ(seen[0].body, "grant_type=password&username=velmar_bot&password=bot-password-1");
  EXPECT_NE(seen[0].head.find("User-Agent: windows:velmar:0.2.98 (by /u/velmar_bot)"), std::string::npos);
  EXPECT_NE(seen[1].head.find("Host: oauth.reddit.com"), std::string::npos) << seen[1].head;
  EXPECT_EQ(seen[1].authorization, "Bearer tok-123");
  // The "&" in the title must travel as %26, or it would end the field and begin another. Spaces
  // are sent as %20, not as "+".
  EXPECT_EQ(seen[1].body, "sr=linux&kind=self&title=Hello%20%26%20welcome&text=Body%20text&api_type=json");
}

TEST_F(RedditPlatformTest, RefusalsBecomeTheirMessages) {
  struct Case {
    CannedAnswer sign_in, submit;
    std::string message;
  };
  // Reddit may refuse with status 200, so the body decides. A sign-in answer without an access
  // token is a failure, and a submit answer fails when "errors" has an entry, whose second element
  // is shown; an empty entry gives "unknown reason". The first row echoes the app's secret, which
  // has to come out as [hidden].
  const std::vector<Case> cases = {
      {{401, R"({"message":"Unauthorized app-secret-1"})"}, {}, "Reddit sign-in failed (HTTP 401): Unauthorized [hidden]"},
      {{200, R"({"error":"invalid_grant"})"}, {}, "Reddit did not accept the app or the password"},
      {{200, R"({"access_token":"t"})"},
       {200, R"({"json":{"errors":[["BAD_CAPTCHA","care to try these again?","captcha"]],"captcha":"x"}})"},
       "Reddit refused the post: care to try these again?"},
      {{200, R"({"access_token":"t"})"}, {200, R"({"json":{"errors":[[]]}})"}, "Reddit refused the post: unknown reason"},
  };
  for (const Case& item : cases) {
    script(item.sign_in, item.submit);
    auto sent = send({{"title", "t"}, {"text", "x"}});
    ASSERT_FALSE(sent) << item.message;
    EXPECT_EQ(sent.error().message, item.message);
  }
}

TEST_F(RedditPlatformTest, ChecksWithAndWithoutTheApp) {
  script({200, R"({"access_token":"tok-1"})"}, {});
  auto checked = check_channel(reddit(), network_);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, "u/velmar_bot \xE2\x86\x92 r/linux");
  // The last request carries the bearer token, so the check goes on past the sign-in and uses what
  // it was given.
  EXPECT_EQ(server_.seen().back().authorization, "Bearer tok-1");

  const size_t before = server_.seen().size();
  // A client id of one space counts as no app.
  Json drafts = {{"subreddit", "r/r/linux"}, {"clientId", " "}};
  checked = check_channel(reddit(drafts), network_);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, "r/linux (drafts you submit yourself)");
  std::vector<OpenedMedia> none;
  const Json record = reddit(drafts);
  const Json post = {{"text", "x"}};
  auto sent = platform_sender(network_)->send(PostToSend{record, post, none});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Reddit posts are submitted by you; open the draft on Reddit");
  // Neither the check nor the refused send reached the server.
  EXPECT_EQ(server_.seen().size(), before);
}

}  // namespace
}  // namespace velmar::publishing::testing
