/*
 * Checks the step that runs an agent's test command once a run has changed files. Some tests drive
 * a whole engine run with a scripted Codex program and read the outcome from the stored task. The
 * others call run_checks_step directly, through the fixture's check() or with the confined flag
 * set, and read the returned Json. The direct calls take their limits from options_ at that
 * moment, so a test that needs a short deadline sets it before the call.
 */
#include <gtest/gtest.h>

#include <csignal>

#include "engine_fixture.h"
#include "runs/checks_step.h"
#include "runs/run_confinement.h"

namespace velmar::engine::testing {
namespace {

constexpr const char* kCodexAnswer = R"(out {"type":"thread.started","thread_id":"th-c"}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Changed notes.txt"}}
out {"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"output_tokens":5,"reasoning_output_tokens":0}}
)";
const std::string kWritesAFile = std::string("write notes.txt written by the agent\n") + kCodexAnswer;

class ChecksTest : public EngineTest {
 protected:
  RunContext context() const { return RunContext{services_, options_}; }
  // Runs the command unconfined in folder_, as the last field of the request is false. With a null
  // stop, nothing but the deadline cuts a hanging command short.
  Json check(const std::string& command, requests::StopFlag stop = nullptr) {
    return run_checks_step(context(), {command, folder_.path(), false}, stop);
  }
  TempDir folder_{"checks"};
};

