/*
 * Runs document and account actions against a workspace and compares both the answers and the
 * records that remain. Records are mostly written straight into the store first, so a test can
 * begin from a state such as a queued task. The account tests also use the lock registry of the
 * running services: the test thread holds an account's mutex itself to show that a deletion waits
 * for it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/workspace_fixture.h"

namespace velmar::imports::testing {
namespace {

using namespace std::chrono_literals;

class Documents : public WorkspaceFixture {};

TEST_F(Documents, AddListPreviewMoveDelete) {
  put("projects", {{"id", "p1"}, {"name", "One"}});
  const auto file = velmar::testing::fixtures_dir() / "import" / "notes.md";
  EXPECT_EQ(refusal("addDocument", "not an object"), "Choose a document");
  // Neither refusal may leave a record behind, since the list below expects exactly one document.
  EXPECT_EQ(refusal("addDocument", {{"path", file.string()}, {"projectId", "nope"}}), "Unknown project");
  json added = ok("addDocument", {{"path", file.string()}, {"projectId", "p1"}});
  EXPECT_EQ(added["title"], "notes.md");
  EXPECT_EQ(added["scope"], "project");
  EXPECT_EQ(added["passages"], 1);
  const std::string id = added["id"];
  EXPECT_TRUE(id.starts_with("doc-"));
  EXPECT_EQ(ok("documents", json::object()).size(), 1u);
  EXPECT_NE(ok("documentPreview", {{"id", id}})["text"].get<std::string>().find("heron"), std::string::npos);
  // Without a projectId the document leaves its project: the scope turns to shared and projectId
  // becomes empty.
  json moved = ok("moveDocument", {{"id", id}});
  EXPECT_EQ(moved["scope"], "shared");
  EXPECT_EQ(moved["projectId"], "");
  EXPECT_EQ(ok("deleteDocument", {{"id", id}}), json(true));
  EXPECT_EQ(refusal("documentPreview", {{"id", id}}), "Document not found");
  EXPECT_EQ(ok("documents", json::object()), json::array());
}

TEST_F(Documents, PreviewTextStopsAfter3000Characters) {
  // Five passages of 1200 make 6000 characters, twice the preview limit. The passage count still
  // reports all 5, as only the text is cut.
  std::vector<std::string> passages(5, std::string(1200, 'x'));
  put("attachments", {{"id", "d"}, {"kind", "document"}, {"title", "T"}, {"passages", passages}});
  json preview = ok("documentPreview", {{"id", "d"}});
  EXPECT_EQ(preview["passages"], 5);
  const std::string text = preview["text"];
  EXPECT_TRUE(text.ends_with("…"));
  // size() counts bytes and the ellipsis takes three of them in UTF-8, so the bound leaves some
  // room above 3000.
  EXPECT_LT(text.size(), 4000u);
}

class AccountLock : public WorkspaceFixture {};

TEST_F(AccountLock, AccountDeletionWaitsForTheAccountsLock) {
  put("accounts", {{"id", "acc"}, {"alias", "A"}, {"method", "codex"}, {"provider", "openai"}, {"profile", "default"}});
  // The registry hands out one mutex per account id, so this is the one the deletion has to take.
  auto lock = services_->key_locks->get("acc");
  std::unique_lock<std::mutex> refresh(*lock);  // a refresh of the account is running

  // The id is checked before any lock is taken; otherwise this call would hang on the mutex held
  // above.
  EXPECT_EQ(refusal("deleteEntity", {{"kind", "accounts"}}), "Missing account id") << "answered at once";

  std::promise<Result<json>> answer;
  auto future = answer.get_future();
  // Dispatched directly, because waiting for the answer here would deadlock: this thread still
  // holds the lock the deletion needs.
  ASSERT_TRUE(dispatcher_.dispatch("workspace_call",
                                   {{"action", "deleteEntity"}, {"payload", {{"kind", "accounts"}, {"id", "acc"}}}},
                                   [&](Result<json> r) { answer.set_value(std::move(r)); }));
  // No answer within 150 ms and a record still in place show that the deletion has not run ahead
  // of the lock.
  EXPECT_EQ(future.wait_for(150ms), std::future_status::timeout);
  EXPECT_TRUE(record("accounts", "acc").has_value());
  // The unlock must come before future.get(), which blocks until the deletion has answered.
  refresh.unlock();
  auto result = future.get();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_FALSE(record("accounts", "acc").has_value());
}

TEST_F(AccountLock, PendingTasksKeepTheAccount) {
  put("accounts", {{"id", "acc"}, {"alias", "A"}, {"method", "codex"}, {"provider", "openai"}, {"profile", "isolated"}});
  // The account is referenced twice here, as the agent's main account and as a fallback, so the
  // deletion has both places to clear.
  put("agents", {{"id", "ag"}, {"name", "Ag"}, {"accountId", "acc"}, {"model", "gpt-5"}, {"fallbackAccounts", {"acc", "x"}}});
  put("settings", {{"id", "account-observation:acc"}, {"kind", "account-observation"}});
  put("tasks", {{"id", "t"}, {"accountId", "acc"}, {"status", "queued"}});
  velmar::testing::write_file(root() / "profiles" / "acc" / "auth.json", "{}");
  EXPECT_EQ(refusal("deleteEntity", {{"kind", "accounts"}, {"id", "acc"}}),
            "Finish, cancel or reject this account's pending tasks first");
  // Writing the same id again replaces the task. Once it is complete it no longer counts as
  // pending and the deletion goes through.
  put("tasks", {{"id", "t"}, {"accountId", "acc"}, {"status", "complete"}});
  EXPECT_EQ(ok("deleteEntity", {{"kind", "accounts"}, {"id", "acc"}}), json(true));
  json agent = *record("agents", "ag");
  EXPECT_EQ(agent["accountId"], "");
  // Only the deleted account leaves the list: ["acc", "x"] becomes ["x"].
  EXPECT_EQ(agent["fallbackAccounts"], json({"x"}));
  EXPECT_FALSE(record("settings", "account-observation:acc").has_value());
  // The account's own profile folder goes too, with the auth.json inside it.
  EXPECT_FALSE(std::filesystem::exists(root() / "profiles" / "acc"));
}

}  // namespace
}  // namespace velmar::imports::testing
