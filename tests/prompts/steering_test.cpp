/*
 * Exercises sending extra user messages to a running task, keeping the reason for a stop, cutting
 * a prompt in two, and probing a program's help output. The steering tests open a channel under a
 * task id, send by that id alone, read from the channel's receiver and close the id at the end.
 * The lookup by id lives outside the channel object, so each test uses ids of its own. The probe
 * tests run copies of a fixture script and count its starts.
 */
#include "prompts/steering.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace velmar::prompts {
namespace {

using velmar::testing::fixtures_dir;
using velmar::testing::read_file;
using velmar::testing::TempDir;

TEST(Steering, TaskWithoutChannelDeliversNothing) {
  EXPECT_FALSE(send_steering_message("steer-none", "more please"));
  // The local channel object outlives the close, so its state and receiver can still be questioned
  // after the id is gone.
  SteeringChannel channel = open_steering_channel("steer-closed");
  close_steering_channel("steer-closed");
  EXPECT_FALSE(channel.state->accepting());
  EXPECT_FALSE(send_steering_message("steer-closed", "late"));
  EXPECT_FALSE(channel.receiver.try_receive());
}

TEST(Steering, LineIsOneSortedJsonObjectWithEscapedText) {
  std::string text = "say \"hi\"\\ then\nnext line";
  EXPECT_EQ(steering_line(text),
            "{\"message\":{\"content\":[{\"text\":\"say \\\"hi\\\"\\\\ then\\nnext line\",\"type\":\"text\"}],"
            "\"role\":\"user\"},\"type\":\"user\"}\n");
  SteeringChannel channel = open_steering_channel("steer-line");
  ASSERT_TRUE(send_steering_message("steer-line", text));
  auto line = channel.receiver.try_receive();
  ASSERT_TRUE(line);
  // The text holds a line break of its own. Finding the first raw one at the very end proves that
  // the inner one was escaped and that a message takes exactly one line.
  EXPECT_EQ(line->find('\n'), line->size() - 1);
  auto parsed = nlohmann::json::parse(*line);
  EXPECT_EQ(parsed["message"]["content"][0]["text"], text);
  close_steering_channel("steer-line");
}

TEST(Steering, TwoMessagesInOneTurnEndTheRunAfterTheThirdResult) {
  SteeringChannel channel = open_steering_channel("steer-turns");
  ASSERT_TRUE(send_steering_message("steer-turns", "first addition"));
  ASSERT_TRUE(send_steering_message("steer-turns", "second addition"));
  // Messages count as delivered once they are queued, before the receiver has read either of them.
  EXPECT_EQ(channel.state->delivered(), 2u);
  EXPECT_EQ(channel.state->sent_texts(), (std::vector<std::string>{"first addition", "second addition"}));
  EXPECT_TRUE(channel.receiver.try_receive());
  EXPECT_TRUE(channel.receiver.receive_for(std::chrono::milliseconds(10)));
  EXPECT_FALSE(channel.receiver.try_receive());

  // The run owes one result for the original request and one for each delivered message, here 1 +
  // 2 = 3, so only the third call may report the end.
  EXPECT_FALSE(channel.state->note_turn_result());  // the original request's result
  EXPECT_FALSE(channel.state->note_turn_result());  // the first addition's
  EXPECT_TRUE(channel.state->note_turn_result());   // the second's: finished
  EXPECT_FALSE(channel.state->accepting());
  // After the final result nothing more is taken.
  EXPECT_FALSE(send_steering_message("steer-turns", "too late"));
  EXPECT_EQ(channel.state->delivered(), 2u);
  close_steering_channel("steer-turns");
}

TEST(Steering, EndedRunOrReplacedChannelRefusesSends) {
  {
    SteeringChannel gone = open_steering_channel("steer-gone");
    // Assigning an empty receiver destroys the real one while the id stays open. The send must
    // then fail and leave the delivered count at 0.
    gone.receiver = SteeringReceiver();  // the run dropped its end
    EXPECT_FALSE(send_steering_message("steer-gone", "anyone?"));
    EXPECT_EQ(gone.state->delivered(), 0u);
    close_steering_channel("steer-gone");
  }
  SteeringChannel old_run = open_steering_channel("steer-again");
  // Opening the same id again takes it over: later sends reach the new receiver, and the old
  // channel neither receives nor counts them.
  SteeringChannel new_run = open_steering_channel("steer-again");
  ASSERT_TRUE(send_steering_message("steer-again", "to the new run"));
  EXPECT_FALSE(old_run.receiver.try_receive());
  EXPECT_TRUE(new_run.receiver.try_receive());
  EXPECT_EQ(old_run.state->delivered(), 0u);
  close_steering_channel("steer-again");
}

// A second request overwrites the first, and taking the reason removes it, so the next take falls
// back to "user".
TEST(StopRegistry, KeepsTheLatestReasonUntilTaken) {
  request_task_stop("stop-a", kStopByPhone);
  request_task_stop("stop-a", kStopByTeam);
  EXPECT_EQ(take_task_stop_reason("stop-a"), "team");
  // Taken once; a run stopped without a recorded reason counts as the user's.
  EXPECT_EQ(take_task_stop_reason("stop-a"), "user");
}

TEST(PromptSplit, SplitsAtMarkerOrEarlierConversationHeading) {
  // A marker splits at its last occurrence, the heading at its first. A missing or empty marker
  // falls back to the heading. The separator stays with the tail, so head plus tail gives the
  // prompt back in these rows.
  const std::string heading = "\n\nEARLIER IN THIS CONVERSATION:";
  struct Case {
    std::string prompt;
    std::optional<std::string> marker;
    std::string head, tail;
  };
  std::vector<Case> cases = {
      {"just a request", std::nullopt, "just a request", ""},
      {heading + " old", std::nullopt, "", heading + " old"},
      {"a" + heading + " one" + heading + " two", std::nullopt, "a", heading + " one" + heading + " two"},
      {"x CTX y CTX z", std::string("CTX"), "x CTX y ", "CTX z"},
      {"x" + heading + " s", std::string("MISSING"), "x", heading + " s"},
      {"x" + heading + " s", std::string(""), "x", heading + " s"},
  };
  for (const Case& c : cases) {
    // The view points into the case's own string, which the loop's reference keeps alive during
    // the call.
    auto marker = c.marker ? std::optional<std::string_view>(*c.marker) : std::nullopt;
    auto [head, tail] = split_at_earlier_context(c.prompt, marker);
    EXPECT_EQ(head, c.head) << c.prompt;
    EXPECT_EQ(tail, c.tail) << c.prompt;
  }
}

class ClaudeProbe : public ::testing::Test {
 protected:
  // Copies differ only in their file name, so different answers from the probe come from the name
  // the script was started under.
  std::filesystem::path install(const std::string& name) {
    std::filesystem::path target = dir_ / name;
    std::filesystem::copy_file(fixtures_dir() / "prompts" / "fake_claude.sh", target);
    return target;
  }
  // One line in the count file stands for one start; a file not yet created means none.
  size_t starts() {
    std::error_code ec;
    if (!std::filesystem::exists(count_, ec)) return 0;
    std::string content = read_file(count_);
    return static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
  }
  void SetUp() override { ::setenv("FAKE_CLAUDE_COUNT", count_.c_str(), 1); }
  void TearDown() override { ::unsetenv("FAKE_CLAUDE_COUNT"); }

