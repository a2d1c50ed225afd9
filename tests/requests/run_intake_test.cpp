/*
 * Follows the create_run command from its JSON arguments to its effects. A message either goes
 * into a task that is already running, through that task's steering channel, or becomes a new
 * request that is stored, approved or left waiting, and started. Around that the tests cover saved
 * language and agent order, quick answers, continued requests and argument decoding. The last test
 * sends requests from many threads to show that starting tasks loses and repeats none.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "prompts/steering.h"
#include "requests/commands.h"
#include "requests/run_intake.h"
#include "request_fixture.h"

namespace velmar::requests::testing {
namespace {

// Two agents matter here: "full" starts without waiting for approval, and "careful" has to wait.
class RunIntakeTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    add_account("codex-1", "codex", {{"models", {"gpt-5"}}});
    add_account("claude-1", "claude-code");
    add_agent("full", {{"permission", "full"}});
    add_agent("careful");
    chat_ = new_chat("codex-1");
  }

  // A complete, valid argument set that starts a task on its own; the extra keys replace or add
  // single arguments.
  Json base(Json extra = Json::object()) {
    Json args = {{"conversationId", chat_}, {"accountId", "codex-1"}, {"agentId", "full"},
                 {"model", ""},             {"prompt", "Go on"},      {"includeContext", false}};
    args.update(extra);
    return args;
  }
  Result<Json> create(Json extra = Json::object()) { return create_run_command(services_, base(extra)); }

  std::string chat_;
  void TearDown() override {
    // Channels are looked up by task id outside this object, so the ones a test opened must be
    // closed before the next test.
    for (const std::string& id : opened_) prompts::close_steering_channel(id);
    RequestTest::TearDown();
  }
  // The running program's end of the steering channel, as the run opens it.
  prompts::SteeringChannel& listen(const std::string& id) {
    // The returned reference stays valid when more channels are opened, because adding at the end
    // of a deque does not move its elements.
    opened_.push_back(id);
    return channels_.emplace_back(prompts::open_steering_channel(id));
  }
  std::vector<std::string> opened_;
  std::deque<prompts::SteeringChannel> channels_;
};

TEST_F(RunIntakeTest, MessagesIntoARunningTaskAreSteered) {
  auto first = create();
  ASSERT_TRUE(first) << first.error().message;
  std::string id = (*first)["id"];
  // Starts without an approval step, as the agent has full permission and the fixture runs
  // background work inline.
  ASSERT_EQ(status_of(id), "running");
  prompts::SteeringChannel& program = listen(id);

  // The account "auto" matches whatever account the running task uses, so this message is steered.
  auto steered = create({{"prompt", " also check the tests "}, {"accountId", "auto"}});
  ASSERT_TRUE(steered) << steered.error().message;
  EXPECT_EQ((*steered)["steered"], true);
  EXPECT_EQ((*steered)["id"], id);
  // The text arrives untrimmed in the form steering_line gives it, and the next read shows that it
  // was sent once.
  EXPECT_EQ(program.receiver.try_receive(), prompts::steering_line(" also check the tests "));
  EXPECT_EQ(program.receiver.try_receive(), std::nullopt);
  auto guard = lock();
  auto view = store::load_conversation_messages(guard.store(), chat_);
  ASSERT_TRUE(view);
  ASSERT_EQ((*view)["messages"].size(), 1u);
  EXPECT_EQ((*view)["messages"][0]["text"], " also check the tests ");
  // The stored message names the account that really runs the task, not "auto", and points back to
  // that task.
  EXPECT_EQ((*view)["messages"][0]["metadata"], (Json{{"accountId", "codex-1"}, {"followUpOf", id}}));
}

TEST_F(RunIntakeTest, WhatIsNeverSteered) {
  auto first = create();
  ASSERT_TRUE(first);
  prompts::SteeringChannel& program = listen((*first)["id"]);
  // Must exist, or the case that depends on it would be refused instead of becoming a new request.
  write("tasks", {{"id", "t-existing"}, {"status", "completed"}});
  const std::vector<Json> not_steered = {
      {{"branch", "m1"}},
      {{"routeRole", "review"}},
      {{"dependsOn", {"t-existing"}}},
      {{"accountId", "claude-1"}},  // a named account only steers its own task
      {{"agentId", "careful"}},     // neither full nor auto-approving
  };
  // Each change alone is enough to get a separate request while the first task is still running
  // and listening.
  for (const Json& change : not_steered) {
    auto result = create(change);
    ASSERT_TRUE(result) << change.dump() << result.error().message;
    EXPECT_FALSE(result->contains("steered")) << change.dump();
  }
  // Blank text is not passed to the running program; it meets the ordinary length check and is
  // refused.
  EXPECT_EQ(create({{"prompt", "   "}}).error().message, "Message must contain 1\u201316000 characters");
  // After all the attempts above, the running program has received nothing.
  EXPECT_EQ(program.receiver.try_receive(), std::nullopt);

  prompts::close_steering_channel((*first)["id"]);  // the running program takes no messages: a new request
  auto refused = create();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->contains("steered"));
}

TEST_F(RunIntakeTest, LanguageAgentOrderAndEffort) {
  // The stored order holds a number and an unrelated key, to show how a record that is not quite
  // regular is updated.
  write("settings", {{"id", "agent-order"}, {"ids", {"b", 7, "full", "c"}}, {"extra", 1}});
  ASSERT_TRUE(create({{"language", "pt"}, {"effort", "ultra"}, {"agentId", "careful"}}));
  EXPECT_EQ(read("settings", "ui-language").value(), (Json{{"id", "ui-language"}, {"kind", "ui-language"}, {"language", "pt"}}));
  // The agent just used moves to the front, the number 7 is dropped and the extra key survives: b,
  // 7, full, c becomes careful, b, full, c.
  EXPECT_EQ(read("settings", "agent-order").value(),
            (Json{{"id", "agent-order"}, {"ids", {"careful", "b", "full", "c"}}, {"extra", 1}}));
  // The language must match a known code exactly. Capitals, a region suffix or an unknown code do
  // not fail the request; they leave the saved "pt" alone.
  for (const char* ignored : {"PT", "pt-BR", "ja"}) {
    ASSERT_TRUE(create({{"language", ignored}, {"agentId", "careful"}}));
    EXPECT_EQ(read("settings", "ui-language").value()["language"], "pt");
  }

  auto bad = create({{"effort", "extreme"}, {"agentId", "careful"}});
  EXPECT_EQ(bad.error().message, "Effort must be low, medium, high, xhigh or max");
  // The request stays stored, waiting, without the effort.
  bool found = false;
  auto guard = lock();
  auto tasks = store::list_entities(guard.store(), "tasks");
  ASSERT_TRUE(tasks);
  for (const Json& t : *tasks) {
    if (t.value("prompt", "") == "Go on" && !t.contains("effort") && t.value("status", "") == "waiting-approval") found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(RunIntakeTest, QuickAnswerOnlyForAnEmptyConversation) {
  add_agent("worker", {{"permission", "work"}});
  auto quick = create({{"agentId", "worker"}, {"quick", true}});
  ASSERT_TRUE(quick) << quick.error().message;
  // Quick turns the work agent's request into a plain chat run, so the fields for access and
  // working folder are missing.
  EXPECT_EQ((*quick)["executionMode"], "chat");
  EXPECT_EQ((*quick)["quick"], true);
  EXPECT_FALSE(quick->contains("access"));
  EXPECT_FALSE(quick->contains("workingFolderCanonical"));
  EXPECT_EQ(read("approvals", (*quick)["id"].get<std::string>()).value()["action"], std::string(kQuickAnswerAction));

  {
    auto guard = lock();
    // One message is enough to make the conversation count as begun.
    ASSERT_TRUE(store::append_chat_message(guard.store(), chat_, "user", "hi", nullptr));
  }
  // The quick wish is then dropped without an error, and the agent's normal work mode applies.
  auto normal = create({{"agentId", "worker"}, {"quick", true}});
  ASSERT_TRUE(normal);
  EXPECT_EQ((*normal)["executionMode"], "work");
  EXPECT_FALSE(normal->contains("quick"));
}

TEST_F(RunIntakeTest, ContinuationOfAnEarlierRequest) {
  // This task lives in another conversation but took its context from this one, and that is enough
  // for it to be continued here.
  write("tasks", {{"id", "earlier"}, {"conversationId", "other"}, {"contextConversationId", chat_},
                  {"status", "completed"}, {"handoff", "Did A; B is left."}});
  write("tasks", {{"id", "elsewhere"}, {"conversationId", "other"}, {"status", "completed"}});
  auto continued = create({{"agentId", "careful"}, {"continueFrom", "earlier"}, {"prompt", "Finish it"}});
  ASSERT_TRUE(continued) << continued.error().message;
  // The handoff text is added to the prompt after a blank line, while chatPrompt keeps what the
  // user typed.
  EXPECT_EQ((*continued)["prompt"], "Finish it\n\nDid A; B is left.");
  EXPECT_EQ((*continued)["chatPrompt"], "Finish it");
  EXPECT_EQ((*continued)["continuedFrom"], "earlier");
  // A task with no tie to this chat and a task that no longer exists get different messages.
  EXPECT_EQ(create({{"agentId", "careful"}, {"continueFrom", "elsewhere"}}).error().message,
            "The request to continue belongs to another conversation");
  EXPECT_EQ(create({{"agentId", "careful"}, {"continueFrom", "gone"}}).error().message,
            "The request to continue was removed");
}

TEST(FindRunningTaskForChat, OnlyPlainRunsOfTheSameChatAgentAndAccount) {
  auto run = [](Json extra) {
    Json s = {{"id", "r"}, {"status", "running"}, {"conversationId", "c"}, {"agentId", "a"}, {"accountId", "acc"}};
    s.update(extra);
    return s;
  };
  struct Case {
    Json summary;
    std::string account;
    bool found;
  };
  // An empty account and "auto" both accept any account, while a name must be equal. Summaries,
  // reviews and queued tasks are passed over, and an agent id of null simply does not match.
  const std::vector<Case> cases = {
      {run(Json::object()), "", true},
      {run(Json::object()), "auto", true},
      {run(Json::object()), "acc", true},
      {run(Json::object()), "other", false},
      {run({{"memorySummary", "m"}}), "", false},
      {run({{"reviewOf", "t"}}), "", false},
      {run({{"status", "queued"}}), "", false},
      {run({{"agentId", nullptr}}), "", false},
      {run({{"conversationId", "d"}}), "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_running_task_for_chat({c.summary}, "c", "a", c.account).has_value(), c.found) << c.summary.dump();
  }
}

TEST_F(RunIntakeTest, RequestTextHelpers) {
  // The text between the two headings is taken and trimmed, so the user's own words come back out
  // of a continuation prompt.
  EXPECT_EQ(request_prompt_text({{"prompt", "[Continuation 2] x\n\nOriginal request:\n  Fix it  \n\nWhat the previous run reported:\nok"}}),
            "Fix it");
  // A blank chatPrompt counts as missing, so the prompt is used instead.
  EXPECT_EQ(request_prompt_text({{"chatPrompt", "  "}, {"prompt", "P"}}), "P");
  // The heading's words inside an ordinary sentence do not cut the prompt.
  EXPECT_EQ(request_prompt_text({{"prompt", "See Original request: inside"}}), "See Original request: inside");
  // Here presence decides: an empty languageText is returned as it is and does not give way to the
  // prompt.
  EXPECT_EQ(request_language_text({{"languageText", ""}, {"prompt", "P"}}), "");
  // Both "auto" and the empty string mean that no choice was made.
  EXPECT_EQ(drop_auto_choice(std::string("auto")), std::nullopt);
  EXPECT_EQ(drop_auto_choice(std::string("")), std::nullopt);
  EXPECT_EQ(drop_auto_choice(std::string("gpt-5")), "gpt-5");
}

TEST_F(RunIntakeTest, DecodingRefusesMissingAndMistypedArguments) {
  Json missing = base();
  missing.erase("prompt");
  EXPECT_EQ(create_run_command(services_, missing).error().message, "Missing or invalid argument: prompt");
  EXPECT_EQ(create({{"includeContext", "yes"}}).error().message, "Missing or invalid argument: includeContext");
  // The list itself is there, but its element is a number, and that is enough to refuse the
  // argument.
  EXPECT_EQ(create({{"dependsOn", {1}}}).error().message, "Missing or invalid argument: dependsOn");
  // Null for an optional argument is treated like leaving it out.
  EXPECT_TRUE(create({{"branch", nullptr}, {"effort", nullptr}, {"agentId", "careful"}}));
}

TEST_F(RunIntakeTest, ConcurrentCreateRunsStartEachTaskOnceAndLoseNone) {
  constexpr int kThreads = 12;
  std::vector<std::string> chats;
  // Every thread gets its own chat, so no request can be steered into another one's task.
  for (int i = 0; i < kThreads; ++i) chats.push_back(new_chat("codex-1"));
  // Sized before the threads start, and each thread writes just its own slot, so no lock is
  // needed.
  std::vector<std::string> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto result = create_run_command(services_, {{"conversationId", chats[i]}, {"accountId", "codex-1"},
                                                   {"agentId", ""}, {"model", ""}, {"prompt", "Q" + std::to_string(i)},
                                                   {"includeContext", false}});
      // A failed request leaves its slot empty; the check for an empty id below then catches it.
      if (result) ids[i] = (*result)["id"];
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> unique(ids.begin(), ids.end());
  ASSERT_EQ(unique.size(), size_t(kThreads));
  EXPECT_FALSE(unique.contains(""));

  auto started = engine_->started_ids();
  std::set<std::string> started_once(started.begin(), started.end());
  EXPECT_EQ(started_once.size(), started.size());  // no task started twice
  // Six of the twelve run at once and the other six wait in the queue, because nothing has
  // finished yet.
  EXPECT_EQ(started.size(), 6u);
  // Finishing the runs one by one starts every remaining task exactly once.
  for (size_t done = 0; done < started.size(); ++done) {
    finish(started[done]);
    started = engine_->started_ids();
  }
  started_once = std::set<std::string>(started.begin(), started.end());
  EXPECT_EQ(started.size(), size_t(kThreads));
  // The started ids are exactly those handed back to the callers, so none was lost in the queue.
  EXPECT_EQ(started_once, unique);
}

}  // namespace
}  // namespace velmar::requests::testing
