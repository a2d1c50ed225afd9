// ACP agents through the window's commands: the account saved, detected and
// checked, a chat run streamed to the window, a permission request answered
// from the window with one of the agent's own options, and a cancel.
#include <sstream>

#include "integration_fixture.h"
#include "runs/run_confinement.h"

namespace velmar::app::testing {
namespace {

// Drives a scripted ACP agent, run by a real Node.js, with the same commands the window sends.
// Each test starts the workspace, then save_account stores and checks an account whose arguments
// name the agent's scenario, and a run launched on that account starts the agent with those
// arguments. The agent writes what it receives to a log, so a test can compare the protocol
// methods that reached it, while the task record, the chat and the progress events show what came
// back.
class AcpRoadTest : public IntegrationTest {
 protected:
  // Accounts pass this script to Node.js as its first argument; the detection test names it as the
  // command itself and only compares the path.
  fs::path agent_program() const { return velmar::testing::fixtures_dir() / "agents" / "acp_agent.mjs"; }
  // The check and later runs of an account share this log, so received() covers both.
  fs::path agent_log() const { return exchange_dir() / "acp.log"; }
  // Node.js itself: the fake agents' folder on PATH has a stand-in of that name.
  static fs::path real_node() {
    auto found = platform::find_program("node", "/usr/local/bin:/usr/bin:/bin");
    return found ? *found : fs::path("/usr/bin/node");
  }

  // Saves the account as the window does and checks it.
  void save_account(const std::string& id, const std::string& scenario) {
    // The scenario is part of the account's arguments, so a different behaviour of the agent means
    // a different account configuration.
    Json account = {{"id", id},
                    {"alias", "Test agent"},
                    {"method", "acp"},
                    {"provider", "acp"},
                    {"acpAgent", "custom"},
                    {"command", real_node().string()},
                    {"args", {agent_program().string(), "--scenario", scenario, "--log", agent_log().string()}}};
    Answer saved = call("workspace_call", {{"action", "save"}, {"payload", {{"kind", "accounts"}, {"value", account}}}});
    // A failed ASSERT leaves only this helper, not the calling test, and works only because the
    // helper returns void.
    ASSERT_TRUE(saved.ok()) << saved.error();
    Answer checked = call("check_account", {{"id", id}});
    ASSERT_TRUE(checked.ok()) << checked.error();
    // The command succeeds even for an account that cannot be used, as the goose case below shows,
    // so the status has to be compared as well.
    ASSERT_EQ(checked.value()["status"], "connected") << checked.value().dump(2);
    // Starting the agent and opening a session reaches no model service.
    EXPECT_EQ(checked.value()["checkScope"], "sign-in");
  }
  std::vector<std::string> received() {
    std::vector<std::string> methods;
    std::istringstream lines(velmar::testing::read_file(agent_log()));
    // A message without a method, such as a reply, adds an empty string. A half-written line would
    // make the parse throw, so the tests read the log only after a check or a run has ended.
    for (std::string line; std::getline(lines, line);) methods.push_back(Json::parse(line).value("method", ""));
    return methods;
  }

  // As a fixture member the folder outlives the run that works in it; it is removed only after
  // TearDown.
  velmar::testing::TempDir linked_{"acp-project"};
};

TEST_F(AcpRoadTest, AccountIsValidatedDetectedAndChecked) {
  start();
  // The command is not empty but holds a tab, and saving answers as if no program had been given.
  Json bad_account = {{"id", "acp-bad"}, {"alias", "Bad"}, {"method", "acp"}, {"provider", "acp"}, {"command", "a\tb"}};
  Answer bad = call("workspace_call", {{"action", "save"}, {"payload", {{"kind", "accounts"}, {"value", bad_account}}}});
  EXPECT_EQ(bad.error(), "Enter the program that starts the agent");

  // Detection returns the path when the command exists. Without a command it still succeeds and
  // returns null, so finding nothing is not an error.
  Answer detected = call("workspace_call", {{"action", "detectAcp"},
                                            {"payload", {{"acpAgent", "custom"}, {"command", agent_program().string()}}}});
  ASSERT_TRUE(detected.ok()) << detected.error();
  EXPECT_EQ(detected.value(), agent_program().string());
  Answer none = call("workspace_call", {{"action", "detectAcp"}, {"payload", {{"acpAgent", "custom"}}}});
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value(), Json(nullptr));

