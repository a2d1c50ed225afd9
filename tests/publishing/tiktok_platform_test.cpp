/*
 * Tests TikTok sending from sign-in to the last chunk against a local server that plays the API
 * and upload hosts. A send takes the channel record from the store, refreshes or reuses the cached
 * token, asks for an upload address, then puts the video there in chunks. Tokens are cached inside
 * the channel's credentials, so tests read the record again after each step. TikTokStandIn keeps
 * the upload position and checks each range, while its optional answers let a test break one step
 * at a time.
 */
#include "publishing/tiktok_platform.h"

#include <future>
#include <thread>

#include "base/digest.h"
#include "publishing/channels.h"
#include "publishing/command.h"
#include "publishing/driver.h"
#include "publishing_fixture.h"
#include "store/data_key.h"
#include "support/https_stand_in.h"

namespace velmar::publishing::testing {
namespace {

using velmar::testing::CannedAnswer;
using velmar::testing::HttpsStandIn;
using velmar::testing::SeenRequest;

constexpr uint64_t kMiB = 1'048'576;
const Json kApp = {{"clientKey", "client-key-1"}, {"clientSecret", "client-secret-1"}, {"refreshToken", "refresh-token-0"}};

// The full name is needed: inside this unnamed namespace the plain name finds this overload first
// and hides the fixture's version, which takes the header text.
std::string header_of(const SeenRequest& request, const std::string& name) {
  return velmar::publishing::testing::header_of(request.head, name);
}

// TikTok as its open API documents it: the token endpoint rotates the
// refresh token, the inbox initialisation names an upload address, and the
// upload host takes the chunks in order, answering 206 until the last one
// (201) and 416 for a range it did not expect.
class TikTokStandIn {
 public:
  explicit TikTokStandIn(HttpsStandIn& server) : server_(server) {
    server_.on([this](const SeenRequest& request) { return answer(request); });
  }
  // One lock covers the whole answer, so the counters stay right when requests arrive at once.
  // on_refresh runs with it held and must not call back into this object. At each step a canned
  // answer, when set, comes before the normal behaviour.
  CannedAnswer answer(const SeenRequest& request) {
    const std::string host = header_of(request, "host");
    std::lock_guard lock(mutex);
    if (host == "open.tiktokapis.com" && request.path == "/v2/oauth/token/") {
      // Counted before any canned answer, so refused sign-ins count as well. The number also names
      // the tokens: the first refresh hands out access-1 and refresh-token-1.
      ++refreshes;
      if (on_refresh) on_refresh();
      if (token_answer) return *token_answer;
      const std::string n = std::to_string(refreshes);
      return {200, R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-token-)" + n +
                       R"(","expires_in":86400,"refresh_expires_in":31536000,"open_id":"open-1","scope":"video.upload","token_type":"Bearer"})",
              token_delay_ms};
    }
    if (host == "open.tiktokapis.com" && request.path == "/v2/post/publish/inbox/video/init/") {
      if (init_answer) return *init_answer;
      const Json body = Json::parse(request.body);
      // Each initialisation starts a new upload: the size it announces becomes the total, and the
      // next byte expected is 0.
      total_ = body["source_info"]["video_size"].get<uint64_t>();
      next_ = 0;
      return {200, Json{{"data", {{"publish_id", "v_inbox_file~v2.1"}, {"upload_url", upload_url}}},
                        {"error", {{"code", "ok"}, {"message", ""}}}}
                       .dump()};
    }
    if (host == "open-upload.tiktokapis.com" && request.method == "PUT") {
      if (upload_answer) return *upload_answer;
      const std::string range = header_of(request, "content-range");
      const std::string expected_start = "bytes " + std::to_string(next_) + "-";
      // A chunk must begin where the last one ended, name the announced total, be video/mp4 and
      // have as many bytes as its header says. After one 10 MiB chunk, for instance, the range has
      // to begin with "bytes 10485760-".
      if (!range.starts_with(expected_start) || !range.ends_with("/" + std::to_string(total_)) ||
          header_of(request, "content-type") != "video/mp4" ||
          request.body.size() != std::stoull(header_of(request, "content-length")))
        return {416, R"({"error":{"code":"invalid_range"}})"};
      // The position moves only for an accepted chunk, so a refused range leaves the expected
      // start unchanged.
      next_ += request.body.size();
      return {next_ == total_ ? 201 : 206, ""};
    }
    return {404, R"({"error":{"code":"not_found","message":"no such address"}})"};
  }

  HttpsStandIn& server_;
  std::mutex mutex;
  int refreshes = 0;
  int token_delay_ms = 0;
  std::function<void()> on_refresh;
  std::optional<CannedAnswer> token_answer, init_answer, upload_answer;
  std::string upload_url = "https://open-upload.tiktokapis.com/upload/?upload_id=7&upload_token=u-1";
  uint64_t total_ = 0, next_ = 0;
};

