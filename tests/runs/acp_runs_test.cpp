// ACP runs in the engine: the run's limits and judgement (deadline, usage
// limit, the agent's last error line, the kept activity), Velmar's tool
// servers called from inside the run's sandbox, and the real Gemini CLI in
// ACP mode against a loopback model stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <sstream>

#include "engine_fixture.h"
#include "loopback_server.h"
#include "acp/run.h"
#include "accounts/official_status.h"
#include "runs/acp_runs.h"
#include "runs/run_confinement.h"
#include "store/conversations.h"
#include "workfolders/checkpoint.h"

namespace velmar::engine::testing {
namespace {

using namespace std::chrono_literals;

// Looks only in three fixed directories, so a changed PATH does not decide which Node.js runs the
// scripted agent. The fallback is not checked for existence: without Node.js a test fails when the
// agent is to start, not here.
fs::path real_node() {
  auto found = platform::find_program("node", "/usr/local/bin:/usr/bin:/bin");
  return found ? *found : fs::path("/usr/bin/node");
}

// Puts a scripted agent behind an ACP account and runs chats against it. All accounts of a test
// log to the same acp.log, so a test that wants the requests of one run removes that file before
// the run starts.
class AcpRunsTest : public EngineTest {
 protected:
  // Writes the account straight into the store as connected, so a run can use it without a check
  // first. The extra arguments go after the log's path, for scenarios that need input of their
  // own, such as --calls.
  void add_acp_account(const std::string& id, const std::string& scenario, const Json& more_args = Json::array()) {
    // The deadline and stop tests write out this same command line to find the agent's process. A
    // change in the order or number of arguments has to be made there too, or they look for a
    // process that never exists.
    Json args = {(velmar::testing::fixtures_dir() / "agents" / "acp_agent.mjs").string(), "--scenario", scenario,
                 "--log", agent_file("acp.log").string()};
    for (const Json& arg : more_args) args.push_back(arg);
    write("accounts", {{"id", id},
                       {"alias", "ACP " + id},
                       {"method", "acp"},
                       {"provider", "acp"},
                       {"status", "connected"},
                       {"capabilities", {"chat", "stream", "cancel", "work"}},
                       {"models", {"m"}},
                       {"command", real_node().string()},
                       {"args", std::move(args)}});
  }
  // One chat run of the scenario; its final task.
  Json run_scenario(const std::string& scenario) {
    // The scenario's name makes the ids: "browser" gives the account acp-browser and the agent
    // reader-browser. Tests expect these ids in events and settings.
    add_acp_account("acp-" + scenario, scenario);
    add_agent("reader-" + scenario);
    const std::string chat = new_chat("acp-" + scenario, "reader-" + scenario);
    const std::string id = create_run(chat, "acp-" + scenario, "reader-" + scenario, "Go", {{"model", "m"}});
    // The status returned is not judged here, because several scenarios are meant to fail. Each
    // caller reads what it needs from the task.
    wait_final(id, 30s);
    return task(id);
  }
};

// Three ways a session can end without a proper answer, each with its own error text: a usage
// limit, a program that dies during the prompt and a refusal.
TEST_F(AcpRunsTest, TheRunJudgesWhatTheSessionReturned) {
  Json quota = run_scenario("quota");
  EXPECT_EQ(quota["status"], "failed");
  EXPECT_EQ(quota["error"], "The account hit its usage limit: Quota exceeded for this account.") << quota.dump(2);

  Json crashed = run_scenario("exit-mid-prompt");
  EXPECT_EQ(crashed["error"], "The agent program ended before it answered (fatal: the model connection dropped)");
  // Text that had arrived before the program died is kept, but as partialOutput, apart from the
  // output of a finished answer.
  EXPECT_EQ(crashed["partialOutput"], "Starting");

  Json refused = run_scenario("refusal-blank");
  EXPECT_EQ(refused["error"], "The agent refused this request");
}

// The agent applies each setting only after its handler waited: the prompt
// starts in the mode and model the run set, through set_mode and set_model
// or through config options, and the agent's note on the change is no part
// of the answer.
TEST_F(AcpRunsTest, ThePromptStartsInTheModeAndModelTheRunSet) {
  for (const std::string scenario : {"settings", "config-options"}) {
    add_acp_account("acp-" + scenario, scenario);
    // Read-only permission is what makes the run ask for the plan mode expected below; a run with
    // full access gets the mode yolo in the work test further down.
    add_agent("reader-" + scenario, {{"permission", "read-only"}, {"autoApprove", true}});
    const std::string chat = new_chat("acp-" + scenario, "reader-" + scenario);
    // Model and effort are set apart but reach the agent as one model: "m" with effort "high"
    // becomes m-high.
    const std::string id =
        create_run(chat, "acp-" + scenario, "reader-" + scenario, "Go", {{"model", "m"}, {"effort", "high"}});
    wait_final(id, 30s);
    const Json done = task(id);
    ASSERT_EQ(done["status"], "completed") << scenario << done.dump(2).substr(0, 2000);
    // The agent answers with the mode and model in force when the prompt reached it. A prompt sent
    // before both settings had been applied would change this sentence, and a note let into the
    // answer would break the exact match.
    EXPECT_EQ(done["output"], "Mode plan, model m-high.") << scenario;
    EXPECT_EQ(done["acpMode"], (Json{{"id", "plan"}, {"name", "Plan mode"}})) << scenario;
  }
}

// A read-only run fails when the agent will not take its mode, while a full-access run carries on.
// An answer cut off at the output limit is kept, but marked as cut.
TEST_F(AcpRunsTest, AnUnfinishedOrRefusedTurnIsNoCompleteAnswer) {
  add_acp_account("acp-refuse", "refuse-mode");
  add_agent("reader-refuse", {{"permission", "read-only"}, {"autoApprove", true}});
  const std::string refused_id =
      create_run(new_chat("acp-refuse", "reader-refuse"), "acp-refuse", "reader-refuse", "Go", {{"model", "m"}});
  wait_final(refused_id, 30s);
  Json refused = task(refused_id);
  EXPECT_EQ(refused["status"], "failed");
  EXPECT_EQ(refused["error"], "The agent refused the mode Plan mode this run needs, so nothing ran in another mode "
                              "(The agent answered with an error: Invalid params: This mode is switched off)")
      << refused.dump(2).substr(0, 2000);
  // The error text only claims that nothing ran; the log shows that no prompt was sent. This has
  // to come before the full-access run below, which sends a prompt and logs to the same file.
  std::ifstream log(agent_file("acp.log"));
  for (std::string line; std::getline(log, line);) EXPECT_EQ(line.find("session/prompt"), std::string::npos) << line;

  // With full access the agent's own mode is no limit Velmar relies on: the run goes on.
  Json full = run_scenario("refuse-mode");
  EXPECT_EQ(full["status"], "completed") << full.dump(2).substr(0, 2000);

  Json cut = run_scenario("max-tokens");
  // The agent's stop reason is stored as it came, and the reader of the chat learns of the cut
  // from the note added after the agent's text.
  EXPECT_EQ(cut["acpStopReason"], "max_tokens");
  EXPECT_EQ(cut["output"], "The first half\n\n(The answer stops here: the agent reached its output limit.)");
}

// The agent's log: every session/new, session/load and session/prompt, in order.
std::vector<Json> session_requests(const fs::path& log) {
  std::vector<Json> out;
  std::istringstream in(velmar::testing::read_file(log));
  for (std::string line; std::getline(in, line);) {
    // Parsing is told not to throw, but value() below throws on anything that is not an object, so
    // each line of the log has to be one whole JSON object.
    Json message = Json::parse(line, nullptr, false);
    // A message without a method, such as a reply, gives an empty string here and is left out.
    const std::string method = message.value("method", "");
    if (method == "session/new" || method == "session/load" || method == "session/prompt") out.push_back(message);
  }
  return out;
}

// Keeps the order and any repeats, so one comparison checks which requests were sent, how often
// and in what order. The method is read without a check because session_requests lets through only
// messages that have one.
std::vector<std::string> methods_of(const std::vector<Json>& requests) {
  std::vector<std::string> out;
  for (const Json& r : requests) out.push_back(r["method"].get<std::string>());
  return out;
}

// The second message of a chat goes on in the session the first opened when
// the agent can load it: only the new request is sent, and the conversation
// the agent replays is no part of the answer or the activity. An agent that
// cannot load it, or refuses to, gets a new session with the whole chat.
TEST_F(AcpRunsTest, ASecondMessageLoadsTheSessionOfTheFirst) {
  // One kind of agent: the session requests expected from the second run, and whether that run
  // should end up in the first run's session.
  struct Case {
    std::string scenario;
    std::vector<std::string> second;
    bool loaded;
  };
  // With load-refused the run tries session/load, is refused, and falls back to session/new before
  // it prompts. With stream it never tries to load, so only two requests are logged.
  const std::vector<Case> cases = {
      {"load", {"session/load", "session/prompt"}, true},
      {"load-refused", {"session/load", "session/new", "session/prompt"}, false},
      {"stream", {"session/new", "session/prompt"}, false},
  };
  for (const Case& c : cases) {
    // Removing a file that is not there is no error, so this also works in the first round. The
    // second removal below leaves only the second run's requests in the log.
    std::filesystem::remove(agent_file("acp.log"));
    add_acp_account("acp-" + c.scenario, c.scenario);
    add_agent("reader-" + c.scenario);
    const std::string chat = new_chat("acp-" + c.scenario, "reader-" + c.scenario);
    const std::string first = create_run(chat, "acp-" + c.scenario, "reader-" + c.scenario, "First question",
                                         {{"model", "m"}, {"includeContext", true}});
    ASSERT_EQ(wait_final(first, 30s), "completed") << c.scenario << task(first).dump(2).substr(0, 2000);
    EXPECT_EQ(methods_of(session_requests(agent_file("acp.log"))),
              (std::vector<std::string>{"session/new", "session/prompt"}))
        << c.scenario;
    // The session is remembered under the chat's id, which is how the next run of the same chat
    // finds the one to load.
    EXPECT_EQ((*read("settings", "cli-session:" + chat))["sessionId"], "session-1") << c.scenario;

    std::filesystem::remove(agent_file("acp.log"));
    const std::string second = create_run(chat, "acp-" + c.scenario, "reader-" + c.scenario, "Second question",
                                          {{"model", "m"}, {"includeContext", true}});
    ASSERT_EQ(wait_final(second, 30s), "completed") << c.scenario << task(second).dump(2).substr(0, 2000);
    const std::vector<Json> requests = session_requests(agent_file("acp.log"));
    // The lines below take requests by position, so a wrong list ends the test here.
    ASSERT_EQ(methods_of(requests), c.second) << c.scenario;
    if (c.second.front() == "session/load") {
      EXPECT_EQ(requests.front()["params"]["sessionId"], "session-1") << c.scenario;
      EXPECT_TRUE(requests.front()["params"]["mcpServers"].is_array()) << c.scenario;
    }
    const Json done = task(second);
    EXPECT_EQ(done["output"], "Hello from ACP") << c.scenario;
    // The field may be absent when no session was resumed, which counts as false.
    EXPECT_EQ(done.value("resumedSession", false), c.loaded) << c.scenario;
    EXPECT_EQ(done["activity"].dump().find("Replayed step"), std::string::npos) << c.scenario;
    // In all three cases the prompt is the last request sent, so back() finds it however many
    // requests came before.
    const std::string prompt = requests.back()["params"]["prompt"][0]["text"].get<std::string>();
    EXPECT_NE(prompt.find("The user's request now:\nSecond question"), std::string::npos) << prompt;
    // A loaded session has the earlier turn; a new one is told it.
    EXPECT_EQ(prompt.find("First question") != std::string::npos, !c.loaded) << c.scenario << ": " << prompt;
    // The count belongs to the session, not the chat: a loaded one goes from 1 to 2, while a new
    // one starts again at 1 although the chat has two messages.
    EXPECT_EQ((*read("settings", "cli-session:" + chat))["turns"], c.loaded ? 2 : 1) << c.scenario;
  }
}

// A loaded session whose prompt fails is forgotten, and the run starts once
// afresh in a new session sent the whole chat.
TEST_F(AcpRunsTest, ALoadedSessionThatFailsIsRetriedInANewOne) {
  add_acp_account("acp-broken", "load-broken");
  add_agent("reader-broken");
  const std::string chat = new_chat("acp-broken", "reader-broken");
  const Json settings = {{"model", "m"}, {"includeContext", true}};
  const std::string first = create_run(chat, "acp-broken", "reader-broken", "First question", settings);
  ASSERT_EQ(wait_final(first, 30s), "completed") << task(first).dump(2).substr(0, 2000);
  std::filesystem::remove(agent_file("acp.log"));
  const std::string second = create_run(chat, "acp-broken", "reader-broken", "Second question", settings);
  ASSERT_EQ(wait_final(second, 30s), "completed") << task(second).dump(2).substr(0, 2000);
  const std::vector<Json> requests = session_requests(agent_file("acp.log"));
  // Here the load itself succeeds and the prompt after it fails, unlike load-refused above. Both
  // attempts belong to one run, so the log holds two prompts.
  EXPECT_EQ(methods_of(requests),
            (std::vector<std::string>{"session/load", "session/prompt", "session/new", "session/prompt"}));
  EXPECT_EQ(task(second)["output"], "Hello from ACP");
  EXPECT_EQ(task(second)["resumeRetry"], true);
  // The new session knows nothing of the chat, so the repeated prompt has to carry the first
  // question as well.
  EXPECT_NE(requests.back()["params"]["prompt"][0]["text"].get<std::string>().find("First question"), std::string::npos);
}

TEST_F(AcpRunsTest, AFloodIsShownWhollyButKeptToThreeHundredEntries) {
  Json flooded = run_scenario("flood");
  ASSERT_EQ(flooded["status"], "completed") << flooded.dump(2).substr(0, 2000);
  EXPECT_EQ(flooded["activity"].size(), 300u);
  size_t shown = 0;
  // Adds up the entries over all progress events, counting none for an event without activity. The
  // sum is 5000 while the task keeps 300, so the limit applies to what is stored and not to what
  // is shown live.
  for (const Json& p : progress_of(flooded["id"])) shown += p.contains("activity") ? p["activity"].size() : 0;
  EXPECT_EQ(shown, 5000u);
}

// Calls the run's function directly instead of creating a run, because the task passed in is also
// where the results are written and can be compared with what it held before.
TEST_F(AcpRunsTest, AWorkRunInTheUsersFolderReusesItsRestorePoint) {
  velmar::testing::TempDir folder{"acp-work"};
  velmar::testing::write_file(folder.path() / "notes.txt", "before\n");
  // The log is searched for this path as plain text, so links in the temporary directory's path
  // are resolved first.
  const fs::path canonical = fs::canonical(folder.path());
  auto checkpoint = workfolders::create_restore_point(services_->root, canonical, "Earlier");
  ASSERT_TRUE(checkpoint) << checkpoint.error().message;
  add_acp_account("acp-work", "stream");
  // The task starts with a restore point and one activity entry, as if a run had been there
  // before. The doubled braces make activity an array holding one object.
  Json task = {{"id", "t-reuse"},
               {"executionMode", "work"},
               {"access", "full"},
               {"workingFolderCanonical", canonical.string()},
               {"checkpoint", *checkpoint},
               {"activity", {{{"at", 1}, {"kind", "say"}, {"text", "earlier"}}}}};
  auto answer = acp::run_acp_agent_task(services_, task, *read("accounts", "acp-work"), acp::AcpPrompt("Go"),
                                        Json::array(), nullptr, acp_run_options(services_->root, options_));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->answer, "Hello from ACP");
  // The same restore point as before means the run did not put a new one in its place.
  EXPECT_EQ(task["checkpoint"], *checkpoint);
  EXPECT_TRUE(task["checkpointCoverage"].is_object());
  // One earlier entry and one from this run make two: the run adds to the activity it finds
  // instead of starting a new list.
  ASSERT_EQ(task["activity"].size(), 2u) << task["activity"].dump();
  EXPECT_EQ(task["activity"][0]["text"], "earlier");
  EXPECT_EQ(task["activity"][1]["text"], "Read file /a/b");
  // The agent worked in the folder itself, at full access.
  EXPECT_EQ(task["acpMode"]["id"], "yolo");
  EXPECT_NE(velmar::testing::read_file(agent_file("acp.log")).find("\"cwd\":\"" + canonical.string() + "\""), std::string::npos);
}

TEST_F(AcpRunsTest, TwoBrowserToolsOpenTheBrowserPaneOnce) {
  Json browsed = run_scenario("browser");
  ASSERT_EQ(browsed["status"], "completed") << browsed.dump(2).substr(0, 2000);
  size_t panes = 0;
  for (const Json& event : events()) {
    if (event.value("name", "") == "halyx:browser-pane") {
      ++panes;
      EXPECT_EQ(event["payload"]["agentId"], "reader-browser");
    }
  }
  EXPECT_EQ(panes, 1u);
  auto record = read("settings", "browser-used:reader-browser");
  ASSERT_TRUE(record);
  EXPECT_EQ((*record)["kind"], "browser-used");
}

// The agent runs confined and starts Velmar's servers as session/new hands
// them over: the history server, which cannot open the workspace in the
// sandbox, asks the run's broker and finds the earlier chat; the files
// server reads the chat's attachments, bound read-only. The broker goes
// with the run.
TEST_F(AcpRunsTest, VelmarToolServersAnswerInsideTheSandbox) {
  // The test program is not Velmar's own binary, so its path is given here, before install_engine
  // sets up the engine with these options.
  options_.own_executable = velmar::testing::velmar_binary();
  install_engine();
  velmar::testing::write_file(agent_file("calls.json"),
                              R"([{"server": "velmar_history", "name": "search_history", "arguments": {"query": "gateway"}},)"
                              R"( {"server": "velmar_files", "name": "list_attachments"}])");
  add_acp_account("acp-tools", "tool-calls", {"--calls", agent_file("calls.json").string()});
  add_agent("historian", {{"historyAccess", "all"}});
  const std::string earlier = new_chat("acp-tools", "historian");
  {
    // The block ends the guard's life, so the store is no longer locked when the run is created.
    auto guard = lock();
    ASSERT_TRUE(store::append_chat_message(guard.store(), earlier, "user", "We deploy the gateway on Friday", Json::object()));
  }
  const fs::path attached = agent_file("quarterly-report.txt");
  velmar::testing::write_file(attached, "numbers");
  const std::string id = create_run(new_chat("acp-tools", "historian"), "acp-tools", "historian", "When do we deploy?",
                                    {{"model", "m"}, {"attachments", {attached.string()}}});
  ASSERT_EQ(wait_final(id, 60s), "completed") << task(id).dump(2).substr(0, 3000);
  const std::string output = task(id)["output"].get<std::string>();
  const size_t history = output.find("velmar_history.search_history: ");
  const size_t files = output.find("velmar_files.list_attachments: ");
  ASSERT_NE(history, std::string::npos) << output;
  ASSERT_NE(files, std::string::npos) << output;
  // Relies on the answers coming in the order of calls.json, history before files. In the other
  // order the subtraction would wrap around and the slice would run to the end of the output.
  const std::string history_answer = output.substr(history, files - history);
  EXPECT_NE(history_answer.find(earlier), std::string::npos) << output;
  EXPECT_NE(history_answer.find("gateway"), std::string::npos) << output;
  // The search begins at the files answer, so a mention in the history answer cannot count.
  EXPECT_NE(output.find("quarterly-report.txt", files), std::string::npos) << output;

  // What session/new carried: the broker's socket, its token only in the environment.
  Json servers;
  std::ifstream log(agent_file("acp.log"));
  for (std::string line; std::getline(log, line);) {
    Json message = Json::parse(line, nullptr, false);
    if (message.value("method", "") == "session/new") servers = message["params"]["mcpServers"];
  }
  ASSERT_TRUE(servers.is_array()) << "no session/new logged";
  const auto server = std::find_if(servers.begin(), servers.end(), [](const Json& s) { return s["name"] == "velmar_history"; });
  ASSERT_NE(server, servers.end()) << servers.dump();
  if (agents_confined()) {
    // rfind with position 0 can match only at the start, so this asks whether the argument begins
    // with "broker:".
    EXPECT_EQ((*server)["args"][1].get<std::string>().rfind("broker:", 0), 0u) << server->dump();
    ASSERT_EQ((*server)["env"].size(), 1u) << server->dump();
    EXPECT_EQ((*server)["env"][0]["name"], "HISTORY_BROKER_TOKEN");
    // Other processes can often read a command line, so the token's value must not appear in any
    // argument.
    EXPECT_EQ((*server)["args"].dump().find((*server)["env"][0]["value"].get<std::string>()), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "run-brokers" / id));
}

TEST_F(AcpRunsTest, ADeadlineEndsTheRunAndItsWholeGroup) {
  // Both deadlines are shortened, so the test does not depend on which of them applies to this
  // run.
  options_.limits.acp_read_only_deadline = 1500ms;
  options_.limits.acp_work_deadline = 1500ms;
  install_engine();
  Json silent = run_scenario("silent");
  EXPECT_EQ(silent["error"], "The agent did not finish in time");
  // Nothing of the agent's command line is left running.
  const std::string cmdline = real_node().string() + " " +
                              (velmar::testing::fixtures_dir() / "agents" / "acp_agent.mjs").string() +
                              " --scenario silent --log " + agent_file("acp.log").string();
  // Looks once, without waiting: the agent has to be gone by the time the run has its final
  // status.
  EXPECT_TRUE(processes_with_cmdline(cmdline).empty());
}

TEST_F(AcpRunsTest, ACheckOfAnAgentThatNeverAnswersEndsAtItsDeadline) {
  add_acp_account("acp-silent", "silent");
  // The check takes its options as an argument, so a local set is enough and the engine need not
  // be installed again.
  EngineOptions options;
  options.limits.acp_check_deadline = 800ms;
  health::WorkspaceServices workspace{services_->root, services_->store, nullptr};
  auto checked = acp::check_acp_agent(workspace, *read("accounts", "acp-silent"), acp_run_options(services_->root, options));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, "The agent did not answer within three minutes");
}