  save_account("acp-1", "stream");
  // The check writes what it learned into the stored account, so the record is read again here.
  Json account = *read("accounts", "acp-1");
  EXPECT_EQ(account["capabilities"], (Json{"chat", "stream", "cancel", "work"}));
  EXPECT_EQ(account["models"], (Json{"m", "other"}));
  // The three efforts of m are listed under its bare name, although a run records the agent's own
  // id, such as m-medium. The model other has no efforts and so no entry.
  EXPECT_EQ(account["modelEfforts"], (Json{{"m", {"low", "medium", "high"}}}));
  EXPECT_EQ(account["diagnostics"], "Connected to Test Agent over ACP.");
  // The check opens a session and sends no prompt.
  EXPECT_EQ(received(), (std::vector<std::string>{"initialize", "session/new"}));

  // A program that is not there is a disconnected account with the reason.
  Json missing = {{"id", "acp-goose"}, {"alias", "Goose"}, {"method", "acp"}, {"provider", "acp"}, {"acpAgent", "goose"}};
  // Saving does not look for the program, so this succeeds; only the check finds that it is
  // missing.
  ASSERT_TRUE(call("workspace_call", {{"action", "save"}, {"payload", {{"kind", "accounts"}, {"value", missing}}}}).ok());
  Answer checked = call("check_account", {{"id", "acp-goose"}});
  ASSERT_TRUE(checked.ok()) << checked.error();
  EXPECT_EQ(checked.value()["status"], "disconnected");
  EXPECT_EQ(checked.value()["diagnostics"],
            "goose is not installed on this computer or not on PATH. Install it first: "
            "https://block.github.io/goose/docs/getting-started/installation");
}

TEST_F(AcpRoadTest, ChatRunStreamsToTheWindowLikeOtherRuns) {
  start();
  save_account("acp-1", "stream");
  add_agent("helper", {{"permission", "full"}});
  const std::string chat = new_chat("acp-1", "helper");
  Json args = run_args(chat, "acp-1", "helper", "Say hello");
  args["model"] = "m";
  Answer created = call("create_run", args);
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);

  Json chat_messages = messages(chat);
  // One request and one answer: the streamed pieces "Hello" and " from ACP" are stored as a single
  // message.
  ASSERT_EQ(chat_messages.size(), 2u) << chat_messages.dump(2);
  EXPECT_EQ(chat_messages[1]["text"], "Hello from ACP");
  Json record = task(id);
  EXPECT_EQ(record["usage"]["inputTokens"], 10);
  EXPECT_EQ(record["usage"]["totalTokens"], 15);
  EXPECT_EQ(record["usage"]["reasoningTokens"], 2);
  // The source takes its name from the account's command, which is node, not from the script.
  EXPECT_EQ(record["usage"]["source"], "node over ACP");
  // A full-access agent gets the agent's full-access mode; the model is the
  // agent's current one of the requested name.
  EXPECT_EQ(record["executionMode"], "work");
  EXPECT_EQ(record["acpMode"], (Json{{"id", "yolo"}, {"name", "Full access"}}));
  EXPECT_EQ(record["acpModel"], "m-medium");
  EXPECT_EQ(record["plan"], (Json{{{"text", "Read the folder"}, {"status", "completed"}}, {{"text", "Answer"}, {"status", "in_progress"}}}));
  ASSERT_EQ(record["activity"].size(), 1u);
  EXPECT_EQ(record["activity"][0]["text"], "Read file /a/b");
  EXPECT_EQ(record["activity"][0]["kind"], "read");

  std::vector<std::string> seen;
  // Events may still be on their way when the record is final, so the newest one has to be a
  // status before the list is compared.
  ASSERT_TRUE(wait_until([&] {
    auto p = progress_of(id);
    return !p.empty() && p.back().contains("status");
  }));
  // Each event gets one label, by the first key that matches; an event with none of these keys
  // adds nothing.
  for (const Json& p : progress_of(id)) {
    if (p.contains("delta")) seen.push_back("delta:" + p["delta"].get<std::string>());
    else if (p.contains("plan")) seen.push_back("plan");
    else if (p.contains("activity")) seen.push_back("activity");
    else if (p.contains("acpMode")) seen.push_back("mode");
    else if (p.contains("status")) seen.push_back("status:" + p["status"].get<std::string>());
  }
  // The order is part of the check: the mode is reported before any of the agent's work, the text
  // pieces stay separate and in sequence, and the final status closes the list.
  EXPECT_EQ(seen, (std::vector<std::string>{"status:running", "mode", "plan", "activity", "delta:Hello", "delta: from ACP", "status:completed"}));
}

