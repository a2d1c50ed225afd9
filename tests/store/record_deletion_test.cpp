/*
 * Drives delete_workspace_record against an open store: records are put in, one is deleted, and
 * what remains is read back. A deletion has to reach beyond its own row, into references held by
 * agents, conversations and settings, into the search slots and, for accounts, into a folder on
 * disk. Refusals matter as much as removals here, so the tests check that a refused or failed call
 * leaves the record and the references to it in place. Helpers read either the decoded JSON, to
 * check values, or the raw payload, to check that a row was not touched.
 */
#include <filesystem>

#include "store_test_support.h"

namespace velmar::store::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RecordDeletionTest : public OpenStoreTest {
 protected:
  std::string stored_bytes(const std::string& table, const std::string& key_column, const std::string& id) {
    auto st = store().prepare("SELECT payload FROM " + table + " WHERE " + key_column + "=?1");
    if (!st || !st->bind_text(1, id)) return "<failed>";
    auto row = st->step();
    return row && *row ? st->column_blob(0) : "<none>";
  }
  // A failed read and an absent conversation both come back as a null json, so a later comparison
  // with a real value fails instead of dereferencing nothing.
  json header(const std::string& id) {
    auto found = read_conversation_payload(store(), id);
    return found && found->has_value() ? **found : json();
  }
  json entity(std::string_view kind, std::string_view id) {
    auto found = read_entity(store(), kind, id);
    return found && found->has_value() ? **found : json();
  }
  // Matches on the end of the key, so whatever precedes the kind and id does not matter. LIKE
  // treats % and _ in row_id as wildcards and ignores ASCII case, so the ids used with it should
  // stay plain.
  int64_t search_rows(const std::string& row_id) {
    return std::stoll(scalar(store(), "SELECT count(*) FROM search.slots WHERE key LIKE '%" + row_id + "'"));
  }
};

TEST_F(RecordDeletionTest, RemovedAgentLeavesNoReferenceBehind) {
  put("agents", {{"id", "ag"}, {"name", "Removed"}, {"juniors", {"ag"}}});
  // Holds the id twice among a number, an object and another id. Both copies must go, while the
  // other entries keep their value and order: five entries become three.
  put("agents", {{"id", "lead"}, {"name", "Lead"}, {"juniors", {"ag", 7, "ag", {{"x", 1}}, "other"}}, {"advisorId", "ag"}});
  // Its only junior is the removed agent, so the list must end up as an empty array, not as a
  // missing field.
  put("agents", {{"id", "solo"}, {"juniors", {"ag"}}});
  // Differs from the removed id only in case. Ids are compared exactly, so this record must not be
  // rewritten.
  put("agents", {{"id", "calm"}, {"juniors", {"AG"}}, {"advisorId", "other"}});
  put_conversation("c-match", {{"id", "c-match"}, {"agentId", "ag"}, {"title", "kept"}});
  put_conversation("c-case", {{"id", "c-case"}, {"agentId", "AG"}});
  put_conversation("c-number", {{"id", "c-number"}, {"agentId", 5}});
  put_conversation("c-none", {{"id", "c-none"}});
  // Taken before the deletion, as raw payloads: decoded JSON could look equal even if the row had
  // been written again.
  const std::string untouched_case = stored_bytes("conversations", "id", "c-case");
  const std::string untouched_none = stored_bytes("conversations", "id", "c-none");
  const std::string untouched_calm = stored_bytes("agents", "id", "calm");
  // Without this starting count, the zero expected after the deletion would also hold for an agent
  // that was never indexed.
  ASSERT_EQ(search_rows("agents:ag"), 1);

  ASSERT_TRUE(delete_workspace_record(store(), "agents", "ag"));

  EXPECT_FALSE(read_entity(store(), "agents", "ag")->has_value());
  EXPECT_EQ(search_rows("agents:ag"), 0);
  json lead = entity("agents", "lead");
  EXPECT_EQ(lead["juniors"], json({7, {{"x", 1}}, "other"}));
  // An agent's advisorId is cleared to an empty string, whereas a conversation's agentId becomes
  // null below.
  EXPECT_EQ(lead["advisorId"], "");
  EXPECT_EQ(entity("agents", "solo")["juniors"], json::array());
  json match = header("c-match");
  // Checked first because operator[] on a non-const json inserts a missing key as null; the
  // comparison below would pass even if the field had been dropped.
  ASSERT_TRUE(match.contains("agentId"));
  EXPECT_EQ(match["agentId"], nullptr);
  EXPECT_EQ(match["title"], "kept");
  EXPECT_EQ(header("c-number")["agentId"], 5);
  EXPECT_EQ(stored_bytes("conversations", "id", "c-case"), untouched_case);
  EXPECT_EQ(stored_bytes("conversations", "id", "c-none"), untouched_none);
  EXPECT_EQ(stored_bytes("agents", "id", "calm"), untouched_calm);

  // A restart reads back what was committed.
  reopen();
  EXPECT_FALSE(read_entity(store(), "agents", "ag")->has_value());
  EXPECT_EQ(entity("agents", "lead")["advisorId"], "");
  EXPECT_EQ(header("c-match")["agentId"], nullptr);
}

