// The account records: the record test, the display copy, the catalogue and
// the save rules of `promotion_account_action`.
#include "promotion_fixture.h"

namespace velmar::promotion::testing {
namespace {

// Either the kind or the start of the id is enough, so a record of another kind with the id
// "promotion-account:x" still counts. The colon belongs to the prefix: without it the id is not
// matched. Arrays and plain strings are never records, even when they hold a matching text.
TEST(PromotionAccountRecord, IsKnownByKindOrById) {
  const std::vector<std::pair<Json, bool>> cases = {
      {{{"kind", "promotion-account"}, {"id", "anything"}}, true},
      {{{"id", "promotion-account:"}}, true},
      {{{"kind", "publish-channel"}, {"id", "promotion-account:x"}}, true},
      {{{"id", "promotion-account"}}, false},
      {{{"kind", "publish-channel"}, {"id", "publish-channel:x"}}, false},
      {Json::array({"promotion-account:x"}), false},
      {Json("promotion-account:x"), false},
  };
  for (const auto& [record, expected] : cases) EXPECT_EQ(is_promotion_account_record(record), expected) << record.dump();
}

TEST(PromotionAccountRecord, RedactionRemovesSecretsAndSaysWhetherOneIsKept) {
  // The tokens and the secret are left out of the copy, and a flag tells whether a secret is
  // stored. An empty secret counts as none.
  Json full = redact_promotion_account({{"id", "promotion-account:a"}, {"clientSecret", "s3cret"},
                                        {"tokens", {{"access_token", "at"}}}});
  EXPECT_FALSE(full.contains("tokens"));
  EXPECT_FALSE(full.contains("clientSecret"));
  EXPECT_EQ(full["hasClientSecret"], true);
  EXPECT_EQ(redact_promotion_account({{"clientSecret", ""}})["hasClientSecret"], false);
  EXPECT_EQ(redact_promotion_account({{"id", "x"}})["hasClientSecret"], false);
  // A value that is not an object comes back unchanged.
  EXPECT_EQ(redact_promotion_account(Json::array({1, 2})), Json::array({1, 2}));
}

TEST(PromotionAccountRecord, CatalogueListsTheSevenServicesInOrder) {
  // The address users register; only a test setting moves its port.
  ::unsetenv("VELMAR_TEST_OAUTH_CALLBACK_PORT");
  const Json catalogue = service_catalogue();
  EXPECT_EQ(catalogue["redirectUri"], "http://127.0.0.1:53583/oauth/callback");
  // Each of these falls back to the default port: 65536 is one above the highest port, and
  // "29183x" has text after the number, so the whole value must parse.
  for (const char* ignored : {"", "80", "65536", "29183x", "-1"}) {
    ::setenv("VELMAR_TEST_OAUTH_CALLBACK_PORT", ignored, 1);
    EXPECT_EQ(callback_port(), 53583) << ignored;
  }
  ::setenv("VELMAR_TEST_OAUTH_CALLBACK_PORT", "29183", 1);
  EXPECT_EQ(redirect_uri(), "http://127.0.0.1:29183/oauth/callback");
  ::unsetenv("VELMAR_TEST_OAUTH_CALLBACK_PORT");
  std::vector<std::string> ids;
  for (const Json& service : catalogue["services"]) {
    ids.push_back(service["id"]);
    EXPECT_EQ(service["clientId"], "");
    EXPECT_TRUE(service["help"].get<std::string>().starts_with("https://"));
    EXPECT_FALSE(service["scope"].get<std::string>().empty());
  }
  // The order is part of the check, as the ids are gathered in the sequence in which the catalogue
  // gives them.
  EXPECT_EQ(ids, (std::vector<std::string>{"drive", "dropbox", "onedrive", "gmail", "outlook", "youtube", "linkedin"}));
  // Service and provider are different names: "outlook" belongs to "microsoft". An unknown service
  // gives the same message as a save with a bad service.
  EXPECT_EQ(service_provider("outlook").value(), "microsoft");
  EXPECT_EQ(service_provider("x").error().message, "Choose a supported service");
}

using PromotionAccounts = PromotionTest;

TEST_F(PromotionAccounts, SaveChecksItsFieldsAndKeepsSecretsInside) {
  // Each entry holds just the field that differs from a valid payload, with the message it must
  // cause. The long texts are one character over their limits of 80, 500 and 2000. A line break
  // inside the client ID or the secret is refused as well.
  const std::vector<std::pair<Json, std::string>> refused = {
      {{{"service", "myspace"}}, "Choose a supported service"},
      {{{"name", "   "}}, "Name this service account"},
      {{{"name", std::string(81, 'n')}}, "Name this service account"},
      {{{"clientId", "a\nb"}}, "Invalid application client ID"},
      {{{"clientId", std::string(501, 'c')}}, "Invalid application client ID"},
      {{{"projectId", 5}}, "Choose a project"},
      {{{"projectId", "gone"}}, "Choose an existing project"},
      {{{"clientSecret", std::string(2001, 's')}}, "Invalid application credential"},
      {{{"clientSecret", "a\rb"}}, "Invalid application credential"},
      {{{"id", "promotion-account:missing"}}, "Service connection not found"},
  };
  for (const auto& [fields, message] : refused) {
    Json payload = {{"service", "gmail"}, {"name", "Mail"}, {"clientId", "cid"}, {"projectId", "p1"}};
    // Replaces or adds the bad field and leaves the others valid, so the message can come from
    // that field alone.
    payload.update(fields);
    auto saved = act("save", payload);
    ASSERT_FALSE(saved) << fields.dump();
    EXPECT_EQ(saved.error().message, message) << fields.dump();
  }
  // An empty client ID is accepted, unlike an empty name. The name keeps its outer spaces,
  // although a name made of nothing but spaces is refused above.
  auto saved = act("save", {{"service", "gmail"}, {"name", " Mail "}, {"clientId", ""}, {"projectId", "p1"},
                            {"clientSecret", "saved"}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(json_id(*saved).starts_with("promotion-account:"));
  // The prefix "promotion-account:" has 18 characters and the generated part 36.
  EXPECT_EQ(json_id(*saved).size(), 18u + 36u);
  EXPECT_EQ((*saved)["name"], " Mail ");
  EXPECT_EQ((*saved)["status"], "not-connected");
  // "saved" is a placeholder for the secret already stored, not a secret itself. A new account has
  // none, so the flag stays false.
  EXPECT_EQ((*saved)["hasClientSecret"], false);
  EXPECT_TRUE(read(json_id(*saved))["clientSecret"].is_null());  // "saved" with nothing to keep
}

TEST_F(PromotionAccounts, ARenameKeepsTheSignInAndAnyOtherChangeDropsIt) {
  Json record = authorized("outlook", {{"access_token", "at-1"}, {"refresh_token", "rt-1"}, {"expiresAt", 99}});
  // Repeats the stored service, client ID and project, and keeps the secret through "saved". The
  // name is the one real change.
  Json same = {{"id", record["id"]}, {"service", "outlook"}, {"name", "Renamed"}, {"clientId", "client-outlook"},
               {"clientSecret", "saved"}, {"projectId", "p1"}};
  auto renamed = act("save", same);
  ASSERT_TRUE(renamed) << renamed.error().message;
  EXPECT_EQ((*renamed)["status"], "authorized");
  EXPECT_FALSE(renamed->contains("tokens"));
  EXPECT_EQ((*renamed)["hasClientSecret"], true);
  // A rename still gives a new revision, so whoever compares revisions sees the record as changed.
  EXPECT_NE((*renamed)["revision"], record["revision"]);
  // The reply leaves the tokens out, so the stored record has to be read to see that the sign-in
  // survived.
  EXPECT_EQ(read(json_id(record))["tokens"]["access_token"], "at-1");
  EXPECT_EQ(read(json_id(record))["clientSecret"], "app-secret-outlook");

  // The secret is now the only difference from the save before. That is enough to delete the
  // tokens and set the status back.
  same["clientSecret"] = "a-new-secret";
  auto changed = act("save", same);
  ASSERT_TRUE(changed);
  EXPECT_EQ((*changed)["status"], "not-connected");
  EXPECT_FALSE(read(json_id(record)).contains("tokens"));
}

TEST_F(PromotionAccounts, AProjectHoldsAtMostTenAccounts) {
  std::vector<Json> accounts;
  // All ten use one service, while the refused eleventh names another: the limit counts a
  // project's accounts across services.
  for (int i = 0; i < 10; ++i) accounts.push_back(account("dropbox"));
  auto eleventh = act("save", {{"service", "drive"}, {"name", "One more"}, {"clientId", "c"}, {"projectId", "p1"}});
  ASSERT_FALSE(eleventh);
  EXPECT_EQ(eleventh.error().message, "A project supports up to ten service connections");
  // Saving one of the ten again stays allowed; moving one in from elsewhere is not.
  auto again = act("save", {{"id", accounts[0]["id"]}, {"service", "dropbox"}, {"name", "Again"}, {"clientId", "c"},
                            {"projectId", "p1"}});
  EXPECT_TRUE(again) << again.error().message;
  // The full project does not stop a save into another one.
  auto other = act("save", {{"service", "drive"}, {"name", "Elsewhere"}, {"clientId", "c"}, {"projectId", "p2"}});
  ASSERT_TRUE(other);
  // The id makes this a change to an existing account, but project p1 gains one by it, so the
  // limit applies as it does to a new account.
  Json move = {{"id", (*other)["id"]}, {"service", "drive"}, {"name", "Moved"}, {"clientId", "c"}, {"projectId", "p1"}};
  EXPECT_EQ(act("save", move).error().message, "A project supports up to ten service connections");
}

TEST_F(PromotionAccounts, ListLoadAndDisconnectAnswerRedactedAccounts) {
  Json gmail = authorized("gmail", {{"access_token", "at-gmail"}, {"refresh_token", "rt-gmail"}, {"expiresAt", 1}});
  // Channels are stored among the same settings records. This one must not show up in the list,
  // which is why exactly one entry is expected below.
  write(store::EntityKind::settings, {{"id", "publish-channel:abc"}, {"kind", "publish-channel"}});
  auto listed = act("list");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed->dump().contains("at-gmail"));
  // The fixture's secrets begin with this text, as "app-secret-outlook" does in the rename test,
  // so the search would find one anywhere in the list.
  EXPECT_FALSE(listed->dump().contains("app-secret"));
  {
    // The guard lives in its own block, so the workspace is no longer locked when the disconnect
    // below needs it.
    auto guard = store::lock_workspace(services_.store);
    // Asking for an existing account under the wrong service gives the same answer as an unknown
    // id. The service may be left out, as in the next call, where the channel's id is still
    // refused.
    EXPECT_EQ(load_promotion_account(guard->store(), json_id(gmail), "outlook").error().message,
              "Service connection not found");
    EXPECT_EQ(load_promotion_account(guard->store(), "publish-channel:abc").error().message,
              "Service connection not found");
    EXPECT_TRUE(load_promotion_account(guard->store(), json_id(gmail), "gmail"));
  }
  auto out = act("disconnect", {{"id", gmail["id"]}});
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)["status"], "not-connected");
  // Disconnecting changes the revision as well as removing the tokens, so work begun with the old
  // connection can notice it.
  EXPECT_NE((*out)["revision"], gmail["revision"]);
  EXPECT_FALSE(read(json_id(gmail)).contains("tokens"));
  EXPECT_EQ(act("unknown").error().message, "Unknown account connection action");
}

TEST_F(PromotionAccounts, AMailboxAccountBecomesOneChannelAndACloudAccountDoesNot) {
  Json gmail = authorized("gmail", {{"access_token", "at"}, {"refresh_token", "rt"}, {"expiresAt", 1}});
  auto channel = act("createChannel", {{"id", gmail["id"]}});
  ASSERT_TRUE(channel) << channel.error().message;
  EXPECT_EQ((*channel)["platform"], "gmail");
  EXPECT_EQ((*channel)["mode"], "approve");
  // The second call returns the channel made by the first, so repeating the action adds no
  // duplicate.
  auto again = act("createChannel", {{"id", gmail["id"]}});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["id"], (*channel)["id"]);
  // The account is signed in, so the refusal comes from the kind of service and not from a missing
  // connection.
  Json drive = authorized("drive", {{"access_token", "at"}});
  EXPECT_EQ(act("createChannel", {{"id", drive["id"]}}).error().message,
            "This account is a media source, not a publishing channel");
}

}  // namespace
}  // namespace velmar::promotion::testing

