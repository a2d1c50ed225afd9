// Agents working with agents through the window's real road: an agent in a
// run calls the agents tool server over MCP, and after the run the requests
// take effect: the asked agent gets a task, runs, and its answer comes back
// into the asking chat.
#include <unistd.h>

#include "agents/apply.h"
#include "integration_fixture.h"
#include "tools/agent_tools_folder.h"

namespace velmar::app::testing {
namespace {

// Tests what becomes of the requests an agent leaves behind in a run, such as asks, plans, notes,
// skills and files. In the first test a fake Claude Code calls the real tool server and the
// workspace applies the outcome by itself. The other tests write a finished run and its
// requests.jsonl by hand and call apply, which also lets them feed in lines that are not valid
// requests. Results are read from the run's record, the notes in the chat and the store. The tools
// folder has to be filled before apply, because applying removes it.
class AgentsRoadTest : public IntegrationTest {
 protected:
  // The scenario sits in the process environment, which outlasts a test. It is cleared before and
  // after each one, or a script left behind would steer the next test's agents.
  void SetUp() override {
    IntegrationTest::SetUp();
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
  }
  void TearDown() override {
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
    IntegrationTest::TearDown();
  }

  // The fake Claude Code of every run makes `calls` once (the first run),
  // then prints its usual stream.
  fs::path script_calls(const Json& calls) {
    const fs::path file = exchange_dir() / "calls.json";
    // The file named under "once" marks that the calls were made. Without it Bob's run and Ada's
    // second run would make the same calls again, and the asking would go on.
    velmar::testing::write_file(file, Json{{"once", (exchange_dir() / "called").string()},
                                           {"server", VELMAR_BINARY},
                                           {"out", answers_file().string()},
                                           {"calls", calls}}.dump());
    // Two steps for the fake agent: make the calls, then print the stream that lets the run
    // complete. This has to be in place before the run is created.
    velmar::testing::write_file(dir_ / "scenario.txt", "agents-call " + file.string() + "\ndefault-stream\n");
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
    return file;
  }
  fs::path answers_file() const { return exchange_dir() / "answers.jsonl"; }

  void claude_account() {
    // Starts from the fixture's Codex account, so only the method and the provider differ from it.
    Json account = codex_account("claude-1");
    account["method"] = "claude-code";
    account["provider"] = "anthropic";
    write("accounts", account);
  }

  // A finished run of `agent` in `chat` whose agent tools folder holds `lines`.
  Json finished_run(const std::string& id, const std::string& agent, const std::string& chat, const std::string& lines,
                    Json extra = Json::object()) {
    Json run = {{"id", id},          {"agentId", agent},      {"accountId", "claude-1"}, {"conversationId", chat},
                {"status", "completed"}, {"output", "Done."}, {"model", "m"},            {"executionMode", "chat"}};
    // Merged last, so extra can replace a default, as the cancelled run does with its status, or
    // add a field such as askDepth.
    run.update(extra);
    write("tasks", run);
    const fs::path folder = *tools::agent_tools_folder_path(root(), id);
    fs::create_directories(folder);
    velmar::testing::write_file(folder / "requests.jsonl", lines);
    return run;
  }
  Json apply(Json& run) {
    // The focus comes from focused_, so a test can switch it between two calls of apply.
    requests_services()->window_focused = [this] { return focused_; };
    agents::AgentServices services{requests_services(),
                                   [this](const std::string& title, const std::string& body, const Json& target) {
                                     // Notices are collected instead of shown. Tests take the same
                                     // lock before they read the list, in case one arrives from a
                                     // thread of the workspace.
                                     std::lock_guard lock(notices_mutex_);
                                     notices_.push_back({{"body", body}, {"target", target}, {"title", title}});
                                   }};
    auto applied = agents::apply_agent_requests(services, run);
    EXPECT_TRUE(applied) << applied.error().message;
    return run;
  }
  std::vector<std::string> notes(const std::string& chat) {
    std::vector<std::string> out;
    for (const Json& m : messages(chat)) {
      // Keeps only the messages marked velmarNote, in chat order, which the file test relies on
      // when it matches notes by index. The text comes from content, or from text if there is no
      // content.
      if (m.value("metadata", Json::object()).value("velmarNote", false)) out.push_back(m.value("content", m.value("text", "")));
    }
    return out;
  }
  static std::string line(const Json& request) { return request.dump() + "\n"; }

