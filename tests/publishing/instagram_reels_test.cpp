/*
 * Drives the Instagram video upload through its whole course against a local HTTPS server: create
 * a container, upload the file, poll the processing status, publish, read the permalink.
 * InstagramStandIn answers each step with success unless a test sets its container, upload,
 * publish, statuses, upload_uri or permalink, and the fixture's send() runs one post through
 * platform_sender. Pauses between polls are recorded in waits_ and not slept. Requests pile up in
 * the server for the whole test, so tests with several sends remember a starting count. Many
 * checks turn on whether publishing was reached, since that decides if a retry could post twice.
 */
#include "publishing/instagram_reels.h"

#include <mutex>

#include "base/digest.h"
#include "publishing/command.h"
#include "publishing/driver.h"
#include "publishing/graph_platform.h"
#include "publishing/replies.h"
#include "publishing_fixture.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

const Json kAccount = {{"pageId", "1001"}, {"pageToken", "page-token-secret"}, {"igUserId", "17841"}};

// The qualified name is needed: this overload hides the one from the enclosing namespace, which
// takes the raw head, so an unqualified call would find just this function and not compile.
std::string header_of(const SeenRequest& request, const std::string& name) {
  return velmar::publishing::testing::header_of(request.head, name);
}

// The Graph API's resumable Reel upload as it is documented: the container
// names its upload address, the upload host takes the whole file at offset
// 0 under "OAuth" authorization, the container reports its processing
// status, the publish answers the post id and the post its permalink.
class InstagramStandIn {
 public:
  // The handler keeps a pointer to this object, so the object must stay where it is for as long as
  // the server may still answer.
  explicit InstagramStandIn(HttpsStandIn& server) {
    server.on([this](const SeenRequest& request) { return answer(request); });
  }
  CannedAnswer answer(const SeenRequest& request) {
    // Answers change state, since the status step removes entries from statuses, so they are given
    // one at a time.
    std::lock_guard lock(mutex);
    const std::string host = header_of(request, "host");
    // Comes before the path checks, so a wrong token is refused at the first Graph request, the
    // container. The upload host is left out because it expects the OAuth scheme instead of
    // Bearer.
    if (host == "graph.facebook.com" && request.authorization != "Bearer page-token-secret")
      return {401, R"({"error":{"message":"Invalid OAuth access token"}})"};
    if (host == "graph.facebook.com" && request.method == "POST" && request.path == "/v21.0/17841/media")
      return container.value_or(CannedAnswer{200, R"({"id":"900","uri":")" + upload_uri + R"("})"});
    if (host == "rupload.facebook.com" && request.method == "POST") {
      // A canned upload answer wins over the header checks below, so tests that set one do not
      // check the upload headers.
      if (upload) return *upload;
      // The size named in the header must equal the bytes that arrived, so a truncated or padded
      // body is answered with 400 just like a wrong offset.
      const bool whole = header_of(request, "offset") == "0" &&
                         header_of(request, "file_size") == std::to_string(request.body.size()) &&
                         request.authorization == "OAuth page-token-secret" &&
                         header_of(request, "content-type") == "application/octet-stream";
      return whole ? CannedAnswer{200, R"({"success":true})"} : CannedAnswer{400, R"({"success":false})"};
    }
    if (host == "graph.facebook.com" && request.path == "/v21.0/900?fields=status_code") {
      const std::string status = statuses.empty() ? "FINISHED" : statuses.front();
      // The last entry is kept, so {"IN_PROGRESS"} alone never finishes, while the default list
      // gives two unfinished answers and then FINISHED for every later poll.
      if (statuses.size() > 1) statuses.erase(statuses.begin());
      return {200, Json{{"status_code", status}}.dump()};
    }
    if (host == "graph.facebook.com" && request.path == "/v21.0/17841/media_publish")
      return publish.value_or(CannedAnswer{200, R"({"id":"777"})"});
    if (host == "graph.facebook.com" && request.path == "/v21.0/777?fields=permalink")
      return {200, Json{{"permalink", permalink}}.dump()};
    return {404, R"({"error":{"message":"no such address"}})"};
  }

  std::mutex mutex;
  std::string upload_uri = "https://rupload.facebook.com/ig-api-upload/v21.0/900";
  // Answered in turn; the last one stays.
  std::vector<std::string> statuses = {"IN_PROGRESS", "IN_PROGRESS", "FINISHED"};
  // The explicit :443 is the default HTTPS port, and the recorded link is expected without it.
  std::string permalink = "https://www.instagram.com:443/reel/C0de/";
  // While one of these is unset, its step gives the normal answer; once set, it replaces that
  // answer for every later request until it is reset.
  std::optional<CannedAnswer> container, upload, publish;
};

class InstagramReelsTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    ASSERT_TRUE(server_.ok());
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
  }
  SenderOptions options() {
    SenderOptions out;
    // Stands in for the real pause, so a test with dozens of polls finishes at once and can still
    // check the number and length of the pauses.
    out.instagram_poll_wait = [this](std::chrono::seconds pause) { waits_.push_back(pause); };
    return out;
  }
  Result<std::string> send(const Json& post, const std::string& file, Json credentials = kAccount,
                           SenderOptions with = {}) {
    auto media = open_post_media({file});
    if (!media) return fail(media.error().message);
    const Json record = channel("ig", {{"platform", "instagram"}, {"credentials", credentials}});
    // Callers that pass their own options, for example a deadline, still get the recording pause
    // unless they set one; without this line such a send would use the sender's own waiting.
    if (!with.instagram_poll_wait) with.instagram_poll_wait = options().instagram_poll_wait;
    return platform_sender(network_, store_, with)->send(PostToSend{record, post, *media});
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // The host is part of the text because several host names lead to this one server, and the
    // path alone would not show where a request was meant to go.
    for (const auto& request : server_.seen()) out.push_back(request.method + " " + header_of(request, "host") + request.path);
    return out;
  }

  velmar::testing::TempDir certs_{"velmar instagram stand-in"};
  // The foreign host is served as well, so a file wrongly sent there would be received and show up
  // in requests().
  HttpsStandIn server_{certs_.path(), {"graph.facebook.com", "rupload.facebook.com", "elsewhere.example"}};
  // Must follow server_, which its constructor uses to install the handler.
  InstagramStandIn instagram_{server_};
  PublishingNetwork network_;
  std::vector<std::chrono::seconds> waits_;
};

// The window's "send due posts now" sends an approved Reel through every
// step and records the post's link on it.
TEST_F(InstagramReelsTest, AnApprovedReelGoesOutThroughTheDriverAndRecordsItsLink) {
  write("settings", channel("ig", {{"platform", "instagram"}, {"credentials", kAccount}}));
  const auto video = media_file("clip.mp4", 3000, "MP4-BYTES");
  write("attachments", {{"id", "post-reel"}, {"kind", "post"}, {"channelId", "publish-channel:ig"},
                        {"text", "Sommer & Sonne #reel"}, {"media", {video.string()}}, {"status", "approved"},
                        {"mediaDigest", *compute_post_media_digest({video.string()})}, {"at", 0}, {"createdAt", 1}});
  PublishingServices services;
  services.driver = std::make_shared<SendDriver>();
  services.driver->store = store_;
  // The sender comes with the recording options, so the two pauses of this run land in waits_ and
  // take no time.
  services.driver->sender = platform_sender(network_, store_, options());
  auto pass = publish_action(services, "tick", Json::object());
  ASSERT_TRUE(pass) << pass.error().message;
  EXPECT_EQ(*pass, (Json::array({{{"id", "post-reel"}, {"status", "sent"}}})));
  const Json recorded = *read("attachments", "post-reel");
  EXPECT_EQ(recorded["url"], "https://www.instagram.com/reel/C0de/");
  EXPECT_TRUE(recorded["sentAt"].is_number_integer());

  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "POST graph.facebook.com/v21.0/17841/media",
                            "POST rupload.facebook.com/ig-api-upload/v21.0/900",
                            "GET graph.facebook.com/v21.0/900?fields=status_code",
                            "GET graph.facebook.com/v21.0/900?fields=status_code",
                            "GET graph.facebook.com/v21.0/900?fields=status_code",
                            "POST graph.facebook.com/v21.0/17841/media_publish",
                            "GET graph.facebook.com/v21.0/777?fields=permalink",
                        }));
  const auto seen = server_.seen();
  // The & in the caption must become %26, or it would end the caption field and start a new one.
  // No access_token field appears here, unlike in the picture flow.
  EXPECT_EQ(seen[0].body, "media_type=REELS&upload_type=resumable&caption=Sommer%20%26%20Sonne%20%23reel");
  EXPECT_EQ(seen[1].body.size(), 3000u);
  EXPECT_TRUE(seen[1].body.starts_with("MP4-BYTES"));
  EXPECT_EQ(seen[5].body, "creation_id=900");
  // The token travels only in the headers.
  for (const auto& request : seen) {
    EXPECT_EQ(request.path.find("page-token"), std::string::npos) << request.path;
    EXPECT_EQ(header_of(request, "user-agent"), "Velmar/Promotion");
  }
  // Three polls need two pauses: one follows each IN_PROGRESS answer, and FINISHED goes straight
  // to the publish request.
  EXPECT_EQ(waits_, (std::vector<std::chrono::seconds>{std::chrono::seconds(2), std::chrono::seconds(2)}));
}