namespace velmar::promotion::testing {
namespace {

TEST_F(PromotionAccounts, ACheckKeepsTheIdentityOnlyWhenTheAccountStayedTheSame) {
  // The token has an hour left and there is no refresh token, so the check has to use the token as
  // it is.
  Json outlook = authorized("outlook", {{"access_token", "at"}, {"expiresAt", store::unix_now_secs() + 3600}});
  stand_in_.on([](const SeenRequest&) { return CannedAnswer{200, R"({"displayName":"Olga"})"}; });
  auto checked = act("check", {{"id", outlook["id"]}});
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ((*checked)["identity"]["displayName"], "Olga");
  EXPECT_EQ((*checked)["revision"], outlook["revision"]);  // a check is no new connection
  // Disconnected while the service was being asked.
  stand_in_.on([this, &outlook](const SeenRequest&) {
    // This runs while the check waits for its answer, so the check must not keep a lock that
    // disconnect needs. EXPECT is used because a failed ASSERT returns without a value, which a
    // lambda with a result does not allow.
    EXPECT_TRUE(act("disconnect", {{"id", outlook["id"]}}));
    return CannedAnswer{200, R"({"displayName":"Someone else"})"};
  });
  EXPECT_EQ(act("check", {{"id", outlook["id"]}}).error().message,
            "Service connection changed during verification; check it again");
  // The late answer named someone else. It was thrown away, and the identity from the first check
  // is still stored.
  EXPECT_EQ(read(json_id(outlook))["identity"]["displayName"], "Olga");
}

}  // namespace
}  // namespace velmar::promotion::testing
