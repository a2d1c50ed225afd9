// The usage report over task records written to a real workspace store.
#include "accounts/usage_report.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {
namespace {

using nlohmann::json;

// Writes one record under the workspace lock, which is released on return. ASSERT_TRUE needs a
// void function and leaves only this helper, so a failed write does not by itself stop the calling
// test.
void put_task(testing::TestWorkspace& ws, json task) {
  auto guard = store::lock_workspace(ws.services().store);
  ASSERT_TRUE(store::write_entity(guard->store(), store::EntityKind::tasks, task));
}

// Uses EXPECT_TRUE because a function that returns a value cannot use ASSERT_TRUE. On an error the
// caller gets a null JSON value.
json report(testing::TestWorkspace& ws, std::uint64_t since) {
  auto got = usage_report(ws.services(), since);
  EXPECT_TRUE(got) << got.error().message;
  return got ? *got : json();
}

// Returns the first matching row, so without an agent the result depends on row order when an
// account has several rows. No match gives null.
json row_of(const json& r, const std::string& account, const std::string& agent = "") {
  for (const json& row : r["rows"])
    if (row["accountId"] == account && (agent.empty() || row["agentId"] == agent)) return row;
  return nullptr;
}

TEST(UsageReport, RunsOfEveryShapeAreCountedAlike) {
  testing::TestWorkspace ws;
  const json empty = report(ws, 0);
  EXPECT_EQ(empty["rows"], json::array());
  EXPECT_EQ(empty["automatic"], json::array());
  EXPECT_EQ(empty["scope"], "Velmar recorded runs only; provider limits include activity outside Velmar.");

  const std::uint64_t day = 1'784'116'800;  // 2026-07-15 12:00 UTC
  // This task and t-fallback share account, agent and model, so they are summed in one row.
  put_task(ws, {{"id", "t-http"}, {"accountId", "api-1"}, {"agentId", "ada"}, {"model", "m1"}, {"status", "completed"},
                {"createdAt", day}, {"usage", {{"promptTokens", 120}, {"completionTokens", 30}}}});
  // Cache tokens stand beside the input for this method: 10 + 5 + 100 + 20 = 135.
  put_task(ws, {{"id", "t-claude"}, {"accountId", "cc-1"}, {"agentId", "ada"}, {"status", "completed"}, {"createdAt", day},
                {"accountSnapshot", {{"method", "claude-code"}}},
                {"usage", {{"input_tokens", 10}, {"output_tokens", 5}, {"cache_read_input_tokens", 100},
                           {"cache_creation_input_tokens", 20}}},
                {"memorySummary", "secret summary text"}});
  // Input without output is not a full usage, so the failed run appears in a row but counts as
  // unknown.
  put_task(ws, {{"id", "t-gemini"}, {"accountId", "gm-1"}, {"status", "failed"}, {"createdAt", day + 86400},
                {"accountSnapshot", {{"method", "gemini-cli"}}}, {"usage", {{"input_tokens", 3}}}});
  // A queued task has not run. Were it counted, the agentless api-1 row would show two unknown
  // runs and not one.
  put_task(ws, {{"id", "t-queued"}, {"accountId", "api-1"}, {"status", "queued"}, {"createdAt", day}});
  put_task(ws, {{"id", "t-old"}, {"accountId", "api-1"}, {"status", "completed"}});
  // Two earlier attempts on other accounts, then the final run.
  put_task(ws, {{"id", "t-fallback"}, {"accountId", "api-1"}, {"agentId", "ada"}, {"model", "m1"}, {"status", "completed"},
                {"createdAt", day}, {"askDepth", 1},
                {"usage", {{"promptTokens", 1}, {"completionTokens", 1}}},
                {"attempts", json::array({{{"accountId", "cx-1"}, {"model", "gpt"}, {"accountSnapshot", {{"method", "codex"}}},
                                           {"usage", {{"input_tokens", 50}, {"output_tokens", 7}}}},
                                          {{"accountId", "cx-2"}, {"usage", {{"input_tokens", 9}}}}})}});

  const json all = report(ws, 0);
  const json http = row_of(all, "api-1", "ada");
  ASSERT_TRUE(http.is_object()) << all.dump();
  // The old task without createdAt counts only from 0, in a row of its own (no agent).
  EXPECT_EQ(http["runs"], 2) << all.dump();
  // With no agent given, the first api-1 row is expected to be that of t-old, whose missing usage
  // makes its run unknown.
  EXPECT_EQ(row_of(all, "api-1")["unknownRuns"], 1);
  EXPECT_EQ(http["inputTokens"], 121);
  // 120 + 30 from t-http and 1 + 1 from t-fallback; the attempts on other accounts are not added
  // here.
  EXPECT_EQ(http["totalTokens"], 152);
  EXPECT_EQ(http["cacheIncludedInInput"], true);
  const json claude = row_of(all, "cc-1");
  EXPECT_EQ(claude["totalTokens"], 135);
  EXPECT_EQ(claude["cacheIncludedInInput"], false);
  EXPECT_EQ(claude["model"], "CLI default (model not reported)");
  EXPECT_EQ(row_of(all, "gm-1")["unknownRuns"], 1);
  // An attempt is booked on its own account and model, with 50 + 7 tokens.
  EXPECT_EQ(row_of(all, "cx-1")["totalTokens"], 57);
  EXPECT_EQ(row_of(all, "cx-1")["model"], "gpt");
  EXPECT_EQ(row_of(all, "cx-2")["unknownRuns"], 1);  // no method: only a schemaVersion 1 usage counts
  // t-fallback, the one task with askDepth, gives three runs: its own 2 tokens, 57 from cx-1 and
  // nothing from the unknown cx-2 run, so 59. t-claude counts under summaries through its
  // memorySummary.
  EXPECT_EQ(all["automatic"].dump(),
            R"([{"kind":"colleagues","runs":3,"totalTokens":59},{"kind":"summaries","runs":1,"totalTokens":135}])");
  // The summary marks the run, but its text must not reach the report.
  EXPECT_EQ(all.dump().find("secret summary text"), std::string::npos);

  // The lower bound is inclusive: tasks created exactly at this second still count.
  const json recent = report(ws, day);
  EXPECT_EQ(row_of(recent, "api-1")["runs"], 2);  // t-http and t-fallback's own run; not t-old
  EXPECT_EQ(row_of(recent, "api-1")["agentId"], "ada");
  bool found_day = false;
  for (const json& d : recent["days"])
    if (d["day"] == "2026-07-16" && d["accountId"] == "gm-1") found_day = d["runs"] == 1;
  EXPECT_TRUE(found_day) << recent["days"].dump();

  // Nothing written since: the next report opens no payload; one rewrite opens one.
  const std::uint64_t opened = usage_report_payloads_opened();
  report(ws, 0);
  EXPECT_EQ(usage_report_payloads_opened(), opened);
  // The same id replaces the stored record. The row must then hold 100 + 1 input tokens, so the
  // earlier 120 has to be taken out and not added to.
  put_task(ws, {{"id", "t-http"}, {"accountId", "api-1"}, {"agentId", "ada"}, {"model", "m1"}, {"status", "completed"},
                {"createdAt", day}, {"usage", {{"promptTokens", 100}, {"completionTokens", 30}}}});
  EXPECT_EQ(row_of(report(ws, day), "api-1")["inputTokens"], 101);
  EXPECT_EQ(usage_report_payloads_opened(), opened + 1);
}

TEST(UsageReport, AnUnreadableTaskIsLeftOutAndCounted) {
  testing::TestWorkspace ws;
  put_task(ws, {{"id", "good"}, {"accountId", "a"}, {"status", "completed"}, {"usage", {{"promptTokens", 1}}}});
  {
    // The inner block ends before the report is read, so the statement is finished first and then
    // the lock is released, in reverse order of declaration.
    auto guard = store::lock_workspace(ws.services().store);
    // Plain SQL goes around write_entity, which takes a JSON task and so could not store a payload
    // like this one.
    auto statement = guard->store().prepare("INSERT INTO tasks(id,payload) VALUES('bad', x'00010203')");
    ASSERT_TRUE(statement) << statement.error().message;
    ASSERT_TRUE(statement->step());
  }
  const json got = report(ws, 0);
  // One bad record must not make the whole report fail; the readable task is still counted.
  EXPECT_EQ(got["unreadableTasks"], 1) << got.dump();
  EXPECT_EQ(row_of(got, "a")["runs"], 1);
}

}  // namespace
}  // namespace velmar::accounts