  TempDir dir_{"prompts-probe"};
  // Must stay declared after dir_, because members are initialised in declaration order and this
  // path is built from it.
  std::filesystem::path count_ = dir_ / "starts.txt";
};

TEST_F(ClaudeProbe, ReadsTheHelpOnceAndCachesIt) {
  auto newer = install("claude-new");
  auto older = install("claude-old");
  EXPECT_TRUE(claude_supports_prompt_exclusion(newer));
  EXPECT_TRUE(claude_supports_prompt_exclusion(newer));
  EXPECT_FALSE(claude_supports_prompt_exclusion(older));
  // Three questions made two starts, one per program, so the repeated one was answered from the
  // cache.
  EXPECT_EQ(starts(), 2u);
  EXPECT_FALSE(claude_supports_prompt_exclusion(dir_ / "no-such-claude"));
}

TEST_F(ClaudeProbe, HangingProgramTimesOutAndIsAskedAgain) {
  auto hanging = install("claude-hang");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(claude_supports_prompt_exclusion(hanging, std::chrono::milliseconds(300)));
  // The limit is far above the 300 ms timeout so that a slow machine does not fail the test, yet a
  // probe that waits for the hanging program does.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(claude_supports_prompt_exclusion(hanging, std::chrono::milliseconds(300)));
  EXPECT_EQ(starts(), 2u);  // a timeout is not cached
}

}  // namespace
}  // namespace velmar::prompts