TEST_F(RecordDeletionTest, RemovedProjectIsTakenOffConversationsAndAgents) {
  put("projects", {{"id", "p1"}, {"name", "One"}});
  put("projects", {{"id", "p2"}, {"name", "Two"}});
  put("agents", {{"id", "ag"}, {"projects", {"p1", "p2", "p1"}}});
  put_conversation("c1", {{"id", "c1"}});
  put_conversation("c2", {{"id", "c2"}});
  // The project link lives in the organization data, not in the payload that put_conversation
  // wrote. The other four fields are filled in so that clearing projectId can be seen to keep
  // them.
  ASSERT_TRUE(write_conversation_organization(
      store(), "c1", {{"projectId", "p1"}, {"title", "Mine"}, {"pinned", true}, {"archived", false}, {"tags", {"t"}}}));
  ASSERT_TRUE(write_conversation_organization(store(), "c2", {{"projectId", "p2"}}));

  ASSERT_TRUE(delete_workspace_record(store(), "projects", "p1"));

  EXPECT_FALSE(read_entity(store(), "projects", "p1")->has_value());
  json organization = *read_conversation_organization(store(), "c1");
  EXPECT_EQ(organization, json({{"projectId", ""}, {"title", "Mine"}, {"pinned", true}, {"archived", false}, {"tags", {"t"}}}));
  EXPECT_EQ((*read_conversation_organization(store(), "c2"))["projectId"], "p2");
  EXPECT_EQ(entity("agents", "ag")["projects"], json({"p2"}));
}

TEST_F(RecordDeletionTest, PendingTasksRefuseAndChangeNothing) {
  put("accounts", {{"id", "acc"}, {"provider", "openai"}, {"profile", "default"}});
  put("agents", {{"id", "ag"}, {"accountId", "acc"}});
  put("projects", {{"id", "p1"}});
  // Field is the key under which a task names the record. Accounts have their own refusal message;
  // agents and projects share one.
  struct Case {
    std::string kind, id, field, message;
  };
  const Case cases[] = {
      {"agents", "ag", "agentId", std::string(kRecordPendingTasks)},
      {"projects", "p1", "projectId", std::string(kRecordPendingTasks)},
      {"accounts", "acc", "accountId", std::string(kAccountPendingTasks)},
  };
  for (const Case& c : cases) {
    // Five unfinished statuses for each of three kinds make fifteen refusals, and each one must
    // leave the record readable.
    for (const char* status : {"queued", "running", "waiting-approval", "preparing-attachments", "cancelling"}) {
      put("tasks", {{"id", "t"}, {"status", status}, {c.field, c.id}});
      auto refused = delete_workspace_record(store(), c.kind, c.id);
      ASSERT_FALSE(refused) << c.kind << " " << status;
      EXPECT_EQ(refused.error().message, c.message);
      EXPECT_TRUE(read_entity(store(), c.kind, c.id)->has_value());
    }
  }
  // The refused account deletions must not have cleared the reference on the agent either.
  EXPECT_EQ(entity("agents", "ag")["accountId"], "acc");
  // Finished work does not hold the record.
  put("tasks", {{"id", "t"}, {"status", "completed"}, {"agentId", "ag"}});
  EXPECT_TRUE(delete_workspace_record(store(), "agents", "ag"));
}

TEST_F(RecordDeletionTest, AFailedRemovalLeavesEverythingAsItWas) {
  put("agents", {{"id", "ag"}});
  put("agents", {{"id", "lead"}, {"juniors", {"ag"}}});
  put_conversation("c-good", {{"id", "c-good"}, {"agentId", "ag"}});
  // Written straight to the table, because the payload has to be one that cannot be unsealed.
  // Removing the agent has to look into conversations for its id, and this row makes that step
  // fail.
  auto st = store().prepare("INSERT INTO conversations(id,account_id,provider,payload) VALUES('c-bad','acc','openai',?1)");
  ASSERT_TRUE(st && st->bind_blob(1, "not a sealed payload") && st->run());
  const std::string before = stored_bytes("conversations", "id", "c-good");

  auto failed = delete_workspace_record(store(), "agents", "ag");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message, "");
  // Autocommit is off inside an open SQLite transaction, so this shows that the failed call ended
  // its own and the connection can be used again.
  EXPECT_TRUE(store().connection.autocommit());
  EXPECT_TRUE(read_entity(store(), "agents", "ag")->has_value());
  EXPECT_EQ(entity("agents", "lead")["juniors"], json({"ag"}));
  EXPECT_EQ(stored_bytes("conversations", "id", "c-good"), before);
  EXPECT_EQ(search_rows("agents:ag"), 1);
}