TEST_F(InstagramReelsTest, AVideoStorySendsNoCaptionAndAForeignLinkGivesTheHomePage) {
  // The address without a version segment is accepted too; the other tests use the one with v21.0.
  instagram_.upload_uri = "https://rupload.facebook.com/ig-api-upload/900";
  instagram_.permalink = "https://elsewhere.example/reel/C0de/";
  const auto video = media_file("story.mov", 500);
  auto sent = send({{"text", "Not shown on a Story"}, {"placement", "story"}}, video.string());
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.instagram.com/");
  const auto seen = server_.seen();
  ASSERT_FALSE(seen.empty());
  // The caption field is still sent for a Story, but empty, although the post has a text.
  EXPECT_EQ(seen[0].body, "media_type=STORIES&upload_type=resumable&caption=");
  EXPECT_EQ(requests()[1], "POST rupload.facebook.com/ig-api-upload/900");

  // A link that cannot be read at all still leaves the Reel published.
  for (const std::string& link : {std::string("http://www.instagram.com/p/1"), std::string("https://u:p@instagram.com/p/1"),
                                  std::string("https://instagram.com:8443/p/1")})
    EXPECT_EQ(instagram_post_address(link), "https://www.instagram.com/") << link;
  // The host is lower-cased while the path and query stay as they came, since those can be
  // case-sensitive.
  EXPECT_EQ(instagram_post_address("https://Instagram.com/p/1?x=1"), "https://instagram.com/p/1?x=1");
  // A permalink that is not a string counts as unreadable and gives the home page, not an error.
  EXPECT_EQ(instagram_post_address(Json(7)), "https://www.instagram.com/");
}

// Whatever is wrong with the account, the caption or the file is said
// before any request.
TEST_F(InstagramReelsTest, TheChecksComeBeforeAnyRequest) {
  const auto video = media_file("clip.mp4", 100);
  const auto webm = media_file("clip.webm", 100);
  std::string longest;
  // Each é takes two bytes, so this is 2200 characters in 4400 bytes and passes only if the limit
  // counts characters.
  for (int i = 0; i < 2200; ++i) longest += "é";
  auto sent = send({{"text", longest}}, video.string());
  ASSERT_TRUE(sent) << sent.error().message;
  // The accepted caption above did cause requests, so the refusals below are measured against this
  // count and not against zero.
  const size_t after_longest = server_.seen().size();

  const std::string reel = "An Instagram Reel needs one MP4 or MOV video and a caption of at most 2200 characters";
  Json letter = kAccount, too_long = kAccount, no_token = kAccount;
  letter["igUserId"] = "1784a";
  // All digits, so its length of 65 is the one thing wrong with it, just as the letter is in the
  // case before.
  too_long["igUserId"] = std::string(65, '1');
  no_token["pageToken"] = "";
  struct Case {
    Json text;
    std::string file;
    Json credentials;
    std::string message;
  };
  const std::vector<Case> cases = {
      {longest + "é", video.string(), kAccount, reel},
      {"hi", webm.string(), kAccount, reel},
      {"hi", video.string(), letter, "Instagram returned an invalid media identifier"},
      {"hi", video.string(), too_long, "Instagram returned an invalid media identifier"},
      {"hi", video.string(), no_token, "Connect the linked Facebook Page before publishing a Reel"},
  };
  for (const Case& c : cases) {
    sent = send({{"text", c.text}}, c.file, c.credentials);
    ASSERT_FALSE(sent) << c.message;
    EXPECT_EQ(sent.error().message, c.message);
  }
  EXPECT_EQ(server_.seen().size(), after_longest);

  // An empty video never reaches the network either (the post's own check
  // refuses it earlier; the Reel refuses it too).
  const OpenedMedia empty("/nowhere/empty.mp4", "video/mp4", 0, -1);
  const PublishingHttp http(network_, {kGraphHost}, std::chrono::steady_clock::now() + std::chrono::seconds(30));
  // Calls the Reel function directly, because a send through platform_sender would have the empty
  // file refused earlier and never reach this check.
  auto refused = publish_instagram_reel("https://graph.facebook.com/v21.0", kAccount, "hi", "REELS", empty, http, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, reel);
  EXPECT_EQ(server_.seen().size(), after_longest);
}

