// A marketing agent's request through the window's real road: the task
// stores the built-in skill pack, the run's instructions carry the skill
// text and the guide topics, and the agent (the fake Claude Code through
// the official MCP client) reads a guide from the playbook server and
// checks a post with the media tools. A task that kept an older pack is
// refused before it runs.
#include "media/marketing_pack.h"
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

// The server name links the helpers: calls_file writes the plan the fake agent is pointed to and
// names answers(server) as its output, and answer_lines reads that output back. A test calls
// start_with_shop first, then adds its agent and creates the run.
class MarketingRoadTest : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
  }
  void TearDown() override {
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
    IntegrationTest::TearDown();
  }
  fs::path calls_file(const std::string& server, const Json& calls) {
    const fs::path file = exchange_dir() / (server + ".json");
    velmar::testing::write_file(file, Json{{"once", (exchange_dir() / (server + ".called")).string()},
                                           {"server", VELMAR_BINARY},
                                           {"serverName", server},
                                           {"out", answers(server).string()},
                                           {"calls", calls}}.dump());
    return file;
  }
  // A Claude Code account and the project the marketing agent serves.
  void start_with_shop() {
    start();
    // Reuses the Codex record and changes only method and provider. The model list stays, so the
    // "model-a" that run_args asks for is still one the account offers.
    Json account = codex_account("claude-1");
    account["method"] = "claude-code";
    account["provider"] = "anthropic";
    write("accounts", account);
    write("projects", {{"id", "shop"}, {"name", "Shop"}});
  }
  fs::path answers(const std::string& server) const { return exchange_dir() / (server + ".jsonl"); }
  // The answer lines of one server: the tool list first, then one per call.
  std::vector<Json> answer_lines(const std::string& server) const {
    // Json::parse throws on an incomplete line, so call this once the run has finished writing. An
    // empty file gives an empty list.
    std::vector<Json> out;
    std::istringstream lines(velmar::testing::read_file(answers(server)));
    for (std::string line; std::getline(lines, line);) out.push_back(Json::parse(line));
    return out;
  }
};

TEST_F(MarketingRoadTest, TheAgentReadsAGuideAndChecksAPost) {
  start_with_shop();
  // With autoApprove the run goes ahead without a decide_run call. promotionKit is just a switch
  // on the agent; the pack itself is looked for on the task below.
  add_agent("mia", {{"name", "Mia"}, {"accountId", "claude-1"}, {"autoApprove", true}, {"promotionKit", true}});
  // The first topic is a known guide. The second is written like a file path and must come back as
  // an error, so the tool serves topics and not paths.
  const fs::path playbook = calls_file("velmar_marketing", Json::array({
      {{"name", "read_playbook"}, {"arguments", {{"topic", "post-check"}}}},
      {{"name", "read_playbook"}, {"arguments", {{"topic", "references/strategy.md"}}}},
  }));
  const fs::path media = calls_file("velmar_media", Json::array({
      {{"name", "check_post"}, {"arguments", {{"network", "instagram"}, {"text", "Fresh bread https://shop.example"}}}},
  }));
  // One agents-call line for each server, then default-stream, which gives the run its ordinary
  // answer.
  velmar::testing::write_file(dir_ / "scenario.txt", "agents-call " + playbook.string() + "\nagents-call " +
                                                         media.string() + "\ndefault-stream\n");
  ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);

  const std::string chat = new_chat("claude-1", "mia", "shop");
  Answer created = call("create_run", run_args(chat, "claude-1", "mia", "Write a post about our new bread"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  EXPECT_EQ(wait_final(id, 60s), "completed") << task(id).dump(2);

  const Json kit = task(id)["promotionKit"];
  // Compares the whole pack, so the task must hold a full copy and not merely a name or version.
  EXPECT_EQ(kit, media::builtin_marketing_skill_pack());
  const std::string system = task(id)["requestMessages"][0]["content"];
  EXPECT_NE(system.find("Velmar marketing kit 1.3.0"), std::string::npos) << system;
  EXPECT_NE(system.find("You are the user's whole marketing team"), std::string::npos);
  std::string topics;
  // Builds the list as the instructions print it: two topics a and b become "a, b", with no
  // separator before the first. The check therefore pins the order of the topics and the full stop
  // after the last one.
  for (const std::string& topic : media::marketing_guide_topics()) topics += (topics.empty() ? "" : ", ") + topic;
  EXPECT_NE(system.find("read_playbook tool returns exactly one guide by topic: " + topics + "."), std::string::npos);

  ASSERT_TRUE(wait_until([&] { return fs::exists(answers("velmar_marketing")) && fs::exists(answers("velmar_media")); }));
  auto guides = answer_lines("velmar_marketing");
  // Three lines: the tool list, then one answer for each of the two read_playbook calls, in the
  // order they were planned.
  ASSERT_EQ(guides.size(), 3u);
  EXPECT_EQ(guides[0]["tools"], Json::array({"read_playbook"}));
  EXPECT_EQ(guides[1]["content"][0]["text"], *media::marketing_guide("post-check"));
  EXPECT_EQ(guides[2]["isError"], true);
  auto checked = answer_lines("velmar_media");
  ASSERT_EQ(checked.size(), 2u);
  // The tool returns its report as JSON inside a text field, so it takes a second parse after the
  // one in answer_lines.
  const Json check = Json::parse(std::string(checked[1]["content"][0]["text"]));
  // The post holds one link, which gives a count of 1 and one piece of advice. The advice is
  // compared as a whole array, so any additional hint fails the test.
  EXPECT_EQ(check["links"], 1);
  EXPECT_EQ(check["advice"], Json::array({"Links in an Instagram caption are not clickable: use the bio link or say "
                                          "'link in bio'"}));
}

TEST_F(MarketingRoadTest, ATaskWithAnOlderPackIsRefused) {
  start_with_shop();
  // Without autoApprove the task stops at waiting-approval, which leaves time to change the stored
  // record before anything runs.
  add_agent("mia", {{"name", "Mia"}, {"accountId", "claude-1"}, {"promotionKit", true}});
  const std::string chat = new_chat("claude-1", "mia", "shop");
  Answer created = call("create_run", run_args(chat, "claude-1", "mia", "Plan next week"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  ASSERT_TRUE(wait_until([&] { return task(id).value("status", "") == "waiting-approval"; })) << task(id).dump(2);
  Json stale = task(id);
  // Only the digest is replaced; the rest of the pack stays as stored. A differing digest alone
  // must be enough for the refusal.
  stale["promotionKit"]["digest"] = std::string(64, '0');
  write("tasks", stale);
  // The approval itself succeeds. The refusal shows afterwards, as the task's failed status and
  // its message.
  ASSERT_TRUE(call("decide_run", {{"id", id}, {"approve", true}}).ok());
  EXPECT_EQ(wait_final(id, 60s), "failed") << task(id).dump(2);
  // Searches the whole task as text, so the test does not depend on which field carries the
  // message.
  EXPECT_NE(task(id).dump().find("The marketing kit changed after this request was prepared. Prepare the request again."),
            std::string::npos)
      << task(id).dump(2);
}

}  // namespace
}  // namespace velmar::app::testing
