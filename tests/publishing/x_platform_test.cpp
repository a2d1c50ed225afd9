/*
 * Runs the X sender, the channel check, the media upload and the HTTP client against a local HTTPS
 * server that stands in for api.x.com. A handler given to the server decides the answers and must
 * be in place before the call under test; afterwards the recorded requests show what was sent and
 * in which order. Signatures are checked by signing again with the nonce and timestamp found in
 * the received header. Video tests pass in their own wait function where polling would otherwise
 * sleep for real.
 */
#include "publishing/x_platform.h"

#include <atomic>

#include "publishing/x_signing.h"
#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

// Used both to build the channel and to recompute signatures, so the two sides agree. The access
// token also appears in a refused upload's answer, where the resulting message must not show it.
const Json kCredentials = {{"apiKey", "consumer-key-1"}, {"apiSecret", "consumer-secret-1"},
                           {"accessToken", "access-token-1"}, {"accessSecret", "access-secret-1"}};

// The value of `name` in an OAuth header.
std::string oauth_value(const std::string& header, const std::string& name) {
  // Matching the equals sign and opening quote along with the name keeps a longer name that merely
  // starts the same from matching. With oauth_nonce="abc" at position 0, the value starts at 0 +
  // 11 + 2 = 13 and ends before the next quote.
  const size_t at = header.find(name + "=\"");
  // A missing field gives an empty string. For the timestamp that makes std::stoull throw in
  // signed_for, so an unsigned request ends the test with an exception instead of a false result.
  if (at == std::string::npos) return {};
  const size_t start = at + name.size() + 2;
  return header.substr(start, header.find('"', start) - start);
}

// Whether the request carries a signature made for `address` and `query`.
bool signed_for(const SeenRequest& request, const std::string& address, const OAuthParameters& query) {
  const std::string& header = request.authorization;
  // The sender picks the nonce and timestamp itself, so both are read back from its header; with
  // the same inputs the signing function must then produce the same text.
  const std::string expected = sign_x_request_at(kCredentials, request.method, address, query,
                                                 oauth_value(header, "oauth_nonce"),
                                                 std::stoull(oauth_value(header, "oauth_timestamp")));
  // Comparing the whole header also covers the order and form of its fields, not just the
  // signature value.
  return header == expected;
}

class XPlatformTest : public PublishingTest {
 protected:
  // The base fixture is set up first. A failed assertion here keeps the test body from running, so
  // no test talks to a server that did not start.
  void SetUp() override {
    PublishingTest::SetUp();
    ASSERT_TRUE(server_.ok());
    // Connections go to the loopback port while the URLs keep naming api.x.com, so signatures and
    // host checks work on the real address.
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
  }
  Json x_channel() { return channel("x1", {{"platform", "x"}, {"credentials", kCredentials}}); }
  Result<std::string> send(const Json& post, const std::vector<std::string>& files = {}) {
    // Files that cannot be opened end the call here with their own message, before a sender
    // exists.
    auto media = open_post_media(files);
    if (!media) return fail(media.error().message);
    const Json channel = x_channel();
    return platform_sender(network_)->send(PostToSend{channel, post, *media});
  }
  // The budget turns into a fixed point in time when the client is built, so several requests
  // through one client share it rather than getting a fresh one each.
  PublishingHttp http(std::chrono::milliseconds budget = std::chrono::seconds(60)) const {
    return PublishingHttp(network_, {kXApiHost}, std::chrono::steady_clock::now() + budget);
  }

  // Must stay declared before the server, which is constructed with this directory's path and is
  // destroyed before it.
  velmar::testing::TempDir certs_{"velmar x stand-in"};
  HttpsStandIn server_{certs_.path(), {"api.x.com"}};
  PublishingNetwork network_;
};

