// Workflow records, files and run bookkeeping on a real workspace file, with
// the request path preparing the step tasks and a recorder in place of the
// run engine.
#include <gtest/gtest.h>

#include <fstream>

#include "requests/request_fixture.h"
#include "requests/unicode_text.h"
#include "support/test_support.h"
#include "workflows/command.h"
#include "workflows/records.h"
#include "workflows/runs.h"

namespace velmar::workflows::testing {
namespace {

using requests::testing::RequestTest;
// The fixture's clock starts here and moves when a test changes now_, so stored timestamps can be
// compared exactly instead of within a margin.
constexpr uint64_t kNow = 1'750'000'000;

// Sets a clock held by the test, one account and three agents around the workflow calls. save()
// and save_error() take the workspace lock and call save_workflow directly, while act() goes
// through workflow_action as the window does. Tests that take the lock themselves for SQL close
// that scope before they call act().
class WorkflowRecordsTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    add_account("codex-1", "codex", {{"models", {"gpt-5"}}});
    add_agent("alpha", {{"accountId", "codex-1"}, {"name", "Scout"}, {"role", "Research"}});
    add_agent("beta", {{"accountId", "codex-1"}, {"name", "scout "}});  // stored later, same name folded
    // With no accountId this agent exists but cannot run, which gives the "has no connected
    // account" message in the validation test.
    add_agent("lonely", {{"name", "No account"}});
    schedules_ = std::make_shared<schedules::ScheduleServices>();
    schedules_->requests = services_;
    // The lambda reads now_ at each call, so a test that moves now_ moves the clock of the run
    // code too. It holds this, so the handle must not be used after the fixture is gone.
    schedules_->now = [this] { return now_; };
  }
  // Puts the agent steps first and the approvals after them. steps(11, 1) therefore gives twelve
  // steps, the most a workflow may have, and steps(0, 2) a list of a permitted length with no
  // agent in it.
  Json steps(size_t agents, size_t approvals = 0) {
    Json list = Json::array();
    for (size_t i = 0; i < agents; ++i) list.push_back({{"kind", "agent"}, {"agentId", "alpha"}, {"prompt", "Do it"}});
    for (size_t i = 0; i < approvals; ++i) list.push_back({{"kind", "approve"}, {"text", ""}});
    return list;
  }
  // An empty string means the save was accepted, so one comparison covers both outcomes.
  std::string save_error(Json value, bool confirmed = false) {
    auto guard = lock();
    auto r = save_workflow(guard.store(), std::move(value), confirmed, now_);
    return r ? std::string() : r.error().message;
  }
  // A refused save is recorded as a non-fatal failure with its message, and a null value comes
  // back. The test then runs on, and later checks on that value fail as well.
  Json save(Json value, bool confirmed = false) {
    auto guard = lock();
    auto r = save_workflow(guard.store(), std::move(value), confirmed, now_);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : Json();
  }
  Result<Json> act(const std::string& action, const Json& payload, WorkflowDialogs dialogs = {}) {
    return workflow_action(*schedules_, dialogs, action, payload);
  }
  static std::string chars(size_t n, const std::string& c = "a") {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += c;
    return s;
  }
  uint64_t now_ = kNow;
  schedules::ScheduleHandle schedules_;
};

