// The scope of a team built from the stored records, the fields of a stage
// task, and a running team found at start-up.
#include <gtest/gtest.h>

#include "runs/engine_fixture.h"
#include "requests/task_queue.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "teams/scope.h"
#include "teams/stage_tasks.h"

namespace velmar::teams {
namespace {

// Prepares one lead and two workers that differ in account and rights, so that a test mostly has
// to vary the form it submits.
class TeamScopeTest : public engine::testing::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("codex-1", "codex");
    add_account("claude-1", "claude-code", {{"provider", "anthropic"}});
    add_account("backup", "gemini-cli");
    // The fallback list mixes a usable account, the lead's own account and an id with no record,
    // so a single list covers what is kept and what is dropped.
    add_agent("lead", {{"accountId", "codex-1"}, {"model", "model-a"}, {"permission", "read-only"},
                       {"fallbackAccounts", {"backup", "codex-1", "missing"}}});
    add_agent("solo", {{"model", "own"}, {"permission", "read-only"}});  // no account of its own
    add_agent("asker", {{"accountId", "claude-1"}, {"model", "m"}, {"permission", "ask"}});
  }
  // The lock is held for this one build only, so a test can call write() or add_agent() between
  // two builds and see the effect in the second.
  Result<Json> scope(Json payload) {
    auto guard = lock();
    return build_team_scope(services_->neighbours, guard.store(), payload, services_->root);
  }
  // A braced worker list turns into a JSON array: {"solo"} becomes ["solo"], and {1} becomes [1],
  // a worker that is not a string.
  static Json form(const std::string& objective, Json workers) {
    return {{"objective", objective}, {"leadAgentId", "lead"}, {"workerAgentIds", std::move(workers)}};
  }
};

// Some forms have several problems, which pins the order of the checks. The list solo, asker,
// lead, more repeats the lead and names an agent that was not set up, yet the expected refusal is
// about the number of workers. A lead id that is absent and one that is empty are refused with
// different messages.
TEST_F(TeamScopeTest, FormIsRefusedWithTheFirstProblem) {
  struct Case {
    Json payload;
    std::string error;
  } cases[] = {
      {form(std::string(8001, 'x'), {"solo"}), "Team objective needs 1\u20138000 characters"},
      {form("   ", {"solo"}), "Team objective needs 1\u20138000 characters"},
      {form("x", Json::array()), "Choose 1\u20133 workers"},
      {form("x", {"solo", "asker", "lead", "more"}), "Choose 1\u20133 workers"},
      {form("x", {1}), "Invalid worker"},
      {form("x", {"lead"}), "Lead and workers must be distinct named agents"},
      {form("x", {"nobody"}), "Choose an existing agent"},
      {{{"objective", "x"}, {"workerAgentIds", {"solo"}}}, "Choose a lead agent"},
      {{{"objective", "x"}, {"leadAgentId", ""}, {"workerAgentIds", {"solo"}}}, "Choose an existing agent"},
      {{{"objective", "x"}, {"projectId", "gone"}, {"leadAgentId", "lead"}, {"workerAgentIds", {"solo"}}},
       "Choose an existing project"},
  };
  for (const Case& c : cases) {
    auto built = scope(c.payload);
    // Must be fatal, since the next line reads the error, which a successful result doesn't have.
    // The dump is cut because the first payload holds an objective of 8001 characters.
    ASSERT_FALSE(built) << c.payload.dump().substr(0, 200);
    EXPECT_EQ(built.error().message, c.error);
  }
  Json many = form("x", {"solo"});
  many["attachments"] = Json::array();
  // Attaches /tmp/f0 to /tmp/f20, 21 paths and so one over the limit of 20. The test doesn't
  // create these files; the count alone has to cause the refusal.
  for (int i = 0; i < 21; ++i) many["attachments"].push_back("/tmp/f" + std::to_string(i));
  EXPECT_EQ(scope(many).error().message, "Attach at most 20 files in one message");
  // The other side of the limit: 8000 characters pass, where 8001 were refused in the first case.
  EXPECT_TRUE(scope(form(std::string(8000, 'x'), {"solo"})));
}