  std::mutex notices_mutex_;
  std::vector<Json> notices_;
  bool focused_ = false;

  std::vector<Json> tasks_of(const std::string& agent) {
    std::vector<Json> out;
    for (const Json& t : list("tasks")) {
      if (t.value("agentId", "") == agent) out.push_back(t);
    }
    return out;
  }
};

// One typed request leads to three runs: Ada's, Bob's, and Ada's again with his answer. The test
// creates only the first, so it has to poll for the other two.
TEST_F(AgentsRoadTest, AnAgentAsksAnotherAndTheAnswerArrivesInTheAskingChat) {
  start();
  claude_account();
  write("projects", {{"id", "shop"}, {"name", "Shop"}});
  // autoApprove on both agents lets the runs that follow start without the user; otherwise the
  // chain would stop at an approval.
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}, {"autoApprove", true}, {"projects", {"shop"}}});
  add_agent("bob", {{"name", "Bob"}, {"accountId", "claude-1"}, {"autoApprove", true}, {"projects", {"shop"}}});
  // The name is given as " bob " on purpose: it has to find Bob despite the spaces and the small
  // letter.
  script_calls(Json::array({
      {{"name", "ask_agent"}, {"arguments", {{"agent", " bob "}, {"message", "What does the red mug cost?"}}}},
      {{"name", "save_plan"}, {"arguments", {{"title", "Launch"}, {"text", "# Launch\n1. Price the mugs"}}}},
      {{"name", "remember"}, {"arguments", {{"note", "The shop runs on the small server."}}}},
  }));
  const std::string chat = new_chat("claude-1", "ada", "shop");
  Answer created = call("create_run", run_args(chat, "claude-1", "ada", "Ask Bob about the mug price"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string asking = created.value()["id"];
  EXPECT_EQ(wait_final(asking, 30s), "completed") << task(asking).dump(2);

  // The agent saw the server's tools and got its answers during the run.
  ASSERT_TRUE(wait_until([&] { return fs::exists(answers_file()); }));
  const std::string answers = velmar::testing::read_file(answers_file());
  EXPECT_NE(answers.find("\"ask_agent\""), std::string::npos) << answers;
  // The tool only takes the message down; Bob is not asked until Ada's run has ended. That is why
  // her run can complete without waiting for him.
  EXPECT_NE(answers.find("Bob gets your message when you finish this answer."), std::string::npos) << answers;
  // The run was told of the other agents and of its plans.
  const std::string sent = task(asking)["requestMessages"].dump();
  EXPECT_NE(sent.find("Other agents: Bob. When the user tells you to ask one of them"), std::string::npos) << sent;
  EXPECT_NE(sent.find("You have no plans yet."), std::string::npos);

  // Bob's task in his inbox conversation, marked as an ask from Ada.
  ASSERT_TRUE(wait_until([&] {
    // Bob's task is created when Ada's requests are applied, which can be after her final status,
    // so an empty list means not yet.
    auto bobs = tasks_of("bob");
    return !bobs.empty() && bobs.front().value("status", "") == "completed";
  }, 30s)) << Json(tasks_of("bob")).dump(2);
  const Json asked = tasks_of("bob").front();
  // Each hop adds one: Bob's task has depth 1, and the answer that goes back to Ada has depth 2.
  EXPECT_EQ(asked["askDepth"], 1);
  EXPECT_EQ(asked["askedBy"]["agentId"], "ada");
  EXPECT_EQ(asked["askedBy"]["runId"], asking);
  EXPECT_EQ(asked["askedBy"]["agentName"], "Ada");
  EXPECT_NE(asked["conversationId"], chat);
  EXPECT_NE(asked.dump().find("Agent Ada writes:"), std::string::npos);

  // The answer becomes Ada's next request in the asking chat, and runs.
  ASSERT_TRUE(wait_until([&] {
    for (const Json& t : tasks_of("ada")) {
      // The asking run is already completed and would satisfy this wait at once, so it is left
      // out.
      if (t.value("id", "") != asking && t.value("status", "") == "completed") return true;
    }
    return false;
  }, 30s)) << Json(tasks_of("ada")).dump(2);
  Json answer;
  for (const Json& t : tasks_of("ada")) {
    if (t.value("id", "") != asking) answer = t;
  }
  EXPECT_EQ(answer["conversationId"], chat);
  EXPECT_EQ(answer["askDepth"], 2);
  // The answer is not an ask, so nothing goes back to Bob when this run ends, and the exchange
  // stops here. answerOf ties it to his task instead.
  EXPECT_EQ(answer["askedBy"], Json(nullptr));
  EXPECT_EQ(answer["answerOf"], asked["id"]);
  EXPECT_NE(answer.dump().find("Agent Bob answered:"), std::string::npos) << answer.dump(2);

  // The plan and the note of the asking run are saved, and its summary says so.
  const Json first = task(asking);
  EXPECT_EQ(first["plansUpdated"], Json({"Launch"}));
  EXPECT_EQ(first["savedNotes"], Json({"The shop runs on the small server."}));
  bool plan_found = false;
  for (const Json& record : list("settings")) {
    // Plans share the settings kind with schedules, proposals and calendars, so they are picked
    // out by their own kind field and their agent.
    if (record.value("kind", "") == "agent-plan" && record.value("agentId", "") == "ada") {
      plan_found = true;
      EXPECT_EQ(record["updatedBy"], "agent");
      EXPECT_EQ(record["text"], "# Launch\n1. Price the mugs");
    }
  }
  EXPECT_TRUE(plan_found);
  // Each run's agent tools folder is gone once its requests were applied.
  EXPECT_FALSE(fs::exists(*tools::agent_tools_folder_path(root(), asking)));
  EXPECT_FALSE(fs::exists(*tools::agent_tools_folder_path(root(), asked["id"].get<std::string>())));
}

// A proposed schedule waits for the user: the window confirms it once; plans
// change only through the plan command, never through the general save.
TEST_F(AgentsRoadTest, ProposalsAndPlansAreDecidedThroughTheirOwnCommands) {
  start();
  claude_account();
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}});
  const std::string chat = new_chat("claude-1", "ada");
  // One usable schedule and one with the time "7:00" instead of "07:00" and no days. The bad one
  // must turn into a note without costing the user the good one.
  Json run = finished_run("run-schedule", "ada", chat,
                          line({{"kind", "schedule"},
                                {"request", {{"kind", "daily"}, {"name", "Mail"}, {"task", "Sum up my mail"}, {"time", "07:00"},
                                             {"days", {1, 2, 3, 4, 5}}, {"moreTimes", Json::array()}}}}) +
                              line({{"kind", "schedule"}, {"request", {{"kind", "daily"}, {"name", "Bad"}, {"task", "x"}, {"time", "7:00"}}}}));
  apply(run);
  const Json stored = task("run-schedule");
  ASSERT_EQ(stored["scheduleProposals"].size(), 1u) << stored.dump(2);
  // The run's record lists only the ids of its proposals; the proposal and its status are a
  // settings record of their own.
  const std::string proposal = stored["scheduleProposals"][0];
  EXPECT_EQ(read("settings", proposal).value()["status"], "pending");
  const auto written = notes(chat);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_TRUE(written[0].starts_with("The suggested regular task \u201cBad\u201d could not be prepared: ")) << written[0];

  // Without the confirmed flag the command refuses and leaves the proposal open, or the proper
  // confirmation below would fail.
  Answer unconfirmed = call("schedule_proposal_action", {{"action", "confirm"}, {"payload", {{"id", proposal}}}});
  EXPECT_EQ(unconfirmed.error(), "Confirm the schedule, including whether its runs start without asking");
  Answer confirmed = call("schedule_proposal_action",
                          {{"action", "confirm"}, {"payload", {{"id", proposal}, {"confirmed", true}, {"autoApprove", false}}}});
  ASSERT_TRUE(confirmed.ok()) << confirmed.error();
  EXPECT_EQ(confirmed.value()["name"], "Mail");
  EXPECT_EQ(confirmed.value()["autoApprove"], false);
  EXPECT_TRUE(read("settings", confirmed.value()["id"].get<std::string>()));
  EXPECT_EQ(read("settings", proposal).value()["status"], "confirmed");
  // A confirmed proposal cannot be dismissed either: any first decision is final.
  Answer again = call("schedule_proposal_action", {{"action", "dismiss"}, {"payload", {{"id", proposal}}}});
  EXPECT_EQ(again.error(), "This suggestion was already answered");

  Answer saved = call("plan_action", {{"action", "save"}, {"payload", {{"agentId", "ada"}, {"title", "Launch"}, {"text", "v1"}}}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  // The plan goes back just as the command returned it, apart from the text, so the refusal is due
  // to what the record is and not to a missing field.
  Json plan = saved.value();
  plan["text"] = "forged";
  Answer forged = call("workspace_call", {{"action", "save"}, {"payload", {{"kind", "settings"}, {"value", plan}}}});
  EXPECT_EQ(forged.error(), "Use the plan window");
  Answer listed = call("plan_action", {{"action", "list"}, {"payload", {{"agentId", "ada"}}}});
  ASSERT_TRUE(listed.ok());
  // The refused save changed nothing: the stored text is still v1, not the forged one.
  EXPECT_EQ(listed.value()[0]["text"], "v1");
}

// A skill an agent proposed is answered once through its own command; an
// approval never takes the agent past its skill limit, and an approved skill
// is in the agent's next run while a rejected one is not.
TEST_F(AgentsRoadTest, ProposedSkillsAreApprovedOrRejectedOnceWithinTheLimit) {
  start();
  write("accounts", codex_account("codex-1"));
  add_agent("ada", {{"name", "Ada"}, {"accountId", "codex-1"}, {"autoApprove", true}});
  const std::string chat = new_chat("codex-1", "ada");
  // Stores a finished run with one skill request, applies it and returns the id of the resulting
  // proposal. It searches by name, so a name may be used only once in the test.
  auto propose = [&](const std::string& run_id, const std::string& name) {
    Json run = finished_run(run_id, "ada", chat,
                            line({{"kind", "skill"}, {"name", name}, {"description", name + " in short"},
                                  {"instructions", "Steps for " + name}}));
    apply(run);
    for (const Json& r : list("settings"))
      if (r.value("id", "").starts_with("skill-proposal:") && r.value("name", "") == name) return r.value("id", "");
    ADD_FAILURE() << "no proposal for " << name;
    // Both returns have to be std::string for the lambda's type to be deduced. The empty id then
    // makes decide answer "Unknown suggestion".
    return std::string();
  };
  auto decide = [&](const std::string& action, const std::string& id) {
    return call("skill_proposal_action", {{"action", action}, {"payload", {{"id", id}}}});
  };
  const std::string invoices = propose("run-invoices", "Invoices");
  const std::string refunds = propose("run-refunds", "Refunds");

  Answer approved = decide("approve", invoices);
  ASSERT_TRUE(approved.ok()) << approved.error();
  EXPECT_EQ(approved.value()["status"], "approved");
  EXPECT_EQ(approved.value()["agentId"], "ada");
  EXPECT_TRUE(approved.value()["decidedAt"].is_number_unsigned());
  // The command returns the record as stored, including the time of the decision.
  EXPECT_EQ(read("settings", invoices).value(), approved.value());
  Answer rejected = decide("reject", refunds);
  ASSERT_TRUE(rejected.ok()) << rejected.error();
  EXPECT_EQ(read("settings", refunds).value()["status"], "rejected");

  // A pending proposal of another kind: the skill command must neither accept its id nor change
  // it.
  write("settings", {{"id", "schedule-proposal:s1"}, {"kind", "schedule-proposal"}, {"status", "pending"}});
  struct Refused {
    std::string action, id, error;
  };
  // An empty id or one with another prefix is unknown, while the right prefix without a record
  // means the suggestion is gone. The last row names a proposal already decided, yet the error is
  // about the action, so the action is checked first.
  for (const Refused& c : std::vector<Refused>{
           {"approve", invoices, "This suggestion was already answered"},
           {"reject", invoices, "This suggestion was already answered"},
           {"approve", refunds, "This suggestion was already answered"},
           {"approve", "schedule-proposal:s1", "Unknown suggestion"},
           {"approve", "", "Unknown suggestion"},
           {"approve", "skill-proposal:gone", "The suggestion no longer exists"},
           {"accept", refunds, "Unknown proposal action"},
       }) {
    EXPECT_EQ(decide(c.action, c.id).error(), c.error) << c.action << " " << c.id;
  }
  EXPECT_EQ(read("settings", "schedule-proposal:s1").value()["status"], "pending");
  EXPECT_EQ(read("settings", refunds).value()["status"], "rejected");

  // The approved skill reaches the agent's next run; the rejected one does not.
  const fs::path record_dir = exchange_dir() / "record";
  // The fake agent now records its input and its arguments before it prints the stream.
  velmar::testing::write_file(dir_ / "scenario.txt", "record " + record_dir.string() + "\ndefault-stream\n");
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  Answer created = call("create_run", run_args(chat, "codex-1", "ada", "Send the invoices"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string run = created.value()["id"];
  ASSERT_EQ(wait_final(run), "completed") << task(run).dump(2);
  // Input and arguments are joined, so the test holds whichever way the skill text is passed to
  // the program.
  const std::string given =
      velmar::testing::read_file(record_dir / "stdin") + velmar::testing::read_file(record_dir / "args");
  EXPECT_NE(given.find("Skill you learned, approved by the user (Invoices): Invoices in short\nSteps for Invoices"),
            std::string::npos)
      << given;
  EXPECT_EQ(given.find("Refunds"), std::string::npos) << given;

  // Seven more approved skills (a role pack's, and another agent's that does
  // not count) fill the limit: the ninth approval is refused and waits.
  for (int i = 0; i < 7; ++i)
    write("settings", {{"id", "skill-proposal:pack-" + std::to_string(i)}, {"agentId", "ada"},
                       {"name", "Pack " + std::to_string(i)}, {"status", "approved"}});
  write("settings", {{"id", "skill-proposal:bob-1"}, {"agentId", "bob"}, {"name", "Bob's"}, {"status", "approved"}});
  const std::string ninth = propose("run-ninth", "Ninth");
  // Ada has Invoices and the seven packs, which makes 8. The rejected Refunds does not count, nor
  // does Bob's skill.
  EXPECT_EQ(decide("approve", ninth).error(), "The agent already has 8 skills. Remove one in Settings and try again.");
  EXPECT_EQ(read("settings", ninth).value()["status"], "pending");
  // The limit stops only approvals; a proposal can still be rejected when the agent is full.
  ASSERT_TRUE(decide("reject", ninth).ok());
  EXPECT_EQ(read("settings", ninth).value()["status"], "rejected");
}

// A seeded store and a hand-made log: the per-run limits, duplicates, the
// last of several saves of one plan, and lines that are not requests.
TEST_F(AgentsRoadTest, RequestsAreCheckedAgainWithLimitsPerRun) {
  start();
  claude_account();
  write("projects", {{"id", "shop"}, {"name", "Shop"}});
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}, {"projects", {"shop"}}});
  const std::string chat = new_chat("claude-1", "ada", "shop");
  write("settings", {{"id", "project-card-proposal:old"}, {"kind", "project-card-proposal"}, {"projectId", "shop"},
                     {"section", "now"}, {"text", "Mugs"}, {"at", 1}});
  std::string log;
  // None of the seven agents exists. Zed0 to Zed4 fail as unknown but still use up the five
  // allowed asks, so Zed5 and Zed6 are refused by the limit.
  for (int i = 0; i < 7; ++i) log += line({{"kind", "ask"}, {"agent", "Zed" + std::to_string(i)}, {"message", "hi"}});
  // Without its spaces this is the text of the card stored above, so the run must list that card
  // and not create a second one.
  log += line({{"kind", "card"}, {"section", "now"}, {"text", " Mugs "}});
  log += line({{"kind", "card"}, {"section", "brand"}, {"text", "Warm tone"}});
  log += line({{"kind", "skill"}, {"name", "Invoices"}, {"description", "d"}, {"instructions", "i"}});
  log += line({{"kind", "skill"}, {"name", "Second"}, {"description", "d"}, {"instructions", "i"}});
  log += line({{"kind", "plan"}, {"title", "Launch"}, {"text", "first"}});
  // Plain text, an object followed by more text, an empty line, an array and a kind that is not a
  // string. Each has to be passed over without losing the valid lines after it.
  log += "not json\n{\"kind\":\"plan\"} trailing\n\n[1,2]\n{\"kind\":5}\n";
  // Matches "Launch" once spaces and case are ignored, so it is the same plan. The later save
  // wins, which is why the record lists "LAUNCH".
  log += line({{"kind", "plan"}, {"title", " LAUNCH "}, {"text", "second"}});
  log += line({{"kind", "note"}, {"text", "Deploys go through the small server."}});
  log += line({{"kind", "note"}, {"text", "Deploys go through the small server."}});
  log += line({{"kind", "todo"}, {"title", "Order mugs"}});
  // With an id the request changes an existing task instead of adding one; an unknown id ends in a
  // note.
  log += line({{"kind", "todo"}, {"id", "no-such-task"}, {"status", "done"}});
  log += line({{"kind", "todo"}, {"title", "Sign the lease"}, {"owner", "boss"}});
  log += line({{"kind", "notify"}, {"message", "Please sign in to the shop"}});
  Json run = finished_run("run-limits", "ada", chat, log, {{"projectId", "shop"}});
  apply(run);

  const auto written = notes(chat);
  size_t failed = 0, limited = 0;
  for (const std::string& n : written) {
    failed += n.find("could not be passed on: The agent no longer exists") != std::string::npos;
    limited += n.find("one run may address at most 5 agents") != std::string::npos;
  }
  // Counted over all notes, because other refused requests write notes to the same chat.
  EXPECT_EQ(failed, 5u);
  EXPECT_EQ(limited, 2u);
  EXPECT_NE(std::find(written.begin(), written.end(), "The task could not be saved: No such task"), written.end());
  // An owner that is none of the listed choices is refused, not made the agent.
  EXPECT_NE(std::find(written.begin(), written.end(), "The task could not be saved: The owner is me, user or anyone"),
            written.end());
  // Two cards (one already stored) and the first skill; the second skill is over the limit.
  const Json stored = task("run-limits");
  ASSERT_EQ(stored["cardProposals"].size(), 2u);
  EXPECT_EQ(stored["cardProposals"][0], "project-card-proposal:old");
  size_t skills = 0;
  for (const Json& r : list("settings")) skills += r.value("id", "").starts_with("skill-proposal:");
  EXPECT_EQ(skills, 1u);
  // One plan, saved with the last text; the note once, listed twice.
  EXPECT_EQ(stored["plansUpdated"], Json({"LAUNCH"}));
  EXPECT_EQ(stored["savedNotes"].size(), 2u);
  size_t agent_notes = 0;
  for (const Json& m : list("memory")) agent_notes += m.value("source", "") == "agent";
  EXPECT_EQ(agent_notes, 1u);
  // Only the task that was really saved is listed; the unknown id and the unknown owner leave just
  // their notes.
  EXPECT_EQ(stored["todosUpdated"], Json({"Order mugs"}));
  EXPECT_EQ(stored["needsUser"], "Please sign in to the shop");
  // Notices: the skill and the call for the user.
  std::lock_guard lock(notices_mutex_);
  // Cards, plans, notes and tasks raise no notice, and the skill over the limit raises none
  // either.
  ASSERT_EQ(notices_.size(), 2u);
  EXPECT_EQ(notices_[0]["title"], "Ada proposes a skill");
  EXPECT_EQ(notices_[1]["title"], "Ada needs you");
  // The target leads to the chat where the agent asked for the user.
  EXPECT_EQ(notices_[1]["target"], Json({{"agentId", "ada"}, {"conversationId", chat}}));
  EXPECT_FALSE(fs::exists(*tools::agent_tools_folder_path(root(), "run-limits")));
}

