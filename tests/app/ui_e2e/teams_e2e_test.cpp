// A team started from a chat in the real window: the form, its preview of
// the scope and limits, Confirm, then the chat's team panel while the lead
// checks and after the outcome arrived in the chat. The stages run as the
// fake team Codex (kept as screenshots).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives the real window for one team run. The test and the fake Codex share the replies folder:
// the test writes canned answers there, and the TEAM_REPLIES setting carries its path.
class TeamWindow : public velmar::testing::StandInWindowTest {
 protected:
  TeamWindow() : StandInWindowTest("teams", {}) {}
  void SetUp() override {
    // The folder and the setting come before the base SetUp, so both are in place for whatever
    // that starts.
    fs::create_directories(replies());
    settings_["TEAM_REPLIES"] = replies().string();
    StandInWindowTest::SetUp();
  }
  fs::path replies() const { return home_.path() / "replies"; }
  // Stores the answer as a single JSON string, quotes and escapes included. A plan that is itself
  // JSON text is therefore encoded twice: {"assignments":...} lands in plan.json as
  // "{\"assignments\":...}".
  void reply(const std::string& file, const std::string& answer) {
    velmar::testing::write_file(replies() / (file + ".json"), json(answer).dump());
  }
  // Pictures are a by-product: when the driver hands back no image, nothing is written and the
  // test does not fail for it.
  void screenshot(const std::string& name) {
    std::string png;
    driver_.screenshot(300ms, png);
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    if (!png.empty()) velmar::testing::write_file(shots / (name + ".png"), png);
  }
  // Saves a read-only agent on the account codex-team0001, so the test has to save that account
  // under the same id. It returns void because ASSERT_TRUE leaves the function it stands in with a
  // bare return.
  void agent(const std::string& id, const std::string& name) {
    ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                   {"value",
                                    {{"id", id},
                                     {"name", name},
                                     {"accountId", "codex-team0001"},
                                     {"model", "model-a"},
                                     {"permission", "read-only"}}}})
                    .contains("ok"));
  }
};

// Sets up the account, agents and canned replies through backend commands, then does the rest as a
// user would, by clicking through the page. Lena owns the chat and leads; Wanda is the one worker
// ticked in the form.
TEST_F(TeamWindow, ATeamStartedFromAChatShowsItsStagesAndPostsTheOutcome) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string codex = (velmar::testing::fixtures_dir() / "integration" / "team" / "codex").string();
  ASSERT_TRUE(workspace("save", {{"kind", "accounts"},
                                 {"value",
                                  {{"id", "codex-team0001"},
                                   {"alias", "Codex"},
                                   {"method", "codex"},
                                   {"provider", "openai"},
                                   {"profile", "isolated"},
                                   {"status", "connected"},
                                   {"executable", codex},
                                   {"models", {"model-a"}}}}})
                  .contains("ok"));
  // The record above was saved with its status already "connected"; this call has the backend
  // check the account itself before anything relies on it.
  const json connected = driver_.call({{"name", "check_account"}, {"args", {{"id", "codex-team0001"}}}});
  ASSERT_TRUE(connected.contains("ok")) << connected.dump();
  agent("agent-lena", "Lena");
  agent("agent-wanda", "Wanda");
  // The names here must agree: agentId is the id Wanda was saved under, and "reply:wanda" in the
  // task matches the reply file written next.
  reply("plan", "{\"assignments\":[{\"agentId\":\"agent-wanda\",\"task\":\"Write it reply:wanda\"}],\"review\":{\"tools\":[]}}");
  reply("wanda", "A first draft of the note.");
  reply("review", "The team's checked note.");
  // Holds the lead's check until review-1.go appears. Without it the run could complete before the
  // checking stage is seen, so it has to exist before Confirm.
  velmar::testing::write_file(replies() / "review-1.wait", "");
  const json chat = workspace("newConversation", {{"agentId", "agent-lena"}, {"accountId", "codex-team0001"}});
  ASSERT_TRUE(chat.contains("ok")) << chat.dump();
  const std::string chat_id = chat["ok"]["id"];

  // The marker lives on the old page's window and vanishes with it. Waiting for it to be gone
  // keeps the next check from matching the rail of the page being left.
  ASSERT_TRUE(driver_.execute("window.__beforeReload = true; location.reload(); return true;").get<bool>());
  ASSERT_TRUE(wait_for("!window.__beforeReload && document.querySelector('.rail-item[data-view=chats]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(wait_for("document.querySelector('.chat-list .chat-row-main[data-chat=\"" + chat_id + "\"]')"))
      << text("main");
  ASSERT_TRUE(click(".chat-list .chat-row-main[data-chat=\"" + chat_id + "\"]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=start-team]')")) << text("main");

  ASSERT_TRUE(click("[data-action=start-team]"));
  ASSERT_TRUE(wait_for("document.querySelector('[role=dialog] #team-objective')"));
  ASSERT_TRUE(fill("#team-objective", "Write a short note for the team"));
  ASSERT_TRUE(click("[role=dialog] [data-worker=agent-wanda]"));
  ASSERT_TRUE(click("[data-action=team-preview]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=team-preview]')")) << text("[role=dialog]");
  EXPECT_NE(text("[data-testid=team-preview]").find("At most 5 runs"), std::string::npos);
  // The brief the lead will plan from, as the backend wrote it.
  EXPECT_NE(text("[data-testid=team-brief]").find("Write a short note for the team"), std::string::npos);
  screenshot("team-preview");
  ASSERT_TRUE(click("[data-action=team-confirm]"));

  // The lead's check waits: the panel shows the worker's result handed in.
  ASSERT_TRUE(wait_for("document.querySelector('.team-workers-state li[data-state=handedIn]') && "
                       "document.querySelector('.team-stages li[data-state=now]')?.textContent === 'Check'",
                       90s))
      << text(".team-panel");
  EXPECT_TRUE(wait_for("document.querySelector('[data-testid=team-card][data-status=running] [data-action=team-cancel]')"));
  screenshot("team-panel-checking");

  // Releases the held check, only after the panel was seen and captured in that stage.
  velmar::testing::write_file(replies() / "review-1.go", "");
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=team-card][data-status=completed]')", 90s))
      << text(".team-panel");
  // This is the text of the "review" reply, not Wanda's draft, so it shows that the lead's checked
  // result is what reached the chat.
  EXPECT_TRUE(wait_for("document.querySelector('.timeline')?.textContent.includes(\"The team's checked note.\")", 30s))
      << text(".timeline");
  screenshot("team-panel-done");
}

}  // namespace
