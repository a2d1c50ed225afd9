#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "loopback_server.h"
#include "runs/run_retries.h"

namespace velmar::engine::testing {
namespace {

constexpr const char* kCodexDone = R"(out {"type":"thread.started","thread_id":"th-2"}
out {"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Finished on the second account."}}
out {"type":"turn.completed","usage":{"input_tokens":10,"cached_input_tokens":0,"output_tokens":5,"reasoning_output_tokens":0}}
)";

class RetryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    options_.limits.overload_wait_unit = std::chrono::milliseconds(40);
    install_engine();
    add_account("codex-1", "codex");
    add_account("codex-2", "codex");
    add_agent("full", {{"fallbackAccounts", {"codex-1", "codex-2"}}});
    chat_ = new_chat("codex-1", "full");
  }
  // The first start prints `failure` and fails; later starts answer.
  void first_start_fails(const std::string& failure, int failing_starts = 1) {
    std::string text = "start " + agent_file("starts").string() + "\n";
    for (int n = 1; n <= failing_starts; ++n) text += "on " + std::to_string(n) + " err " + failure + "\non " + std::to_string(n) + " exit 1\n";
    scenario(text + kCodexDone);
  }
  int program_starts() {
    std::string log = velmar::testing::read_file(agent_file("agent.log"));
    int n = 0;
    for (size_t at = log.find("codex exec"); at != std::string::npos; at = log.find("codex exec", at + 1)) ++n;
    return n;
  }
  std::vector<Json> notes(const std::string& id) {
    std::vector<Json> out;
    for (const Json& p : progress_of(id)) {
      if (p.contains("activity") && p["activity"].size() == 1 && p["activity"][0].contains("reason")) out.push_back(p["activity"][0]);
      else if (p.contains("activity") && p["activity"].size() == 1 && p["activity"][0].value("kind", "") == "wait") out.push_back(p["activity"][0]);
    }
    return out;
  }
  std::string chat_;
};

TEST(UsageLimitText, RecognisesTheProgramsOwnWordsAndStatusCodes) {
  const std::pair<const char*, bool> cases[] = {
      {"You've hit your usage limit. Upgrade to Pro", true},
      {"Rate LIMIT exceeded", true},
      {"error: insufficient_quota", true},
      {"The service reports a usage limit (429)", true},
      {"HTTP 429 Too Many Requests", true},
      {"RESOURCE_EXHAUSTED: quota", true},
      {"Your credit balance is too low to access the API", true},
      {"error code 1429", false},
      {"status=429", false},
      {"The service answered 401.", false},
      {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_usage_limit_text(text), expected) << text;
}

// A limit on the first account moves the task to the next one: one user
// message, the switch note in the activity and on the window's events, the
// continuation prompt handed to the next program.
TEST_F(RetryTest, AUsageLimitMovesTheTaskToTheNextAccount) {
  first_start_fails("You've hit your usage limit. Try again at 5pm.");
  ::setenv("FAKE_AGENT_STDIN_FILE", agent_file("stdin.txt").c_str(), 1);
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  ::unsetenv("FAKE_AGENT_STDIN_FILE");
  Json record = task(id);
  EXPECT_EQ(record["output"], "Finished on the second account.");
  EXPECT_EQ(record["accountId"], "codex-2");
  EXPECT_EQ(record["triedAccounts"], Json::array({"codex-1"}));
  ASSERT_EQ(record["attempts"].size(), 1u);
  EXPECT_EQ(record["attempts"][0]["accountId"], "codex-1");
  EXPECT_EQ(record["accountSnapshot"]["id"], "codex-2");
  EXPECT_NE(record["handoff"].get<std::string>().find("hit its usage limit"), std::string::npos);
  // The frozen request stays as it was approved.
  EXPECT_EQ(record["requestMessages"].back()["content"].get<std::string>().find("Another account"), std::string::npos);
  EXPECT_NE(velmar::testing::read_file(agent_file("stdin.txt")).find("Another account started this request"), std::string::npos);

  auto switches = notes(id);
  ASSERT_EQ(switches.size(), 1u);
  EXPECT_EQ(switches[0]["text"], "Account codex-1 hit its usage limit; continuing on Account codex-2");
  EXPECT_EQ(switches[0]["reason"], "limit");
  EXPECT_EQ(switches[0]["sameProvider"], true);
  EXPECT_TRUE(std::any_of(record["activity"].begin(), record["activity"].end(),
                          [](const Json& e) { return e.value("kind", "") == "switch"; }));
  Json chat = messages(chat_);
  ASSERT_EQ(chat.size(), 2u) << chat.dump(2);
  EXPECT_EQ(chat[0]["role"], "user");
  EXPECT_EQ(program_starts(), 2);
}

// Two limited accounts never send the task back and forth: each is tried once.
TEST_F(RetryTest, TwoLimitedAccountsEndTheTaskAfterEachWasTriedOnce) {
  first_start_fails("Rate limit reached for requests", 5);
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  ASSERT_EQ(wait_final(id), "failed") << task(id).dump(2);
  EXPECT_EQ(program_starts(), 2);
  EXPECT_EQ(task(id)["triedAccounts"], Json::array({"codex-1"}));
  EXPECT_NE(task(id)["error"].get<std::string>().find("Rate limit reached for requests"), std::string::npos);
}

TEST_F(RetryTest, AnOverloadWaitsAndRerunsOnTheSameAccount) {
  first_start_fails("API Error: 529 Overloaded", 1);
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  EXPECT_EQ(task(id)["accountId"], "codex-1");
  auto waits = notes(id);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0]["text"], "The service is overloaded (not your limit); trying again in 20 s");
  EXPECT_EQ(waits[0]["provider"], "openai");
  EXPECT_EQ(waits[0]["account"], "Account codex-1");
  EXPECT_EQ(program_starts(), 2);
}