// Each value must give exactly one message, the first that applies. An empty object lacks both
// name and steps and is told about the name; an unconfirmed schedule is reported after its time
// and days have passed their own checks.
TEST_F(WorkflowRecordsTest, ValidationMessagesInTheirOrder) {
  // A valid schedule used twice: refused in the table because nothing confirms it, and accepted in
  // the last line of the test with confirmed set to true.
  const Json on = {{"enabled", true}, {"time", "07:00"}, {"days", {1}}};
  struct Case {
    Json value;
    std::string message;
  } cases[] = {
      {Json::object(), "Give the workflow a name (at most 80 characters)"},
      {{{"name", "   "}, {"steps", steps(1)}}, "Give the workflow a name (at most 80 characters)"},
      {{{"name", chars(81, "\u010d")}, {"steps", steps(1)}}, "Give the workflow a name (at most 80 characters)"},
      {{{"name", "W"}, {"steps", "no"}}, "A workflow has 1 to 12 steps"},
      {{{"name", "W"}, {"steps", steps(13)}}, "A workflow has 1 to 12 steps"},
      {{{"name", "W"}, {"steps", steps(0, 2)}}, "Add at least one step for an agent"},
      {{{"name", "W"}, {"steps", {{{"kind", "approve"}, {"text", chars(501)}}, steps(1)[0]}}},
       "Step 1: the approval text is too long"},
      {{{"name", "W"}, {"steps", {{{"kind", "Approve"}, {"text", "x"}}}}}, "Step 1: choose an agent"},
      {{{"name", "W"}, {"steps", {steps(1)[0], {{"agentId", "lonely"}, {"prompt", "x"}}}}},
       "Step 2: the agent No account has no connected account"},
      {{{"name", "W"}, {"steps", {{{"agentId", "alpha"}, {"prompt", " \n "}}}}},
       "Step 1: write what the agent should do (at most 8000 characters)"},
      {{{"name", "W"}, {"steps", {{{"agentId", "alpha"}, {"prompt", chars(8001)}}}}},
       "Step 1: write what the agent should do (at most 8000 characters)"},
      {{{"name", "W"}, {"steps", steps(1)}, {"schedule", {{"enabled", true}, {"time", "7:00"}, {"days", {1}}}}},
       "Choose the time the workflow starts"},
      {{{"name", "W"}, {"steps", steps(1)}, {"schedule", {{"enabled", true}, {"time", "07:00"}, {"days", {1.0}}}}},
       "Choose the days the workflow starts"},
      {{{"name", "W"}, {"steps", steps(1)}, {"schedule", {{"enabled", true}, {"time", "07:00"}, {"days", {0}}}}},
       "Choose the days the workflow starts"},
      {{{"name", "W"}, {"steps", steps(1)}, {"schedule", on}}, "Confirm that the workflow starts by itself at its time"},
      {{{"id", "workflow-x"}, {"name", "W"}, {"steps", steps(1)}}, "Invalid workflow"},
      {{{"id", "workflow:" + chars(111)}, {"name", "W"}, {"steps", steps(1)}}, "Invalid workflow"},
      {Json("text"), "Invalid workflow"},
  };
  // Some cases turn on a small difference. "Approve" with a capital is taken as an agent step that
  // has no agent; the day 1.0 is refused where the integer 1 passes; "workflow:" plus 111
  // characters makes an id of 120, which is too long. The dumped value tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(save_error(c.value), c.message) << c.value.dump();
  // Both upper limits at once: 80 two-byte characters, which are 160 bytes, and 11 + 1 = 12 steps.
  EXPECT_EQ(save_error({{"name", chars(80, "\u010d")}, {"steps", steps(11, 1)}}), "");
  // The bare prefix is enough for an id, even though no record is stored under it yet.
  EXPECT_EQ(save_error({{"id", "workflow:"}, {"name", "W"}, {"steps", steps(1)}}), "");
  EXPECT_EQ(save_error({{"name", "W"}, {"steps", steps(1)}, {"schedule", on}}, true), "");
}

