// Drafts through the fake Claude Code and Codex programs, and the answer
// reader's rules.
#include "requests/draft.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "../accounts/accounts_test_support.h"

namespace velmar::requests {
namespace {

using nlohmann::json;
using accounts::testing::ScopedEnv;

TEST(Draft, AnAgentIsDesignedByAConnectedAccountsProgram) {
  accounts::testing::TestWorkspace ws;
  velmar::testing::TempDir dir("velmar-draft");
  const auto fixtures = velmar::testing::fixtures_dir() / "agents";
  // This account has no connected status. It comes first so that a choice by position alone would
  // take it.
  accounts::testing::put_account(ws, {{"id", "off"}, {"alias", "o"}, {"method", "claude-code"}, {"provider", "anthropic"},
                                      {"profile", "isolated"}, {"executable", (fixtures / "claude").string()}});
  accounts::testing::put_account(ws, {{"id", "cc"}, {"alias", "c"}, {"method", "claude-code"}, {"provider", "anthropic"},
                                      {"profile", "isolated"}, {"status", "connected"}, {"executable", (fixtures / "claude").string()}});
  accounts::testing::put_account(ws, {{"id", "cx"}, {"alias", "x"}, {"method", "codex"}, {"provider", "openai"},
                                      {"profile", "isolated"}, {"status", "connected"}, {"executable", (fixtures / "codex").string()}});
  // The object sits inside ordinary prose, as models often answer, and the reader has to cut it
  // out. The answer asks for full permission, but the draft comes back with ask.
  const json claude_answer = {{"type", "result"},
                              {"result", "Sure! {\"name\":\"Mia\",\"role\":\"Books invoices\",\"instructions\":\"She files "
                                         "invoices.\",\"permission\":\"full\",\"browser\":true} Done."}};
  // The record line names the folder where the fake program leaves its input and arguments for the
  // checks below; the out line is what it prints.
  velmar::testing::write_file(dir.path() / "claude.txt", "record " + (dir.path() / "claude-seen").string() + "\nout " + claude_answer.dump() + "\n");
  ScopedEnv scenario("FAKE_AGENT_SCENARIO", (dir.path() / "claude.txt").string());
  // No account is named, so the code has to find a connected one itself. The spaces around the
  // description must be gone in the prompt, and an agent is written in English even though pt-BR
  // is passed.
  auto drafted = write_draft_with_cli(ws.services(), "agent", "  someone who files our invoices  ", std::nullopt, "pt-BR");
  ASSERT_TRUE(drafted) << drafted.error().message;
  // nlohmann::json keeps its keys sorted, so the text can be compared as a whole. The model's
  // instructions arrive as personality.
  EXPECT_EQ(drafted->dump(),
            R"({"browser":true,"name":"Mia","permission":"ask","personality":"She files invoices.","role":"Books invoices"})");
  const std::string prompt = velmar::testing::read_file(dir.path() / "claude-seen/stdin");
  EXPECT_NE(prompt.find("<description>\nsomeone who files our invoices\n</description>"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("Write name, role and instructions in English."), std::string::npos);
  EXPECT_NE(velmar::testing::read_file(dir.path() / "claude-seen/args").find("--tools\n\n"), std::string::npos);

  // Codex: the last agent message counts; a voice in Portuguese.
  velmar::testing::write_file(dir.path() / "codex.txt",
                              "out {\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"draft\"}}\n"
                              "out {\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"{\\\"tone\\\":\\\" Warm. \\\",\\\"formality\\\":\\\"casual\\\"}\"}}\n");
  ScopedEnv codex("FAKE_AGENT_SCENARIO", (dir.path() / "codex.txt").string());
  // The account is named here, since without a name the call above went to Claude.
  auto voice = write_draft_with_cli(ws.services(), "voice", "We love bread.", "cx", "pt");
  ASSERT_TRUE(voice) << voice.error().message;
  // The tone is trimmed, casual is not taken over as a formality, and the fields the model left
  // out become empty strings, so all four keys are present.
  EXPECT_EQ(voice->dump(), R"({"formality":"","tone":"Warm.","voiceAvoid":"","voiceWords":""})");

  // The text " ab " has four characters but only two after trimming, which is too few. An account
  // named by the caller is not swapped for another: off is refused although cc and cx are
  // connected.
  struct Case {
    const char* kind;
    const char* input;
    std::optional<std::string> account;
    const char* message;
  } cases[] = {
      {"agent", " ab ", std::nullopt, "Write a few words first"},
      {"poem", "a longer text", std::nullopt, "Unknown draft"},
      {"agent", "a longer text", std::string("off"), "Connect a Claude or Codex account first"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_draft_with_cli(ws.services(), c.kind, c.input, c.account, std::nullopt).error().message, c.message);
}

// "Describe an agent" waits up to two minutes for the program: a stop ends
// the program at once and the draft says it was stopped.
TEST(Draft, AStoppedDraftEndsItsProgram) {
  accounts::testing::TestWorkspace ws;
  velmar::testing::TempDir dir("velmar-draft-stop");
  const auto program = dir.path() / "claude";
  const auto grandchild = dir.path() / "grandchild";
  // The script answers a version query and exits, so only the real request hangs. Its extra lines
  // write the process id of a child to the grandchild file.
  velmar::testing::write_file(program, "#!/bin/bash\n[ \"$1\" = --version ] && { echo '2.1.320 (Claude Code)'; exit 0; }\n" +
                                           velmar::testing::hanging_script_lines(grandchild));
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  accounts::testing::put_account(ws, {{"id", "cc"}, {"alias", "c"}, {"method", "claude-code"}, {"provider", "anthropic"},
                                      {"profile", "isolated"}, {"status", "connected"}, {"executable", program.string()}});
  // Atomic because this thread sets it while the draft's thread reads it through the callback.
  std::atomic<bool> stop{false};
  // The async policy gives the draft a thread of its own. A deferred one would start only at
  // get(), and the wait for the process id below would be in vain.
  auto draft = std::async(std::launch::async, [&] {
    return write_draft_with_cli(ws.services(), "agent", "someone who files our invoices", "cc", std::nullopt,
                                [&] { return stop.load(); });
  });
  // The stop must come after the program has started; otherwise the test could pass without any
  // process to end.
  const int pid = velmar::testing::wait_for_pid_file(grandchild);
  ASSERT_NE(pid, 0) << "the program never started";
  EXPECT_TRUE(velmar::testing::process_running(pid));
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  auto drafted = draft.get();
  // Ten seconds leave room for a slow machine and are still far below the two minutes, so waiting
  // for the time limit would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  ASSERT_FALSE(drafted);
  EXPECT_EQ(drafted.error().message, kDraftStopped);
  // The process checked is a child of the script, so ending the script alone is not enough.
  EXPECT_TRUE(velmar::testing::process_ends(pid));
}

TEST(Draft, AnswersThatAreNotTheStructureAskedForAreRefused) {
  EXPECT_EQ(read_draft_answer("agent", "no json here").error().message, "The model gave no usable answer; try again");
  // Two objects in one answer are refused instead of taking the first, while a single object
  // within prose is accepted above.
  EXPECT_EQ(read_draft_answer("agent", R"({"name":"A"} and {"b":1})").error().message,
            "The model gave no usable answer; try again");
  // Instructions made of spaces count as missing, and an agent cannot do without them even if it
  // has a name.
  EXPECT_EQ(read_draft_answer("agent", R"({"name":"A","instructions":"  "})").error().message,
            "The model gave no usable agent; try a longer description");
  // A permission the reader does not know falls back to read-only and does not fail the draft.
  EXPECT_EQ((*read_draft_answer("agent", R"({"name":"A","instructions":"x","permission":"root"})"))["permission"], "read-only");
  // A voice has no required field: an empty object is a valid answer with empty values.
  EXPECT_EQ((*read_draft_answer("voice", R"({})"))["formality"], "");
}

}  // namespace
}  // namespace velmar::requests
