// The ACP client session against the SDK-built test agent (and its raw
// scenarios for broken agents), started as a real child process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <thread>

#include "platform/process.h"
#include "acp/permissions.h"
#include "acp/session.h"
#include "support/test_support.h"

namespace velmar::acp {
namespace {

using namespace std::chrono_literals;
using velmar::testing::TempDir;

// Each test owns a temporary folder that serves as the agent's working directory and holds the
// agent's log. A test therefore checks both ends of the exchange: the outcome the session
// returned, and the messages that reached the agent.
class AcpSessionTest : public ::testing::Test {
 protected:
  // Starts the test agent with a scenario and runs one session with it.
  AcpSessionOutcome run(const std::string& scenario, AcpSessionInputs inputs = {}) {
    // The error_code overload keeps the first run quiet, when there is no log yet. Without the
    // removal, a test that calls run() several times would see the earlier runs' methods in
    // received().
    std::error_code ec;
    std::filesystem::remove(log_, ec);  // what the agent received, this run only
    platform::ProcessSpec spec;
    // The search covers three fixed folders and does not use the caller's PATH. If nothing is
    // found, a plain path stands in, so the run fails with a message where an empty optional would
    // be read otherwise.
    auto node = platform::find_program("node", "/usr/local/bin:/usr/bin:/bin");
    spec.program = node ? node->string() : "/usr/bin/node";
    spec.args = {(velmar::testing::fixtures_dir() / "agents" / "acp_agent.mjs").string(), "--scenario", scenario, "--log",
                 log_.string()};
    spec.working_directory = dir_.path();
    auto child = platform::spawn_process(spec);
    // EXPECT is used because ASSERT needs a function returning void; the early return below does
    // the stopping.
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    if (!child) return {};
    // The existing flags are read first so that only O_NONBLOCK is added. With it, a read on
    // either output pipe returns at once when the agent has written nothing.
    for (int fd : {child->stdout_fd(), child->stderr_fd()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    inputs.agent_input = child->stdin_fd();
    inputs.agent_output = child->stdout_fd();
    inputs.agent_errors = child->stderr_fd();
    inputs.folder = dir_.path();
    inputs.prompt = "Say hello";
    inputs.client_version = "1.2.3";
    // The maximum time point counts as "no deadline given" and becomes 20 seconds from now, so a
    // hanging agent fails one test and does not stall the suite. A test that sets its own
    // deadline, such as 700 ms, keeps it.
    if (inputs.deadline == std::chrono::steady_clock::time_point::max())
      inputs.deadline = std::chrono::steady_clock::now() + 20s;
    AcpSessionOutcome outcome = run_acp_session(inputs);
    // The session can return while the agent still runs, for example after a deadline, so the
    // whole process group is ended before the next run.
    child->terminate_group(100ms);
    return outcome;
  }
  // The methods the agent received, in order.
  std::vector<std::string> received() {
    // A logged message without a method, such as a reply to the agent, appears as an empty string.
    // Comparing the whole list therefore also shows that nothing else was sent.
    std::vector<std::string> methods;
    std::istringstream lines(velmar::testing::read_file(log_));
    for (std::string line; std::getline(lines, line);) methods.push_back(Json::parse(line).value("method", ""));
    return methods;
  }
  // Returns the first message with this method. If there is none the result is null, and a chained
  // lookup such as ["params"]["cwd"] gives null too, so the comparison fails and nothing is
  // thrown.
  Json received(const std::string& method) {
    std::istringstream lines(velmar::testing::read_file(log_));
    for (std::string line; std::getline(lines, line);) {
      Json message = Json::parse(line);
      if (message.value("method", "") == method) return message;
    }
    return nullptr;
  }

  // Must stay above log_, whose initializer uses it: members are built in the order they are
  // declared.
  TempDir dir_{"acp-session"};
  std::filesystem::path log_ = dir_.path() / "agent.log";
};

// The read-only level reaches the agent as mode "plan", and model "m" with effort "high" as the
// single model id "m-high". Both are sent after the session is opened and before the prompt.
TEST_F(AcpSessionTest, StreamsTheAnswerAndSetsTheModeAndModel) {
  AcpSessionInputs inputs;
  inputs.model = "m";
  inputs.effort = "high";
  inputs.level = AcpPermissionLevel::read_only;
  auto outcome = run("stream", inputs);
  ASSERT_TRUE(outcome.answer) << outcome.answer.error().message;
  EXPECT_EQ(*outcome.answer, "Hello from ACP");
  EXPECT_EQ(received(), (std::vector<std::string>{"initialize", "session/new", "session/set_mode", "session/set_model",
                                                  "session/prompt"}));
  EXPECT_EQ(received("initialize")["params"]["clientInfo"]["version"], "1.2.3");
  EXPECT_EQ(received("initialize")["params"]["clientCapabilities"]["terminal"], false);
  EXPECT_EQ(received("session/set_mode")["params"]["modeId"], "plan");
  EXPECT_EQ(received("session/set_model")["params"]["modelId"], "m-high");
  EXPECT_EQ(received("session/new")["params"]["cwd"], dir_.path().string());
  EXPECT_EQ(received("session/prompt")["params"]["prompt"][0]["text"], "Say hello");
}

// Each setting is answered before the next goes out and the prompt only
// after the last, whichever way the agent offers them.
TEST_F(AcpSessionTest, SettingsAreAnsweredInTurnBeforeThePrompt) {
  // The "config-options" agent takes both settings through one method, so
  // session/set_config_option is expected twice where the other agent gets two different methods.
  struct Case {
    std::string scenario;
    std::vector<std::string> methods;
  } cases[] = {
      {"settings", {"initialize", "session/new", "session/set_mode", "session/set_model", "session/prompt"}},
      {"config-options",
       {"initialize", "session/new", "session/set_config_option", "session/set_config_option", "session/prompt"}},
  };
  // No level is set here, so the "Mode plan" in the answer also fixes what the default level
  // gives.
  for (const Case& c : cases) {
    AcpSessionInputs inputs;
    inputs.model = "m";
    inputs.effort = "high";
    auto outcome = run(c.scenario, inputs);
    ASSERT_TRUE(outcome.answer) << c.scenario << ": " << outcome.answer.error().message;
    EXPECT_EQ(*outcome.answer, "Mode plan, model m-high.") << c.scenario;
    EXPECT_EQ(received(), c.methods) << c.scenario;
  }
  // An answer cut off by the token limit still counts as an answer; stop_reason is what tells the
  // caller that it is incomplete. value_or("?") turns a failed run into a plain mismatch.
  auto cut = run("max-tokens");
  EXPECT_EQ(cut.answer.value_or("?"), "The first half");
  EXPECT_EQ(cut.stop_reason, "max_tokens");
}

TEST_F(AcpSessionTest, BrokenAgentsEndTheSessionWithAClearMessage) {
  struct Case {
    std::string scenario;
    std::string error;
  };
  // The messages are compared in full, since this is the text the caller gets for each way an
  // agent can break.
  std::vector<Case> cases = {
      {"version2", "The agent speaks another version of ACP than Velmar"},
      {"auth-error",
       "The agent needs a sign-in first: open a terminal, start the agent once and sign in, then try again (No credentials)"},
      {"huge", "The agent sent too much at once"},
      {"bad-utf8", "Cannot read the agent's output"},
      {"exit-mid-prompt", "The agent program ended before it answered"},
      {"refusal-blank", "The agent refused this request"},
  };
  for (const Case& c : cases) {
    auto outcome = run(c.scenario);
    // The assertion comes first because error() may be read only when there is no answer.
    ASSERT_FALSE(outcome.answer) << c.scenario;
    EXPECT_EQ(outcome.answer.error().message, c.error) << c.scenario;
  }
  // A failed run still carries what arrived before the end: the last of the agent's error output
  // in error_tail, and the text streamed so far in answer_text.
  auto crashed = run("exit-mid-prompt");
  EXPECT_NE(crashed.error_tail.find("the model connection dropped"), std::string::npos) << crashed.error_tail;
  EXPECT_EQ(crashed.answer_text, "Starting");
}

// Three things that must not end a session: unreadable lines between the messages, a flood of
// output, and a request from the agent that the client does not support. The code -32601 is
// JSON-RPC's "method not found".
TEST_F(AcpSessionTest, NoiseFloodsAndRefusedRequestsDoNotStopTheSession) {
  auto noisy = run("garbage");
  ASSERT_TRUE(noisy.answer) << noisy.answer.error().message;
  EXPECT_EQ(*noisy.answer, "Survived the noise");
  auto flooded = run("flood");
  ASSERT_TRUE(flooded.answer) << flooded.answer.error().message;
  EXPECT_EQ(*flooded.answer, "flooded");
  // File reads are not offered: the agent hears -32601 and goes on.
  auto reading = run("fs-request");
  ASSERT_TRUE(reading.answer) << reading.answer.error().message;
  EXPECT_EQ(*reading.answer, "Reading refused: -32601.");
}

// The same "permission" scenario is settled by the level alone at full ("once") and read-only
// ("no"), while at the ask level it waits for an answer at the permission desk. Only the runs that
// wait need a run_id, the key under which the desk lists their requests.
TEST_F(AcpSessionTest, PermissionRequestsByLevelAndFromTheUser) {
  AcpSessionInputs full;
  full.level = AcpPermissionLevel::full;
  EXPECT_EQ(run("permission", full).answer.value_or("?"), "Permission: once.");
  AcpSessionInputs read_only;
  read_only.level = AcpPermissionLevel::read_only;
  EXPECT_EQ(run("permission", read_only).answer.value_or("?"), "Permission: no.");
  // At the work level an edit outside the agent's folder is the user's call.
  AcpSessionInputs work;
  work.level = AcpPermissionLevel::work;
  work.run_id = "run-outside";
  // run() blocks this thread until the agent is done, so the user's answer has to come from a
  // second one. It polls for up to 200 x 20 ms = 4 seconds, well inside the 20-second deadline.
  std::thread window([] {
    for (int i = 0; i < 200 && permission_desk().pending("run-outside").empty(); ++i) std::this_thread::sleep_for(20ms);
    Json pending = permission_desk().pending("run-outside");
    // A failed assertion here leaves only the lambda; the session then runs on to its own end and
    // the join below is still reached.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0]["tool"], "edit");
    EXPECT_NE(pending[0]["input"].get<std::string>().find("/etc/passwd"), std::string::npos);
    EXPECT_EQ(pending[0]["options"].size(), 3u);
    EXPECT_EQ(pending[0]["options"][0], (Json{{"optionId", "always"}, {"name", "Always allow"}, {"kind", "allow_always"}}));
    // With its flags false, the answer reaches the agent as its "no" option.
    permission_desk().answer("run-outside", pending[0]["id"], {false, false, ""});
  });
  EXPECT_EQ(run("outside", work).answer.value_or("?"), "Permission: no.");
  // A std::thread that is still joinable when destroyed ends the program, so each helper is joined
  // before the test goes on.
  window.join();

  AcpSessionInputs ask;
  ask.level = AcpPermissionLevel::ask;
  ask.run_id = "run-ask";
  std::thread user([] {
    for (int i = 0; i < 200 && permission_desk().pending("run-ask").empty(); ++i) std::this_thread::sleep_for(20ms);
    Json pending = permission_desk().pending("run-ask");
    ASSERT_EQ(pending.size(), 1u);
    // The option id named here is the one the agent reports back, "always", where the full level
    // chose "once" by itself.
    permission_desk().answer("run-ask", pending[0]["id"], {true, true, "always"});
  });
  EXPECT_EQ(run("permission", ask).answer.value_or("?"), "Permission: always.");
  user.join();
}

TEST_F(AcpSessionTest, CancelDuringAPermissionWaitAndAfterTheSessionOpened) {
  // Written by the helper thread and read by the session through the callback, hence atomic. Both
  // hold it by reference, so it must outlive the join.
  std::atomic<bool> cancel{false};
  AcpSessionInputs ask;
  ask.level = AcpPermissionLevel::ask;
  ask.run_id = "run-cancel-wait";
  ask.cancel_requested = [&] { return cancel.load(); };
  std::thread stopper([&] {
    // Waiting for the pending request makes sure that the cancel lands during the permission wait
    // and not before it.
    for (int i = 0; i < 200 && permission_desk().pending("run-cancel-wait").empty(); ++i) std::this_thread::sleep_for(20ms);
    cancel = true;
  });
  auto waited = run("permission", ask);
  stopper.join();
  // The wait ends with "cancelled"; the agent reports it and ends its turn.
  ASSERT_TRUE(waited.answer) << waited.answer.error().message;
  EXPECT_EQ(*waited.answer, "Permission: cancelled.");
  // The request must leave the desk with the run, or the window would go on offering a question
  // nobody waits for.
  EXPECT_TRUE(permission_desk().pending("run-cancel-wait").empty());

  std::atomic<bool> stop{false};
  AcpSessionInputs later;
  later.cancel_requested = [&] { return stop.load(); };
  // Cancelled once the prompt is under way (the agent has logged it; the
  // earlier run's log is gone first).
  std::filesystem::remove(log_);
  // Started before run() because run() blocks. After at most 1000 x 10 ms = 10 seconds it cancels
  // anyway, so the session ends even if the prompt never shows up in the log.
  std::thread cancel_soon([&] {
    for (int i = 0; i < 1000; ++i) {
      if (velmar::testing::read_file(log_).find("session/prompt") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    stop = true;
  });
  // The clock includes starting the agent and waiting for the prompt. Three seconds is far below
  // the 20-second deadline, so a pass means the cancel ended the run.
  const auto started = std::chrono::steady_clock::now();
  auto cancelled = run("cancel", later);
  cancel_soon.join();
  ASSERT_FALSE(cancelled.answer);
  EXPECT_EQ(cancelled.answer.error().message, "Run cancelled");
  EXPECT_EQ(cancelled.answer_text, "Working on it (stopped)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  auto methods = received();
  // cancel_requested stays true once set, yet the agent must be told only once.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "session/cancel"), 1);

  // An agent that ignores the cancel is not waited for beyond the grace.
  AcpSessionInputs stubborn;
  // The cancel is requested from the very first check, and the 300 ms grace limits how long the
  // session waits for an agent that does not react.
  stubborn.cancel_requested = [] { return true; };
  stubborn.cancel_grace = 300ms;
  auto ignored = run("ignore-cancel", stubborn);
  ASSERT_FALSE(ignored.answer);
  EXPECT_EQ(ignored.answer.error().message, "Run cancelled");
}

// The deadline is fixed before the agent starts, so its start-up time counts towards the 700 ms.
// deadline_passed lets a caller tell this end from other failures.
TEST_F(AcpSessionTest, AnAgentThatNeverAnswersMeetsTheDeadline) {
  AcpSessionInputs inputs;
  inputs.deadline = std::chrono::steady_clock::now() + 700ms;
  auto outcome = run("silent", inputs);
  EXPECT_TRUE(outcome.deadline_passed);
  ASSERT_FALSE(outcome.answer);
}

}  // namespace
}  // namespace velmar::acp