TEST_F(AgentsRoadTest, ACancelledRunAppliesNothingAndAFocusedWindowGetsNoNotice) {
  start();
  claude_account();
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}});
  const std::string chat = new_chat("claude-1", "ada");
  // Holds a request and an asker, the two things a completed run would act on, so the status alone
  // has to stop both.
  Json cancelled = finished_run("run-cancelled", "ada", chat, line({{"kind", "note"}, {"text", "x"}}),
                                {{"status", "cancelled"}, {"askedBy", {{"agentId", "ada"}, {"conversationId", chat}}}});
  apply(cancelled);
  EXPECT_TRUE(list("memory").empty());
  EXPECT_FALSE(task("run-cancelled").contains("savedNotes"));
  // The one task is the cancelled run's own record, written by finished_run.
  EXPECT_EQ(tasks_of("ada").size(), 1u) << "no answer goes back";
  // The folder goes even though nothing in it was applied.
  EXPECT_FALSE(fs::exists(*tools::agent_tools_folder_path(root(), "run-cancelled")));

  focused_ = true;
  Json run = finished_run("run-focused", "ada", chat, line({{"kind", "notify"}, {"message", "Decide"}}));
  apply(run);
  // Focus silences only the notice; the call for the user is still kept in the run's record.
  EXPECT_EQ(task("run-focused")["needsUser"], "Decide");
  std::lock_guard lock(notices_mutex_);
  EXPECT_TRUE(notices_.empty());
}

