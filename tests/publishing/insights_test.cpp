/*
 * Reads post results for Facebook and Instagram channels from a local HTTPS server and checks how
 * they are turned into one list of items with a notice. graph_answer holds the normal replies,
 * which SetUp installs; tests about failures replace that handler afterwards. A read first asks
 * for the list of posts and then for the insights of single items, so a failed list ends the read
 * with an error while failed insights only leave figures out. The last test takes the same path
 * through publish_action, with the channel stored beforehand.
 */
#include "publishing/insights.h"

#include "publishing/command.h"
#include "publishing/driver.h"
#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

// 100 ASCII letters, then `accents` two-byte characters.
std::string accented(int accents) {
  // The accents make bytes and characters differ: accented(100) is 200 characters in 300 bytes, so
  // a cut that counts bytes gives another text than one that counts characters.
  std::string text(100, 'a');
  for (int i = 0; i < accents; ++i) text += "\xC3\xA9";
  return text;
}

const Json kPage = {{"pageId", "1001"}, {"pageToken", "page-token-secret"}, {"igUserId", "17841"}};

// The Graph API's answers for a page's posts, an account's media and each
// one's insights, as its reference documents them.
CannedAnswer graph_answer(const SeenRequest& request) {
  const std::string& path = request.path;
  if (path.starts_with("/v21.0/1001/posts?"))
    return {200, R"({"data":[
      {"id":"1001_1","message":"First post","created_time":"2027-01-01T09:15:00+0000","permalink_url":"https://www.facebook.com/1001/posts/1",
       "shares":{"count":4},"reactions":{"data":[],"summary":{"total_count":12}},"comments":{"data":[],"summary":{"total_count":3}}},
      {"id":"1001_2","created_time":"bad time","reactions":{"summary":{"total_count":1}}},
      {"id":"1001_3","message":"No answer","created_time":"1969-12-31T23:00:00+0000"},
      {"id":"../1001_4","message":"odd id"}],"paging":{}})"};
  if (path.starts_with("/v21.0/1001_1/insights?metric=post_impressions_unique"))
    return {200, R"({"data":[{"name":"post_impressions_unique","period":"lifetime","values":[{"value":321}]}]})"};
  if (path.starts_with("/v21.0/1001_2/insights?"))
    return {400, R"({"error":{"message":"(#10) pages_read_engagement permission is needed","code":10}})"};
  // With cut_after at 0 the reader gets no usable answer, unlike the refusal for 1001_2, which
  // arrives complete with a message about the permission.
  if (path.starts_with("/v21.0/1001_3/insights?")) return {.status = 200, .body = "{\"data\":[]}", .cut_after = 0};
  if (path.starts_with("/v21.0/17841/media?"))
    return {200, R"({"data":[
      {"id":"m1","caption":")" + accented(100) + R"(","timestamp":"2027-01-02T18:00:00+0000","media_type":"VIDEO","media_product_type":"REELS","like_count":50,"comments_count":5,"permalink":"https://www.instagram.com/reel/m1/"},
      {"id":"m2","timestamp":"2027-01-03T08:00:00+0100","media_type":"IMAGE","like_count":7}]})"};
  // Compared in full, query included, so asking for another set of figures falls through to the
  // 404. A reel is asked for views as well; the picture m2 below is not.
  if (path == "/v21.0/m1/insights?metric=reach%2Csaved%2Cshares%2Cviews")
    return {200, R"({"data":[{"name":"reach","values":[{"value":900}]},{"name":"saved","values":[{"value":9}]},
      {"name":"shares","values":[]},{"name":"views","values":[{"value":2000}]},{"values":[{"value":1}]}]})"};
  if (path == "/v21.0/m2/insights?metric=reach%2Csaved%2Cshares")
    return {200, R"({"data":[{"name":"reach","values":[{"value":40}]}]})"};
  return {404, R"({"error":{"message":"Unknown path"}})"};
}

class InsightsTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    ASSERT_TRUE(server_.ok());
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
    server_.on(graph_answer);
  }
  Json graph_channel(const std::string& platform) {
    return channel("g1", {{"platform", platform}, {"name", "Bakery " + platform}, {"credentials", kPage}});
  }
  // The tests call this as this->read because their local variable is also named read and already
  // hides the method inside its own initializer.
  Result<Json> read(const std::string& platform) {
    return read_channel_insights(graph_channel(platform), PublishingHttp(network_, {kGraphHostName},
                                                                         std::chrono::steady_clock::now() +
                                                                             std::chrono::seconds(60)));
  }
  static constexpr const char* kGraphHostName = "graph.facebook.com";

  velmar::testing::TempDir certs_{"velmar insights stand-in"};
  HttpsStandIn server_{certs_.path(), {"graph.facebook.com"}};
  PublishingNetwork network_;
};

TEST_F(InsightsTest, FacebookPostsWithTheirReachAndTheMissingPermission) {
  auto read = this->read("facebook");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ((*read)["channel"], "Bakery facebook");
  EXPECT_EQ((*read)["platform"], "facebook");
  // The notice comes from the refused insights of 1001_2. One refusal is enough to set it, even
  // though 1001_1 did deliver its reach.
  EXPECT_EQ((*read)["notice"], "Reach is missing: reconnect Facebook with the read insights permission to see it.");
  const Json& items = (*read)["items"];
  ASSERT_EQ(items.size(), 4u);
  // Compares the whole object, so an extra key would fail too. The time is 2027-01-01 09:15 UTC in
  // seconds since 1970.
  EXPECT_EQ(items[0], (Json{{"id", "1001_1"}, {"at", 1'798'794'900}, {"type", "post"}, {"text", "First post"},
                            {"likes", 12}, {"comments", 3}, {"shares", 4},
                            {"link", "https://www.facebook.com/1001/posts/1"}, {"reach", 321}}));
  // Refused insights: the counts stay, no reach.
  EXPECT_EQ(items[1]["at"], 0);
  EXPECT_EQ(items[1]["likes"], 1);
  // A count absent from the reply is stored as null, whereas reach that could not be read has no
  // key at all.
  EXPECT_EQ(items[1]["comments"], nullptr);
  EXPECT_FALSE(items[1].contains("reach"));
  // No answer at all adds no notice of its own; a time before 1970 is 0.
  EXPECT_EQ(items[2]["at"], 0);
  EXPECT_FALSE(items[2].contains("reach"));
  EXPECT_FALSE(items[3].contains("reach"));

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 4u);  // the list and three insights: the odd id asks nothing
  EXPECT_NE(seen[0].path.find("limit=30"), std::string::npos);
  // Decoded this is reactions.summary(true).limit(0): the total is wanted, not the single
  // reactions.
  EXPECT_NE(seen[0].path.find("reactions.summary%28true%29.limit%280%29"), std::string::npos);
  for (const auto& request : seen) {
    EXPECT_EQ(request.authorization, "Bearer page-token-secret");
    // The token belongs in the Authorization header; in the path it could end up wherever
    // addresses are logged.
    EXPECT_EQ(request.path.find("page-token-secret"), std::string::npos);
  }
}

