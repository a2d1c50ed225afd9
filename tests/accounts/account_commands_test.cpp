/*
 * Runs the account commands against a fresh TestWorkspace per test: saving an API key, choosing
 * the account for imported history, and checking and listing an API account. Records go in through
 * put_account, commands act on ws.services(), and stored_account and stored_key read the results
 * back, so assertions see what was stored and not just what a call returned. The last test chains
 * the steps in the order they depend on each other: save the key, check the service with it, merge
 * the models, store, then list.
 */
#include "accounts/account_commands.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "accounts/account_records.h"
#include "accounts/endpoints.h"
#include "store/entities.h"

namespace velmar::accounts {
namespace {

using testing::LoopbackHttpServer;
using testing::StubReply;
using testing::StubRequest;
using testing::TestWorkspace;
using testing::put_account;
using testing::stored_account;

// Holds the workspace lock only for this one read and releases it on return, so a test can call it
// between commands that use the store themselves.
std::optional<std::string> stored_key(const TestWorkspace& ws, const std::string& id) {
  auto guard = store::lock_workspace(ws.services().store);
  return read_api_key(guard->store(), id).value();
}

TEST(SaveApiKey, StoresTrimmedKeyApartAndResetsTheAccount) {
  TestWorkspace ws;
  // The fields that a save must reset start with real values here, so the assertions below cannot
  // pass on defaults.
  put_account(ws, {{"id", "deep"}, {"alias", "DeepSeek"}, {"method", "api"}, {"provider", "deepseek"},
                   {"status", "connected"}, {"capabilities", {"chat"}}, {"duplicateOf", "other"},
                   {"verifiedIdentityGroup", "g"}, {"models", {"deepseek-chat"}}});
  ASSERT_TRUE(save_api_key(ws.services(), "deep", "  sk-test-123  "));
  EXPECT_EQ(stored_key(ws, "deep"), "sk-test-123");
  const json account = stored_account(ws, "deep");
  EXPECT_EQ(account["status"], "not-configured");
  EXPECT_EQ(account["capabilities"], json::array());
  EXPECT_TRUE(account["duplicateOf"].is_null());
  EXPECT_TRUE(account["verifiedIdentityGroup"].is_null());
  // The record above never set this field, and operator[] on a const json needs the key to exist,
  // so this line relies on the stored record holding an explicit null.
  EXPECT_TRUE(account["verifiedIdentityBinding"].is_null());
  EXPECT_EQ(account["models"], json({"deepseek-chat"}));  // other fields stay
  EXPECT_EQ(account.dump().find("sk-test-123"), std::string::npos);

  // The key never sits in the sealed database file in the clear.
  const std::string file = velmar::testing::read_file(ws.root() / "workspace.sqlite3");
  EXPECT_EQ(file.find("sk-test-123"), std::string::npos);

  // An empty key is stored as empty, which reads as no key.
  ASSERT_TRUE(save_api_key(ws.services(), "deep", "   "));
  EXPECT_EQ(stored_key(ws, "deep"), std::nullopt);
}

TEST(SaveApiKey, RefusesBadKeysAndUnknownAccountsWritingNothing) {
  TestWorkspace ws;
  put_account(ws, {{"id", "deep"}, {"alias", "DeepSeek"}, {"method", "api"}, {"provider", "deepseek"},
                   {"status", "connected"}});
  // The first key fails on its inner space, the second on being one character over the limit of
  // 1000.
  for (const std::string& bad : {std::string("sk a"), std::string(1001, 'x')}) {
    auto r = save_api_key(ws.services(), "deep", bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "This does not look like an API key");
  }
  EXPECT_EQ(stored_key(ws, "deep"), std::nullopt);
  // A successful save would have turned this into "not-configured", so an unchanged status shows
  // that the refusal came before the record was touched.
  EXPECT_EQ(stored_account(ws, "deep")["status"], "connected");

  auto missing = save_api_key(ws.services(), "nobody", "sk-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Account not found");
  // The key itself was acceptable, so this checks that no key is left behind for an account that
  // does not exist.
  EXPECT_EQ(stored_key(ws, "nobody"), std::nullopt);
}

TEST(ImportAccount, FindsOrCreatesOneAccountPerProvider) {
  TestWorkspace ws;
  auto first = import_account(ws.services(), "gemini");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first, "import-gemini");
  EXPECT_EQ(import_account(ws.services(), "gemini").value(), "import-gemini");
  const json made = stored_account(ws, "import-gemini");
  EXPECT_EQ(made["method"], "api");
  EXPECT_EQ(made["alias"], "Gemini (import)");
  EXPECT_EQ(made["diagnostics"], "Imported history only");
  EXPECT_TRUE(made["lastSuccess"].is_null());

  // An existing account of the provider is reused, whatever its id.
  put_account(ws, {{"id", "my-claude"}, {"alias", "Claude"}, {"method", "claude-code"}, {"provider", "anthropic"}});
  // The match is on provider alone: this account's method is claude-code, not the "api" that a
  // newly made import account gets.
  EXPECT_EQ(import_account(ws.services(), "anthropic").value(), "my-claude");

  auto refused = import_account(ws.services(), "mistral");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Choose a supported export provider");
}

// Save a key, check the account against a loopback OpenAI-compatible stand-in,
// and list it as the window sees it: models shown, key nowhere.
TEST(ApiAccount, SavedKeyReachesTheServiceAndNeverTheListing) {
  TestWorkspace ws;
  // A wrong path gives 404 and a wrong or absent bearer key 401, so only a correct request sees
  // the list. Its entries cover a "models/" prefix, which the check strips, and an entry without
  // an id, which it skips, leaving qwen3 and llama-3.
  LoopbackHttpServer server([](const StubRequest& r) {
    if (r.path != "/v1/models") return StubReply{404, "{}"};
    if (r.headers.count("authorization") == 0 || r.headers.at("authorization") != "Bearer sk-local-42")
      return StubReply{401, R"({"error":"no"})"};
    return StubReply{200, R"({"data":[{"id":"models/qwen3"},{"id":"llama-3"},{"x":1}]})"};
  });
  put_account(ws, {{"id", "home"}, {"alias", "Home"}, {"method", "api"}, {"provider", "local"},
                   {"endpoint", server.base() + "/v1"}, {"models", {"llama-3", "gone"}}});
  ASSERT_TRUE(validate_account_record(stored_account(ws, "home")));
  ASSERT_TRUE(save_api_key(ws.services(), "home", "sk-local-42"));

  const json account = stored_account(ws, "home");
  auto result = check_api_key_connection(account, stored_key(ws, "home"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ((*result)["status"], "connected");
  EXPECT_EQ((*result)["models"], json({"qwen3", "llama-3"}));
  EXPECT_EQ((*result)["diagnostics"], "Connected. Answers in chat only.");
  ASSERT_EQ(server.requests().size(), 1u);

  // The check only returns its findings, so the test stores them itself. With [llama-3, gone]
  // saved and [qwen3, llama-3] offered, llama-3 keeps its place, gone is dropped and qwen3 goes to
  // the end.
  json updated = account;
  updated["models"] = merge_model_order(account["models"], (*result)["models"].get<std::vector<std::string>>());
  updated["status"] = (*result)["status"];
  put_account(ws, updated);

  auto guard = store::lock_workspace(ws.services().store);
  auto listed = list_accounts_for_window(guard->store());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["models"], json({"llama-3", "qwen3"}));
  EXPECT_EQ((*listed)[0]["hasApiKey"], true);
  EXPECT_EQ(listed->dump().find("sk-local-42"), std::string::npos);
}

}  // namespace
}  // namespace velmar::accounts