// The first save shows what is trimmed, dropped or cut; the second, under the same id, shows what
// is taken from the stored record and what falls back to a default.
TEST_F(WorkflowRecordsTest, SaveNormalisesAndKeepsHistoryFields) {
  // The agent's name and role, the "extra" key and lastDate are all sent in but must not be
  // stored. The schedule is off, so its time "7 am" is kept as typed, while the days {9, 5, 1, 5}
  // still lose the 9 and the second 5 and are sorted to [1, 5].
  Json first = save({{"name", "  Morning  "},
                     {"steps", {{{"agentId", "alpha"}, {"prompt", " Go "}, {"agentName", "Scout"}, {"agentRole", "R"}},
                                {{"kind", "approve"}, {"text", "  ok  "}, {"extra", 1}}}},
                     {"schedule", {{"enabled", false}, {"time", "7 am"}, {"days", {9, 5, 1, 5}}}},
                     {"input", {{"label", chars(121)}}},
                     {"lastDate", "2025-01-01"}});
  const std::string id = first["id"];
  // The 9 characters of "workflow:" and 36 more for the generated part.
  EXPECT_EQ(id.size(), 45u);
  EXPECT_EQ(first["name"], "Morning");
  EXPECT_EQ(first["steps"], Json::parse(R"([{"agentId":"alpha","kind":"agent","prompt":"Go"},
                                           {"kind":"approve","text":"ok"}])"));
  EXPECT_EQ(first["schedule"], Json::parse(R"({"enabled":false,"time":"7 am","days":[1,5]})"));
  // 121 characters are cut to 120 and the ellipsis is added after them, so the stored label is
  // again 121 characters long.
  EXPECT_EQ(first["input"]["label"], chars(120) + "\u2026");
  // A caller cannot set the history: lastDate comes back null although the value carried one.
  EXPECT_TRUE(first["lastDate"].is_null());
  EXPECT_TRUE(first["approvedScopes"].is_null());

  // Since save ignores a lastDate it is given, the date is written straight into the record. The
  // next save has to find it there and carry it over.
  Json stored = read("settings", id).value();
  stored["lastDate"] = "2025-06-12";
  write("settings", stored);
  // Without this step createdAt and updatedAt would be equal, and the test could not tell which
  // one the second save kept.
  now_ += 60;
  // A blank label removes the input altogether instead of storing an empty one, and a missing
  // schedule gets the default time, 08:00.
  Json again = save({{"id", id}, {"name", "Morning"}, {"steps", steps(1)}, {"input", {{"label", "  "}}}});
  EXPECT_EQ(again["createdAt"], kNow);
  EXPECT_EQ(again["updatedAt"], kNow + 60);
  EXPECT_EQ(again["lastDate"], "2025-06-12");
  EXPECT_TRUE(again["input"].is_null());
  EXPECT_EQ(again["schedule"]["time"], "08:00");
}