TEST_F(RecordDeletionTest, KindsAndIdsOutsideTheRules) {
  put("tasks", {{"id", "t1"}});
  // Record t1 exists under tasks, yet it is refused by kind. The other kinds get the same message
  // although no such record was put there, so the kind is judged before the lookup.
  for (const char* kind : {"tasks", "settings", "agents; DROP TABLE agents", "../agents", ""}) {
    auto refused = delete_workspace_record(store(), kind, "t1");
    ASSERT_FALSE(refused) << kind;
    EXPECT_EQ(refused.error().message, kOnlyAgentsAndProjects);
  }
  EXPECT_TRUE(read_entity(store(), "tasks", "t1")->has_value());
  // For an accepted kind without a folder, a path-like id is just an id that matches nothing.
  EXPECT_EQ(delete_workspace_record(store(), "agents", "../../etc").error().message, "Record not found");
}

TEST_F(RecordDeletionTest, AccountGoesWithItsReferencesAndThenItsSignInFolder) {
  put("accounts", {{"id", "acc-1"}, {"provider", "openai"}});
  // The removed account is both the main one and, twice, a fallback. The model goes with the main
  // account, so it is cleared as well; a2 uses another account and keeps its model.
  put("agents", {{"id", "a1"}, {"accountId", "acc-1"}, {"model", "m"}, {"fallbackAccounts", {"acc-1", "acc-2", "acc-1"}}});
  put("agents", {{"id", "a2"}, {"accountId", "acc-2"}, {"model", "m"}});
  put("settings", {{"id", "schedule:s1"}, {"kind", "schedule"}, {"accountId", "acc-1"}, {"model", "m"}});
  for (const char* family : {"api-key:", "account-observation:", "account-limit:"})
    put("settings", {{"id", std::string(family) + "acc-1"}});
  const fs::path profile = root() / "profiles" / "acc-1";
  // A file inside makes the folder non-empty, so it has to be removed with its contents.
  velmar::testing::write_file(profile / "auth.json", "{}");

  ASSERT_TRUE(delete_workspace_record(store(), "accounts", "acc-1"));

  EXPECT_FALSE(read_entity(store(), "accounts", "acc-1")->has_value());
  json a1 = entity("agents", "a1");
  EXPECT_EQ(a1["accountId"], "");
  EXPECT_EQ(a1["model"], "");
  EXPECT_EQ(a1["fallbackAccounts"], json({"acc-2"}));
  EXPECT_EQ(entity("agents", "a2")["model"], "m");
  EXPECT_EQ(entity("settings", "schedule:s1")["accountId"], "");
  for (const char* family : {"api-key:", "account-observation:", "account-limit:"})
    EXPECT_FALSE(read_entity(store(), "settings", std::string(family) + "acc-1")->has_value()) << family;
  EXPECT_FALSE(fs::exists(profile));
}

TEST_F(RecordDeletionTest, AccountWithAPathLikeIdIsRefusedBeforeAnyChange) {
  // Joined to the profiles folder, the id "../outside" would lead from root/profiles to
  // root/outside. The file there shows whether a removal escaped.
  const fs::path outside = root() / "outside";
  velmar::testing::write_file(outside / "keep.txt", "x");
  put("accounts", {{"id", "../outside"}, {"provider", "openai"}});
  put("agents", {{"id", "a1"}, {"accountId", "../outside"}});
  auto refused = delete_workspace_record(store(), "accounts", "../outside");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cannot remove an account with an invalid profile identifier");
  EXPECT_TRUE(read_entity(store(), "accounts", "../outside")->has_value());
  EXPECT_EQ(entity("agents", "a1")["accountId"], "../outside");
  EXPECT_TRUE(fs::exists(outside / "keep.txt"));
  // The shared sign-in has no folder of its own, so any id can go.
  put("accounts", {{"id", "odd id"}, {"provider", "openai"}, {"profile", "default"}});
  EXPECT_TRUE(delete_workspace_record(store(), "accounts", "odd id"));
}

TEST_F(RecordDeletionTest, MemoryNoteGoesWithItsSearchSlot) {
  put("memory", {{"id", "n1"}, {"text", "remember the otter"}});
  ASSERT_EQ(search_rows("memory:n1"), 1);
  ASSERT_TRUE(delete_workspace_record(store(), "memory", "n1"));
  EXPECT_FALSE(read_entity(store(), "memory", "n1")->has_value());
  EXPECT_EQ(search_rows("memory:n1"), 0);
  // Deleting the same note twice is an error the second time, not a silent success.
  EXPECT_EQ(delete_workspace_record(store(), "memory", "n1").error().message, "Record not found");
}

}  // namespace
}  // namespace velmar::store::testing