TEST_F(AcpRoadTest, PermissionRequestIsAnsweredFromTheWindowWithTheAgentsOption) {
  start();
  save_account("acp-ask", "permission");
  // autoApprove lets the run start without approval, but it does not answer the agent's own tool
  // requests, so one is still pending below.
  add_agent("asker", {{"permission", "ask"}, {"autoApprove", true}});
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", linked_.path().string()}});
  Answer created = call("create_run", run_args(new_chat("acp-ask", "asker", "linked"), "acp-ask", "asker", "Run the tests"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];

  Json pending;
  // An error or an empty list counts as not yet. The first request is kept, because the answers
  // below need its id.
  ASSERT_TRUE(wait_until([&] {
    Answer listed = call("tool_requests", {{"id", id}});
    if (!listed.ok() || listed.value().empty()) return false;
    pending = listed.value()[0];
    return true;
  })) << task(id).dump(2);
  EXPECT_EQ(pending["tool"], "execute");
  EXPECT_NE(pending["input"].get<std::string>().find("make test"), std::string::npos);
  EXPECT_EQ(pending["options"].size(), 3u);
  // Nothing on disk stands for it: only the window's answer reaches the run.
  EXPECT_FALSE(fs::exists(root() / "tool-approvals" / id / "requests"));

  // The request id is right and only the run id is wrong. The refusal must leave the request open,
  // since the next answer has to succeed.
  Answer wrong_run = call("answer_tool_request", {{"id", "another-run"}, {"request", pending["id"]}, {"allow", true}});
  EXPECT_FALSE(wrong_run.ok());
  // The option is one of the agent's own. Its reply "Permission: always." shows that the chosen
  // option arrived, not just a yes.
  Answer answered = call("answer_tool_request",
                         {{"id", id}, {"request", pending["id"]}, {"allow", true}, {"always", true}, {"option", "always"}});
  ASSERT_TRUE(answered.ok()) << answered.error();
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  EXPECT_EQ(messages(task(id)["conversationId"])[1]["text"], "Permission: always.");
  // The work run asked in the agent's ask mode, with a restore point taken first.
  EXPECT_EQ(task(id)["acpMode"]["id"], "default");
  EXPECT_TRUE(task(id)["checkpoint"].is_string());
  Answer after = call("tool_requests", {{"id", id}});
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after.value().empty());
}

TEST_F(AcpRoadTest, AProgramChangedAfterTheRequestDoesNotRun) {
  start();
  save_account("acp-change", "stream");
  add_agent("chat-only", {{"permission", "read-only"}});
  const std::string chat = new_chat("acp-change", "chat-only");
  Answer created = call("create_run", run_args(chat, "acp-change", "chat-only", "Hello"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  // The test needs this pause: the account is changed between the request and its approval.
  ASSERT_EQ(task(id)["status"], "waiting-approval") << task(id).dump(2);
  Json account = *read("accounts", "acp-change");
  // The program stays the same and only its arguments change, from the scenario stream to quota;
  // that is enough to void the request.
  account["args"] = {agent_program().string(), "--scenario", "quota"};
  write("accounts", account);
  // The approval itself is accepted. The changed account shows up afterwards, as a failed run with
  // the reason in its record.
  ASSERT_TRUE(call("decide_run", {{"id", id}, {"approve", true}}).ok());
  EXPECT_EQ(wait_final(id), "failed");
  EXPECT_EQ(task(id)["error"], "Account configuration changed after this request. Create a new run for approval.");
  EXPECT_EQ(received(), (std::vector<std::string>{"initialize", "session/new"}));  // only the check ran it
}

TEST_F(AcpRoadTest, CancelledRunSendsTheCancelAndLeavesNoProcess) {
  start();
  save_account("acp-cancel", "cancel");
  add_agent("helper", {{"permission", "full"}});
  Answer created = call("create_run", run_args(new_chat("acp-cancel", "helper"), "acp-cancel", "helper", "Work"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  // The cancel has to meet a turn in progress. Sent before the agent had its prompt, it might end
  // the run without any session/cancel.
  ASSERT_TRUE(wait_until([&] {
    for (const Json& p : progress_of(id))
      if (p.contains("delta")) return true;
    return false;
  })) << task(id).dump(2);
  Answer cancelled = call("cancel_run", {{"id", id}});
  ASSERT_TRUE(cancelled.ok()) << cancelled.error();
  EXPECT_EQ(wait_final(id, 15s), "cancelled") << task(id).dump(2);
  auto methods = received();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "session/cancel"), 1);
  EXPECT_EQ(task(id)["partialOutput"], "Working on it (stopped)");
  // Polled, because the final status can be stored before the run's clean-up has finished.
  EXPECT_TRUE(wait_until([&] { return run_keys() == 0; }));
}

}  // namespace
}  // namespace velmar::app::testing