// A saved workflow is exported, then imported into the same workspace. The file names agents by
// name and role, so the import has to find their ids again. The second half feeds the same import
// with oversized and malformed files.
TEST_F(WorkflowRecordsTest, FilesRoundTripMatchByNameAndRefuseBadFiles) {
  add_agent("gone", {{"accountId", "codex-1"}, {"name", "Gone"}});
  Json saved = save({{"name", "Weekly report/Q3: sales"},
                     {"input", {{"label", "Week"}}},
                     {"steps", {{{"agentId", "alpha"}, {"prompt", "Collect"}},
                                {{"kind", "approve"}, {"text", "Look"}},
                                {{"agentId", "gone"}, {"prompt", "Orphan"}}}}});
  // An agent deleted after the save keeps its step in the file, unnamed.
  {
    auto guard = lock();
    // The row is removed with SQL, behind the store's back, so the caches are cleared afterwards;
    // otherwise the export could still see the agent.
    ASSERT_TRUE(guard->exec("DELETE FROM agents WHERE id='gone'"));
    store::clear_store_caches(guard.store());
  }
  velmar::testing::TempDir folder{"workflow-files"};
  std::string proposed;
  const auto target = folder.path() / "out.velmar-workflow.json";
  WorkflowDialogs dialogs;
  // Stands in for the file dialog. It notes the name it was offered but answers with a fixed path,
  // so the proposed name and the path written to are checked apart from each other.
  dialogs.save = [&](const std::string& name) -> Result<std::optional<std::filesystem::path>> {
    proposed = name;
    return std::optional<std::filesystem::path>(target);
  };
  // The open callback captures this variable by reference, so import_of below can point the same
  // dialogs at another file by assigning to it.
  std::filesystem::path to_open = target;
  dialogs.open = [&](const std::string&) -> Result<std::optional<std::filesystem::path>> {
    return std::optional<std::filesystem::path>(to_open);
  };
  auto exported = act("export", {{"id", saved["id"]}}, dialogs);
  ASSERT_TRUE(exported) << exported.error().message;
  // The slash and the colon become underscores in the proposed file name; the name inside the file
  // keeps them.
  EXPECT_EQ(proposed, "Weekly report_Q3_ sales.velmar-workflow.json");
  EXPECT_EQ((*exported)["path"], target.string());
  const std::string bytes = velmar::testing::read_file(target);
  EXPECT_NE(bytes.back(), '\n');
  Json file = Json::parse(bytes);
  // No id, agentId or schedule goes into the file, as these belong to one workspace. The deleted
  // agent's step keeps its prompt and has null for name and role.
  EXPECT_EQ(file, Json::parse(R"({"input":{"label":"Week"},"name":"Weekly report/Q3: sales","velmar":"workflow",
    "version":1,"steps":[{"agentName":"Scout","agentRole":"Research","kind":"agent","prompt":"Collect"},
    {"kind":"approve","text":"Look"},{"agentName":null,"agentRole":null,"kind":"agent","prompt":"Orphan"}]})"));

  auto imported = act("import", Json::object(), dialogs);
  ASSERT_TRUE(imported) << imported.error().message;
  // The result is a draft with an empty id; it becomes a workflow once it is saved.
  EXPECT_EQ((*imported)["id"], "");
  EXPECT_EQ((*imported)["steps"][0]["agentId"], "alpha");  // the first stored of two equal names
  // A null agent name matches no agent, so the step is kept with an empty agentId for the user to
  // fill in.
  EXPECT_EQ((*imported)["steps"][2]["agentId"], "");
  EXPECT_EQ((*imported)["schedule"], Json::parse(R"({"enabled":false,"time":"08:00","days":[1,2,3,4,5]})"));
  // Import saved nothing.
  size_t workflows = 0;
  for (const Json& r : list("settings")) workflows += r.value("kind", "") == "workflow";
  EXPECT_EQ(workflows, 1u);
  // No event for file actions.
  for (const Json& e : events()) EXPECT_NE(e["name"], "halyx:task-progress");

  // Gives back either the imported value as text or the error message, so that both kinds of
  // outcome are compared as strings. Each call overwrites the same in.json.
  auto import_of = [&](const std::string& content) {
    velmar::testing::write_file(folder.path() / "in.json", content);
    to_open = folder.path() / "in.json";
    auto r = act("import", Json::object(), dialogs);
    return r ? r->dump() : r.error().message;
  };
  // Import shortens where save refuses: 13 steps become 12, a name of 100 characters becomes 80
  // plus an ellipsis, and a prompt of 8001 becomes 8000 plus an ellipsis.
  Json many = {{"velmar", "workflow"}, {"name", chars(100)}, {"steps", Json::array()}};
  for (int i = 0; i < 13; ++i) many["steps"].push_back({{"agentName", "Nobody"}, {"prompt", chars(8001)}});
  Json thirteen = Json::parse(import_of(many.dump()));
  EXPECT_EQ(thirteen["steps"].size(), 12u);
  EXPECT_EQ(thirteen["name"], chars(80) + "\u2026");
  EXPECT_EQ(thirteen["steps"][0]["prompt"], chars(8000) + "\u2026");
  EXPECT_EQ(thirteen["steps"][0]["agentId"], "");
  EXPECT_EQ(import_of(R"({"velmar":"Workflow","steps":[{}]})"), "This file is not a Velmar workflow");
  EXPECT_EQ(import_of("not json"), "This file is not a Velmar workflow");
  EXPECT_EQ(import_of(R"({"velmar":"workflow","steps":{}})"), "This workflow file has no steps");
  // Spaces alone are not JSON either, so this message shows that the size is checked before the
  // content is parsed.
  EXPECT_EQ(import_of(std::string(600 * 1024, ' ')), "This file is too large for a workflow");
  std::string exact = R"({"velmar":"workflow","steps":[{"kind":"approve"}]})";
  // Spaces after a JSON value are allowed, so they pad the file to exactly 524,288 bytes without
  // changing what it says. That size is accepted, and one space more is refused.
  exact += std::string(524'288 - exact.size(), ' ');
  EXPECT_EQ(Json::parse(import_of(exact))["steps"][0]["kind"], "approve");
  EXPECT_EQ(import_of(exact + " "), "This file is too large for a workflow");
  EXPECT_EQ(import_of(std::string(40, '[') + std::string(40, ']')), "This file is not a Velmar workflow");

  // A successful result that holds no path means the user closed the dialog. The import then
  // succeeds with null instead of an error.
  dialogs.open = [](const std::string&) -> Result<std::optional<std::filesystem::path>> {
    return std::optional<std::filesystem::path>();
  };
  EXPECT_TRUE(act("import", Json::object(), dialogs)->is_null());
  EXPECT_EQ(act("export", {{"id", "workflow-run:x"}}, dialogs).error().message, "Workflow not found");
}

// The message is built from the step's prompt, the last agent output and the user's note. When the
// sum is too long the output must give way, because the closing marker and the note have to reach
// the agent whole.
TEST_F(WorkflowRecordsTest, StepMessageKeepsNoteAndMarkerWhenCut) {
  // The output is 8001 characters, the note 2000 and the prompt below 8000. That is 18,001 before
  // the fixed wording, over the limit of 16,000.
  Json run = {{"name", "Long"}, {"step", 2}, {"outputs", {{{"kind", "agent"}, {"agentId", "alpha"},
                                                           {"output", chars(8000) + "\u2026"}},
                                                          {{"kind", "approve"}, {"note", chars(2000, "n")}}}}};
  auto guard = lock();
  auto message = compose_step_message(guard.store(), run, {{"prompt", chars(8000, "p")}});
  ASSERT_TRUE(message);
  // Counted in characters: the ellipsis is one here but three bytes in UTF-8, so size() would give
  // a larger number.
  EXPECT_EQ(requests::char_count(*message), 16000u);
  EXPECT_TRUE(message->ends_with("\u2026\n>>>\n\nThe user approved that result and adds: " + chars(2000, "n")));
  // Blank notes add nothing; the latest non-blank one after the first agent
  // outputs is the one passed on.
  Json notes = {{"name", "N"}, {"step", 4}, {"outputs", {{{"kind", "agent"}, {"output", "A"}},
                                                          {{"kind", "approve"}, {"note", "X"}},
                                                          {{"kind", "agent"}, {"output", "B"}},
                                                          {{"kind", "approve"}, {"note", "  "}}}}};
  // The quoted result is B, the latest output, but the note is X from the earlier approval, since
  // the later note is blank.
  auto second = compose_step_message(guard.store(), notes, {{"prompt", "C"}});
  EXPECT_TRUE(second->ends_with("<<<\nB\n>>>\n\nThe user approved that result and adds: X")) << *second;
  // 2001 characters are cut to 2000 and gain an ellipsis, so the length is 2001 again. The flag in
  // second is what tells that something was cut.
  auto exact = clip_with_ellipsis(chars(2001), 2000);
  EXPECT_TRUE(exact.second);
  EXPECT_EQ(requests::char_count(exact.first), 2001u);
}

TEST_F(WorkflowRecordsTest, NineteenFinishedRunsKeptAndDeleteNeedsAStop) {
  Json saved = save({{"name", "W"}, {"steps", {{{"kind", "approve"}}, steps(1)[0]}}});
  const std::string id = saved["id"];
  // createdAt rises with i, which makes old-0 the oldest. Of these 20 finished runs the start
  // below keeps 19, so old-0 goes and old-1 stays.
  for (int i = 0; i < 20; ++i)
    write("settings", {{"id", "workflow-run:old-" + std::to_string(i)},
                       {"kind", "workflow-run"},
                       {"workflowId", id},
                       {"status", "completed"},
                       {"createdAt", kNow - 100 + i}});
  auto started = act("start", {{"id", id}});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["status"], "waiting");  // an approval step first: no task
  EXPECT_FALSE(read("settings", "workflow-run:old-0").has_value());
  EXPECT_TRUE(read("settings", "workflow-run:old-1").has_value());

  // A run that waits for approval blocks the delete just as one with a working agent does.
  EXPECT_EQ(act("delete", {{"id", id}}).error().message, "Stop the running workflow first");
  auto stopped = act("stop", {{"id", (*started)["id"]}});
  ASSERT_TRUE(stopped);
  EXPECT_EQ((*stopped)["status"], "cancelled");
  EXPECT_EQ(act("stop", {{"id", (*started)["id"]}}).error().message, "This workflow is no longer running");
  // Action names are matched with their case: "save" exists, "Save" does not.
  EXPECT_EQ(act("Save", Json::object()).error().message, "Unknown workflow action");
  ASSERT_TRUE(act("delete", {{"id", id}}));
  // Deleting the workflow takes its runs along, both the stopped one and the old finished ones, so
  // no settings record may still carry its id.
  for (const Json& r : list("settings")) EXPECT_NE(r.value("workflowId", ""), id);
}