class TikTokTest : public PublishingTest {
 protected:
  void SetUp() override {
    PublishingTest::SetUp();
    ASSERT_TRUE(server_.ok());
    network_ = {"127.0.0.1", server_.port(), server_.ca_file()};
    write("settings", tiktok_channel());
  }
  Json tiktok_channel(Json fields = Json::object()) {
    Json record = channel("tt1", {{"platform", "tiktok"}, {"mode", "approve"}, {"credentials", kApp}});
    record.update(fields);
    return record;
  }
  // Read anew on each call, because a refresh writes its tokens into this record.
  Json stored() { return *read("settings", "publish-channel:tt1"); }
  // The API host alone is listed here, and the deadline of 60 seconds runs from this call, not
  // from the first request.
  PublishingHttp http() const {
    return PublishingHttp(network_, {kTikTokApiHost}, std::chrono::steady_clock::now() + std::chrono::seconds(60));
  }
  // The time is an argument, so expiry can be tested without waiting.
  Result<std::string> token(uint64_t now) { return get_tiktok_access_token(store_, http(), stored(), now); }
  // A file that cannot be opened ends the send before any request. The channel comes from the
  // store, so tokens cached by an earlier send are used.
  Result<std::string> send(const std::vector<std::string>& files) {
    auto media = open_post_media(files);
    if (!media) return fail(media.error().message);
    const Json channel = stored();
    const Json post = {{"id", "post-1"}, {"text", "caption stays in the app"}};
    return platform_sender(network_, store_)->send(PostToSend{channel, post, *media});
  }
  std::vector<SeenRequest> puts() {
    std::vector<SeenRequest> out;
    for (auto& request : server_.seen())
      if (request.method == "PUT") out.push_back(std::move(request));
    return out;
  }
  // No message may carry a token or a secret of the channel.
  static void expect_no_secret(const std::string& message) {
    // Beginnings of tokens are searched for, so access-1 and access-2 are both caught by
    // "access-".
    for (const char* secret : {"client-secret-1", "refresh-token-", "access-", "u-1"})
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
  }

  velmar::testing::TempDir certs_{"velmar tiktok stand-in"};
  // The third name is there on purpose: with a valid certificate for it, a redirect followed by
  // mistake would reach the server and show up among the requests.
  HttpsStandIn server_{certs_.path(), {"open.tiktokapis.com", "open-upload.tiktokapis.com", "elsewhere.example"}};
  TikTokStandIn tiktok_{server_};
  PublishingNetwork network_;
};

TEST_F(TikTokTest, ChunksFollowTheVideoSize) {
  // Up to 64 MiB the video is one chunk; above that the chunks are 10 MiB and the count is rounded
  // down, so the last one takes the rest. One byte over 64 MiB gives 6 chunks, the last of 14 MiB
  // and one byte.
  struct Case {
    uint64_t size, chunk, count;
  } cases[] = {
      {1, 1, 1},
      {25 * kMiB, 25 * kMiB, 1},
      {64 * kMiB, 64 * kMiB, 1},
      {64 * kMiB + 1, 10 * kMiB, 6},
      {75 * kMiB, 10 * kMiB, 7},
  };
  for (const Case& c : cases) {
    const TikTokChunks chunks = tiktok_chunks(c.size);
    EXPECT_EQ(chunks.chunk_size, c.chunk) << c.size;
    EXPECT_EQ(chunks.count, c.count) << c.size;
  }
}

