/*
 * Runs the Facebook and Instagram senders against a local HTTPS server that plays the Graph API,
 * then compares the requests it received and the link or error that came back. Each test installs
 * a handler that answers by path, and send() opens the media files, builds a channel record and
 * hands both to platform_sender. SetUp has to fill network_ from the running server before that,
 * since the port and certificate file come from it. The server keeps its requests for the whole
 * test, so indexes into seen() count from the first send.
 */
#include "publishing/graph_platform.h"

#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

const Json kPage = {{"pageId", "1001"}, {"pageToken", "page-token-1"}, {"igUserId", "17841"}};

class GraphPlatformTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    ASSERT_TRUE(server_.ok());
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
  }
  // Files that cannot be opened end the call here, before platform_sender is reached, so such an
  // error comes without any request.
  Result<std::string> send(const std::string& platform, const Json& post, const std::vector<std::string>& files) {
    auto media = open_post_media(files);
    if (!media) return fail(media.error().message);
    const Json record = channel("g1", {{"platform", platform}, {"credentials", kPage}});
    return platform_sender(network_)->send(PostToSend{record, post, *media});
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& request : server_.seen()) out.push_back(request.method + " " + request.path);
    return out;
  }

  // Declared before server_ because the server takes this directory's path while it is
  // constructed; members are destroyed in reverse, so the server goes first.
  velmar::testing::TempDir certs_{"velmar graph stand-in"};
  HttpsStandIn server_{certs_.path(), {"graph.facebook.com"}};
  PublishingNetwork network_;
};

TEST_F(GraphPlatformTest, APagePostUploadsPicturesUnpublishedThenPostsTheFeed) {
  int photos = 0;
  server_.on([&](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/v21.0/1001/photos") return {200, R"({"id":"p)" + std::to_string(++photos) + R"("})"};
    if (request.path == "/v21.0/1001/feed") return {200, R"({"id":"1001_77"})"};
    return {404, "{}"};
  });
  const auto one = media_file("a.jpg", 50, "JPG-A");
  const auto two = media_file("b.png", 50, "PNG-B");
  auto sent = send("facebook", {{"text", "Hi all"}}, {one.string(), two.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.facebook.com/1001_77");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  // The multipart field has to say false: a published photo would appear on the page as a post of
  // its own.
  EXPECT_NE(seen[0].body.find("name=\"published\"\r\n\r\nfalse"), std::string::npos);
  EXPECT_NE(seen[0].body.find("name=\"source\"; filename=\"a.jpg\""), std::string::npos);
  // Decoded, the first attachment is attached_media[0]={"media_fbid":"p1"}. The index and the JSON
  // are both percent-encoded, and the space in the text becomes %20, not a plus sign.
  EXPECT_EQ(seen[2].body,
            "message=Hi%20all&attached_media%5B0%5D=%7B%22media_fbid%22%3A%22p1%22%7D&attached_media%5B1%5D=%7B%22media_fbid%22%"
            "3A%22p2%22%7D&access_token=page-token-1");
}

TEST_F(GraphPlatformTest, AVideoGoesAloneAndRefusalsHideTheToken) {
  server_.on([](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/v21.0/1001/videos") return {200, R"({"id":"v5"})"};
    return {400, R"({"error":{"message":"Bad token page-token-1"}})"};
  });
  const auto picture = media_file("a.jpg", 50);
  const auto picture2 = media_file("c.jpg", 50);
  const auto video = media_file("v.mp4", 50);
  // The video stands between two pictures, so the choice cannot depend on it being first; the
  // pictures are left out and a single request goes out.
  auto sent = send("facebook", {{"text", "Clip"}}, {picture.string(), video.string(), picture2.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.facebook.com/v5");
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /v21.0/1001/videos"});
  sent = send("facebook", {{"text", "Pic"}}, {picture.string()});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Facebook photo failed (HTTP 400): Bad token [hidden]");
}

TEST_F(GraphPlatformTest, AnInstagramPictureIsPublishedEvenWhenItsLinkCannotBeRead) {
  server_.on([](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/v21.0/1001/photos") return {200, R"({"id":"ph1"})"};
    if (request.path.starts_with("/v21.0/ph1?")) return {200, R"({"images":[{"source":"https://cdn.test/ph1.jpg"}]})"};
    if (request.path == "/v21.0/17841/media") return {200, R"({"id":"c9"})"};
    if (request.path == "/v21.0/17841/media_publish") return {200, R"({"id":"m42"})"};
    // Catches the permalink request with a reply that is not JSON. By then media_publish has
    // answered m42, so the send must succeed and fall back to the Instagram home page.
    return {500, "<html>"};
  });
  const auto picture = media_file("a.jpg", 50);
  auto sent = send("instagram", {{"text", "Caption"}}, {picture.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.instagram.com/");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].path, "/v21.0/ph1?fields=images&access_token=page-token-1");
  // The picture goes to the page first because the container takes an address, not bytes: the
  // source read from ph1 returns here as image_url.
  EXPECT_EQ(seen[2].body, "image_url=https%3A%2F%2Fcdn.test%2Fph1.jpg&caption=Caption&access_token=page-token-1");
  EXPECT_EQ(seen[3].body, "creation_id=c9&access_token=page-token-1");
  EXPECT_EQ(seen[4].path, "/v21.0/m42?fields=permalink&access_token=page-token-1");

  sent = send("instagram", {{"text", "Two"}}, {picture.string(), picture.string()});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Instagram needs exactly one picture or one Reel video");
}

TEST_F(GraphPlatformTest, StoriesAndChecks) {
  server_.on([](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/v21.0/1001/photos") return {200, R"({"id":"ph7"})"};
    if (request.path == "/v21.0/1001/photo_stories") return {200, R"({"success":true})"};
    if (request.path.starts_with("/v21.0/1001?")) return {200, R"({"name":"Velmar Page"})"};
    if (request.path.starts_with("/v21.0/17841?")) return {200, R"({"id":"17841"})"};
    return {404, "{}"};
  });
  const auto picture = media_file("s.jpg", 50);
  auto sent = send("facebook", {{"placement", "story"}}, {picture.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  // The photo_stories reply holds no post id, so the link is built from the page id 1001.
  EXPECT_EQ(*sent, "https://www.facebook.com/1001");
  EXPECT_EQ(server_.seen().back().body, "photo_id=ph7&access_token=page-token-1");
  const auto video = media_file("s.mp4", 50);
  sent = send("facebook", {{"placement", "story"}}, {video.string()});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "A Facebook Story here is one picture (video Stories: post them in Facebook)");

  auto checked = check_channel(channel("g1", {{"platform", "facebook"}, {"credentials", kPage}}), network_);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, "Velmar Page");
  checked = check_channel(channel("g1", {{"platform", "instagram"}, {"credentials", kPage}}), network_);
  ASSERT_TRUE(checked) << checked.error().message;
  // The account reply carries an id and no name, which gives the placeholder @? and still counts
  // as a passed check.
  EXPECT_EQ(*checked, "@?");
  Json crafted = kPage;
  // The page id becomes part of the request path, so one with slashes and dots would point at
  // another object.
  crafted["pageId"] = "1001/../me";
  checked = check_channel(channel("g1", {{"platform", "facebook"}, {"credentials", crafted}}), network_);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "The page id is not valid");
}

}  // namespace
}  // namespace velmar::publishing::testing
