/*
 * Runs the Discord sender and the channel check against a local HTTPS server that holds a
 * certificate for discord.com, so the real request can be inspected without leaving the machine.
 * Each test installs an answer with `on`, calls `send` or `check_channel`, then compares the
 * result with the requests gathered in `seen`. That list grows through a test, so later steps look
 * at its last entry or at its change in size.
 */
#include "publishing/discord_platform.h"

#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

constexpr const char* kWebhook = "https://discord.com/api/webhooks/42/hook-token-value";

class DiscordPlatformTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so no test runs with a
    // server that did not start.
    ASSERT_TRUE(server_.ok());
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
  }
  // Opens the files first and hands an opening failure back as the send's own error. `media` stays
  // in this scope until the sender returns, so the opened files outlast the request.
  Result<std::string> send(const Json& post, const std::vector<std::string>& files = {},
                           const std::string& webhook = kWebhook) {
    auto media = open_post_media(files);
    if (!media) return fail(media.error().message);
    const Json record = channel("d1", {{"credentials", {{"webhook", webhook}}}});
    return platform_sender(network_)->send(PostToSend{record, post, *media});
  }

  // `certs_` must stay above `server_`: members are built in order and destroyed in reverse, so
  // the folder exists before the server uses it and outlives it.
  velmar::testing::TempDir certs_{"velmar discord stand-in"};
  HttpsStandIn server_{certs_.path(), {"discord.com"}};
  PublishingNetwork network_;
};

TEST_F(DiscordPlatformTest, OneMultipartRequestWithTheCutTextAndTheFiles) {
  server_.on([](const SeenRequest&) {
    return CannedAnswer{200, R"({"id":"m5","channel_id":"c7","guild_id":"g3"})"};
  });
  const auto picture = media_file("cat.jpg", 300'000, "JPEG-CAT");
  const auto clip = media_file("clip.mp4", 20, "MP4");
  std::string text;
  // 1999 one-byte letters, then 501 two-byte ones. The expected cut keeps 2000 characters, which
  // is 2001 bytes; counting bytes instead would split the accented letter.
  for (int i = 0; i < 2500; ++i) text += i < 1999 ? "a" : "\xC3\xA9";
  auto sent = send({{"text", text}}, {picture.string(), clip.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://discord.com/channels/g3/c7/m5");

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/webhooks/42/hook-token-value?wait=true");
  const std::string& body = seen[0].body;
  const std::string payload_head = "name=\"payload_json\"\r\n\r\n";
  const size_t payload_at = body.find(payload_head);
  ASSERT_NE(payload_at, std::string::npos);
  const size_t start = payload_at + payload_head.size();
  // The JSON ends at the first CRLF after its part header, since line breaks inside JSON strings
  // are escaped.
  const Json payload = Json::parse(body.substr(start, body.find("\r\n", start) - start));
  EXPECT_EQ(payload["content"], text.substr(0, 1999) + "\xC3\xA9");
  EXPECT_NE(body.find("name=\"files[0]\"; filename=\"cat.jpg\"\r\nContent-Type: image/jpeg\r\n\r\nJPEG-CAT"), std::string::npos);
  EXPECT_NE(body.find("name=\"files[1]\"; filename=\"clip.mp4\"\r\nContent-Type: video/mp4\r\n\r\nMP4"), std::string::npos);
  // The two files alone hold 300,000 + 20 bytes, so a truncated upload fails here.
  EXPECT_GT(body.size(), 300'020u);
}

TEST_F(DiscordPlatformTest, RepliesAndRefusals) {
  // Without a `guild_id` in the answer, the link takes `@me` in the server's place.
  server_.on([](const SeenRequest&) { return CannedAnswer{200, R"({"id":"m1","channel_id":"c1"})"}; });
  auto sent = send({{"text", "hi"}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://discord.com/channels/@me/c1/m1");

  server_.on([](const SeenRequest&) {
    // The answer echoes the last path segment of the webhook, which must come back as `[hidden]`.
    return CannedAnswer{401, R"({"message":"Invalid Webhook Token hook-token-value"})"};
  });
  sent = send({{"text", "hi"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Discord post failed (HTTP 401): Invalid Webhook Token [hidden]");

  // A webhook on another host is never called.
  const size_t before = server_.seen().size();
  sent = send({{"text", "hi"}}, {}, "https://discord.example.test/api/webhooks/1/t");
  ASSERT_FALSE(sent);
  EXPECT_EQ(server_.seen().size(), before);
}

TEST_F(DiscordPlatformTest, TheCheckNamesTheWebhook) {
  const Json record = channel("d1", {{"credentials", {{"webhook", kWebhook}}}});
  server_.on([](const SeenRequest&) { return CannedAnswer{200, R"({"name":"Release notes"})"}; });
  auto checked = check_channel(record, network_);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, "Release notes");
  EXPECT_EQ(server_.seen().back().method, "GET");
  // An answer without a name still passes the check, with `webhook` as the fallback label.
  server_.on([](const SeenRequest&) { return CannedAnswer{200, "{}"}; });
  checked = check_channel(record, network_);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, "webhook");
}

}  // namespace
}  // namespace velmar::publishing::testing