TEST_F(TeamScopeTest, MembersGetTheirAccountsModelsRightsAndBackups) {
  // Workers keep the order of the form, so workers[0] is solo and workers[1] is asker in the
  // checks below.
  auto built = scope(form("Plan", {"solo", "asker"}));
  ASSERT_TRUE(built) << built.error().message;
  const Json& lead = (*built)["lead"];
  EXPECT_EQ(lead["permission"], "read-only");
  EXPECT_EQ(lead["can"], Json({"read-files", "attachments"}));
  ASSERT_EQ(lead["backups"].size(), 1u);  // its own account and a missing one are left out
  EXPECT_EQ(lead["backups"][0]["id"], "backup");

  const Json& solo = (*built)["workers"][0];  // on the lead's account, with its own model
  EXPECT_EQ(solo["account"]["id"], "codex-1");
  EXPECT_EQ(solo["model"], "own");
  // Solo's record lists no fallback accounts; with the lead's account it also gets the lead's
  // backups.
  EXPECT_EQ(solo["backups"], lead["backups"]);

  const Json& asker = (*built)["workers"][1];
  // The stored permission "ask" is split in two: the member has the permission "work", and "ask"
  // moves to its access field.
  EXPECT_EQ(asker["permission"], "work");
  EXPECT_EQ(asker["access"], "ask");
  EXPECT_EQ(asker["can"], Json({"files", "web", "browser", "attachments", "run-programs"}));
  // The lead and solo are read-only, so one worker with work rights is enough to make the whole
  // team's permission "work".
  EXPECT_EQ((*built)["permission"], "work");
  EXPECT_EQ((*built)["automaticFileChanges"], true);
  EXPECT_TRUE((*built)["workFolder"].is_string());
  EXPECT_EQ((*built)["maxRuns"], 7);
  // The scope passed in already contains its digest, so the function has to give the same value
  // whether or not that field is present.
  EXPECT_EQ((*built)["digest"], team_scope_digest(*built));

  // A lead without an account is refused in the interface language.
  add_agent("lost", {{"name", "Lost"}, {"model", "m"}});
  Json lost = form("x", {"solo"});
  lost["leadAgentId"] = "lost";
  EXPECT_EQ(scope(lost).error().message,
            "Lost has no account chosen. Choose an account and a model for it in Agents, then start the team again.");
  // The same form is submitted again with only this setting changed, which shows that the language
  // is read from the workspace at each build. It stays Czech for the rest of the test, so the next
  // refusal is Czech too.
  write("settings", {{"id", "ui-language"}, {"language", "cs"}});
  EXPECT_EQ(scope(lost).error().message,
            "Lost nemá vybraný účet. Nastav mu v Agentech účet a model, pak tým spusť znovu.");
  // The null alias makes the message say "účet bez názvu" (an account without a name) where the
  // account's name would stand.
  add_account("off", "api", {{"status", "disconnected"}, {"alias", nullptr}});
  add_agent("offline", {{"name", "Off"}, {"accountId", "off"}, {"model", "m"}});
  lost["leadAgentId"] = "offline";
  EXPECT_EQ(scope(lost).error().message,
            "Off má nastavený účet bez názvu, který není připojený Codex, Claude ani agent přes ACP. Vyber mu v "
            "Agentech připojený účet, pak tým spusť znovu.");
}