// Files an agent sends: only from its work folder, never credentials, hard
// links or links leading out; a file that passes reaches the other agent's
// request, which then waits for the user.
TEST_F(AgentsRoadTest, FilesAreRefusedUnlessTheyAreOrdinaryFilesOfTheWorkFolder) {
  start();
  claude_account();
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}, {"permission", "work"}});
  add_agent("bob", {{"name", "Bob"}, {"accountId", "claude-1"}, {"autoApprove", true}});
  const fs::path work = dir_ / "home" / "work";
  const fs::path outside = dir_ / "home" / "outside";
  fs::create_directories(work);
  fs::create_directories(outside);
  velmar::testing::write_file(work / "report.txt", "numbers");
  // The capitals are deliberate: a credentials file has to be recognised by its name whatever the
  // case.
  velmar::testing::write_file(work / ".ENV.local", "TOKEN=1");
  velmar::testing::write_file(work / "shared.txt", "two names");
  // The hard link gives the file a second name outside the work folder. Its path and contents look
  // ordinary, so only the link count can tell.
  ASSERT_EQ(::link((work / "shared.txt").c_str(), (outside / "other-name.txt").c_str()), 0);
  velmar::testing::write_file(outside / "secret.txt", "s");
  // The link itself lies in the work folder but its target does not, so the check has to follow
  // it.
  fs::create_symlink(outside / "secret.txt", work / "escape.txt");
  const std::string chat = new_chat("claude-1", "ada");
  std::string log;
  // The order fixes the index of each note below. Five asks are just what one run may send, so
  // none is refused for its number, and report.txt, the one that passes, writes no note.
  for (const char* name : {"outside/secret.txt", "work/.ENV.local", "work/shared.txt", "work/escape.txt", "work/report.txt"}) {
    log += line({{"kind", "ask"}, {"agent", "Bob"}, {"agentId", "bob"}, {"message", "see"}, {"file", (dir_ / "home" / name).string()}});
  }
  // The canonical path is given because a temporary folder may itself be reached through a link,
  // and the resolved file paths would then not match it.
  Json run = finished_run("run-files", "ada", chat, log, {{"workingFolderCanonical", fs::canonical(work).string()}});
  apply(run);
  const auto written = notes(chat);
  ASSERT_EQ(written.size(), 4u) << Json(written).dump(2);
  EXPECT_NE(written[0].find("is outside the agent's work folder"), std::string::npos) << written[0];
  EXPECT_NE(written[1].find("Credentials cannot be sent between agents"), std::string::npos) << written[1];
  EXPECT_NE(written[2].find("This file cannot be sent between agents"), std::string::npos) << written[2];
  EXPECT_NE(written[3].find("is outside the agent's work folder"), std::string::npos) << written[3];
  const auto bobs = tasks_of("bob");
  // Four of the five asks were refused, and a refused file stops its whole message, so Bob gets a
  // single task.
  ASSERT_EQ(bobs.size(), 1u);
  EXPECT_NE(bobs[0]["status"], "failed") << bobs[0].dump(2);
  EXPECT_NE(bobs[0].dump().find("Attached file: report.txt"), std::string::npos);
  // The copy Bob gets is Velmar's own, made from the checked file.
  ASSERT_TRUE(bobs[0]["attachments"].is_array() && !bobs[0]["attachments"].empty()) << bobs[0].dump(2);
  // Reading through the stored path shows that the copy exists and holds the checked file's
  // contents.
  const std::string copy = bobs[0]["attachments"][0].value("path", "");
  EXPECT_EQ(velmar::testing::read_file(copy), "numbers") << bobs[0]["attachments"].dump();
}

