#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "loopback_server.h"
#include "platform/process.h"
#include "accounts/account_commands.h"
#include "runs/cli_command.h"
#include "prompts/steering.h"
#include "requests/decisions.h"
#include "runs/run_confinement.h"
#include "tools/tool_approval.h"

namespace velmar::engine::testing {
namespace {

// Gives each test a Codex account, an agent and an empty chat that joins them. The engine is
// already set up with the default limits by then, which is why tests that change options_ install
// it again.
class CliRunTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    add_account("codex-1", "codex");
    add_agent("full");
    chat_ = new_chat("codex-1", "full");
  }
  std::string chat_;
};

// Two agent messages with a plan between them. The last message becomes the answer, while
// partialOutput holds both, joined by a blank line.
constexpr const char* kCodexStream = R"(out {"type":"thread.started","thread_id":"th-1"}
out {"type":"turn.started"}
out {"type":"item.completed","item":{"id":"i0","type":"agent_message","text":"Looking at the request first."}}
out {"type":"item.completed","item":{"id":"i1","type":"todo_list","items":[{"text":"Read","completed":true},{"text":"Answer","completed":false},{"text":"Check","completed":false}]}}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Hello from Codex, with the whole answer written out here."}}
out {"type":"turn.completed","usage":{"input_tokens":1200,"cached_input_tokens":200,"output_tokens":80,"reasoning_output_tokens":16}}
)";

TEST_F(CliRunTest, CodexRunGoesFromQueuedToCompletedWithAnswerUsageAndProgress) {
  scenario(kCodexStream);
  std::string id = create_run(chat_, "codex-1", "full", "Say hello");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);

  Json record = task(id);
  EXPECT_EQ(record["output"], "Hello from Codex, with the whole answer written out here.");
  EXPECT_EQ(record["partialOutput"],
            "Looking at the request first.\n\nHello from Codex, with the whole answer written out here.");
  EXPECT_EQ(record["userMessageFor"], id);
  // The stream only says whether an item is completed. The first open item is shown as in progress
  // and the later ones as pending: true, false, false becomes completed, in_progress, pending.
  EXPECT_EQ(record["plan"], Json::parse(R"([{"status":"completed","text":"Read"},{"status":"in_progress","text":"Answer"},
                                             {"status":"pending","text":"Check"}])"));
  EXPECT_EQ(record["usage"]["inputTokens"], 1200);
  EXPECT_EQ(record["usage"]["outputTokens"], 80);
  EXPECT_TRUE(record["finishedAt"].is_number());

  // The chat holds the user's message and the answer.
  Json chat = messages(chat_);
  ASSERT_EQ(chat.size(), 2u) << chat.dump(2);
  EXPECT_EQ(chat[0]["role"], "user");
  EXPECT_EQ(chat[0]["text"], "Say hello");
  EXPECT_EQ(chat[1]["role"], "assistant");
  EXPECT_EQ(chat[1]["metadata"]["taskId"], id);
  EXPECT_EQ(chat[1]["metadata"]["accountId"], "codex-1");
  EXPECT_EQ(chat[1]["text"], "Hello from Codex, with the whole answer written out here.");
  // The answer is the final message; the working notes stay in partialOutput.
  EXPECT_FALSE(chat[1]["metadata"].contains("notes"));

  // Usage, run record and status history.
  auto usage = read("model_usage", id);
  ASSERT_TRUE(usage);
  EXPECT_EQ((*usage)["usage"], record["usage"]);
  EXPECT_TRUE((*usage)["estimatedCost"].is_null());
  // The run record is a full copy of the finished task, so the two must agree in every member.
  EXPECT_EQ(read("agent_runs", id), record);
  auto statuses = event_statuses(id);
  ASSERT_GE(statuses.size(), 3u);
  // Just the last two entries are pinned; the earlier ones only have to exist.
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 2, statuses.end()), (std::vector<std::string>{"running", "completed"}));

  // Progress events in stream order, the final status last.
  std::vector<std::string> kinds;
  // An event is named after the first member found in this order, so one with both a delta and a
  // status would count as a delta.
  for (const Json& p : progress_of(id)) {
    if (p.contains("delta")) kinds.push_back("delta:" + p["delta"].get<std::string>());
    else if (p.contains("plan")) kinds.push_back("plan");
    else if (p.contains("activity")) kinds.push_back("activity");
    else if (p.contains("status")) kinds.push_back("status:" + p["status"].get<std::string>());
  }
  // Activity lines are left out so that the test does not depend on their number or place. The
  // second delta brings its own blank line, so the deltas put end to end give partialOutput.
  std::vector<std::string> without_activity;
  for (auto& k : kinds) if (k != "activity") without_activity.push_back(k);
  EXPECT_EQ(without_activity, (std::vector<std::string>{
                                  "status:running", "delta:Looking at the request first.", "plan",
                                  "delta:\n\nHello from Codex, with the whole answer written out here.", "status:completed"}));

  // The run key is released and the program got a read-only exec line.
  auto keys = services_->tasks->keys();
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());
  std::string log = velmar::testing::read_file(agent_file("agent.log"));
  // The session is kept (not --ephemeral): a later message may resume it.
  EXPECT_NE(log.find("codex exec --json --skip-git-repo-check - "), std::string::npos) << log;
  EXPECT_NE(log.find("--model model-a"), std::string::npos) << log;
}