TEST_F(InstagramReelsTest, OnlyTheUploadHostsOwnPathForTheContainerIsUsed) {
  const std::string unexpected = "Instagram returned an unexpected upload destination";
  // An empty second value means the address is accepted. The refused ones mostly differ from a
  // good address in one part: host, scheme, port, user, query, fragment, container id or path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://rupload.facebook.com/ig-api-upload/900", ""},
      {"https://rupload.facebook.com:443//ig-api-upload/v21.0/900", ""},
      {"https://elsewhere.example/ig-api-upload/900", unexpected},
      {"http://rupload.facebook.com/ig-api-upload/900", unexpected},
      {"https://rupload.facebook.com:8443/ig-api-upload/900", unexpected},
      {"https://user@rupload.facebook.com/ig-api-upload/900", unexpected},
      {"https://rupload.facebook.com/ig-api-upload/900?next=1", unexpected},
      {"https://rupload.facebook.com/ig-api-upload/900#top", unexpected},
      {"https://rupload.facebook.com/ig-api-upload/901", unexpected},
      {"https://rupload.facebook.com/ig-api-upload/x/900", unexpected},
      {"https://rupload.facebook.com/ig-api-upload/v21/900", unexpected},
      {"https://rupload.facebook.com/other/900", unexpected},
      {"https://rupload.facebook.com/ig-api-upload/v21.0/900/", unexpected},
      {"not an address", "Instagram returned an invalid upload address"},
  };
  for (const auto& [address, message] : cases) {
    auto checked = check_instagram_upload_address(address, "900");
    EXPECT_EQ(checked ? std::string() : checked.error().message, message) << address;
  }
  // The result is a normalized address: the default port is dropped, but the doubled slash is
  // kept.
  EXPECT_EQ(*check_instagram_upload_address("https://rupload.facebook.com:443//ig-api-upload/v21.0/900", "900"),
            "https://rupload.facebook.com//ig-api-upload/v21.0/900");

  // Through a send: a foreign upload address gets nothing, not even the file.
  instagram_.upload_uri = "https://elsewhere.example/ig-api-upload/900";
  const auto video = media_file("clip.mp4", 100);
  auto sent = send({{"text", "hi"}}, video.string());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, unexpected);
  // The list ends with the container request, so the refusal came before any byte of the video
  // left.
  EXPECT_EQ(requests(), std::vector<std::string>{"POST graph.facebook.com/v21.0/17841/media"});
  instagram_.container = CannedAnswer{200, R"({"id":"900"})"};
  sent = send({{"text", "hi"}}, video.string());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Instagram did not return an upload address");
  // The address ends in the same 9a, so the two agree and the letter in the container id is what
  // gets refused.
  instagram_.container = CannedAnswer{200, R"({"id":"9a","uri":"https://rupload.facebook.com/ig-api-upload/9a"})"};
  sent = send({{"text", "hi"}}, video.string());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Instagram returned an invalid media identifier");
}

// Until the publish request, every message says none was sent (or that the
// account should be checked); the publish steps never run after a failure.
TEST_F(InstagramReelsTest, ProcessingEndsBeforeThePublishUnlessFinished) {
  const auto video = media_file("clip.mp4", 100);
  struct Case {
    std::vector<std::string> statuses;
    std::string message;
    // The expected number of pauses, one less than the number of status polls. {"IN_PROGRESS",
    // "ERROR"} is polled twice with one pause between.
    size_t waits;
  };
  const std::vector<Case> cases = {
      {{"IN_PROGRESS"}, "Instagram is still processing the video; no publish request was sent", 44},
      {{"IN_PROGRESS", "ERROR"}, "Instagram could not process the video; no publish request was sent", 1},
      {{"EXPIRED"}, "Instagram could not process the video; no publish request was sent", 0},
      {{"PUBLISHED"}, "Instagram returned an unexpected processing status; check the account before retrying", 0},
  };
  for (const Case& c : cases) {
    instagram_.statuses = c.statuses;
    waits_.clear();
    // Marks where this case starts in the server's growing list, so the slice below holds its
    // requests alone.
    const size_t before = server_.seen().size();
    auto sent = send({{"text", "hi"}}, video.string());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, c.message);
    EXPECT_EQ(waits_.size(), c.waits) << c.message;
    const auto all = requests();
    const std::vector<std::string> these(all.begin() + static_cast<ptrdiff_t>(before), all.end());
    // Container and upload make 2, and the polls are one more than the pauses. A video that never
    // finishes gives 2 + 44 + 1 = 47 requests, so polling stops after 45 answers.
    EXPECT_EQ(these.size(), 2 + c.waits + 1) << c.message;
    for (const std::string& request : these) EXPECT_EQ(request.find("media_publish"), std::string::npos);
  }
}