TEST_F(TikTokTest, UploadAddressesOnlyOnTikToksDomains) {
  // The host must be one of the domains or end in a dot and the domain, which is why
  // "eviltiktokapis.com" fails although its ending matches. Upper case is accepted, and port 443
  // may be written out, but another port, another scheme or the domain's name elsewhere in the
  // address is refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://open-upload.tiktokapis.com/upload/?upload_id=1", true},
      {"https://OPEN-UPLOAD.TikTokAPIs.com/upload/", true},
      {"https://tiktokcdn.com/x", true},
      {"https://a.b.tiktokv.com/x", true},
      {"http://open-upload.tiktokapis.com/upload/", false},
      {"https://tiktokapis.com.elsewhere.example/upload/", false},
      {"https://eviltiktokapis.com/upload/", false},
      {"https://elsewhere.example/tiktokapis.com", false},
      {"https://open-upload.tiktokapis.com:443/upload/", true},
      {"https://open-upload.tiktokapis.com:8443/upload/", false},
      {"ftp://open-upload.tiktokapis.com/", false},
      {"not an address", false},
  };
  for (const auto& [address, allowed] : cases) EXPECT_EQ(tiktok_upload_address_allowed(address), allowed) << address;
}

// The whole way: a refresh, the inbox initialisation with its chunk plan,
// the chunks in order with their ranges, the tokens cached in the record
// and used again by the next send without a refresh.
TEST_F(TikTokTest, AVideoGoesToTheInboxInChunks) {
  const auto video = media_file("clip.mp4", 75 * kMiB, "MP4-START");
  const auto picture = media_file("cover.png", 10, "PNG");
  // The picture stands first, yet only the video is sent, so the sender has to look for it in the
  // list.
  auto sent = send({picture.string(), video.string()});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, "https://www.tiktok.com/");

  const auto seen = server_.seen();
  // One refresh, one initialisation and seven chunks.
  ASSERT_EQ(seen.size(), 9u);
  EXPECT_EQ(seen[0].path, "/v2/oauth/token/");
  EXPECT_EQ(seen[0].body,
            "client_key=client-key-1&client_secret=client-secret-1&grant_type=refresh_token&refresh_token=refresh-token-0");
  EXPECT_EQ(seen[1].authorization, "Bearer access-1");
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(Json::parse(seen[1].body),
            (Json{{"source_info",
                   {{"source", "FILE_UPLOAD"}, {"video_size", 75 * kMiB}, {"chunk_size", 10 * kMiB}, {"total_chunk_count", 7}}}}));
  const auto chunks = puts();
  ASSERT_EQ(chunks.size(), 7u);
  for (size_t i = 0; i < 6; ++i) {
    // The end of a range is inclusive, hence the minus one: the first is "bytes
    // 0-10485759/78643200".
    EXPECT_EQ(header_of(chunks[i], "content-range"), "bytes " + std::to_string(i * 10 * kMiB) + "-" +
                                                        std::to_string((i + 1) * 10 * kMiB - 1) + "/78643200");
    EXPECT_EQ(chunks[i].body.size(), 10 * kMiB);
    // The upload address carries its own token, so the account's bearer token must not go to that
    // host.
    EXPECT_TRUE(chunks[i].authorization.empty());
  }
  // Six chunks of 10,485,760 bytes end before byte 62,914,560; the last takes the remaining 15 MiB
  // instead of leaving an eighth of 5.
  EXPECT_EQ(header_of(chunks[6], "content-range"), "bytes 62914560-78643199/78643200");
  EXPECT_EQ(chunks[6].body.size(), 15 * kMiB);
  EXPECT_TRUE(chunks[0].body.starts_with("MP4-START"));
  EXPECT_EQ(chunks[0].path, "/upload/?upload_id=7&upload_token=u-1");

  const Json cache = stored()["credentials"]["_tiktok"];
  // The binding ties the cached tokens to the app settings they were obtained with; when those
  // change, the cache no longer counts.
  EXPECT_EQ(cache["binding"], tiktok_credentials_binding(kApp));
  EXPECT_EQ(cache["accessToken"], "access-1");
  EXPECT_EQ(cache["refreshToken"], "refresh-token-1");
  EXPECT_EQ(cache["openId"], "open-1");
  EXPECT_EQ(cache["scope"], "video.upload");
  // The token lasts 86,400 seconds; the bound is 400 lower to allow for the time the upload takes.
  EXPECT_GE(cache["expiresAt"].get<uint64_t>(), store::unix_now_secs() + 86'000);

  const auto small = media_file("short.mp4", 1000, "SHORT");
  ASSERT_TRUE(send({small.string()}));
  EXPECT_EQ(tiktok_.refreshes, 1);
  // The last byte of 1000 is number 999, and a small video goes as a single range.
  EXPECT_EQ(header_of(puts().back(), "content-range"), "bytes 0-999/1000");
}