TEST_F(XPlatformTest, PicturesGoUpOneByOneThenThePostNamesThem) {
  // Numbers the answers m1 and m2, which lets the final post body prove that both ids arrived in
  // upload order.
  int uploads = 0;
  server_.on([&](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/2/media/upload") return {200, R"({"data":{"id":"m)" + std::to_string(++uploads) + R"("}})"};
    if (request.path == "/2/tweets") return {201, R"({"data":{"id":"1234","text":"hi"}})"};
    return {404, "{}"};
  });
  const auto first = media_file("one.png", 70'000, "PNG-ONE");
  const auto second = media_file("two.webp", 10, "WEBP");
  // The escapes are the two UTF-8 bytes of an accented e, which must reach the post body
  // unchanged.
  auto sent = send({{"text", "Hello \xC3\xA9 world"}}, {first.string(), second.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://x.com/i/web/status/1234");

  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    // The signature matches with an empty parameter list, so the multipart fields are not part of
    // what is signed.
    EXPECT_TRUE(signed_for(seen[i], "https://api.x.com/2/media/upload", {}));
    EXPECT_NE(seen[i].head.find("multipart/form-data"), std::string::npos);
    EXPECT_NE(seen[i].body.find("name=\"media_category\"\r\n\r\ntweet_image"), std::string::npos);
  }
  EXPECT_NE(seen[0].body.find("name=\"media\"; filename=\"one.png\"\r\nContent-Type: image/png\r\n\r\nPNG-ONE"),
            std::string::npos);
  // The form framing comes on top of the 70,000 file bytes, so a truncated picture would fall
  // short.
  EXPECT_GT(seen[0].body.size(), 70'000u);
  EXPECT_NE(seen[1].body.find("Content-Type: image/webp"), std::string::npos);
  EXPECT_TRUE(signed_for(seen[2], "https://api.x.com/2/tweets", {}));
  // Both sides are compared as parsed JSON, so spacing is irrelevant but the order of the media
  // ids counts.
  EXPECT_EQ(Json::parse(seen[2].body),
            Json({{"text", "Hello \xC3\xA9 world"}, {"media", {{"media_ids", {"m1", "m2"}}}}}));
  EXPECT_NE(seen[2].head.find("User-Agent: Velmar"), std::string::npos);
}

TEST_F(XPlatformTest, RefusalsAndMissingAnswersBecomeTheirMessages) {
  // An answer left empty belongs to a step the case never reaches: a refused upload stops before
  // the post, and a post without a picture skips the upload.
  struct Case {
    std::string name;
    bool with_picture;
    CannedAnswer upload, post;
    std::string message;
  };
  // The expected messages fix three rules: a credential echoed by the server is replaced with
  // [hidden], the text comes from either detail or title, and a numeric id such as 7 counts as no
  // id.
  const std::vector<Case> cases = {
      {"refused upload", true, {401, R"({"detail":"Unauthorized for access-token-1"})"}, {},
       "X image upload failed (HTTP 401): Unauthorized for [hidden]"},
      {"upload without id", true, {200, R"({"data":{}})"}, {}, "X returned no media id"},
      {"post without id", false, {}, {200, R"({"data":{"id":7}})"}, "X returned no post id"},
      {"refused post", false, {}, {403, R"({"title":"Forbidden"})"}, "X post failed (HTTP 403): Forbidden"},
  };
  const auto picture = media_file("p.jpg", 100);
  for (const Case& item : cases) {
    // Replaces the previous case's handler. Whatever is not the post address gets the upload
    // answer.
    server_.on([&](const SeenRequest& request) { return request.path == "/2/tweets" ? item.post : item.upload; });
    std::vector<std::string> files;
    if (item.with_picture) files.push_back(picture.string());
    auto sent = send({{"text", "t"}}, files);
    ASSERT_FALSE(sent) << item.name;
    EXPECT_EQ(sent.error().message, item.message) << item.name;
  }
}

TEST_F(XPlatformTest, NoReplyNamesTheStep) {
  PublishingNetwork nowhere = network_;
  {
    // Listening and then closing yields a port that was just free, so connecting to it should be
    // refused at once instead of timing out.
    velmar::testing::LoopbackListener closed = velmar::testing::listen_on_loopback();
    nowhere.connect_port = closed.port;
    ::close(closed.fd);
  }
  const Json x = x_channel();
  const auto picture = media_file("p.gif", 100);
  auto media = open_post_media({picture.string()});
  ASSERT_TRUE(media);
  const Json post = {{"text", "t"}};
  auto sent = platform_sender(nowhere)->send(PostToSend{x, post, *media});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "X media upload failed");
  // Without media the first request is the post itself, so the same dead port must give the other
  // message.
  std::vector<OpenedMedia> none;
  sent = platform_sender(nowhere)->send(PostToSend{x, post, none});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "X is unreachable");
}

TEST_F(XPlatformTest, AStoryOnXFailsBeforeAnyRequest) {
  auto sent = send({{"text", "t"}, {"placement", "story"}});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Stories exist only on Instagram and Facebook");
  // An empty record shows the refusal came from the post's placement alone, not from an answer.
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(XPlatformTest, TheCheckNamesTheAccount) {
  server_.on([](const SeenRequest&) { return CannedAnswer{200, R"({"data":{"username":"velmar_team"}})"}; });
  auto checked = check_channel(x_channel(), network_);
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, "@velmar_team");
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_EQ(server_.seen()[0].path, "/2/users/me");
  EXPECT_TRUE(signed_for(server_.seen()[0], "https://api.x.com/2/users/me", {}));
  // A successful reply without a username still passes the check, with a question mark in place of
  // the name.
  server_.on([](const SeenRequest&) { return CannedAnswer{200, R"({"data":{}})"}; });
  checked = check_channel(x_channel(), network_);
  ASSERT_TRUE(checked);
  EXPECT_EQ(*checked, "@?");
}

TEST_F(XPlatformTest, HostsOutsideTheAllowListAreRefusedBeforeAnyByte) {
  server_.on([](const SeenRequest&) { return CannedAnswer{200, "{}"}; });
  const auto client = http();
  // Each address breaks one rule: a foreign host, plain HTTP, an explicit port other than the
  // default, and user information before an otherwise allowed host.
  for (const std::string url : {"https://upload.other.test/2/media", "http://api.x.com/2/tweets",
                                "https://api.x.com:8443/2/tweets", "https://user@api.x.com/2/tweets"}) {
    auto reply = client.perform(HttpRequest{.method = "POST", .url = url, .body = "secret body"});
    ASSERT_FALSE(reply) << url;
    // The filled refused field tells a deliberate refusal apart from a connection that merely
    // failed.
    EXPECT_FALSE(reply.error().refused.empty()) << url;
  }
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(XPlatformTest, ARequestEndsAtTheSendDeadline) {
  // The answer takes 20 seconds against a budget of 500 ms. The 15 second bound below leaves room
  // for a slow machine yet can't be met by waiting for the reply.
  server_.on([](const SeenRequest&) { return CannedAnswer{.status = 200, .body = "{}", .delay_ms = 20'000}; });
  const auto started = std::chrono::steady_clock::now();
  auto reply = http(std::chrono::milliseconds(500)).perform(HttpRequest{.url = "https://api.x.com/2/users/me"});
  EXPECT_FALSE(reply);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
}

TEST_F(XPlatformTest, AVideoGoesUpInSegmentsAndWaitsForProcessing) {
  struct Case {
    uint64_t size;
    std::vector<size_t> segments;
  };
  // Segments hold 4 MiB, or 4,194,304 bytes. 10 MiB gives two full ones and 2,097,152 left over, 8
  // MiB divides evenly and must not add an empty segment, and one byte past 4 MiB needs a second
  // segment of size 1.
  for (const Case& item : {Case{10 * 1024 * 1024, {4'194'304, 4'194'304, 2'097'152}},
                           Case{8 * 1024 * 1024, {4'194'304, 4'194'304}}, Case{4'194'305, {4'194'304, 1}}}) {
    int polls = 0;
    server_.on([&](const SeenRequest& request) -> CannedAnswer {
      if (request.path == "/2/media/upload/initialize") return {200, R"({"data":{"id":"v9"}})"};
      // An append succeeds with status 204 and no body, so the upload can't insist on JSON here.
      if (request.path.ends_with("/append")) return {204, ""};
      if (request.path.ends_with("/finalize"))
        return {200, R"({"data":{"id":"v9","processing_info":{"state":"pending","check_after_secs":0}}})"};
      if (request.path.starts_with("/2/media/upload?")) {
        ++polls;
        return {200, R"({"data":{"processing_info":{"state":"succeeded"}}})"};
      }
      return {404, "{}"};
    });
    // The server keeps recording across cases, so the requests of earlier ones are counted here
    // and cut off below.
    const size_t before = server_.seen().size();
    const auto video = media_file("clip.mp4", item.size, "MP4");
    auto media = open_post_media({video.string()});
    ASSERT_TRUE(media) << media.error().message;
    std::vector<std::chrono::seconds> waits;
    // The wait function records the requested pause instead of sleeping.
    auto id = x_upload_media((*media)[0], kCredentials, http(), [&](std::chrono::seconds s) { waits.push_back(s); });
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, "v9");
    EXPECT_EQ(polls, 1);
    // Finalize asked for 0 seconds, which is raised to the minimum of 1.
    EXPECT_EQ(waits, std::vector<std::chrono::seconds>{std::chrono::seconds(1)});

    auto seen = server_.seen();
    seen.erase(seen.begin(), seen.begin() + static_cast<long>(before));
    // The three extra requests are initialize, finalize and one status poll.
    ASSERT_EQ(seen.size(), item.segments.size() + 3);
    EXPECT_EQ(Json::parse(seen[0].body),
              Json({{"media_type", "video/mp4"}, {"total_bytes", item.size}, {"media_category", "tweet_video"}}));
    for (size_t i = 0; i < item.segments.size(); ++i) {
      const SeenRequest& append = seen[1 + i];
      EXPECT_EQ(append.path, "/2/media/upload/v9/append");
      EXPECT_TRUE(signed_for(append, "https://api.x.com/2/media/upload/v9/append", {}));
      EXPECT_NE(append.body.find("name=\"segment_index\"\r\n\r\n" + std::to_string(i) + "\r\n"), std::string::npos);
      // The body must exceed its segment by the form framing but by less than 1000 bytes. For the
      // one-byte segment that means under 1001, which rules out a resend of the full 4 MiB.
      EXPECT_GT(append.body.size(), item.segments[i]);
      EXPECT_LT(append.body.size(), item.segments[i] + 1000);
    }
    const SeenRequest& status = seen.back();
    EXPECT_EQ(status.method, "GET");
    EXPECT_EQ(status.path, "/2/media/upload?command=STATUS&media_id=v9");
    // The query is signed as parameters beside the bare address, unlike the uploads, which sign
    // none.
    EXPECT_TRUE(signed_for(status, "https://api.x.com/2/media/upload", {{"command", "STATUS"}, {"media_id", "v9"}}));
  }
}

TEST_F(XPlatformTest, VideoProcessingOutcomes) {
  const auto video = media_file("clip.mov", 100, "MOV");
  auto media = open_post_media({video.string()});
  ASSERT_TRUE(media) << media.error().message;
  struct Case {
    std::string finalize;
    std::string message;  // empty: the media id
  };
  // A finalize reply without processing_info means the video is ready and its id is returned; a
  // failed state ends the upload at once. Neither may lead to a poll.
  for (const Case& item : {Case{R"({"data":{"id":"v1"}})", ""},
                           Case{R"({"data":{"processing_info":{"state":"failed"}}})", "X could not process the video"}}) {
    server_.on([&](const SeenRequest& request) -> CannedAnswer {
      if (request.path.ends_with("/finalize")) return {200, item.finalize};
      // An unusable answer, so a stray poll could not pass for a success.
      if (request.path.starts_with("/2/media/upload?")) return {500, "<html>"};
      return {200, R"({"data":{"id":"v1"}})"};
    });
    auto id = x_upload_media((*media)[0], kCredentials, http());
    if (item.message.empty()) {
      ASSERT_TRUE(id) << id.error().message;
      EXPECT_EQ(*id, "v1");
    } else {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message, item.message);
    }
  }
  for (const auto& request : server_.seen()) EXPECT_FALSE(request.path.starts_with("/2/media/upload?"));
}

TEST_F(XPlatformTest, ProcessingThatNeverFinishesEndsAtThePollLimit) {
  // The wait each reply asks for, as the upload must take it: whole
  // seconds from 1 to 30, 5 for anything else.
  const std::vector<std::pair<std::string, int>> asks = {
      {R"("check_after_secs":7)", 7},   {R"("check_after_secs":0)", 1},  {R"("check_after_secs":45)", 30},
      {R"("check_after_secs":-2)", 5},  {R"("check_after_secs":"3")", 5}, {R"("check_after_secs":2.5)", 5},
      {"", 5},                          {R"("check_after_secs":30)", 30}, {R"("check_after_secs":1)", 1}};
  std::atomic<int> replies = 0;  // finalize, then every status poll
  server_.on([&](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/2/media/upload/initialize") return {200, R"({"data":{"id":"v5"}})"};
    if (request.path.ends_with("/append")) return {204, ""};
    if (request.path.ends_with("/finalize") || request.path.starts_with("/2/media/upload?")) {
      // The nine asks repeat in a cycle: finalize takes entry 0 and waits for 7 seconds, the first
      // poll takes entry 1, and reply number 9 starts over at entry 0.
      const auto& ask = asks[static_cast<size_t>(replies++) % asks.size()];
      return {200, R"({"data":{"id":"v5","processing_info":{"state":"in_progress")" +
                       (ask.first.empty() ? "" : "," + ask.first) + "}}}"};
    }
    // A post would succeed if it were made, so the expected failure has to come from the poll
    // limit.
    return {200, R"({"data":{"id":"1"}})"};
  });
  std::vector<std::chrono::seconds> waits;
  const auto video = media_file("long.mp4", 1000, "MP4");
  auto media = open_post_media({video.string()});
  ASSERT_TRUE(media) << media.error().message;
  const Json channel = x_channel();
  const Json post = {{"text", "t"}};
  auto sender = platform_sender(network_, {}, {.x_poll_wait = [&](std::chrono::seconds s) { waits.push_back(s); }});
  auto sent = sender->send(PostToSend{channel, post, *media});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "X video processing took too long");

  // Every examined reply was waited on as it asked, up to the limit, and
  // the post itself was never made.
  ASSERT_EQ(waits.size(), static_cast<size_t>(kXStatusPollLimit));
  // Wait i answers reply i, with finalize as reply 0. The last poll's ask is therefore never
  // waited on, and waits and polls both equal the limit.
  for (size_t i = 0; i < waits.size(); ++i)
    EXPECT_EQ(waits[i], std::chrono::seconds(asks[i % asks.size()].second)) << "wait " << i;
  int polls = 0;
  for (const SeenRequest& request : server_.seen()) {
    EXPECT_NE(request.path, "/2/tweets");
    if (request.path.starts_with("/2/media/upload?")) ++polls;
  }
  EXPECT_EQ(polls, kXStatusPollLimit);
}

// The answer to the last poll the limit allows still counts: a video that
// finished with it is posted, not reported as taking too long.
TEST_F(XPlatformTest, AVideoThatFinishesAtTheLastPollIsPosted) {
  // Atomic because the handler counts while serving requests and the test body reads the total
  // afterwards.
  std::atomic<int> polls = 0;
  server_.on([&](const SeenRequest& request) -> CannedAnswer {
    if (request.path == "/2/media/upload/initialize") return {200, R"({"data":{"id":"v6"}})"};
    if (request.path.ends_with("/append")) return {204, ""};
    if (request.path.ends_with("/finalize")) return {200, R"({"data":{"id":"v6","processing_info":{"state":"pending"}}})"};
    if (request.path.starts_with("/2/media/upload?")) {
      // The count is raised before the comparison, so exactly the poll numbered kXStatusPollLimit
      // reports success and each earlier one reports progress.
      const bool last = ++polls == kXStatusPollLimit;
      return {200, std::string(R"({"data":{"id":"v6","processing_info":{"state":")") +
                       (last ? "succeeded" : "in_progress") + R"("}}})"};
    }
    return {200, R"({"data":{"id":"1"}})"};
  });
  const auto video = media_file("late.mp4", 1000, "MP4");
  auto media = open_post_media({video.string()});
  ASSERT_TRUE(media) << media.error().message;
  // An empty wait keeps the run short; these replies name no delay, so each poll would otherwise
  // be preceded by 5 seconds.
  auto sender = platform_sender(network_, {}, {.x_poll_wait = [](std::chrono::seconds) {}});
  // The temporary channel and post live until the full expression ends, which covers the whole
  // send.
  auto sent = sender->send(PostToSend{x_channel(), Json{{"text", "t"}}, *media});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(polls.load(), kXStatusPollLimit);
}

}  // namespace
}  // namespace velmar::publishing::testing