// The test command runs after the run changed files: its outcome is kept,
// its own changes are listed, the window is told it started.
TEST_F(ChecksTest, TheTestCommandChecksARunThatChangedFiles) {
  add_account("codex-1", "codex");
  // The blanks around the command must be trimmed: neither the stored command nor the announced
  // one has them.
  add_agent("tester", {{"testCommand", "  cat notes.txt && echo checked > checked.txt  "}});
  std::string chat = new_chat("codex-1", "tester");
  scenario(kWritesAFile);
  std::string id = create_run(chat, "codex-1", "tester", "Change the notes");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  Json checks = task(id)["checks"];
  EXPECT_EQ(checks["command"], "cat notes.txt && echo checked > checked.txt");
  EXPECT_EQ(checks["ok"], true);
  EXPECT_EQ(checks["code"], 0);
  EXPECT_EQ(checks["output"], "written by the agent\n");
  EXPECT_TRUE(checks["seconds"].is_number());
  std::vector<std::string> paths;
  // Held in a local so that the array outlives the loop over it. The exact comparison below covers
  // the order too.
  const Json changes = task(id)["changes"];
  for (const Json& change : changes) paths.push_back(change["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"checked.txt", "notes.txt"}));
  bool told = false;
  for (const Json& p : progress_of(id))
    if (p.contains("activity") && p["activity"][0].value("text", "") == "Checking: cat notes.txt && echo checked > checked.txt") told = true;
  EXPECT_TRUE(told);
}

TEST_F(ChecksTest, ARunThatChangedNothingIsNotChecked) {
  add_account("codex-1", "codex");
  add_agent("tester", {{"testCommand", "true"}});
  // No write is scripted, and the command would succeed if it ran, so a missing checks member
  // shows that the step was left out.
  std::string id = create_run(new_chat("codex-1", "tester"), "codex-1", "tester", "Look only");
  ASSERT_EQ(wait_final(id), "completed");
  EXPECT_FALSE(task(id).contains("checks"));
}

TEST_F(ChecksTest, ExitStatusSignalAndFloodedOutput) {
  // Both streams land in one output, in the order in which they were written.
  Json three = check("echo out; echo err >&2; exit 3");
  EXPECT_EQ(three["ok"], false);
  EXPECT_EQ(three["code"], 3);
  EXPECT_EQ(three["output"], "out\nerr\n");

  // $$ is the shell itself, so it dies by a signal and has no exit status to report.
  Json killed = check("kill -9 $$");
  EXPECT_EQ(killed["ok"], false);
  EXPECT_TRUE(killed["code"].is_null());

  // 200 KiB of output: the last 6,000 characters are kept.
  Json flood = check("head -c 200000 /dev/zero | tr '\\0' a; printf END");
  EXPECT_EQ(flood["ok"], true);
  const std::string output = flood["output"];
  // 200,003 characters come in; 5,997 of the a's and the closing END are kept.
  EXPECT_EQ(output.size(), kChecksOutputChars);
  EXPECT_TRUE(output.ends_with("aaaEND"));
}

// A command past its deadline, or stopped with the run, is killed with its
// whole process group: a background child it left does not live on.
TEST_F(ChecksTest, AHangingCommandIsEndedWithItsGroup) {
  // 600 ms holds no whole minute, which is why the message below speaks of 0 minutes.
  options_.limits.checks_limit = std::chrono::milliseconds(600);
  options_.limits.checks_reader_wait = std::chrono::milliseconds(300);
  const auto pid_file = folder_.path() / "child.pid";
  // The shell notes the pid of its background child and then waits for it, so both are still alive
  // when the deadline passes.
  Json late = check("sleep 300 & echo $! > child.pid; wait");
  EXPECT_EQ(late["ok"], false);
  EXPECT_EQ(late["output"], "The check did not finish within 0 minutes.");
  EXPECT_FALSE(late.contains("code"));
  const int child = std::stoi(velmar::testing::read_file(pid_file));
  // Polls for up to 2 s (100 times 20 ms), as a killed process can stay visible for a moment.
  for (int i = 0; i < 100 && velmar::testing::process_running(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(velmar::testing::process_running(child));

  // Far beyond the 300 ms after which the flag is set, so the stop and not the deadline ends the
  // command.
  options_.limits.checks_limit = std::chrono::seconds(60);
  auto stop = std::make_shared<prompts::RunStopFlag>();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop->request_stop();
  });
  Json stopped = check("sleep 300", stop);
  stopper.join();
  EXPECT_EQ(stopped["output"], "The check was stopped.");
}

// A folder-access run is checked inside the run sandbox: the command sees
// the agent's changes and writes its folder, and nothing outside it. A
// failing command is reported with its code and output.
TEST_F(ChecksTest, AFolderAccessRunIsCheckedConfined) {
  if (!agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  add_account("codex-1", "codex");
  // Velmar's data folder is out of reach of the check, as of the agent.
  const auto outside = dir_.path() / "outside.txt";
  struct Case {
    std::string command;
    bool ok;
    int code;
    std::string output;
  };
  // The second command writes other text to checked.txt, so the file counts as changed again. It
  // prints "refused" just when touch fails, and then exits with 3.
  const std::vector<Case> cases = {
      {"cat notes.txt && echo checked > checked.txt", true, 0, "written by run 0\n"},
      {"echo failed > checked.txt; touch '" + outside.string() + "' 2>/dev/null || echo refused; exit 3", false, 3,
       "refused\n"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string agent = "tester-" + std::to_string(i);
    add_agent(agent, {{"permission", "work"}, {"autoApprove", true}, {"testCommand", c.command}});
    // Both runs work in the same folder: each writes its own notes.
    scenario("write notes.txt written by run " + std::to_string(i) + "\n" + kCodexAnswer);
    std::string id = create_run(new_chat("codex-1", agent), "codex-1", agent, "Change the notes");
    ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
    EXPECT_EQ(task(id)["access"], "folder");
    ASSERT_TRUE(task(id).contains("checks")) << task(id).dump(2);
    const Json checks = task(id)["checks"];
    EXPECT_EQ(checks["ok"], c.ok) << c.command << checks.dump();
    EXPECT_EQ(checks["code"], c.code) << checks.dump();
    EXPECT_EQ(checks["output"], c.output) << checks.dump();
    std::vector<std::string> paths;
    const Json changes = task(id)["changes"];
    for (const Json& change : changes) paths.push_back(change["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"checked.txt", "notes.txt"})) << changes.dump();
  }
  // Looked up from outside the sandbox, since "refused" is only the command's own word.
  EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(ChecksTest, AConfinedCheckGetsAThrowawayHome) {
  if (!agents_confined()) GTEST_SKIP() << "bubblewrap cannot run here";
  // printf adds no newline, so the output is exactly the home the command saw. The && makes
  // success depend on both that home and the folder being writable.
  Json home = run_checks_step(context(), {"printf %s \"$HOME\"; touch \"$HOME/cache\" && touch in-folder.txt", folder_.path(), true}, nullptr);
  ASSERT_EQ(home["ok"], true) << home.dump();
  const std::filesystem::path used = home["output"].get<std::string>();
  EXPECT_NE(used, home_.path());
  EXPECT_FALSE(std::filesystem::exists(used));  // removed with the check
  EXPECT_TRUE(std::filesystem::exists(folder_.path() / "in-folder.txt"));
}

}  // namespace
}  // namespace velmar::engine::testing