TEST_F(InsightsTest, InstagramMediaAskForTheFiguresOfTheirKind) {
  auto read = this->read("instagram");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ((*read)["notice"], "");
  const Json& items = (*read)["items"];
  ASSERT_EQ(items.size(), 2u);
  const Json& reel = items[0];
  EXPECT_EQ(reel["type"], "REELS");
  EXPECT_EQ(reel["at"], 1'798'912'800);
  // The caption has 200 characters and is cut to 120: the 100 letters plus 20 accents, which take
  // 140 bytes.
  EXPECT_EQ(reel["text"], accented(20));  // 120 characters, none cut in half
  EXPECT_EQ(reel["likes"], 50);
  EXPECT_EQ(reel["reach"], 900);
  EXPECT_EQ(reel["saved"], 9);
  // Shares were asked for, but the reply lists them with no values, so the key stays and holds
  // null.
  EXPECT_EQ(reel["shares"], nullptr);
  EXPECT_EQ(reel["views"], 2000);
  EXPECT_EQ(reel["link"], "https://www.instagram.com/reel/m1/");
  const Json& picture = items[1];
  EXPECT_EQ(picture["type"], "IMAGE");
  // The timestamp 08:00+0100 is 07:00 UTC on 2027-01-03; ignoring the offset would give a number
  // 3600 higher.
  EXPECT_EQ(picture["at"], 1'798'959'600);
  EXPECT_EQ(picture["text"], "");
  EXPECT_EQ(picture["reach"], 40);
  EXPECT_EQ(picture["comments"], nullptr);
  // Views were never requested for a picture, so the key is missing instead of null.
  EXPECT_FALSE(picture.contains("views"));
}

TEST_F(InsightsTest, ListFailuresAreOneMessageWithoutTheToken) {
  struct Case {
    const char* platform;
    // Left empty for the platform that is refused by name; the handler then gets a default answer.
    std::optional<CannedAnswer> answer;
    std::string message;
  } cases[] = {
      {"facebook", CannedAnswer{400, R"({"error":{"message":"Invalid token page-token-secret"}})"},
       "Facebook results failed (HTTP 400): Invalid token [hidden]"},
      {"instagram", CannedAnswer{.status = 200, .body = "{}", .cut_after = 0}, "Instagram is unreachable"},
      {"instagram", CannedAnswer{200, R"({"data":"not a list"})"}, ""},
      {"x", std::nullopt, "Results exist for Facebook and Instagram channels"},
  };
  for (const Case& c : cases) {
    server_.on([&](const SeenRequest&) { return c.answer.value_or(CannedAnswer{}); });
    auto read = this->read(c.platform);
    // An empty message marks the case that must succeed: data that is not a list reads as no
    // posts.
    if (c.message.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ((*read)["items"], Json::array());
      continue;
    }
    ASSERT_FALSE(read) << c.platform;
    EXPECT_EQ(read.error().message, c.message);
  }
}

// The window's Publishing screen reads a channel's results, with the best
// posting times they suggest.
TEST_F(InsightsTest, ThePublishingCommandAnswersResultsAndBestTimes) {
  // publish_action has no network parameter, so the server's port and certificate file are given
  // through this object, which has to live until the last call of the test.
  const StandInEnvironment environment(server_.port(), server_.ca_file());
  write("settings", graph_channel("instagram"));
  // With an offset of 0 the suggested hours are UTC hours, so the reel posted at 18:00 UTC is
  // expected under hour 18.
  write("settings", {{"id", "local-time"}, {"utcOffsetMinutes", 0}});
  PublishingServices services;
  services.driver = std::make_shared<SendDriver>();
  // The driver gets a store but no sender, because reading results sends nothing.
  services.driver->store = store_;
  auto answer = publish_action(services, "insights", {{"id", "publish-channel:g1"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["items"].size(), 2u);
  EXPECT_EQ((*answer)["bestTimes"]["posts"], 2);
  // The two posts fall on Saturday 18:00 (the reel, 50 likes) and Sunday 07:00 (the picture, 7
  // likes); the reel's slot has to lead.
  EXPECT_EQ((*answer)["bestTimes"]["top"][0]["day"], "Saturday");
  EXPECT_EQ((*answer)["bestTimes"]["top"][0]["hour"], 18);

  server_.on([](const SeenRequest&) { return CannedAnswer{401, R"({"error":{"message":"page-token-secret expired"}})"}; });
  auto refused = publish_action(services, "insights", {{"id", "publish-channel:g1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.find("page-token-secret"), std::string::npos);
  auto missing = publish_action(services, "insights", {{"id", "publish-channel:none"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Channel not found");
}

}  // namespace
}  // namespace velmar::publishing::testing