// Overloads use up their two reruns, then the task moves on.
TEST_F(RetryTest, ALastingOverloadFallsBackAfterTwoReruns) {
  first_start_fails("The service is overloaded", 3);
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  auto seen = notes(id);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1]["seconds"], 40);
  EXPECT_EQ(seen[2]["reason"], "overloaded");
  EXPECT_EQ(task(id)["accountId"], "codex-2");
  EXPECT_EQ(program_starts(), 4);
}

TEST_F(RetryTest, AnExpiredSignInMarksTheAccountAndMovesOn) {
  first_start_fails("Error: OAuth session expired, please log in");
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  Json account = *read("accounts", "codex-1");
  EXPECT_EQ(account["status"], "disconnected");
  EXPECT_EQ(account["diagnostics"], "Sign-in expired: renew the sign-in, then check the connection.");
  EXPECT_EQ((*read("settings", "account-observation:codex-1"))["authStatus"], "expired");
  EXPECT_EQ(notes(id).at(0)["text"], "Account codex-1 needs to sign in again; continuing on Account codex-2");
}

TEST_F(RetryTest, StoppingDuringAnOverloadWaitEndsTheRunWithoutARerun) {
  options_.limits.overload_wait_unit = std::chrono::seconds(30);
  install_engine();
  first_start_fails("overloaded", 1);
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  for (int i = 0; i < 400 && notes(id).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_FALSE(notes(id).empty());
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(requests::cancel_run_command(services_, {{"id", id}}));
  EXPECT_EQ(wait_final(id), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(program_starts(), 1);
}

TEST_F(RetryTest, AFailureThatIsNoLimitEndsAtOnce) {
  first_start_fails("Something else went wrong", 1);
  std::string id = create_run(chat_, "codex-1", "full", "Write the report");
  ASSERT_EQ(wait_final(id), "failed");
  EXPECT_EQ(program_starts(), 1);
  EXPECT_TRUE(notes(id).empty());
}

// An HTTP service that answers 429 (with retry-after) moves a chat to the
// next account, an API account on another loopback service.
TEST_F(RetryTest, AnHttp429MovesAChatToTheNextApiAccount) {
  ScriptedAnswer busy{429, "application/json", {{R"({"error":{"message":"Rate limit reached","type":"requests"}})", 0}}};
  busy.extra_headers = "Retry-After: 30\r\n";
  LoopbackServer limited(busy);
  std::string d = "data: " + Json{{"choices", {{{"delta", {{"content", "From the spare key"}}}}}}}.dump() + "\n\ndata: [DONE]\n\n";
  LoopbackServer spare({200, "text/event-stream", {{d, 0}}});
  add_account("api-1", "api", {{"provider", "local"}, {"endpoint", limited.base() + "/v1"}, {"profile", nullptr}});
  add_account("api-2", "api", {{"provider", "local"}, {"endpoint", spare.base() + "/v1"}, {"profile", nullptr}});
  write("settings", {{"id", "api-key:api-1"}, {"key", "sk-1"}});
  write("settings", {{"id", "api-key:api-2"}, {"key", "sk-2"}});
  add_agent("chatter", {{"permission", "read-only"}, {"autoApprove", true}, {"fallbackAccounts", {"api-2"}}});
  std::string chat = new_chat("api-1", "chatter");
  std::string id = create_run(chat, "api-1", "chatter", "Hello");
  ASSERT_EQ(wait_final(id), "completed") << task(id).dump(2);
  EXPECT_EQ(task(id)["output"], "From the spare key");
  EXPECT_EQ(task(id)["accountId"], "api-2");
  EXPECT_EQ(limited.requests().size(), 1u);
  EXPECT_EQ(messages(chat).size(), 2u);
}

}  // namespace
}  // namespace velmar::engine::testing
