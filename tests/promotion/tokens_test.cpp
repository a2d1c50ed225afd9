// Access tokens: answered from the record while valid, refreshed once under
// the account's lock (in this process and across processes), the identity
// read, and the bounded reader of service answers.
#include <atomic>
#include <future>

#include "base/digest.h"
#include "platform/process.h"
#include "promotion/oauth_readers.h"
#include "promotion/service_http.h"
#include "promotion/tokens.h"
#include "promotion_fixture.h"

namespace velmar::promotion::testing {
namespace {

class ServiceTokens : public PromotionTest {
 protected:
  // The token endpoints answer a new token (counting the refreshes).
  void serve_refresh(Json answer = {{"access_token", "fresh-access"}, {"expires_in", 3600}}) {
    // The answer is captured by value, so the handler outlives the call that installed it. A
    // request without the refresh grant gets 404, which makes an unexpected call show up as a
    // failure.
    stand_in_.on([this, answer](const SeenRequest& r) -> CannedAnswer {
      if (parameter(r.body, "grant_type") == "refresh_token") {
        ++refreshes_;
        return {200, answer.dump()};
      }
      return {404, "{}"};
    });
  }
  // Stores an account whose access token has the given number of seconds left; 0 means it expires
  // right now.
  Json expiring(const std::string& service, int64_t left) {
    return authorized(service, {{"access_token", "old-access"}, {"refresh_token", "old-refresh"},
                                {"expiresAt", static_cast<int64_t>(store::unix_now_secs()) + left}});
  }
  // Atomic because the handler may count on another thread than the one running the test body.
  std::atomic<int> refreshes_{0};
};

TEST_F(ServiceTokens, AValidTokenIsAnsweredAndOneAboutToExpireIsRefreshed) {
  serve_refresh();
  // Marks the boundary together with the loop below: with 61 seconds left the stored token is
  // answered without any request, with 60 left it is refreshed.
  Json keep = expiring("gmail", 61);
  EXPECT_EQ(get_service_access_token(services_, keep).value(), "old-access");
  EXPECT_EQ(refreshes_, 0);
  const std::map<std::string, std::string> token_paths = {
      {"gmail", "/token"}, {"outlook", "/common/oauth2/v2.0/token"}, {"dropbox", "/oauth2/token"},
      {"linkedin", "/oauth/v2/accessToken"}};
  for (const auto& [service, path] : token_paths) {
    SCOPED_TRACE(service);
    Json account = expiring(service, 60);
    const size_t before = stand_in_.seen().size();
    auto token = get_service_access_token(services_, account);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(*token, "fresh-access");
    const SeenRequest request = stand_in_.seen().at(before);
    EXPECT_EQ(request.path, path);
    // The whole body is compared, so the order of the fields is fixed as well as their values.
    EXPECT_EQ(request.body, "grant_type=refresh_token&refresh_token=old-refresh&client_id=client-" + service +
                                "&client_secret=app-secret-" + service);
    Json stored = read(json_id(account));
    EXPECT_EQ(stored["tokens"]["refresh_token"], "old-refresh");  // the answer had none
    // Unlike a new sign-in, a refresh keeps the revision, so callers holding an earlier copy of
    // the account can go on using it.
    EXPECT_EQ(stored["revision"], account["revision"]);
  }
  // An expiry that is fractional, negative or text cannot be relied on, so the token counts as
  // expired and is refreshed instead of being answered or causing an error.
  for (const Json& odd : {Json(12.5), Json(-4), Json("soon")}) {
    Json account = authorized("youtube", {{"access_token", "old"}, {"refresh_token", "r"}, {"expiresAt", odd}});
    EXPECT_EQ(get_service_access_token(services_, account).value(), "fresh-access") << odd.dump();
  }
}

TEST_F(ServiceTokens, RefusalsLeaveTheOldTokensAndNeverShowThem) {
  Json account = expiring("outlook", 0);
  // The service's answer quotes the refresh token on purpose: the error message may carry the
  // status code, but nothing from the body.
  stand_in_.on([](const SeenRequest&) { return CannedAnswer{401, R"({"error":"old-refresh revoked"})"}; });
  auto refused = get_service_access_token(services_, account);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Service request failed (HTTP 401). Reconnect if access was revoked or expired.");
  // The refresh itself succeeds here, but the scope it reports lacks what outlook needs, so the
  // new token must be dropped and the old one stay stored.
  serve_refresh({{"access_token", "fresh-access"}, {"scope", "openid User.Read"}});
  EXPECT_EQ(get_service_access_token(services_, account).error().message,
            "The required service permission was not granted; authorize this connection again");
  EXPECT_EQ(read(json_id(account))["tokens"]["access_token"], "old-access");

  // Reconnected while the refresh was under way: nothing is written.
  stand_in_.on([&](const SeenRequest&) {
    // Runs between the sending of the refresh request and its answer, the gap in which another
    // sign-in could replace the connection. The revision therefore has to be compared again after
    // the answer arrives, before storing.
    Json reconnected = read(json_id(account));
    reconnected["revision"] = "a-newer-connection";
    write(store::EntityKind::settings, reconnected);
    return CannedAnswer{200, R"({"access_token":"fresh-access"})"};
  });
  EXPECT_EQ(get_service_access_token(services_, account).error().message,
            "Connection changed during authorization; reconnect");
  EXPECT_EQ(read(json_id(account))["tokens"]["access_token"], "old-access");

  // An expiry of 1 is long past, and without a refresh token there is nothing to renew the access
  // with.
  Json no_refresh = authorized("gmail", {{"access_token", "old-access"}, {"expiresAt", 1}});
  EXPECT_EQ(get_service_access_token(services_, no_refresh).error().message, "This service requires authorization again");
  Json stale = account;
  // Here the caller's copy is already out of date before any request, which gives another message
  // than a change during the refresh.
  stale["revision"] = "an-earlier-connection";
  EXPECT_EQ(get_service_access_token(services_, stale).error().message, "Reconnect this service account");
  EXPECT_EQ(get_service_access_token(services_, Json::object()).error().message, "Missing connection");
  // The refused text came from an answer naming the refresh token, so this checks that neither it
  // nor the other secrets got through.
  for (const std::string& message : {refused.error().message})
    for (const char* secret : {"old-access", "old-refresh", "app-secret"}) EXPECT_FALSE(message.contains(secret));
}

TEST_F(ServiceTokens, ConcurrentCallersShareOneRefresh) {
  stand_in_.on([this](const SeenRequest&) {
    ++refreshes_;
    return CannedAnswer{200, R"({"access_token":"fresh-access","expires_in":3600})", 300};
  });
  Json account = expiring("linkedin", 10);
  // Declared after the account that the calls use by reference. A future from std::async waits for
  // its call when destroyed, so no call outlives the account even if the test stops early.
  std::vector<std::future<Result<std::string>>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return get_service_access_token(services_, account); }));
  for (auto& call : calls) EXPECT_EQ(call.get().value(), "fresh-access");
  // One caller refreshes; the other three must find the stored result after waiting instead of
  // spending the refresh token again.
  EXPECT_EQ(refreshes_, 1);
}

