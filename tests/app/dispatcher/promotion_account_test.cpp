// `promotion_account_action` through the window's dispatcher: an account is
// saved, signed in through the (scripted) browser, checked against the
// service's stand-in and signed out; secrets never reach an answer.
#include <future>

#include "../setup/fake_app.h"
#include "app/dispatcher/dispatcher.h"
#include "app/dispatcher/install.h"
#include "promotion_fixture.h"

namespace velmar::promotion::testing {
namespace {

class PromotionAccountAction : public PromotionTest {
 protected:
  // The base class goes first, because its services_ are copied into the app here. The commands
  // then go into this test's own dispatcher.
  void SetUp() override {
    PromotionTest::SetUp();
    app_.state().manage(std::make_shared<health::WorkspaceServices>(services_));
    app::register_all_commands(d_);
    d_.attach(app_);
  }
  // Sends one action and waits for its reply. Successful answers are also appended to answers_ for
  // the search for secrets at the end; error texts are not collected.
  Result<Json> call(const std::string& action, Json payload = Json::object()) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(d_.dispatch("promotion_account_action", {{"action", action}, {"payload", std::move(payload)}},
                            [&](Result<Json> r) { p.set_value(std::move(r)); }));
    Result<Json> answer = f.get();
    if (answer) answers_ += answer->dump();
    return answer;
  }
  velmar::testing::FakeApp app_;
  app::Dispatcher d_;
  std::string answers_;
};

TEST_F(PromotionAccountAction, ConnectChecksAndDisconnectsThroughTheDispatcher) {
  stand_in_.on([](const SeenRequest& r) -> CannedAnswer {
    // Plays the browser's sign-in: it redirects straight back with a fixed code and the state
    // taken from the request.
    if (r.path.starts_with("/common/oauth2/v2.0/authorize?")) {
      CannedAnswer redirect{302, ""};
      redirect.location = promotion::redirect_uri() + "?code=c0de&state=" + parameter(r.path, "state");
      return redirect;
    }
    if (r.path == "/common/oauth2/v2.0/token")
      return {200, R"({"access_token":"graph-access-token","refresh_token":"graph-refresh","expires_in":3600,)"
                   R"("scope":"openid Mail.ReadWrite"})"};
    // The profile is given only for the token issued above, so a check that sends another token,
    // or none, ends in the 404.
    if (r.path == "/v1.0/me" && r.authorization == "Bearer graph-access-token")
      return {200, R"({"displayName":"Olga","mail":"olga@example.test"})"};
    return {404, "{}"};
  });
  EXPECT_EQ(call("catalog").value()["services"].size(), 7u);
  auto saved = call("save", {{"service", "outlook"}, {"name", "Mailbox"}, {"clientId", "app-id"},
                             {"clientSecret", "the-app-secret"}, {"projectId", "p1"}});
  ASSERT_TRUE(saved) << saved.error().message;
  const std::string id = (*saved)["id"];
  // Saving alone does not authorize the account; a check before sign-in asks for a reconnect.
  EXPECT_EQ(call("check", {{"id", id}}).error().message, "Reconnect this service account");

  auto session = call("connect", {{"id", id}});
  ASSERT_TRUE(session) << session.error().message;
  sessions_.push_back((*session)["id"]);
  EXPECT_EQ(settled((*session)["id"])["status"], "connected");
  EXPECT_EQ(call("session", {{"id", (*session)["id"]}}).value()["status"], "connected");

  auto checked = call("check", {{"id", id}});
  ASSERT_TRUE(checked) << checked.error().message;
  // The identity is what the profile request returned, which shows that the check really used the
  // new token.
  EXPECT_EQ((*checked)["identity"], (Json{{"displayName", "Olga"}, {"mail", "olga@example.test"}}));
  EXPECT_EQ((*checked)["status"], "authorized");
  // The time differs from run to run, so only its type is checked.
  EXPECT_TRUE((*checked)["checkedAt"].is_number_unsigned());
  // The identity was stored with the account and not just returned by the check.
  EXPECT_EQ(call("list").value().at(0)["identity"]["displayName"], "Olga");

  auto out = call("disconnect", {{"id", id}});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["status"], "not-connected");
  // Signing out keeps the known identity for display, while the check below fails again as it did
  // before sign-in.
  EXPECT_EQ((*out)["identity"]["displayName"], "Olga");
  EXPECT_EQ(call("check", {{"id", id}}).error().message, "Reconnect this service account");
  // This runs after the last successful answer, so answers_ covers the whole path from saving to
  // signing out. The list holds both tokens, the client secret and the sign-in code.
  for (const char* secret : {"graph-access-token", "graph-refresh", "the-app-secret", "c0de"})
    EXPECT_FALSE(answers_.contains(secret)) << secret;
  EXPECT_EQ(call("nonsense").error().message, "Unknown account connection action");
}

}  // namespace
}  // namespace velmar::promotion::testing