// A run writes the fields it owns and leaves every other member as it was
// stored: members it does not know, and named ones of an odd type.
TEST_F(CliRunTest, ARunKeepsTheMembersItDoesNotWrite) {
  // Without autoApprove this agent's task stops at waiting-approval. That gives the test a moment
  // to change the stored record before the program starts.
  add_agent("asks", {{"permission", "read-only"}});
  const std::string chat = new_chat("codex-1", "asks");
  scenario(kCodexStream);
  const std::string id = create_run(chat, "codex-1", "asks");
  Json stored = task(id);
  ASSERT_EQ(stored["status"], "waiting-approval") << stored.dump(2);
  // One unknown member with nested values, a null and a fraction, and three known names that hold
  // a number, a boolean and a string.
  const Json kept = {{"futureField", {{"nested", Json::array({true, nullptr, 1.5})}}},
                     {"downloadsDir", 7},
                     {"teamFolder", false},
                     {"quiet", "no"}};
  stored.update(kept);
  write("tasks", stored);
  // The approval starts the run from the changed record, so whatever the run writes afterwards
  // passes over these members.
  ASSERT_TRUE(requests::decide_request(services_, id, true));
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);

  const Json done = task(id);
  for (const auto& [key, value] : kept.items()) EXPECT_EQ(done[key], value) << key;
  EXPECT_EQ(done["output"], "Hello from Codex, with the whole answer written out here.");
  EXPECT_EQ(done["userMessageFor"], id);
  EXPECT_EQ(read("agent_runs", id), done);
}

TEST_F(CliRunTest, TheNextQueuedTaskStartsWhenARunEnds) {
  // The half second keeps the first run going while the second task is created and its status
  // read.
  scenario(std::string("sleep 0.5\n") + kCodexStream);
  std::string first = create_run(chat_, "codex-1", "full", "One");
  std::string other_chat = new_chat("codex-1", "full");
  // The same agent is busy: the second task waits in the queue.
  std::string second = create_run(other_chat, "codex-1", "full", "Two");
  EXPECT_EQ(task(second)["status"], "queued");
  EXPECT_EQ(wait_final(first), "completed");
  // Nothing in the test starts the second task, so it can only finish if the end of the first run
  // brings it out of the queue.
  EXPECT_EQ(wait_final(second), "completed");
  EXPECT_EQ(messages(other_chat).size(), 2u);
}

