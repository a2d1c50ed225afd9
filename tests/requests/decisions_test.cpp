/*
 * Checks who may start a request and when: the user through decide_run_command, or the agent's
 * settings at the moment of creation. The tests create a task in a chat, decide, start or cancel
 * it, and compare the returned task with the stored one, its approval record and the ids the test
 * engine has started. A task leaves waiting-approval by one decision only, also when several
 * threads decide together. Cancelling is a separate path, for tasks that are already queued or
 * running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "requests/commands.h"
#include "requests/decisions.h"
#include "request_fixture.h"

namespace velmar::requests::testing {
namespace {

// The careful and auto agents have the same read-only permission and differ only in autoApprove,
// so a different outcome between them comes from that setting.
class DecisionsTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    add_account("claude-1", "claude-code");
    add_agent("careful", {{"permission", "read-only"}});
    add_agent("full", {{"permission", "full"}});
    add_agent("auto", {{"permission", "read-only"}, {"autoApprove", true}});
    chat_ = new_chat("claude-1");
  }

  Json create(const std::string& agent, Json extra = Json::object()) {
    Json args = {{"conversationId", chat_}, {"accountId", "claude-1"}, {"agentId", agent},
                 {"model", ""},             {"prompt", "Do it"},       {"includeContext", false}};
    // Later keys win, so a test can replace a default such as the prompt as well as add a field.
    args.update(extra);
    auto result = create_run_command(services_, args);
    // A fatal gtest assertion needs a function that returns void; throwing ends the test from a
    // helper that returns a value.
    if (!result) throw std::runtime_error(result.error().message);
    return *result;
  }

  std::string chat_;
};

TEST_F(DecisionsTest, AMessageForAnAgentThatNeedsApprovalWaitsUntilApproved) {
  Json waiting = create("careful");
  std::string id = waiting["id"];
  EXPECT_EQ(waiting["status"], "waiting-approval");
  EXPECT_EQ(read("approvals", id).value()["status"], "pending");
  EXPECT_TRUE(engine_->started_ids().empty());

  auto approved = decide_run_command(services_, {{"id", id}, {"approve", true}});
  ASSERT_TRUE(approved) << approved.error().message;
  // The answer shows the task as it was decided, while the engine has already moved the stored one
  // to running. The two statuses differ on purpose in these checks.
  EXPECT_EQ((*approved)["status"], "queued");
  EXPECT_EQ((*approved)["logs"], Json::array({"Approved by user; queued for read-only execution"}));
  EXPECT_EQ(engine_->started_ids(), (std::vector<std::string>{id}));
  EXPECT_EQ(status_of(id), "running");

  Json approval = read("approvals", id).value();
  EXPECT_EQ(approval.size(), 4u);
  EXPECT_EQ(approval["status"], "approved");
  EXPECT_EQ(approval["permission"], "read-only");
  EXPECT_TRUE(approval["at"].is_number_integer());

  // The opposite decision is refused too, so an approval cannot be turned into a rejection
  // afterwards.
  auto again = decide_run_command(services_, {{"id", id}, {"approve", false}});
  EXPECT_EQ(again.error().message, "Task has already been decided");
  EXPECT_EQ(decide_run_command(services_, {{"id", "nope"}, {"approve", true}}).error().message, "Task not found");
  // A missing approve is an error and counts neither as yes nor as no.
  EXPECT_EQ(decide_run_command(services_, {{"id", id}}).error().message, "Missing or invalid argument: approve");
}

TEST_F(DecisionsTest, RejectionAndTheFrozenPreviewRule) {
  Json waiting = create("careful");
  std::string id = waiting["id"];
  Json stored = task(id);
  // Without its frozen messages a request can no longer be approved, but it can be rejected, since
  // a rejection runs nothing. The refused approval must leave the task waiting, or the rejection
  // below would find it already decided.
  stored.erase("requestMessages");
  write("tasks", stored);
  EXPECT_EQ(decide_request(services_, id, true).error().message,
            "This older request has no frozen context preview. Request a retry with new approval.");
  EXPECT_EQ(status_of(id), "waiting-approval");
  auto rejected = decide_request(services_, id, false);
  ASSERT_TRUE(rejected);
  EXPECT_EQ((*rejected)["status"], "rejected");
  EXPECT_EQ((*rejected)["logs"], Json::array({"Rejected by user; no provider executed"}));
  EXPECT_EQ(read("approvals", id).value()["status"], "rejected");
  EXPECT_TRUE(engine_->started_ids().empty());
}

TEST_F(DecisionsTest, AgentSettingsStartRequestsAtOnce) {
  struct Case {
    std::string agent;
    Json extra;
    std::string status, log;
  };
  // An empty agent id starts at once, but an id that belongs to no agent waits for the user: a
  // deleted agent must not be treated like a message without one.
  const std::vector<Case> cases = {
      {"", Json::object(), "queued", "A message without an agent: an answer only, started without a separate approval"},
      {"full", Json::object(), "queued", "Full auto agent: started without a separate approval"},
      {"auto", Json::object(), "queued", "Agent set to start without approval"},
      {"careful", Json::object(), "waiting-approval", "Waiting for user approval. No provider has run."},
      {"deleted-agent", Json::object(), "waiting-approval", "Waiting for user approval. No provider has run."},
  };
  for (const Case& c : cases) {
    chat_ = new_chat("claude-1");  // one chat each, so no run holds another
    Json result = create(c.agent, c.extra);
    EXPECT_EQ(result["status"], c.status) << c.agent;
    EXPECT_EQ(result["logs"], Json::array({c.log})) << c.agent;
    if (c.status == "queued") {
      Json approval = read("approvals", result["id"].get<std::string>()).value();
      // The record tells the two ways apart: agent-setting here, the agent's own permission when
      // the user approved.
      EXPECT_EQ(approval["permission"], "agent-setting");
      EXPECT_EQ(status_of(result["id"].get<std::string>()), "running") << c.agent << result.dump();
    }
  }
}

TEST_F(DecisionsTest, RequestsAskedByAgentsWaitForApproval) {
  // The careful agent makes create() leave the task waiting. Clearing agentId then removes that
  // reason, so the fields in change alone decide whether start_without_approval starts it.
  auto guard_prepare = [&](Json change) {
    Json waiting = create("careful");
    Json stored = task(waiting["id"].get<std::string>());
    stored["agentId"] = "";
    stored.update(change);
    write("tasks", stored);
    return stored;
  };
  for (Json change : {Json{{"askDepth", 1}}, Json{{"askedBy", "lead"}}}) {
    Json stored = guard_prepare(change);
    auto result = start_without_approval(services_, stored);
    ASSERT_TRUE(result);
    EXPECT_EQ((*result)["status"], "waiting-approval") << change.dump();
  }
  // A depth of 1 holds the request back, a depth of 0.5 does not.
  Json fractional = guard_prepare({{"askDepth", 0.5}});
  EXPECT_EQ((*start_without_approval(services_, fractional))["status"], "queued");

  // The caller's copy says waiting while the stored task is cancelled. The stored status wins and
  // comes back without an error, and nothing is started.
  Json moved_on = guard_prepare(Json::object());
  moved_on["status"] = "waiting-approval";
  Json stored = task(moved_on["id"].get<std::string>());
  stored["status"] = "cancelled";
  write("tasks", stored);
  EXPECT_EQ((*start_without_approval(services_, moved_on))["status"], "cancelled");
  // Now the caller's own copy has the wrong status. That gives an error although the stored task
  // is still cancelled, so the argument is checked before the store.
  moved_on["status"] = "queued";
  EXPECT_EQ(start_without_approval(services_, moved_on).error().message, "The request is not ready for approval");
}

TEST_F(DecisionsTest, ConcurrentDecisionsOnOneTaskHaveOneWinner) {
  for (int round = 0; round < 5; ++round) {
    std::string id = create("careful")["id"];
    std::atomic<int> wins = 0, already = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        // Threads with an even i approve and the other four reject, so either kind of decision can
        // win.
        auto result = decide_request(services_, id, i % 2 == 0);
        if (result) {
          ++wins;
        } else if (result.error().message == "Task has already been decided") {
          ++already;
        }
      });
    }
    for (auto& t : threads) t.join();
    // One win and seven refusals account for all eight threads, so no call may fail with another
    // message.
    EXPECT_EQ(wins.load(), 1);
    EXPECT_EQ(already.load(), 7);
    auto ids = engine_->started_ids();
    // Zero starts are right as well: a rejection may have won, or the approved task may be queued
    // behind a run from an earlier round, as all rounds share one chat.
    EXPECT_LE(std::count(ids.begin(), ids.end(), id), 1);
  }
}

TEST_F(DecisionsTest, CancelQueuedRunningAndFinishedTasks) {
  // Queued behind a running task of the same chat.
  Json running = create("full");
  Json queued = create("full", {{"prompt", "Second"}, {"routeRole", "review"}});
  std::string run_id = running["id"], queued_id = queued["id"];
  ASSERT_EQ(status_of(run_id), "running");
  ASSERT_EQ(status_of(queued_id), "queued");

  // A queued task has no run to stop, so it is cancelled in the store at once. Its approval stays
  // approved, because cancelling does not take back the decision.
  EXPECT_TRUE(cancel_run_command(services_, {{"id", queued_id}}));
  EXPECT_EQ(status_of(queued_id), "cancelled");
  EXPECT_EQ(read("approvals", queued_id).value()["status"], "approved");

  // For a running task the call only raises the stop flag; the status must stay running until the
  // engine has ended the run.
  EXPECT_TRUE(cancel_run_command(services_, {{"id", run_id}}));
  EXPECT_EQ(status_of(run_id), "running");  // the run engine ends it
  EXPECT_TRUE(engine_->flag(run_id)->stop_requested());

  // A task that waits for approval is left to decide_request and cannot be cancelled here, nor can
  // one that is already cancelled.
  Json waiting = create("careful", {{"prompt", "Third"}});
  EXPECT_EQ(cancel_run_command(services_, {{"id", waiting["id"]}}).error().message, "This task is not running or queued");
  EXPECT_EQ(cancel_run_command(services_, {{"id", queued_id}}).error().message, "This task is not running or queued");
}

}  // namespace
}  // namespace velmar::requests::testing