// The limits that stop agents from keeping each other busy: the depth of an
// ask chain, and twelve active asks in the whole workspace.
TEST_F(AgentsRoadTest, AskChainsEndAtTheDepthLimitAndTheThirteenthActiveAskIsRefused) {
  start();
  claude_account();
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}});
  add_agent("bob", {{"name", "Bob"}, {"accountId", "claude-1"}});
  const std::string ada_chat = new_chat("claude-1", "ada");
  const std::string bob_chat = new_chat("claude-1", "bob");
  // Bob's run at depth 3 answers Ada: the answer would be depth 4.
  Json deep = finished_run("run-deep", "bob", bob_chat, "",
                           {{"askDepth", 3}, {"askedBy", {{"agentId", "ada"}, {"conversationId", ada_chat}, {"runId", "r0"}}}});
  apply(deep);
  const auto ada_notes = notes(ada_chat);
  ASSERT_EQ(ada_notes.size(), 1u);
  // "Done." is the output finished_run gives each run. At the limit the answer still reaches the
  // chat as a note, so it is not lost.
  EXPECT_NE(ada_notes[0].find("Agent Bob answered:\n\nDone."), std::string::npos);
  EXPECT_NE(ada_notes[0].find("(The agents have exchanged enough messages; the next step is up to you.)"), std::string::npos)
      << ada_notes[0];
  // No task for Ada means the note starts no further run, which is what ends the chain.
  EXPECT_EQ(tasks_of("ada").size(), 0u);

  for (int i = 0; i < 12; ++i) {
    // Any askDepth above zero on an unfinished task marks it as an active ask; twelve of them fill
    // the workspace's limit.
    write("tasks", {{"id", "busy-" + std::to_string(i)}, {"agentId", "bob"}, {"status", "queued"}, {"askDepth", 1}});
  }
  write("tasks", {{"id", "typed"}, {"agentId", "bob"}, {"status", "queued"}});  // typed by the user: not counted
  Json asking = finished_run("run-busy", "ada", ada_chat, line({{"kind", "ask"}, {"agent", "Bob"}, {"agentId", "bob"}, {"message", "hi"}}));
  apply(asking);
  const auto after = notes(ada_chat);
  // The first note is the one from the depth check above, so the refusal is the second.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], "The message for agent Bob could not be passed on: Too many agents are already working on each "
                      "other's requests; the next step is up to the user");
}

}  // namespace
}  // namespace velmar::app::testing