TEST_F(CliRunTest, ThePromptReachesTheProgramOnStandardInput) {
  // This account names its own executable, a program that replays a stream file and saves its
  // standard input, in place of the scripted one.
  add_account("codex-2", "codex", {{"executable", (velmar::testing::fixtures_dir() / "engine" / "stream" / "codex").string()}});
  std::string chat = new_chat("codex-2", "full");
  velmar::testing::write_file(agent_file("stream.jsonl"), R"({"type":"thread.started","thread_id":"th-1"}
{"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"ok"}}
{"type":"turn.completed","usage":{"input_tokens":1,"output_tokens":1}}
)");
  ::setenv("ENGINE_STREAM_FILE", agent_file("stream.jsonl").c_str(), 1);
  ::setenv("ENGINE_STDIN_FILE", agent_file("stdin.txt").c_str(), 1);
  // Both variables have to be set before this call, as the program may start as soon as the task
  // exists.
  std::string id = create_run(chat, "codex-2", "full", "Tell me about boats");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  ::unsetenv("ENGINE_STDIN_FILE");
  std::string prompt = velmar::testing::read_file(agent_file("stdin.txt"));
  // The heading is searched together with the message, so the user's text must stand directly
  // below it in the prompt.
  EXPECT_NE(prompt.find("The user's request now:\nTell me about boats"), std::string::npos) << prompt;
  EXPECT_EQ(task(id)["output"], "ok");
}

// One way in which a program can misbehave, with the script that causes it and the outcome the
// engine must report.
struct BadProgramCase {
  std::string name;
  std::string scenario;
  std::string status;
  std::string error;  // a prefix of the task's error
  std::string leftover;  // a command line that must not be running afterwards
};

// Test names show the case's name, not the bytes of the struct.
void PrintTo(const BadProgramCase& c, std::ostream* os) { *os << c.name; }

// Runs on the account, agent and chat of CliRunTest, with one case as its parameter.
class BadProgramTest : public CliRunTest, public ::testing::WithParamInterface<BadProgramCase> {};

TEST_P(BadProgramTest, EndsFailedWithAClearMessageAndNothingLeftRunning) {
  const BadProgramCase& c = GetParam();
  // Small limits keep the cases short: 4,096 bytes for a line, 2,048 for the answer and 1.5 s of
  // silence. The flooding scripts are sized to pass just the limit they are meant for.
  options_.limits.cli_line_limit = 4096;
  options_.limits.response_limit = 2048;
  options_.limits.cli_idle = std::chrono::milliseconds(1500);
  // The engine was set up with the default limits before the test body began, so it is installed
  // again to use these.
  install_engine();
  scenario(c.scenario);
  auto started = std::chrono::steady_clock::now();
  std::string id = create_run(chat_, "codex-1", "full");
  EXPECT_EQ(wait_final(id), c.status) << task(id).dump(2);
  // Far less than the sleep of 93.75 s in the script that never ends, so the program must have
  // been killed and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(12));
  std::string error = task(id).value("error", "");
  // Only the beginning is compared, as some messages go on with more advice. An error shorter than
  // the expected prefix still fails, because substr then returns the whole shorter text.
  EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  if (!c.leftover.empty()) {
    // Looked up right after the final status: by the time a run is reported as ended, its
    // processes must be gone.
    EXPECT_TRUE(processes_with_cmdline(c.leftover).empty()) << c.leftover;
  }
  // What streamed before the failure stays with the task.
  if (c.scenario.find("\"text\":\"partial\"") != std::string::npos) {
    EXPECT_EQ(task(id)["partialOutput"], "partial");
  }
  // A failed run leaves the user's message and no answer.
  Json chat = messages(chat_);
  ASSERT_EQ(chat.size(), 1u);
  // No usage is recorded for a failed run, even where the stream had already reported some.
  EXPECT_FALSE(read("model_usage", id).has_value());
  EXPECT_EQ(event_statuses(id).back(), "failed");
  EXPECT_EQ(progress_of(id).back()["status"], "failed");
}

// Pieces for scripts. Each ends with a newline, so they can be joined in any order with lines such
// as "err ...", "exit 1" or "sleep 2".
const std::string kStart = "out {\"type\":\"thread.started\",\"thread_id\":\"th-1\"}\n";
const std::string kMessage = "out {\"type\":\"item.completed\",\"item\":{\"id\":\"i\",\"type\":\"agent_message\",\"text\":\"partial\"}}\n";
const std::string kDone = "out {\"type\":\"turn.completed\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n";

// An exit code of 0 is not enough for success, as empty_answer shows, and a completed turn does
// not outweigh exit code 3. A crash leaves no exit code to name. What the program said, on its
// error stream or in a failure event, is added to the message. Odd sleep times such as 93.75 give
// a command line that can be told apart in the process list. In invalid_utf8 the byte C3 needs a
// continuation byte after it, and 28 is not one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadProgramTest,
    ::testing::Values(
        BadProgramCase{"stops_mid_stream", kStart + kMessage + "err fatal: connection lost\nexit 1\n", "failed",
                       "Official CLI exited with code 1 and did not confirm completion. CLI said: fatal: connection lost", ""},
        BadProgramCase{"exits_non_zero_after_turn", kStart + kMessage + kDone + "exit 3\n", "failed",
                       "Official CLI exited with code 3 and reported failure. Check account authentication", ""},
        BadProgramCase{"crashes", kStart + kMessage + "crash\n", "failed",
                       "Official CLI exited with no exit code and did not confirm completion.", ""},
        BadProgramCase{"empty_answer", kStart + kDone, "failed",
                       "Official CLI exited with code 0 and returned no answer.", ""},
        BadProgramCase{"codex_error_event",
                       kStart + "out {\"type\":\"turn.failed\",\"error\":{\"message\":\"model not found\"}}\nexit 1\n",
                       "failed", "Official CLI exited with code 1 and did not confirm completion. CLI said: model not found", ""},
        BadProgramCase{"never_ends", kStart + kMessage + "orphan 91.25\nsleep 93.75\n", "failed", "Provider timed out",
                       "/bin/sleep 93.75"},
        BadProgramCase{"floods_one_line", kStart + "out " + std::string(5000, 'x') + "\n" + kDone, "failed",
                       "CLI event exceeded limit", ""},
        BadProgramCase{"floods_answer_and_errors",
                       kStart + [] {
                         std::string lines;
                         std::string text(1000, 'w');
                         // Each round adds 1,000 characters of answer, so the third brings the
                         // total to 3,000 and over the limit of 2,048, while each single line
                         // stays below 4,096. The 9,000 characters on the error stream must not
                         // change which failure is reported.
                         for (int i = 0; i < 3; ++i) {
                           lines += "err " + std::string(3000, 'e') + "\n";
                           lines += "out {\"type\":\"item.completed\",\"item\":{\"id\":\"i\",\"type\":\"agent_message\",\"text\":\"" + text + "\"}}\n";
                         }
                         return lines;
                       }() + kDone,
                       "failed", "Provider response exceeded limit", ""},
        BadProgramCase{"invalid_utf8", kStart + "out {\"type\":\"x\",\"text\":\"\xC3\x28\"}\n" + kDone, "failed",
                       "CLI stream failed", ""}),
    [](const ::testing::TestParamInfo<BadProgramCase>& info) { return info.param.name; });