TEST_F(InstagramReelsTest, LostAndRefusedAnswersSayWhetherAPostMayExist) {
  const auto video = media_file("clip.mp4", 100);
  // One lost answer serves three steps, and the expected wording depends on the step: at the
  // container it is a plain failure, while after the upload or the publish request the account has
  // to be checked before a retry.
  const CannedAnswer cut{200, R"({"id":"777"})", 0, "", 2, 0};
  struct Case {
    std::function<void()> arrange;
    std::string message;
  };
  // Types count as well as values: the string "true" does not confirm an upload, and the number
  // 777 is not a valid post id.
  const std::vector<Case> cases = {
      {[&] { instagram_.container = cut; }, "Instagram Reel initialization failed"},
      {[&] { instagram_.container = CannedAnswer{400, R"({"error":{"message":"bad page-token-secret"}})"}; },
       "Service request failed (HTTP 400). Reconnect if access was revoked or expired."},
      {[&] { instagram_.container = CannedAnswer{200, "<html>"}; }, "Service response was invalid"},
      {[&] { instagram_.container = CannedAnswer{200, R"({"id":"900","pad":")" + std::string(kMaxReplyBytes, 'x') + "\"}"}; },
       "Service response exceeded its limit"},
      {[&] { instagram_.upload = cut; }, "Instagram video upload interrupted; check the account before retrying"},
      {[&] { instagram_.upload = CannedAnswer{200, R"({"success":"true"})"}; }, "Instagram did not confirm the video upload"},
      {[&] { instagram_.publish = cut; }, "Instagram publish result is uncertain. Check the account before retrying"},
      {[&] { instagram_.publish = CannedAnswer{200, R"({"id":777})"}; }, "Instagram returned an invalid media identifier"},
  };
  for (const Case& c : cases) {
    // Clears what the previous case arranged; a leftover container failure would end the next send
    // before it reached the step under test.
    instagram_.container.reset();
    instagram_.upload.reset();
    instagram_.publish.reset();
    // Finished at the first poll, so the cases about publishing get there without pauses.
    instagram_.statuses = {"FINISHED"};
    c.arrange();
    auto sent = send({{"text", "hi"}}, video.string());
    ASSERT_FALSE(sent) << c.message;
    EXPECT_EQ(sent.error().message, c.message);
  }
  // An answer of exactly the limit is still read.
  instagram_.container.reset();
  instagram_.upload.reset();
  const std::string head = R"({"id":"777","pad":")";
  // The head and the two closing characters are part of the count. The head has 19 bytes, so the
  // filler is 21 short of the limit and the whole body meets it exactly.
  instagram_.publish = CannedAnswer{200, head + std::string(kMaxReplyBytes - head.size() - 2, 'x') + "\"}"};
  ASSERT_EQ(instagram_.publish->body.size(), kMaxReplyBytes);
  auto full = send({{"text", "hi"}}, video.string());
  ASSERT_TRUE(full) << full.error().message;

  // A refused token never shows up in the channel's message.
  instagram_.publish.reset();
  Json wrong = kAccount;
  wrong["pageToken"] = "another-token";
  auto sent = send({{"text", "hi"}}, video.string(), wrong);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Service request failed (HTTP 401). Reconnect if access was revoked or expired.");
}

// The send's deadline ends the processing wait with the warning that the
// post may still appear.
TEST_F(InstagramReelsTest, TheDeadlineEndsTheWaitWithADuplicateWarning) {
  instagram_.statuses = {"IN_PROGRESS"};
  const auto video = media_file("clip.mp4", 100);
  SenderOptions short_send;
  short_send.instagram_deadline = std::chrono::seconds(1);
  // The send has one second in all, while the first pause is two seconds, so it must give up
  // instead of starting a pause it cannot finish. Any call here fails the test.
  short_send.instagram_poll_wait = [](std::chrono::seconds) { ADD_FAILURE() << "waited past the deadline"; };
  auto sent = send({{"text", "hi"}}, video.string(), kAccount, short_send);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Instagram timed out. Check the account before retrying to avoid a duplicate post");
  // A Story takes the same path to the deadline, and the warning then names a Story instead of a
  // post.
  sent = send({{"text", "hi"}, {"placement", "story"}}, video.string(), kAccount, short_send);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, "Instagram timed out. Check the account before retrying to avoid a duplicate Story");
  // Covers both sends, since the list was never cut: neither one reached the publish request.
  for (const std::string& request : requests()) EXPECT_EQ(request.find("media_publish"), std::string::npos);
}

}  // namespace
}  // namespace velmar::publishing::testing