TEST_F(TikTokTest, TheCachedTokenLastsUntilAMinuteBeforeItEnds) {
  ASSERT_TRUE(token(1000));  // refresh 1: expires at 1000 + 86400
  const uint64_t expires = 1000 + 86'400;
  // The token ends at 87,400. With 61 seconds left it is still used, with 60 it is renewed.
  auto reused = token(expires - 61);
  ASSERT_TRUE(reused) << reused.error().message;
  EXPECT_EQ(*reused, "access-1");
  EXPECT_EQ(tiktok_.refreshes, 1);
  auto renewed = token(expires - 60);
  ASSERT_TRUE(renewed) << renewed.error().message;
  EXPECT_EQ(*renewed, "access-2");
  // The rotated refresh token is the one sent, not the channel's first one.
  EXPECT_NE(server_.seen().back().body.find("refresh_token=refresh-token-1"), std::string::npos);

  // New app settings void the cache: the channel's own refresh token again.
  Json changed = stored();
  // The copy still holds the cached tokens, so the third refresh comes from the changed settings
  // and not from a missing cache.
  changed["credentials"]["refreshToken"] = "refresh-token-new";
  write("settings", changed);
  ASSERT_TRUE(token(expires - 61));
  EXPECT_EQ(tiktok_.refreshes, 3);
  EXPECT_NE(server_.seen().back().body.find("refresh_token=refresh-token-new"), std::string::npos);
}

TEST_F(TikTokTest, SignInFailuresSayWhatToDoAndNoSecret) {
  // Several answers carry a secret or token in their body, and the message must not repeat it.
  // Status 200 is no proof of success: both tokens have to be usable. A line break in the access
  // token would split the Authorization header it is sent in, so such a token is refused, as is
  // one of 8193 characters.
  struct Case {
    const char* name;
    CannedAnswer answer;
    std::string message;
  } cases[] = {
      {"refused", {401, R"({"error":"invalid_client","error_description":"client-secret-1 is wrong"})"},
       "TikTok sign-in failed (HTTP 401)"},
      {"not json", {200, "<html>refresh-token-0</html>"}, "TikTok returned an invalid authorization response"},
      {"no access token", {200, R"({"error":"invalid_grant","refresh_token":"refresh-token-9"})"},
       "TikTok returned an invalid access token; connect the account again"},
      {"token with a line break", {200, R"({"access_token":"access-x\r\nX: y","refresh_token":"refresh-token-9"})"},
       "TikTok returned an invalid access token; connect the account again"},
      {"token too long", {200, R"({"access_token":")" + std::string(8193, 'a') + R"(","refresh_token":"r"})"},
       "TikTok returned an invalid access token; connect the account again"},
      {"no replacement", {200, R"({"access_token":"access-9","refresh_token":""})"},
       "TikTok returned no replacement refresh token; connect the account again"},
  };
  for (const Case& c : cases) {
    tiktok_.token_answer = c.answer;
    auto got = token(1000);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
    expect_no_secret(got.error().message);
    // A failed sign-in stores nothing, so the next row cannot succeed from a cache left by this
    // one.
    EXPECT_FALSE(stored()["credentials"].contains("_tiktok")) << c.name;
  }

  Json without = tiktok_channel();
  without["credentials"].erase("refreshToken");
  write("settings", without);
  auto missing = get_tiktok_access_token(store_, http(), without, 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Connect the TikTok account again");

  // A channel edited since the caller read it is not signed in with old settings.
  auto stale = get_tiktok_access_token(store_, http(), tiktok_channel(), 1000);
  // The store now holds the channel without its refresh token, while the record passed in still
  // has one; that difference is what is refused.
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message, "TikTok connection settings changed; try again");
  auto gone = get_tiktok_access_token(store_, http(), channel("nothere", {{"platform", "tiktok"}}), 1000);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "Channel not found");
}