TEST_F(CliRunTest, MalformedLinesAreSkippedAndLeftBehindChildrenAreEnded) {
  // Text that is no JSON and a line cut off in the middle are passed over, unlike invalid UTF-8,
  // which fails the run. The orphan is a child that is still sleeping when the program itself has
  // ended normally.
  scenario(kStart + "out this is not json\nout {\"broken\":\nerr warning: slow disk\norphan 97.125\n" + kMessage + kDone);
  std::string id = create_run(chat_, "codex-1", "full");
  EXPECT_EQ(wait_final(id), "completed") << task(id).dump(2);
  EXPECT_EQ(task(id)["output"], "partial");
  EXPECT_TRUE(processes_with_cmdline("/bin/sleep 97.125").empty());
}

TEST_F(CliRunTest, ALineOfExactlyTheLimitIsAcceptedWithACarriageReturn) {
  options_.limits.cli_line_limit = 4096;
  install_engine();
  // A JSON line of exactly 4096 bytes, then "\r\n" (the fake adds "\n").
  std::string padding(4096 - std::string(R"({"type":"pad","p":""})").size(), 'y');
  // The frame around the padding is 21 bytes long, so the padding has 4,075.
  std::string line = R"({"type":"pad","p":")" + padding + "\"}";
  ASSERT_EQ(line.size(), 4096u);
  // With the carriage return the program prints 4,097 bytes before the newline. The run completes
  // only if that extra byte is not counted against the limit.
  scenario(kStart + "out " + line + "\r\n" + kMessage + kDone);
  std::string id = create_run(chat_, "codex-1", "full");
  EXPECT_EQ(wait_final(id), "completed") << task(id).value("error", "");
}