TEST_F(ServiceTokens, ASecondProcessHoldingTheLockFileIsWaitedFor) {
  serve_refresh();
  Json account = expiring("dropbox", 5);
  const std::filesystem::path folder = dir_ / "promotion-oauth-locks";
  std::filesystem::create_directories(folder);
  // The name has to match the one used by the token code, the SHA-256 of the account id in hex
  // plus ".lock". With another name the two sides would hold different locks and nobody would
  // wait.
  const std::filesystem::path lock = folder / (sha256_hex(json_id(account)) + ".lock");
  // Another process takes the lock, says so, and keeps it until its input ends.
  platform::ProcessSpec spec;
  spec.program = "flock";
  // flock takes the exclusive lock and then runs the shell command, whose read blocks until a line
  // or the end of input arrives. The lock lasts as long as that command.
  spec.args = {"-x", lock.string(), "-c", "echo locked; read line"};
  auto holder = platform::spawn_process(spec);
  ASSERT_TRUE(holder) << holder.error().message;
  char said[16] = {};
  // Waiting for this output makes sure the lock is held before the token call starts; otherwise
  // the call could get in first and refresh.
  ASSERT_GT(::read(holder->stdout_fd(), said, sizeof said), 0);
  ASSERT_EQ(std::string(said).substr(0, 6), "locked");

  auto waiting = std::async(std::launch::async, [&] { return get_service_access_token(services_, account); });
  // Still unfinished after 400 ms: the call is blocked on the lock.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  // Meanwhile the other process refreshed: its token is found, none is asked for.
  Json refreshed = read(json_id(account));
  // Written while the lock is still held, so the waiting call can only go on once the new token is
  // in place. It must then read the record again rather than trust the copy it was given.
  refreshed["tokens"]["access_token"] = "refreshed-elsewhere";
  refreshed["tokens"]["expiresAt"] = store::unix_now_secs() + 3600;
  write(store::EntityKind::settings, refreshed);
  // Ending the input lets the shell command finish, which releases the lock.
  holder->close_stdin();
  holder->wait();
  EXPECT_EQ(waiting.get().value(), "refreshed-elsewhere");
  EXPECT_EQ(refreshes_, 0);
  // The test made the folder with default permissions, and it must end up open to its owner only
  // (0700). The mask leaves special bits such as setgid out of the comparison.
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

TEST_F(ServiceTokens, TheIdentityKeepsOnlyItsKnownKeys) {
  struct Case {
    std::string service;
    std::string path;
    Json answer;
    Json identity;
  };
  // Each answer shows one rule: dropbox's nested display name becomes a plain name, outlook's id
  // is dropped, gmail's 600-character name is cut to 512, and linkedin's sub is enough alone.
  const std::vector<Case> cases = {
      {"dropbox", "/2/users/get_current_account", {{"name", {{"display_name", "Dana"}}}, {"email", "d@x.test"}},
       {{"name", "Dana"}, {"email", "d@x.test"}}},
      {"outlook", "/v1.0/me", {{"displayName", "Olga"}, {"mail", "o@x.test"}, {"id", "7"}},
       {{"displayName", "Olga"}, {"mail", "o@x.test"}}},
      {"gmail", "/v1/userinfo", {{"sub", "42"}, {"name", std::string(600, 'g')}},
       {{"sub", "42"}, {"name", std::string(512, 'g')}}},
      {"linkedin", "/v2/userinfo", {{"sub", "li"}}, {{"sub", "li"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.service);
    // An hour left means no refresh comes first, so the next request seen is the identity request
    // and it carries the old token.
    Json account = expiring(c.service, 3600);
    stand_in_.on([c](const SeenRequest&) { return CannedAnswer{200, c.answer.dump()}; });
    const size_t before = stand_in_.seen().size();
    auto identity = fetch_service_identity(services_, account);
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(*identity, c.identity);
    const SeenRequest request = stand_in_.seen().at(before);
    EXPECT_EQ(request.path, c.path);
    EXPECT_EQ(request.method, c.service == "dropbox" ? "POST" : "GET");
    EXPECT_EQ(request.authorization, "Bearer old-access");
  }
  EXPECT_EQ(read_identity(Json::array({"x"})).error().message, "Service did not confirm the account identity");
  // An object holding no known key is refused just like an answer that is no object, so an empty
  // identity is not taken as confirmation.
  EXPECT_EQ(read_identity({{"id", "1"}}).error().message, "Service did not confirm the account identity");
}

TEST_F(ServiceTokens, ServiceAnswersAreReadUpToFourMebibytes) {
  // The two quotes count towards the limit, so the filling is two characters shorter and the whole
  // body is exactly the maximum. The other answer adds one space, which is still valid JSON, so
  // only its size can get it refused.
  const std::string exact = "\"" + std::string(kMaxServiceAnswer - 2, 'x') + "\"";
  stand_in_.on([&](const SeenRequest& r) {
    return CannedAnswer{200, r.path == "/exact" ? exact : exact + " "};
  });
  ServiceRequest request{"GET", "https://graph.microsoft.com/exact", {}, {}};
  auto answer = send_service_request(request, kMaxServiceAnswer);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(read_service_json(*answer));
  request.url = "https://graph.microsoft.com/over";
  answer = send_service_request(request, kMaxServiceAnswer);
  // Going over the limit does not fail the request itself; the error comes when the answer is
  // read.
  ASSERT_TRUE(answer);
  EXPECT_EQ(read_service_json(*answer).error().message, "Service response exceeded its limit");
  // Only the services' own hosts, on https.
  EXPECT_FALSE(send_service_request({"GET", "https://evil.test/x", {}, {}}, 10));
  EXPECT_FALSE(send_service_request({"GET", "http://graph.microsoft.com/x", {}, {}}, 10));
  EXPECT_EQ(read_service_json({200, "no json", false, false}).error().message, "Service response was invalid");
  // The body is broken JSON too, yet the interruption is reported, so that flag has to be looked
  // at before parsing.
  EXPECT_EQ(read_service_json({200, "{", false, true}).error().message, "Service response interrupted");
}

}  // namespace
}  // namespace velmar::promotion::testing