// The window's Cancel during an ACP agent's check ends the agent at once.
TEST_F(AcpRunsTest, AStoppedCheckEndsTheAgentAtOnce) {
  add_acp_account("acp-stopped", "silent");
  health::WorkspaceServices workspace{services_->root, services_->store, nullptr};
  const std::string cmdline = real_node().string() + " " +
                              (velmar::testing::fixtures_dir() / "agents" / "acp_agent.mjs").string() +
                              " --scenario silent --log " + agent_file("acp.log").string();
  // Set by this thread and read by the check's, hence atomic. It is declared before the future,
  // whose destructor waits for the check, so the captured references stay valid even if an
  // assertion leaves the test early.
  std::atomic<bool> stop{false};
  const Json account = *read("accounts", "acp-stopped");
  auto check = std::async(std::launch::async, [&] {
    return acp::check_acp_agent(workspace, account, acp_run_options(services_->root, options_), [&] { return stop.load(); });
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits until the agent is really running, so the stop meets a live process and not a check that
  // has yet to start one.
  while (processes_with_cmdline(cmdline).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(processes_with_cmdline(cmdline).empty()) << "the agent never started";
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  auto checked = check.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message, accounts::kCheckCancelled);
  // The agent may run under the confinement's launcher: it ends a moment
  // after its group was killed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!processes_with_cmdline(cmdline).empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(processes_with_cmdline(cmdline).empty());
}

// The real Gemini CLI in ACP mode, with an API key and its model service on
// a loopback stand-in.
TEST_F(AcpRunsTest, RealGeminiCliAnswersThroughAcp) {
  const fs::path bin = velmar::testing::source_dir() / "tests" / "agents" / "node_modules" / ".bin";
  if (!fs::exists(bin / "gemini")) GTEST_SKIP() << "Gemini CLI is not installed in tests/agents";
  // One server-sent event with the whole answer; the blank line at its end closes the event.
  const std::string sse =
      "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"Hello from the stand-in\"}],\"role\":\"model\"},"
      "\"finishReason\":\"STOP\",\"index\":0}],\"usageMetadata\":{\"promptTokenCount\":5,\"candidatesTokenCount\":4,"
      "\"totalTokenCount\":9}}\r\n\r\n";
  LoopbackServer server(ScriptedAnswer{200, "text/event-stream", {{sse, 0}}, 0});
  fs::create_directories(home_.path() / ".gemini");
  velmar::testing::write_file(home_.path() / ".gemini" / "settings.json",
                              R"({"security":{"auth":{"selectedType":"gemini-api-key"}},"telemetry":{"enabled":false},)"
                              R"("privacy":{"usageStatisticsEnabled":false}})");
  ::setenv("PATH", (bin.string() + ":" + real_node().parent_path().string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("GEMINI_API_KEY", "test-key-for-loopback", 1);
  ::setenv("GOOGLE_GEMINI_BASE_URL", server.base().c_str(), 1);
  // This account has no command, arguments or models, only the agent's name, so the program comes
  // from the PATH set above and the models from the check below.
  write("accounts", {{"id", "gemini-acp"}, {"alias", "Gemini over ACP"}, {"method", "acp"}, {"provider", "acp"},
                     {"acpAgent", "gemini"}, {"status", "connected"}, {"capabilities", {"chat"}}});

  health::WorkspaceServices workspace{services_->root, services_->store, nullptr};
  auto checked = acp::check_acp_agent(workspace, *read("accounts", "gemini-acp"), acp_run_options(services_->root, options_));
  ASSERT_TRUE(checked) << checked.error().message;
  EXPECT_EQ((*checked)["status"], "connected");
  EXPECT_FALSE((*checked)["models"].empty());
  EXPECT_EQ((*checked)["diagnostics"].get<std::string>().rfind("Connected to ", 0), 0u);

  add_agent("gemini-agent");
  const std::string id = create_run(new_chat("gemini-acp", "gemini-agent"), "gemini-acp", "gemini-agent", "Say hello");
  // The status is kept and judged only after the variables are removed, because a failing
  // assertion leaves the test at once and would let them leak into later ones.
  const std::string status = wait_final(id, 60s);
  ::unsetenv("GEMINI_API_KEY");
  ::unsetenv("GOOGLE_GEMINI_BASE_URL");
  ASSERT_EQ(status, "completed") << task(id).value("error", "") << " " << server.requests().size();
  EXPECT_NE(task(id)["output"].get<std::string>().find("Hello from the stand-in"), std::string::npos);
  const auto requests = server.requests();
  // Shows that the model call went to the loopback server. Leaving off the first letter matches
  // both generateContent and streamGenerateContent, which differ in the case of the g.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const RecordedRequest& r) {
    return r.head.find("127.0.0.1") != std::string::npos && r.head.find("enerateContent") != std::string::npos;
  })) << (requests.empty() ? std::string("no request") : requests[0].head);
}

}  // namespace
}  // namespace velmar::engine::testing