// Approving has to prepare the next agent step before it changes the run. If that preparation
// fails, the run must stay as it was, so the user can approve again or stop it.
TEST_F(WorkflowRecordsTest, ApprovalThatCannotGoOnLeavesTheRunWaiting) {
  Json saved = save({{"name", "W"}, {"steps", {steps(1)[0], {{"kind", "approve"}},
                                              {{"agentId", "beta"}, {"prompt", "Next"}}}}});
  Json run = *act("start", {{"id", saved["id"]}});
  const std::string task_id = run["activeTaskId"];
  finish(task_id);
  // No engine runs here, so the test reports the finished task itself; this call is what moves the
  // run from step 1 to the approval.
  finish_workflow_step(*schedules_, task(task_id));
  ASSERT_EQ(read("settings", run["id"].get<std::string>()).value()["status"], "waiting");
  {
    auto guard = lock();
    // beta existed when the workflow was saved and started, so the failure can first show when
    // step 3 is prepared.
    ASSERT_TRUE(guard->exec("DELETE FROM agents WHERE id='beta'"));
    store::clear_store_caches(guard.store());
  }
  auto approved = act("approve", {{"id", run["id"]}, {"note", "go"}});
  ASSERT_FALSE(approved);
  EXPECT_EQ(approved.error().message, "The agent of step 3 no longer exists");
  Json still = read("settings", run["id"].get<std::string>()).value();
  EXPECT_EQ(still["status"], "waiting");
  // Just the output of step 1 is there: the approval and its note were not recorded.
  EXPECT_EQ(still["outputs"].size(), 1u);
}