TEST_F(CliRunTest, CancellingARunKillsTheProgramAndEndsCancelled) {
  // Two processes to clean up: a child left in the background and the program's own long sleep.
  scenario(kStart + kMessage + "orphan 95.5\nsleep 96.5\n");
  // Longer than the whole test should take, so that silence cannot end the run before the cancel
  // does.
  options_.limits.cli_idle = std::chrono::seconds(60);
  install_engine();
  std::string id = create_run(chat_, "codex-1", "full");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits until the sleep is really running. A cancel sent earlier could reach the run before the
  // program has started and would prove nothing about killing it.
  while (processes_with_cmdline("/bin/sleep 96.5").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(processes_with_cmdline("/bin/sleep 96.5").empty());
  auto asked = std::chrono::steady_clock::now();
  auto cancelled = requests::cancel_run_command(services_, {{"id", id}});
  ASSERT_TRUE(cancelled) << cancelled.error().message;
  EXPECT_EQ(wait_final(id), "cancelled");
  // Measured from the request, so the time spent waiting for the program to start does not count.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
  Json record = task(id);
  EXPECT_EQ(record["stoppedBy"], "user");
  EXPECT_EQ(record["error"], "Run cancelled");
  // Both processes are checked, as ending the program alone would leave its background child
  // alive.
  EXPECT_TRUE(processes_with_cmdline("/bin/sleep 96.5").empty());
  EXPECT_TRUE(processes_with_cmdline("/bin/sleep 95.5").empty());
  EXPECT_EQ(progress_of(id).back()["status"], "cancelled");
}

TEST_F(CliRunTest, ClaudeCodeAndGeminiRunsStreamTheirOwnDialects) {
  add_account("claude-1", "claude-code", {{"provider", "anthropic"}, {"models", {"model-a"}}});
  add_account("gemini-1", "gemini-cli", {{"provider", "google"}});
  add_agent("claude-agent");
  add_agent("gemini-agent");
  std::string claude_chat = new_chat("claude-1", "claude-agent");
  std::string gemini_chat = new_chat("gemini-1", "gemini-agent");
  std::string claude = create_run(claude_chat, "claude-1", "claude-agent");
  std::string gemini = create_run(gemini_chat, "gemini-1", "gemini-agent");
  ASSERT_EQ(wait_final(claude), "completed") << task(claude).dump(2);
  ASSERT_EQ(wait_final(gemini), "completed") << task(gemini).dump(2);
  EXPECT_EQ(task(claude)["output"], "Done.");
  // The source names the program the numbers came from, so usage of different programs can be told
  // apart.
  EXPECT_EQ(task(claude)["usage"]["source"], "claude-code official CLI");
  EXPECT_EQ(task(gemini)["output"], "Done.");
  EXPECT_EQ(messages(claude_chat).back()["text"], "Done.");
  EXPECT_EQ(messages(gemini_chat).back()["text"], "Done.");
  std::string log = velmar::testing::read_file(agent_file("agent.log"));
  // A session the next message may resume: a new id for the program, and
  // the one its stream reports kept for the conversation.
  EXPECT_NE(log.find("claude -p --output-format stream-json --verbose --session-id "), std::string::npos) << log;
  EXPECT_EQ(task(claude)["cliSession"]["sessionId"], "5f0c2f1e-1111-4c8e-9a57-0c1d2e3f4a5b");
  EXPECT_NE(log.find("--input-format stream-json"), std::string::npos) << log;
  EXPECT_NE(log.find("gemini --output-format stream-json --approval-mode "), std::string::npos) << log;
  // The per-run Gemini home is gone after the run.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gemini-run-homes" / gemini));
}

// The Gemini CLI refuses to start unless its settings name the auth type of
// the credential it has: the run's settings follow the account's sign-in.
TEST_F(CliRunTest, GeminiRunsNameTheAuthTypeOfTheAccountsCredential) {
  ::setenv("FAKE_GEMINI_CHECKS_AUTH", "1", 1);
  add_account("gem-key", "gemini-cli", {{"provider", "google"}});
  accounts::AccountServices account_services{dir_.path(), services_->store, nullptr};
  ASSERT_TRUE(accounts::save_api_key(account_services, "gem-key", "AIza-test-key"));
  add_account("gem-key", "gemini-cli", {{"provider", "google"}});  // saving the key reset its check
  add_account("gem-google", "gemini-cli", {{"provider", "google"}});
  const auto google_home = dir_ / "profiles" / "gem-google" / ".gemini";
  std::filesystem::create_directories(google_home);
  velmar::testing::write_file(google_home / "oauth_creds.json", "{}");
  // The account's own settings reach the run; its hooks and tool servers do not.
  velmar::testing::write_file(google_home / "settings.json",
                              R"({"ui":{"theme":"x"},"hooks":{"a":1},"mcpServers":{"mine":{"command":"x"}}})");
  // No key and no sign-in file: there is no credential whose auth type the settings could name, so
  // this run has to fail.
  add_account("gem-none", "gemini-cli", {{"provider", "google"}});
  // A sign-in the run home cannot hard-link (another file system) fails the
  // run before the program starts signed out.
  add_account("gem-far", "gemini-cli", {{"provider", "google"}});
  std::filesystem::create_directories(dir_ / "profiles" / "gem-far" / ".gemini");
  // A hard link cannot cross file systems, and /proc is one of its own, so this link target makes
  // the linking fail wherever the test folder lies.
  std::filesystem::create_symlink("/proc/self/status", dir_ / "profiles" / "gem-far" / ".gemini" / "oauth_creds.json");
  add_agent("gemini-agent");
  struct Case {
    const char* account;
    const char* status;
    const char* error;  // nullptr: not compared
  } cases[] = {{"gem-key", "completed", nullptr},
               {"gem-google", "completed", nullptr},
               {"gem-none", "failed", nullptr},
               {"gem-far", "failed", "Cannot prepare the Gemini sign-in for this run"}};
  // Each account gets a chat of its own, and each run is waited for before the next is created, so
  // the shared agent is free each time.
  for (const auto& c : cases) {
    std::string id = create_run(new_chat(c.account, "gemini-agent"), c.account, "gemini-agent");
    EXPECT_EQ(wait_final(id), c.status) << c.account << ": " << task(id).dump(2);
    if (c.error) {
      EXPECT_EQ(task(id)["error"], c.error) << task(id).dump(2);
    }
  }
  ::unsetenv("FAKE_GEMINI_CHECKS_AUTH");
  // Merging adds to lists instead of replacing them: [1] and then [2] gives [1,2], and a new
  // member such as x is put beside them. With replacement, overrides merged earlier would be lost.
  Json settings = Json::object();
  merge_gemini_settings(settings, Json::parse(R"({"modelConfigs":{"customOverrides":[1]}})"));
  merge_gemini_settings(settings, Json::parse(R"({"modelConfigs":{"customOverrides":[2],"x":true}})"));
  EXPECT_EQ(settings.dump(), R"({"modelConfigs":{"customOverrides":[1,2],"x":true}})");
}

// The official Codex from the tests' npm package, signed in with its own
// API-key login in the account's separate profile and pointed at a loopback
// stand-in: a chat reaches the stand-in and its answer and usage come back.
TEST_F(CliRunTest, RealCodexChatsWithALoopbackStandIn) {
  LoopbackServer service(responses_answer("Hello from the stand-in"));
  // False means that the official program is not there, which skips the test instead of failing
  // it.
  if (!add_real_codex_account("codex-real", service.base()))
    GTEST_SKIP() << "the official codex is not installed: run npm ci in tests/agents (./dev)";
  // A failed assertion inside a helper returns only from that helper, so the test has to stop
  // itself here.
  if (HasFailure()) return;
  add_agent("real-agent");
  std::string chat = new_chat("codex-real", "real-agent");
  std::string id = create_run(chat, "codex-real", "real-agent", "Say hello", {{"model", "stand-in-model"}});
  // The real program takes longer to start and answer than a scripted one, hence the longer wait.
  ASSERT_EQ(wait_final(id, std::chrono::seconds(90)), "completed") << task(id).dump(2);
  EXPECT_EQ(task(id)["output"], "Hello from the stand-in");
  EXPECT_EQ(task(id)["usage"]["inputTokens"], 12) << task(id)["usage"].dump();
  EXPECT_EQ(task(id)["usage"]["outputTokens"], 5);
  EXPECT_EQ(messages(chat).back()["text"], "Hello from the stand-in");
  ASSERT_FALSE(service.requests().empty());
  // The answer alone would not show how the service was called. The first request must go to the
  // Responses path and carry the key of the account's own login.
  EXPECT_NE(service.requests()[0].head.find("POST /v1/responses"), std::string::npos);
  EXPECT_NE(service.requests()[0].head.find("sk-loopback-test"), std::string::npos);
}

// The official Gemini CLI from the tests' npm package with an API-key
// account, pointed at a loopback stand-in of the Gemini API through its own
// base-address setting: the chat's answer and usage come back. (Claude Code
// can't be pointed at a stand-in: its base address is never passed to runs
// and it needs a real sign-in.)
TEST_F(CliRunTest, RealGeminiCliChatsWithALoopbackStandIn) {
  const auto bin = velmar::testing::source_dir() / "tests/agents/node_modules/.bin";
  // Looks for the program itself and not just its folder, as the folder can exist with other
  // packages in it.
  if (!std::filesystem::exists(bin / "gemini")) GTEST_SKIP() << "the official gemini is not installed: run npm ci in tests/agents (./dev)";
  ScriptedAnswer answer;
  // One server-sent event: "data: ", the JSON and an empty line. Parsing and dumping the text puts
  // the JSON on one line, since a line break inside it would split the event.
  answer.chunks.push_back(
      {"data: " + Json::parse(R"({"candidates":[{"content":{"parts":[{"text":"Hello from the Gemini stand-in"}],"role":"model"},)"
                             R"("finishReason":"STOP","index":0}],"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":5,)"
                             R"("totalTokenCount":17},"modelVersion":"gemini-2.5-flash"})")
                      .dump() +
       "\r\n\r\n"});
  LoopbackServer service(answer);
  ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("GOOGLE_GEMINI_BASE_URL", service.base().c_str(), 1);
  // Has to come before install_engine(), which hands the changed limits to the engine.
  allow_real_program_silence(std::chrono::seconds(60));
  install_engine();
  add_account("gem-real", "gemini-cli", {{"provider", "google"}, {"models", {"gemini-2.5-flash"}}});
  accounts::AccountServices account_services{dir_.path(), services_->store, nullptr};
  ASSERT_TRUE(accounts::save_api_key(account_services, "gem-real", "AIza-loopback-test"));
  // Added a second time because saving the key resets the account's check, and the run needs a
  // checked account.
  add_account("gem-real", "gemini-cli", {{"provider", "google"}, {"models", {"gemini-2.5-flash"}}});
  add_agent("gem-agent");
  std::string chat = new_chat("gem-real", "gem-agent");
  std::string id = create_run(chat, "gem-real", "gem-agent", "Say hello", {{"model", "gemini-2.5-flash"}});
  // The status is kept first and asserted after the variable is removed. A failing assertion
  // leaves the test at once and would otherwise leave the address set for the tests that follow.
  const std::string status = wait_final(id, std::chrono::seconds(120));
  ::unsetenv("GOOGLE_GEMINI_BASE_URL");
  ASSERT_EQ(status, "completed") << task(id).dump(2);
  EXPECT_EQ(task(id)["output"], "Hello from the Gemini stand-in");
  EXPECT_EQ(task(id)["usage"]["inputTokens"], 12) << task(id)["usage"].dump();
  EXPECT_EQ(messages(chat).back()["text"], "Hello from the Gemini stand-in");
  ASSERT_FALSE(service.requests().empty());
  // The model is part of the request path, so this shows that the chosen model reached the
  // service. The key is looked for in the same request head.
  EXPECT_NE(service.requests()[0].head.find("gemini-2.5-flash:streamGenerateContent"), std::string::npos)
      << service.requests()[0].head;
  EXPECT_NE(service.requests()[0].head.find("AIza-loopback-test"), std::string::npos);
}

TEST_F(CliRunTest, ASteeringMessageKeepsAClaudeRunOpenUntilItsOwnResult) {
  // This executable stands in for a Claude Code program that takes further messages while it runs.
  add_account("claude-s", "claude-code",
              {{"provider", "anthropic"}, {"executable", (velmar::testing::fixtures_dir() / "engine" / "steer" / "claude").string()}});
  add_agent("steered", {{"permission", "read-only"}, {"autoApprove", true}});
  std::string chat = new_chat("claude-s", "steered");
  std::string id = create_run(chat, "claude-s", "steered", "Start");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool sent = false;
  // A message is refused until the run can take one, so it is offered every 10 ms for up to 10 s.
  // The loop ends at the first success, so the text is sent only once.
  while (!sent && std::chrono::steady_clock::now() < until) {
    sent = prompts::send_steering_message(id, "Also mention tests");
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(sent);
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  Json record = task(id);
  // "First" answers the opening request and "Second" the steering message. Had the run closed at
  // the first result, the second part would be missing.
  EXPECT_EQ(record["partialOutput"], "First\n\nSecond");
  // The accepted message is stored with the task, so the record shows what was added while the run
  // was going on.
  EXPECT_EQ(record["followUps"], Json::array({"Also mention tests"}));
  // The finished program takes no more messages.
  EXPECT_FALSE(prompts::send_steering_message(id, "late"));
}

// A confined Claude Code run that asks before its Write: its approvals
// server talks to it over a socket, so neither the server's answer channel
// nor the agent program's own end of it can be reopened through /proc by
// another process of the run, and only the user's answer reaches it.
TEST_F(CliRunTest, AnApprovalAnswerReachesTheAgentOnlyFromTheUser) {
  if (!agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  options_.own_executable = velmar::testing::velmar_binary();
  install_engine();
  ::setenv("FAKE_APPROVAL_SERVER", velmar::testing::velmar_binary().c_str(), 1);
  const std::filesystem::path report = agent_file("hostile");
  // The stream opens a session, then the hostile-approval step makes its attempts and asks for the
  // Write, and the result line follows only after that step. The run therefore cannot finish
  // before the question is answered.
  scenario("out {\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"s-1\"}\nhostile-approval " +
           report.string() +
           "\nout {\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Done.\","
           "\"session_id\":\"s-1\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}\n");
  add_account("claude-1", "claude-code", {{"provider", "anthropic"}, {"models", {"model-a"}}});
  // autoApprove lets the task start without waiting, while the "ask" permission still makes the
  // single Write wait for an answer.
  add_agent("asker", {{"permission", "ask"}, {"autoApprove", true}});
  velmar::testing::TempDir project("approval-project");
  // The chat belongs to this project, which gives the run a real folder to work in instead of one
  // of the engine's own.
  write("projects", {{"id", "linked"}, {"name", "Linked"}, {"folder", project.path().string()}});
  const std::string id = create_run(new_chat("claude-1", "asker", "linked"), "claude-1", "asker", "Write");
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits for the separate .ready file, because the report may exist while it is still being
  // written.
  while (!std::filesystem::exists(report.string() + ".ready") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::unsetenv("FAKE_APPROVAL_SERVER");
  ASSERT_TRUE(std::filesystem::exists(report.string() + ".ready")) << task(id).dump(2);
  const std::string seen = velmar::testing::read_file(report);
  // Each attempt must be reported as refused. A missing line fails as well, so an attempt that was
  // never made does not pass unnoticed.
  for (const char* line : {"approvals-fd refused\n", "agent-fd refused\n", "approvals-trace refused\n"}) {
    EXPECT_NE(seen.find(line), std::string::npos) << line << seen;
  }
  auto pending = tools::list_pending_tool_requests(dir_.path(), id);
  // Exactly one request may be waiting. It is still open after the attempts above, so none of them
  // has answered it.
  ASSERT_TRUE(pending && pending->size() == 1u) << (pending ? pending->dump() : pending.error().message);
  // The user's answer, with true for allow. The run is held at its question until this is written.
  ASSERT_TRUE(tools::write_tool_decision(dir_.path(), id, (*pending)[0]["id"].get<std::string>(), true));
  EXPECT_EQ(wait_final(id, std::chrono::seconds(60)), "completed") << task(id).dump(2);
  // Parsing without exceptions turns broken text into a discarded value, which contains no
  // "result". The assertion below then fails with a message instead of the test ending in an
  // exception.
  const Json reply = Json::parse(velmar::testing::read_file(report.string() + ".answer"), nullptr, false);
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  // The decision is JSON text inside the JSON reply, so it has to be parsed a second time.
  const Json decision = Json::parse(reply["result"]["content"][0]["text"].get<std::string>(), nullptr, false);
  EXPECT_EQ(decision["behavior"], "allow") << reply.dump();
}

}  // namespace
}  // namespace velmar::engine::testing
