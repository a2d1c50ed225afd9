// Sign-in through the browser: the sign-in address, the loopback listener
// on the fixed callback port, the code exchange and the tokens stored.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/base64.h"
#include "base/digest.h"
#include "promotion_fixture.h"

namespace velmar::promotion::testing {
namespace {

// Recomputes the PKCE S256 challenge on the test's side: SHA-256 of the verifier, then base64 in
// the URL alphabet without padding. The digest's 32 bytes become 44 base64 characters ending in
// one '=', so the result has 43.
std::string challenge_of(const std::string& verifier) {
  const std::string hex = sha256_hex(verifier);
  std::string bytes;
  // The digest comes as hex text, but the challenge covers raw bytes, so each pair of digits is
  // turned back into one byte: "a0" becomes 160. Encoding the hex text itself would give a
  // different challenge.
  for (size_t i = 0; i < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string b64 = base64_encode(bytes);
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return b64;
}

// The answer's status line code of one raw request to the callback port
// (0 when nothing answered).
int ask_listener(const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(callback_port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A refused connection is an expected result here: the tests read 0 as proof that the port has
  // been released.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return 0;
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[1024];
  // Reads until the peer closes the connection, so the listener has to close after its answer for
  // this loop to end.
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // "HTTP/1.1 " is nine characters long, so atoi starts at the code and stops at the space after
  // it: "HTTP/1.1 400 ..." gives 400. An answer of 12 characters or fewer cannot hold a code with
  // something after it and counts as none.
  return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
}
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

class SignIn : public PromotionTest {
 protected:
  // The sign-in address the recording browser was given.
  std::string opened_address() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(dir_ / "opened");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!text.empty()) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }
  // Starts a sign-in and returns its session id, or an empty string after a recorded failure. The
  // checks are EXPECTs because GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value.
  std::string connect(const Json& account) {
    auto session = act("connect", {{"id", account["id"]}});
    EXPECT_TRUE(session) << session.error().message;
    if (!session) return {};
    EXPECT_EQ((*session)["status"], "waiting");
    return json_id(*session);
  }
};

TEST_F(SignIn, EveryServiceSignsInThroughTheBrowser) {
  // The granted scopes vary in form on purpose: extra scopes before or after the needed one, and
  // upper case for outlook. Each of them has to be accepted as the required permission.
  const std::map<std::string, std::string> granted = {
      {"drive", "openid https://www.googleapis.com/auth/drive.readonly"},
      {"gmail", "openid https://www.googleapis.com/auth/gmail.compose"},
      {"youtube", "https://www.googleapis.com/auth/youtube.upload email"},
      {"outlook", "openid MAIL.READWRITE"},
      {"onedrive", "Files.Read User.Read"},
      {"dropbox", "account_info.read files.content.read"},
      {"linkedin", "openid w_member_social"}};
  // Keyed by provider, not by service, so services of one provider share a pair of authorize and
  // token paths. Both maps are read with at(), so a service or provider added to the table without
  // an entry here throws and fails the test.
  const std::map<std::string, std::pair<std::string, std::string>> paths = {
      {"google", {"/o/oauth2/v2/auth?", "/token"}},
      {"microsoft", {"/common/oauth2/v2.0/authorize?", "/common/oauth2/v2.0/token"}},
      {"dropbox", {"/oauth2/authorize?", "/oauth2/token"}},
      {"linkedin", {"/oauth/v2/authorization?", "/oauth/v2/accessToken"}}};
  for (const ServiceInfo& service : service_table()) {
    SCOPED_TRACE(std::string(service.id));
    const std::string access = "access-token-of-" + std::string(service.id);
    // The answer has to be in place before connect, since the browser follows the address straight
    // away. The lifetime is sent as the string "3600" and must still count as a number.
    serve_sign_in({{"access_token", access}, {"refresh_token", "refresh-" + std::string(service.id)},
                   {"expires_in", "3600"}, {"scope", granted.at(std::string(service.id))}});
    const size_t seen_before = stand_in_.seen().size();
    Json account = this->account(std::string(service.id));
    const uint64_t before = store::unix_now_secs();
    Json session = settled(connect(account));
    EXPECT_EQ(session["status"], "connected") << session.dump();
    Json stored = read(json_id(account));
    EXPECT_EQ(stored["status"], "authorized");
    EXPECT_EQ(stored["tokens"]["access_token"], access);
    EXPECT_EQ(stored["tokens"]["refresh_token"], "refresh-" + std::string(service.id));
    // The exact second of the exchange is unknown, so the expiry is bracketed: no earlier than
    // 3600 seconds after the clock read before connecting, no later than 3600 after the clock read
    // now.
    EXPECT_GE(stored["tokens"]["expiresAt"].get<uint64_t>(), before + 3600);
    EXPECT_LE(stored["tokens"]["expiresAt"].get<uint64_t>(), store::unix_now_secs() + 3600);
    // A completed sign-in gives the record a new revision, which lets work begun on the earlier
    // connection notice the change.
    EXPECT_NE(stored["revision"], account["revision"]);

    const auto seen = stand_in_.seen();
    // One request for the authorization page and one for the token exchange, in that order. This
    // is an ASSERT because both are indexed below.
    ASSERT_EQ(seen.size(), seen_before + 2);
    const SeenRequest& page = seen[seen_before];
    const SeenRequest& exchange = seen[seen_before + 1];
    const auto& [authorize_path, token_path] = paths.at(std::string(service.provider));
    EXPECT_TRUE(page.path.starts_with(authorize_path)) << page.path;
    EXPECT_EQ(parameter(page.path, "client_id"), "client-" + std::string(service.id));
    // The parameter is compared in its percent-encoded form, as it stands in the address.
    EXPECT_EQ(parameter(page.path, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A" + std::to_string(velmar::testing::test_oauth_callback_port()) + "%2Foauth%2Fcallback");
    EXPECT_EQ(parameter(page.path, "code_challenge_method"), "S256");
    EXPECT_EQ(parameter(page.path, "state").size(), 64u);
    // Both sides are booleans, so the parameter must be present for google and absent for the
    // others. The leading '&' matters: without it the search would also match inside dropbox's
    // "token_access_type=offline".
    EXPECT_EQ(page.path.find("&access_type=offline") != std::string::npos, service.provider == "google");
    EXPECT_EQ(page.path.find("token_access_type=offline") != std::string::npos, service.provider == "dropbox");
    EXPECT_EQ(exchange.path, token_path);
    // The client credentials travel in the form body, so no Authorization header may be sent.
    EXPECT_TRUE(exchange.authorization.empty());
    EXPECT_TRUE(exchange.head.find("User-Agent: Velmar/Promotion") != std::string::npos);
    EXPECT_TRUE(exchange.body.starts_with("grant_type=authorization_code&client_id=client-"));
    EXPECT_EQ(parameter(exchange.body, "code"), "the-code");
    EXPECT_EQ(parameter(exchange.body, "client_secret"), "app-secret-" + std::string(service.id));
    const std::string verifier = parameter(exchange.body, "code_verifier");
    EXPECT_EQ(verifier.size(), 64u);
    // Ties the two requests together: hashing the verifier sent with the code must give the
    // challenge shown on the authorization page.
    EXPECT_EQ(challenge_of(verifier), parameter(page.path, "code_challenge"));
    // The next round listens on the same port, so it may only start once this listener is gone.
    ASSERT_TRUE(wait_for_listeners(std::chrono::seconds(10)));
  }
}

TEST_F(SignIn, TheListenerAnswersOnlyTheSignInsOwnCallback) {
  // The recording browser only notes the address, which lets the test send the callback requests
  // itself.
  use_browser("record");
  serve_sign_in({{"access_token", "the-access-token"}, {"expires_in", 60}});
  Json account = this->account("linkedin");
  const std::string id = connect(account);
  const std::string state = parameter(opened_address(), "state");
  // The length matters below: the wrong state made of 64 zeros is as long as the real one, so it
  // can only be refused for its value.
  ASSERT_EQ(state.size(), 64u);
  // Most entries spoil one thing in an otherwise good callback: the path, the state, a repeated
  // state, an empty code, the size or the method. The POST is the one answered with 405.
  const std::vector<std::pair<std::string, int>> refused = {
      {get("/favicon.ico"), 400},
      {get("/oauth/callback/?code=c&state=" + state), 400},
      {get("/oauth/callback?code=c&state=" + std::string(64, '0')), 400},
      {get("/oauth/callback?error=access_denied&state=wrong"), 400},
      {get("/oauth/callback?code=c&state=" + state + "&state=" + state), 400},
      {get("/oauth/callback?code=&state=" + state), 400},
      {get("/oauth/callback?code=c&state=" + state + "&x=" + std::string(9000, 'x')), 400},
      {"POST /oauth/callback?code=c&state=" + state + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
      {"nonsense\r\n\r\n", 400},
  };
  for (const auto& [request, status] : refused) {
    EXPECT_EQ(ask_listener(request), status) << request.substr(0, 80);
    // A refused request must not end the sign-in, or a stray request to the port could break it
    // for the user.
    EXPECT_EQ(authorization_session(id, false).value()["status"], "waiting");
  }
  // The same listener still accepts the right callback after all the refusals.
  EXPECT_EQ(ask_listener(get("/oauth/callback?code=good&state=" + state)), 200);
  EXPECT_EQ(settled(id)["status"], "connected");
  EXPECT_EQ(read(json_id(account))["tokens"]["access_token"], "the-access-token");
  // A replayed callback finds nobody listening.
  ASSERT_TRUE(wait_for_listeners(std::chrono::seconds(10)));
  EXPECT_EQ(ask_listener(get("/oauth/callback?code=good&state=" + state)), 0);
}

TEST_F(SignIn, DeclinedCancelledAndChangedSignInsStoreNothing) {
  use_browser("record");
  struct Case {
    std::string name;
    Json token_answer;
    int token_status;
    // An empty text stands for the cancelled case, which ends without an error; the status check
    // below relies on this.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"declined", {}, 200, "Authorization was declined"},
      {"cancelled", {}, 200, ""},
      {"changed", {{"access_token", "secret-access-1"}}, 200, "Connection changed during authorization; reconnect"},
      {"refused", {{"error", "invalid_grant"}}, 400,
       "Authorization exchange failed (HTTP 400). Check app configuration and permissions."},
      {"permission", {{"access_token", "secret-access-2"}, {"scope", "openid email profile"}}, 200,
       "The required service permission was not granted; authorize this connection again"},
      {"no token", {{"access_token", ""}}, 200, "Provider returned no access token"},
      {"too large", {{"access_token", std::string(40000, 't')}}, 200, "Authorization response too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, opened_address would return the previous case's address at once, and its state
    // would not fit the new session.
    std::filesystem::remove(dir_ / "opened");
    // The case is captured by value because the handler stays installed after this round of the
    // loop has ended.
    stand_in_.on([c](const SeenRequest&) { return CannedAnswer{c.token_status, c.token_answer.dump()}; });
    Json account = this->account("gmail");
    const std::string id = connect(account);
    const std::string state = parameter(opened_address(), "state");
    if (c.name == "declined") {
      // The callback carries both an error and a code, and the error has to win.
      EXPECT_EQ(ask_listener(get("/oauth/callback?error=access_denied&code=x&state=" + state)), 200);
    } else if (c.name == "cancelled") {
      EXPECT_EQ(act("cancel", {{"id", id}}).value()["status"], "cancelled");
      // The port must be free before the late callback is tried, otherwise the listener might
      // still answer it. Cancelling again afterwards gives the same status and no error.
      EXPECT_TRUE(wait_for_listeners(std::chrono::seconds(5)));
      EXPECT_EQ(act("cancel", {{"id", id}}).value()["status"], "cancelled");
      EXPECT_EQ(ask_listener(get("/oauth/callback?code=late&state=" + state)), 0);
    } else {
      // Saving the account while its sign-in waits changes the connection, so the token obtained
      // afterwards must not be stored on it.
      if (c.name == "changed") {
        Json again = {{"id", account["id"]}, {"service", "gmail"}, {"name", "Renamed"},
                      {"clientId", "client-gmail"}, {"clientSecret", "saved"}, {"projectId", "p1"}};
        ASSERT_TRUE(act("save", again));
      }
      // The browser gets 200 even where the sign-in then fails; the outcome is reported on the
      // session, which settled reads.
      EXPECT_EQ(ask_listener(get("/oauth/callback?code=c&state=" + state)), 200);
    }
    Json session = settled(id);
    EXPECT_EQ(session.value("error", ""), c.expected);
    EXPECT_EQ(session["status"], c.expected.empty() ? "cancelled" : "failed");
    // The tokens in the "changed" and "permission" cases share this prefix, so one search shows
    // whether the session repeats either of them.
    EXPECT_FALSE(session.dump().contains("secret-access"));
    Json stored = read(json_id(account));
    EXPECT_FALSE(stored.contains("tokens"));
    EXPECT_EQ(stored["status"], "not-connected");
    ASSERT_TRUE(wait_for_listeners(std::chrono::seconds(10)));
  }
  EXPECT_EQ(act("session", {{"id", "no-such-session"}}).error().message, "Authorization session expired");
}

TEST_F(SignIn, OneSignInAtATime) {
  Json bare = account("dropbox", {{"clientId", ""}});
  EXPECT_EQ(act("connect", {{"id", bare["id"]}}).error().message, "Configure the service's application client ID first");

  use_browser("record");
  Json first = account("dropbox");
  Json second = account("drive");
  // This success also shows that the refused connect above left no sign-in waiting.
  const std::string id = connect(first);
  auto refused = act("connect", {{"id", second["id"]}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "An authorization is already waiting. Complete or cancel it before connecting another account");
  // The refusal must come before anything is written to the second account.
  EXPECT_EQ(read(json_id(second))["revision"], second["revision"]);
  ASSERT_TRUE(act("cancel", {{"id", id}}));
  ASSERT_TRUE(wait_for_listeners(std::chrono::seconds(5)));

  // Without a browser the sign-in ends at once and frees the port.
  use_browser("fail");
  EXPECT_EQ(act("connect", {{"id", second["id"]}}).error().message, "Cannot open the browser");
  ASSERT_TRUE(wait_for_listeners(std::chrono::seconds(5)));
  use_browser("record");
  // Succeeds only if the failed browser start left neither a waiting session nor an occupied port.
  EXPECT_TRUE(act("connect", {{"id", second["id"]}}));
}

}  // namespace
}  // namespace velmar::promotion::testing
