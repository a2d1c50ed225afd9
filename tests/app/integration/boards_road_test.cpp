// Vision boards through the window's real road: a run whose request speaks
// of a board gets the board tools, the agent (the fake Claude Code through
// the official MCP client) adds a card, and after the run the card is on the
// board in the store and in what the Vision screen reads.
#include "boards/run_boards.h"
#include "integration_fixture.h"

namespace velmar::app::testing {
namespace {

class BoardsRoadTest : public IntegrationTest {
 protected:
  void SetUp() override {
    IntegrationTest::SetUp();
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
  }
  void TearDown() override {
    ::setenv("FAKE_AGENT_SCENARIO", "", 1);
    IntegrationTest::TearDown();
  }
  fs::path answers_file() const { return exchange_dir() / "answers.jsonl"; }
  void script_calls(const Json& calls) {
    const fs::path file = exchange_dir() / "calls.json";
    velmar::testing::write_file(file, Json{{"once", (exchange_dir() / "called").string()},
                                           {"server", VELMAR_BINARY},
                                           {"serverName", "velmar_vision"},
                                           {"out", answers_file().string()},
                                           {"calls", calls}}.dump());
    velmar::testing::write_file(dir_ / "scenario.txt", "agents-call " + file.string() + "\ndefault-stream\n");
    ::setenv("FAKE_AGENT_SCENARIO", (dir_ / "scenario.txt").c_str(), 1);
  }
  size_t vision_changes() const {
    size_t n = 0;
    for (const Json& e : app_->events())
      if (e["name"] == "halyx:vision-changed") ++n;
    return n;
  }
};

TEST_F(BoardsRoadTest, AnAgentAddsACardThatLandsOnTheBoardAfterItsRun) {
  start();
  Json account = codex_account("claude-1");
  account["method"] = "claude-code";
  account["provider"] = "anthropic";
  write("accounts", account);
  add_agent("ada", {{"name", "Ada"}, {"accountId", "claude-1"}, {"autoApprove", true}});
  Answer made = call("vision_action", {{"action", "saveBoard"}, {"payload", {{"name", "Garden"}}}});
  ASSERT_TRUE(made.ok()) << made.error();
  const std::string board = made.value()["id"];
  script_calls(Json::array({
      {{"name", "read_board"}, {"arguments", {{"board", "garden"}}}},
      {{"name", "add_card"}, {"arguments", {{"board", "Garden"}, {"kind", "goal"}, {"title", "Dig a pond"}, {"progress", 10}}}},
      {{"name", "add_card"}, {"arguments", {{"board", "Kitchen"}, {"kind", "note"}, {"title", "nope"}}}},
  }));
  const size_t before = vision_changes();
  const std::string chat = new_chat("claude-1", "ada");
  Answer created = call("create_run", run_args(chat, "claude-1", "ada", "Put a pond goal on my garden board"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created.value()["id"];
  EXPECT_EQ(wait_final(id, 60s), "completed") << task(id).dump(2);

  ASSERT_TRUE(wait_until([&] { return fs::exists(answers_file()); }));
  const std::string answers = velmar::testing::read_file(answers_file());
  EXPECT_NE(answers.find("\"set_style\""), std::string::npos) << "the seven tools were listed";
  EXPECT_NE(answers.find("The card will be added when your answer is finished."), std::string::npos) << answers;
  EXPECT_NE(answers.find("Add cards only to a board you may use"), std::string::npos) << answers;
  // The run's request folder listed the board it may use.
  const Json listed = Json::parse(velmar::testing::read_file(boards::vision_request_folder(root(), id) / "boards.json"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], board);

  ASSERT_TRUE(wait_until([&] { return vision_changes() > before; }, 30s));
  Answer shown = call("vision_action", {{"action", "board"}, {"payload", {{"id", board}}}});
  ASSERT_TRUE(shown.ok()) << shown.error();
  ASSERT_EQ(shown.value()["cards"].size(), 1u) << shown.value().dump(2);
  EXPECT_EQ(shown.value()["cards"][0]["title"], "Dig a pond");
  EXPECT_EQ(shown.value()["cards"][0]["progress"], 10);
  // The run's card says what went on the board.
  ASSERT_TRUE(wait_until([&] { return task(id).contains("visionBoards"); }));
  EXPECT_EQ(task(id)["visionBoards"]["cards"], Json::parse(R"([{"board":"Garden","kind":"goal","title":"Dig a pond"}])"));
  EXPECT_EQ(task(id)["visionBoards"]["notAdded"], 0);
  // The requests were applied once and are gone.
  EXPECT_FALSE(fs::exists(boards::vision_request_folder(root(), id) / "requests.jsonl"));
}

}  // namespace
}  // namespace velmar::app::testing