// Follows one run through three stages: planning, work after the agent's rights were reduced, and
// a review that fails. The scope is built once at the start, so a difference between the first two
// approvals can't come from a new snapshot.
TEST_F(TeamScopeTest, PlanningStageIsTextOnlyAndRightsAreReadAgainForEachStage) {
  auto built = scope(form("Plan", {"asker"}));
  ASSERT_TRUE(built) << built.error().message;
  Json run = {{"id", "team-run:t"}, {"kind", "team-run"}, {"status", "running"}, {"snapshot", *built},
              {"taskIds", Json::array()}, {"workerOutputs", Json::array()}};
  // Held to the end of the test. From here on records go straight through the store functions, not
  // through read() and write(), which would take the lock again.
  auto guard = lock();
  auto& store = guard.store();
  // The asker as the lead of a planning stage: work permission, text-only lock.
  auto planning = create_team_stage_task(services_->neighbours, store, run, (*built)["workers"][0], kPlanning, "p");
  ASSERT_TRUE(planning) << planning.error().message;
  EXPECT_EQ((*planning)["executionMode"], "chat");
  EXPECT_EQ((*planning)["quick"], true);
  EXPECT_FALSE(planning->contains("workingFolderCanonical"));
  EXPECT_FALSE(planning->contains("access"));
  EXPECT_EQ((*planning)["routeRole"], "planning");
  EXPECT_EQ((*planning)["status"], "queued");
  auto approval = store::read_entity(store, store::EntityKind::approvals, (*planning)["id"].get<std::string>());
  // Two checks in one: the read succeeded, and it found a record. The approval is stored under the
  // id of its task.
  ASSERT_TRUE(approval && *approval);
  EXPECT_EQ((**approval)["permission"], "work");
  EXPECT_EQ((**approval)["scopeDigest"], (*built)["digest"]);
  // The call also updates the run passed to it: the active task, the stage and the list of task
  // ids change in this local object.
  EXPECT_EQ(run["activeTaskId"], (*planning)["id"]);
  EXPECT_EQ(run["stage"], "planning");

  // The user takes the asker's rights away after confirming: its work
  // stage runs read-only in chat.
  Json asker = *store::read_entity(store, store::EntityKind::agents, "asker").value();
  asker["permission"] = "read-only";
  ASSERT_TRUE(store::write_entity(store, store::EntityKind::agents, asker));
  // Asks for the web tool for the worker's assignment. The checks below expect no access and no
  // allowed commands all the same, so an assignment can't win back rights that the agent has lost.
  run["assignmentOptions"] = {{{"tools", {"web"}}}};
  auto worker = create_team_stage_task(services_->neighbours, store, run, (*built)["workers"][0], kWorker, "w");
  ASSERT_TRUE(worker) << worker.error().message;
  EXPECT_EQ((*worker)["executionMode"], "chat");
  EXPECT_FALSE(worker->contains("access"));
  EXPECT_FALSE(worker->contains("allowedCommands"));
  EXPECT_EQ((*approval.value())["permission"], "work");
  auto worker_approval = store::read_entity(store, store::EntityKind::approvals, (*worker)["id"].get<std::string>());
  EXPECT_EQ((**worker_approval)["permission"], "text-only");
  // One id each for the planning and the worker stage, appended to the array that was empty at the
  // start.
  EXPECT_EQ(run["taskIds"].size(), 2u);

  // A stage that fails late is never half made: the caller's transaction
  // takes its conversation, task and approval back.
  auto tasks_before = store::list_entities(store, store::EntityKind::tasks)->size();
  // The transaction is opened here, by the caller, so that whatever the failing stage has written
  // by then can be undone as one unit.
  ASSERT_TRUE(store::begin_immediate(store));
  // A string in place of the array makes the stage fail when it comes to the task list.
  run["taskIds"] = "lost";
  EXPECT_EQ(create_team_stage_task(services_->neighbours, store, run, (*built)["lead"], kReview, "r").error().message,
            "Invalid team task list");
  ASSERT_TRUE(store::rollback_transaction(store));
  EXPECT_EQ(store::list_entities(store, store::EntityKind::tasks)->size(), tasks_before);
  // The two approvals are those of the planning and worker stages; the failed review leaves none
  // behind.
  EXPECT_EQ(store::list_entities(store, store::EntityKind::approvals)->size(), 2u);
}

// The queued task is tied to its team only by teamRunId, and that run is already cancelled.
// Starting the queue must therefore cancel the task instead of running it, although its agent and
// account both exist.
TEST_F(TeamScopeTest, TheQueueNeverStartsAStageOfATeamThatNoLongerRuns) {
  write("settings", {{"id", "team-run:stopped"}, {"kind", "team-run"}, {"status", "cancelled"}});
  write("tasks", {{"id", "stage"}, {"status", "queued"}, {"agentId", "lead"}, {"accountId", "codex-1"},
                  {"conversationId", "c"}, {"createdAt", 1}, {"logs", Json::array()}, {"executionMode", "chat"},
                  {"teamRunId", "team-run:stopped"}, {"teamStage", "worker"}});
  requests::start_queued_tasks(services_);
  // Waits for run threads, so the status read next is final even if the queue had wrongly started
  // the stage.
  join_runs();
  EXPECT_EQ(status_of("stage"), "cancelled");
}

// Team runs are stored as settings records of the kind "team-run". One running and one completed
// run are written, to show that opening the store changes only the running one.
TEST_F(TeamScopeTest, RunningTeamIsInterruptedWhenTheWorkspaceOpensAgain) {
  write("settings", {{"id", "team-run:old"}, {"kind", "team-run"}, {"status", "running"}});
  write("settings", {{"id", "team-run:done"}, {"kind", "team-run"}, {"status", "completed"}});
  // Opening the database a second time stands for a restart: the interruption happens during the
  // open, with no further call.
  auto reopened = store::open_workspace_store(dir_ / "workspace.sqlite3");
  ASSERT_TRUE(reopened) << reopened.error().message;
  // Reads through the fixture's own store, not the reopened one, so the new status must have been
  // written to the database.
  const Json old = *read("settings", "team-run:old");
  EXPECT_EQ(old["status"], "interrupted");
  EXPECT_EQ(old["error"],
            "Application restarted. Team stages do not resume automatically; review completed outputs before starting "
            "again.");
  EXPECT_EQ(read("settings", "team-run:done")->value("status", ""), "completed");
}

}  // namespace
}  // namespace velmar::teams