TEST_F(WorkflowRecordsTest, PicturesOfTheStartGoWithTheFirstAgentStepOnly) {
  Json saved = save({{"name", "Pictures"},
                     {"input", {{"label", "Photos"}}},
                     {"steps", {{{"agentId", "alpha"}, {"prompt", "Look"}}, {{"agentId", "alpha"}, {"prompt", "Again"}}}}});
  const std::string picture = (velmar::testing::fixtures_dir() / "requests" / "red-4x4.png").string();
  // 27 entries: 25 picture paths, a number and a null. The two that are not strings are dropped,
  // and the 25 paths are then cut to 20.
  Json files = Json::array({picture, 7, nullptr});
  for (int i = 0; i < 24; ++i) files.push_back(picture);
  auto started = act("start", {{"id", saved["id"]}, {"input", {{"files", files}}}});
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ((*started)["input"]["files"].size(), 20u);
  // The workflow asks for an input, and files without text are enough to meet that.
  EXPECT_EQ((*started)["input"]["text"], "");
  Json first = task((*started)["activeTaskId"].get<std::string>());
  EXPECT_EQ(first["attachments"].size(), 20u);
  const std::string prompt = first["prompt"].get<std::string>();
  EXPECT_NE(prompt.find("The user attached files for this start; they are attached to this message."), std::string::npos);
  // With no text given there is nothing to quote, so the prompt has no opening marker.
  EXPECT_EQ(prompt.find("<<<"), std::string::npos);

  finish(first["id"].get<std::string>());
  finish_workflow_step(*schedules_, task(first["id"].get<std::string>()));
  Json run = read("settings", (*started)["id"].get<std::string>()).value();
  Json second = task(run["activeTaskId"].get<std::string>());
  // Passes when the second task has no attachments key and when it has an empty list.
  EXPECT_FALSE(second.contains("attachments") && !second["attachments"].empty());
  EXPECT_EQ(second["prompt"].get<std::string>().find("attached files"), std::string::npos);
}

}  // namespace
}  // namespace velmar::workflows::testing
