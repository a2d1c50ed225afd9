// Which boards a run gets, its request folder and prompt block, and applying
// an agent's recorded requests to the stored boards afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "boards/board_tools.h"
#include "boards/run_boards.h"
#include "boards/web.h"
#include "picture_maker.h"
#include "support/page_server.h"
#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::boards {
namespace {
namespace fs = std::filesystem;
using schedules::testing::PageServer;
using schedules::testing::Route;

// Wraps the workspace opened by the store fixture in a shared store. Applying requests takes that
// shared store itself, while preparing and listing take a plain store reference and so go through
// locked. A test fills the store with board, calls prepare or apply, then reads the outcome back
// through boards, notes_ and changed_.
class RunBoards : public store::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    shared_ = std::make_shared<store::SharedWorkspaceStore>(open());
  }
  void TearDown() override {
    // The shared store is let go before the base class tears down the workspace it was opened
    // from.
    shared_.reset();
    ::unsetenv(kTestLoopbackWebVariable);
    StoreTest::TearDown();
  }
  template <typename F>
  auto locked(F&& body) {
    // The guard stays alive until the body has returned. The plain auto return type copies a
    // returned reference into a value, so it cannot outlive the lock.
    auto guard = store::lock_workspace(*shared_);
    EXPECT_TRUE(guard);
    return body(guard->store());
  }
  std::string board(const std::string& name, Json extra = Json::object()) {
    extra["name"] = name;
    return locked([&](store::WorkspaceStore& s) { return (*upsert_vision_board(s, extra))["id"].get<std::string>(); });
  }
  Result<std::optional<BoardToolsSetup>> prepare(const Json& task) {
    return locked([&](store::WorkspaceStore& s) { return prepare_vision_board_tools(root(), s, task); });
  }
  BoardApplyCounts apply(const Json& task, const std::vector<Json>& requests) {
    // Cleared on entry, so the notes and the change count belong to the latest call alone.
    notes_.clear();
    changed_ = 0;
    return apply_board_requests(root(), *shared_, task, requests, [&](const std::string& n) { notes_.push_back(n); },
                                [&] { ++changed_; });
  }
  std::vector<Json> boards() {
    return locked([&](store::WorkspaceStore& s) { return *list_vision_boards(s); });
  }
  std::shared_ptr<store::SharedWorkspaceStore> shared_;
  std::vector<std::string> notes_;
  int changed_ = 0;
};

// Travel is picked through the run's agent and Garden through the words of the prompt. The prompts
// before t3 carry no agent, and show when a run gets a setup at all.
TEST_F(RunBoards, ChoosesTheBoardsAndWritesTheFolder) {
  locked([&](store::WorkspaceStore& s) {
    (void)store::write_entity(s, "agents", {{"id", "ada"}, {"name", "Ada"}});
    return 0;
  });
  // The style is longer than the prompt block shows: of these 500 characters, 300 are expected in
  // the text below.
  const std::string mine = board("Travel", {{"agentIds", {"ada"}}, {"style", std::string(500, 's')}});
  const std::string garden = board("Garden");
  board("Go");
  // These two colours come back twice: as the board's palette in boards.json and as its Colours in
  // the prompt block.
  locked([&](store::WorkspaceStore& s) {
    return add_board_card(s, garden, {{"kind", "colors"}, {"colors", {"#88aa66", "#ffffff"}}}).has_value();
  });

  // Two layers are checked: the result says the call succeeded, the optional inside it whether the
  // run gets a setup.
  auto none = prepare({{"id", "t0"}, {"prompt", "Write a poem"}});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The word counts in capitals too. With no agent and no board name in the prompt, the setup is
  // still made and the block says that nothing matched.
  auto mood = prepare({{"id", "t1"}, {"prompt", "Make me a MOODBOARD"}});
  ASSERT_TRUE(mood && *mood);
  EXPECT_NE((*mood)->prompt_block.find("No board is assigned to you or named in this request."), std::string::npos);
  // A setup is expected although the prompt has "vision" only inside "television".
  EXPECT_TRUE(*prepare({{"id", "t2"}, {"prompt", "fix the television"}}));
  // The same words would earn a setup under a usable id. An id that cannot name a folder, or a
  // missing one, gives an empty optional rather than an error.
  EXPECT_FALSE(*prepare({{"id", "../x"}, {"prompt", "vision board"}}));
  EXPECT_FALSE(*prepare({{"prompt", "vision board"}}));

  // Stands for what an earlier run with the same id left behind. Preparing must remove it, or old
  // requests would be applied as the new run's.
  fs::create_directories(root() / "agent-requests" / "vision-t3");
  velmar::testing::write_file(root() / "agent-requests" / "vision-t3" / "requests.jsonl", "{}\n");
  auto named = prepare({{"id", "t3"}, {"agentId", "ada"}, {"prompt", "update my garden board, go!"}});
  ASSERT_TRUE(named && *named);
  const fs::path folder = (*named)->folder;
  EXPECT_EQ(folder, vision_request_folder(root(), "t3"));
  EXPECT_FALSE(fs::exists(folder / "requests.jsonl"));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may enter the request folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Json listed = Json::parse(velmar::testing::read_file(folder / "boards.json"));
  ASSERT_EQ(listed.size(), 2u);  // the agent's board and the one named; "Go" is too short to match
  EXPECT_EQ(listed[0]["id"], mine);
  EXPECT_EQ(listed[1]["palette"], Json({"#88aa66", "#ffffff"}));
  const std::string& block = (*named)->prompt_block;
  // Travel's style is cut to 300 characters; Garden has no style, so its colours follow the card
  // count directly. The closing "When" shows that no third board is listed.
  EXPECT_NE(block.find("- Travel (0 cards): " + std::string(300, 's') + "\n- Garden (1 cards) Colours: #88aa66, #ffffff.\nWhen"),
            std::string::npos)
      << block;
}

