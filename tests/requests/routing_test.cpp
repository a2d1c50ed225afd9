/*
 * Tests which account and model a request ends up with. The first test checks the pure name rules;
 * the others write accounts and a "routing" settings record and then ask for a route by role,
 * account and model. Automatic routing weighs configured preferences, the mode and what is
 * connected, while a named account is kept and checked just for the model's family.
 */
#include <gtest/gtest.h>

#include "requests/routing.h"
#include "request_fixture.h"

namespace velmar::requests::testing {
namespace {

TEST(ModelFitsMethod, FamiliesStayWithTheirPrograms) {
  struct Case {
    std::string method, model;
    bool fits;
  };
  // Case and surrounding blanks do not matter, including the no-break and em spaces around HAIKU.
  // Method names are exact, though: "Codex" with a capital is not a known program, so any model
  // passes, as it does for "api".
  const Case cases[] = {
      {"claude-code", "GPT-5", false},      {"claude-code", "gemini-2.5", false}, {"claude-code", " Sonnet ", true},
      {"codex", "claude-opus-4", false},     {"codex", "\u00a0HAIKU\u2003", false}, {"codex", "o3-mini", true},
      {"codex", "gemini-pro", false},        {"gemini-cli", "o4-mini", false},    {"gemini-cli", "fable", false},
      {"gemini-cli", "gemini-2.5-pro", true}, {"api", "claude-3", true},          {"", "gpt-4", true},
      {"codex", "", true},                   {"Codex", "claude-x", true},
  };
  for (const Case& c : cases) EXPECT_EQ(model_fits_method(c.method, c.model), c.fits) << c.method << "/" << c.model;
  // Blanks before the dash do not help, since the name could still be read as an option. The
  // second name ends in DEL, a control character.
  EXPECT_FALSE(is_safe_model_name(" -m"));
  EXPECT_FALSE(is_safe_model_name("a\x7f"));
  EXPECT_TRUE(is_safe_model_name("gpt-5.1-codex"));
}

class RoutingTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    // Start from no accounts at all, whatever the workspace seeded.
    auto guard = lock();
    ASSERT_TRUE(guard->exec("DELETE FROM accounts"));
  }
  Result<AccountRoute> route(std::string_view role, std::string_view account, std::string_view model = "") {
    auto guard = lock();
    return route_request_account(guard.store(), role, account, model);
  }
  // The record always gets the id "routing", the one settings entry these tests steer the router
  // with.
  void routing(Json record) {
    record["id"] = "routing";
    write("settings", record);
  }
};

TEST_F(RoutingTest, AutomaticRoutingByModeAndPreference) {
  EXPECT_EQ(route("planning", "auto").error().message, std::string(kNoRoute));
  // Neither of the first two accounts may be picked: one is not connected and the other cannot
  // chat.
  add_account("off", "codex", {{"status", "expired"}});
  add_account("nochat", "codex", {{"capabilities", {"images"}}});
  add_account("codex", "codex", {{"models", {"gpt-5", "gpt-5-mini"}}});
  add_account("gem", "gemini-cli", {{"models", {"gemini-2.5-pro"}}});
  add_account("local", "ollama", {{"models", Json::array()}});
  add_account("local2", "ollama", {{"models", {"llama3"}}});

  auto plain = route("planning", "auto");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->account["id"], "codex");
  // With no model asked for, the first in the account's list is used.
  EXPECT_EQ(plain->model, "gpt-5");
  EXPECT_EQ(plain->reason, std::string(kAvailableReason));

  // A model choice passes over the programs it does not belong to.
  auto gemini = route("planning", "auto", "gemini-2.5-flash");
  ASSERT_TRUE(gemini);
  EXPECT_EQ(gemini->account["id"], "gem");

  // Three kinds of preference: a usable account with an empty model, an account that is not
  // connected, and a text without the colon that separates account from model.
  routing({{"mode", "economy"}, {"roles", {{"review", "gem:"}, {"fallback", "off:x"}, {"planning", "nocolon"}}}});
  auto review = route("review", "auto");
  ASSERT_TRUE(review);
  EXPECT_EQ(review->account["id"], "gem");
  EXPECT_EQ(review->model, "");  // Gemini CLI keeps its own default
  EXPECT_EQ(review->reason, "Configured review account/model");
  // The planning entry cannot be read and the fallback account is expired, so economy mode turns
  // to a local account.
  auto economy = route("planning", "auto");
  ASSERT_TRUE(economy);
  EXPECT_EQ(economy->account["id"], "local2");  // the empty-list local account is refused
  EXPECT_EQ(economy->model, "llama3");
  EXPECT_EQ(economy->reason, std::string(kEconomyReason));
  // The local account does not list "mistral", so the request goes to Codex, where the name
  // clashes with no known family.
  EXPECT_EQ(route("planning", "auto", "mistral")->account["id"], "codex");

  // The split is at the first colon, so account "codex" gets model "gpt-5:beta".
  routing({{"mode", "quality"}, {"roles", {{"implementation", "codex:gpt-5:beta"}}}});
  auto quality = route("implementation", "auto");
  ASSERT_TRUE(quality);
  EXPECT_EQ(quality->model, "gpt-5:beta");
  // Quality mode does not settle for whichever account is free: without a usable preference there
  // is no route.
  EXPECT_EQ(route("planning", "auto").error().message, std::string(kNoRoute));

  routing({{"mode", "balanced"}, {"roles", {{"fallback", "codex:--yolo"}}}});
  auto safe = route("fallback", "auto");  // an option-like preference is never used
  ASSERT_TRUE(safe);
  EXPECT_EQ(safe->model, "gpt-5");
  EXPECT_EQ(safe->reason, std::string(kAvailableReason));
}

TEST_F(RoutingTest, ExplicitAccountChecksOnlyTheModelFamily) {
  // Routing keeps a named account even when it is expired; a disconnected account is turned down
  // later, during preparation.
  add_account("claude", "claude-code", {{"status", "expired"}});
  add_account("local", "ollama", {{"models", {"llama3"}}});
  auto kept = route("planning", "claude", " Claude-Opus ");
  ASSERT_TRUE(kept);
  // Blanks and capitals are ignored for the family check, but the model is handed on exactly as
  // given.
  EXPECT_EQ(kept->model, " Claude-Opus ");
  EXPECT_EQ(kept->reason, std::string(kExplicitReason));
  EXPECT_EQ(route("planning", "claude", "GPT-5").error().message, std::string(kOtherProviderModel));
  // The account lists just llama3, yet routing accepts this name; the check against the discovered
  // models also belongs to preparation.
  EXPECT_EQ(route("planning", "local", "anything")->model, "anything");
  EXPECT_EQ(route("planning", "Auto").error().message, "Choose an account");
}

}  // namespace
}  // namespace velmar::requests::testing