// The new tokens are kept even when the channel was renamed meanwhile:
// TikTok has already retired the old refresh token.
TEST_F(TikTokTest, AnEditDuringTheRefreshKeepsTheNewTokens) {
  // Runs while the token request is being answered, which is after the caller read its record and
  // before the new tokens are saved.
  tiktok_.on_refresh = [this] {
    Json renamed = stored();
    renamed["name"] = "Renamed";
    write("settings", renamed);
  };
  auto got = token(1000);
  ASSERT_FALSE(got);
  // The call fails because the caller's record is out of date, yet the tokens are saved for the
  // next attempt. They are added to the renamed record, so the new name is not overwritten by the
  // older copy.
  EXPECT_EQ(got.error().message, "TikTok connection settings changed; try again");
  EXPECT_EQ(stored()["name"], "Renamed");
  EXPECT_EQ(stored()["credentials"]["_tiktok"]["refreshToken"], "refresh-token-1");
}

TEST_F(TikTokTest, OneRefreshAtATimePerChannel) {
  // The delay keeps the first refresh open long enough for the second call to arrive during it.
  // The second has to wait and then take the cached token; sending refresh-token-0 again would use
  // one that has been replaced.
  tiktok_.token_delay_ms = 300;
  auto first = std::async(std::launch::async, [this] { return token(1000); });
  auto second = std::async(std::launch::async, [this] { return token(1000); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(tiktok_.refreshes, 1);
  EXPECT_EQ(*a, "access-1");
  EXPECT_EQ(*b, "access-1");
}

TEST_F(TikTokTest, UploadsStopAtTheFirstBadAnswer) {
  const auto video = media_file("clip.mp4", 5000, "MP4");
  // An empty upload_url means the good address, and an unset answer leaves that step working.
  // "puts" is how many chunks the case may send: none when the address is missing or refused, one
  // when the first chunk gets a bad answer.
  struct Case {
    const char* name;
    std::optional<CannedAnswer> init;
    std::string upload_url;
    std::optional<CannedAnswer> upload;
    std::string message;
    size_t puts;
  } cases[] = {
      {"init refused", CannedAnswer{401, R"({"error":{"code":"access_token_invalid","message":"token access-1 expired"}})"},
       "", std::nullopt, "TikTok upload failed (HTTP 401): token [hidden] expired", 0},
      {"no address", CannedAnswer{200, R"({"data":{"publish_id":"p"}})"}, "", std::nullopt,
       "TikTok returned no upload address", 0},
      {"plain http", std::nullopt, "http://open-upload.tiktokapis.com/upload/", std::nullopt,
       "TikTok named an unexpected upload address; the video was not sent", 0},
      {"look-alike host", std::nullopt, "https://open-upload.tiktokapis.com.elsewhere.example/upload/", std::nullopt,
       "TikTok named an unexpected upload address; the video was not sent", 0},
      {"other port", std::nullopt, "https://open-upload.tiktokapis.com:8443/upload/", std::nullopt,
       "TikTok named an unexpected upload address; the video was not sent", 0},
      {"user name", std::nullopt, "https://me@open-upload.tiktokapis.com/upload/", std::nullopt,
       "TikTok named an unexpected upload address; the video was not sent", 0},
      {"redirected elsewhere", std::nullopt, "", CannedAnswer{.status = 307, .location = "https://elsewhere.example/up"},
       "TikTok refused the upload (307)", 1},
      {"chunk out of order", std::nullopt, "", CannedAnswer{416, R"({"error":{"code":"invalid_range"}})"},
       "TikTok refused the upload (416)", 1},
  };
  const std::string good_url = tiktok_.upload_url;
  for (const Case& c : cases) {
    // The server's list grows over the whole test, so each case counts only what it added.
    const size_t before = puts().size();
    tiktok_.init_answer = c.init;
    tiktok_.upload_url = c.upload_url.empty() ? good_url : c.upload_url;
    tiktok_.upload_answer = c.upload;
    auto sent = send({video.string()});
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().message, c.message) << c.name;
    expect_no_secret(sent.error().message);
    EXPECT_EQ(puts().size() - before, c.puts) << c.name;
  }
  // The redirect must not have been followed, and no chunk in any case may have carried the bearer
  // token.
  for (const auto& request : server_.seen()) {
    EXPECT_NE(header_of(request, "host"), "elsewhere.example");
    if (request.method == "PUT") {
      EXPECT_TRUE(request.authorization.empty());
    }
  }
  // The normal answers are put back, so the last refusal can only come from the post having no
  // video.
  tiktok_.init_answer.reset();
  tiktok_.upload_answer.reset();
  tiktok_.upload_url = good_url;
  const auto picture = media_file("only.png", 10, "PNG");
  auto pictures_only = send({picture.string()});
  ASSERT_FALSE(pictures_only);
  EXPECT_EQ(pictures_only.error().message, "A TikTok post needs a video");
}

// The window's channel check and the send driver reach TikTok through the
// same sign-in.
TEST_F(TikTokTest, TheCheckAndTheDriverUseTheStandIn) {
  const StandInEnvironment environment(server_.port(), server_.ca_file());
  PublishingServices services;
  services.driver = std::make_shared<SendDriver>();
  services.driver->store = store_;
  services.driver->sender = platform_sender(store_);
  auto checked = publish_action(services, "testChannel", {{"id", "publish-channel:tt1"}});
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ(*checked, (Json{{"account", "TikTok (videos go to your TikTok inbox)"}}));
  EXPECT_EQ(stored()["credentials"]["_tiktok"]["accessToken"], "access-1");

  const auto video = media_file("clip.mp4", 3000, "MP4");
  // The digest is computed from the file already written, as approval would have done, and "at" 0
  // makes the post due at once.
  write("attachments", {{"id", "post-tt"}, {"kind", "post"}, {"channelId", "publish-channel:tt1"}, {"text", "Hi"},
                        {"media", {video.string()}}, {"status", "approved"},
                        {"mediaDigest", *compute_post_media_digest({video.string()})}, {"at", 0}, {"createdAt", 1}});
  auto pass = publish_action(services, "tick", Json::object());
  ASSERT_TRUE(pass) << pass.error().message;
  EXPECT_EQ(*pass, (Json::array({{{"id", "post-tt"}, {"status", "sent"}}})));
  EXPECT_EQ((*read("attachments", "post-tt"))["url"], "https://www.tiktok.com/");
  // The check's sign-in was cached in the record, so the driver's send needed no refresh of its
  // own.
  EXPECT_EQ(tiktok_.refreshes, 1);
  ASSERT_EQ(puts().size(), 1u);

  // A refusing server is not enough, because the cached token would still be used. The changed
  // refresh token below voids the cache and forces the sign-in that fails.
  tiktok_.token_answer = CannedAnswer{400, R"({"error":"invalid_grant"})"};
  Json edited = stored();
  edited["credentials"]["refreshToken"] = "refresh-token-other";
  write("settings", edited);
  auto refused = publish_action(services, "testChannel", {{"id", "publish-channel:tt1"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "TikTok sign-in failed (HTTP 400)");
}

}  // namespace
}  // namespace velmar::publishing::testing