// One list goes over both limits, so the counts, the single note and the stored boards can be
// checked against each other.
TEST_F(RunBoards, AppliesAtMostThreeBoardsAndFortyCards) {
  const Json task = {{"id", "t1"}, {"agentId", "ada"}, {"prompt", "boards please"}};
  locked([&](store::WorkspaceStore& s) { return store::write_entity(s, "agents", {{"id", "ada"}, {"name", "Ada"}}).has_value(); });
  std::vector<Json> requests;
  // A card naming a board made by the same list lands there, whatever comes first.
  requests.push_back({{"type", "add_card"}, {"board", "BOARD 1"}, {"card", {{"kind", "note"}, {"title", "first"}}}});
  // Three of the five boards are made and two refused. The foreign agentId must have no effect.
  for (int i = 1; i <= 5; ++i)
    requests.push_back({{"type", "create_board"}, {"name", "Board " + std::to_string(i)}, {"style", ""}, {"agentId", "eve"}});
  // With the card above this makes 45 cards, five more than the limit.
  for (int i = 0; i < 44; ++i)
    requests.push_back({{"type", "add_card"}, {"board", "board 2"}, {"card", {{"kind", "word"}, {"title", "w"}}}});
  requests.push_back({{"type", "launch"}});
  auto counts = apply(task, requests);
  EXPECT_EQ(counts.added, 40u);
  // Two boards, five cards and the unknown "launch" request make 8. The three boards that were
  // made are not part of added, which is exactly the 40 cards.
  EXPECT_EQ(counts.not_added, 2u + 5u + 1u);
  EXPECT_EQ(changed_, 1);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], "Nástěnka vizí: přidáno 40, nepřidáno 8 (obrázek se nedal stáhnout nebo byl přes limit).");
  auto all = boards();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["agentIds"], Json({"ada"})) << "the run's agent owns the board, not the line's";
  EXPECT_EQ(all[0]["cards"].size(), 1u);
  // The card for Board 1 used one of the 40 places, leaving 39 here.
  EXPECT_EQ(all[1]["cards"].size(), 39u);
}

// Three spellings of the id and two of the name must reach the same board, and a picture that
// cannot be fetched must cost only its own card.
TEST_F(RunBoards, ResolvesBoardsByNameOrIdAndChecksPictures) {
  const std::string garden = board("Garden", {{"agentIds", Json::array()}});
  // The id without its prefix. The requests use it bare, with the prefix once and with the prefix
  // twice.
  const std::string bare = garden.substr(std::string(kBoardPrefix).size());
  const Json task = {{"id", "t1"}, {"prompt", "the garden board"}};
  ::setenv(kTestLoopbackWebVariable, "1", 1);
  PageServer server;
  server.route("/ok.png", Route{200, {}, testing::make_picture(".png", 12, 12, {0, 128, 0})});
  server.route("/text", Route{200, {}, "no picture"});
  // Eight requests: three notes and one good picture are added, three pictures fail (no such page,
  // not a picture, a private address), and the style change counts as neither.
  std::vector<Json> requests = {
      {{"type", "add_card"}, {"board", garden}, {"card", {{"kind", "note"}, {"title", "a"}}}},
      {{"type", "add_card"}, {"board", bare}, {"card", {{"kind", "note"}, {"title", "b"}}}},
      {{"type", "add_card"}, {"board", "vision-board:vision-board:" + bare}, {"card", {{"kind", "note"}, {"title", "c"}}}},
      {{"type", "add_card"}, {"board", "garden"},
       {"card", {{"kind", "image"}, {"image_url", server.url("/ok.png")}, {"image", "../../workspace.sqlite3"}}}},
      {{"type", "add_card"}, {"board", "garden"}, {"card", {{"kind", "image"}, {"image_url", server.url("/missing")}}}},
      {{"type", "add_card"}, {"board", "garden"}, {"card", {{"kind", "image"}, {"image_url", server.url("/text")}}}},
      {{"type", "add_card"}, {"board", "garden"}, {"card", {{"kind", "image"}, {"image_url", "http://10.0.0.1/a.png"}}}},
      {{"type", "set_style"}, {"board", "Garden"}, {"style", "Greens"}},
  };
  auto counts = apply(task, requests);
  EXPECT_EQ(counts.added, 4u);
  EXPECT_EQ(counts.not_added, 3u);
  auto stored = boards()[0];
  ASSERT_EQ(stored["cards"].size(), 4u);
  EXPECT_EQ(stored["style"], "Greens");
  // The fourth card is the good picture. Its image field must name the stored download, not the
  // path the request tried to supply, and the source address is not kept.
  const Json& picture = stored["cards"][3];
  EXPECT_EQ(picture["kind"], "image");
  EXPECT_NE(picture["image"], "../../workspace.sqlite3");
  EXPECT_FALSE(picture.contains("image_url"));
  size_t files = 0;
  for (auto it = fs::directory_iterator(root() / "vision"); it != fs::directory_iterator(); ++it) ++files;
  EXPECT_EQ(files, 2u) << "only the one good picture and its reduced copy";

  // Only style changes, all carried out: the window is told, no note.
  auto styles = apply(task, {{{"type", "set_style"}, {"board", "garden"}, {"style", "Blues"}}});
  EXPECT_EQ(styles.not_added, 0u);
  EXPECT_EQ(changed_, 1);
  EXPECT_TRUE(notes_.empty());
}

// Each case is taken twice: the first call follows the run's status and id, the second must find
// nothing.
TEST_F(RunBoards, TakesARunsRequestsOnceAndNoneOfACancelledRun) {
  struct Case {
    Json task;
    bool taken;
  };
  const Case cases[] = {
      {{{"id", "done"}, {"status", "completed"}}, true},
      {{{"id", "failed"}, {"status", "failed"}}, true},
      {{{"id", "stopped"}, {"status", "cancelled"}}, false},
      {{{"id", "../done"}, {"status", "completed"}}, false},
      {{{"status", "completed"}}, false},
  };
  for (const auto& c : cases) {
    const std::string id = c.task.value("id", "");
    // The cancelled run does get a file, so its refusal comes from the status. The last two cases
    // have no valid id and get no folder.
    if (is_request_folder_id(id)) {
      fs::create_directories(vision_request_folder(root(), id));
      velmar::testing::write_file(vision_request_folder(root(), id) / "requests.jsonl",
                                  "{\"type\":\"create_board\",\"name\":\"X\"}\n");
    }
    auto taken = take_board_requests(root(), c.task);
    EXPECT_EQ(taken.has_value(), c.taken) << c.task.dump();
    if (taken) {
      EXPECT_EQ(taken->size(), 1u);
    }
    // Applied once: nothing is left to take again.
    EXPECT_FALSE(take_board_requests(root(), c.task)) << c.task.dump();
  }
}

}  // namespace
}  // namespace velmar::boards
