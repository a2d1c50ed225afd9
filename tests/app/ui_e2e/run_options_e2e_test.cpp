// A message's run options in the real window: after a plain first message,
// the second is sent from an earlier message with an effort, a routing role,
// a continuation of the first run and a search of the imported history; the
// stored request holds each, and its approval card shows them (kept as
// screenshots of the open options and of the card); a third goes without
// the chat's earlier messages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class RunOptionsWindow : public velmar::testing::StandInWindowTest {
 protected:
  RunOptionsWindow() : StandInWindowTest("run-options", {}) {}

  json command(const std::string& name, const json& args) { return driver_.call({{"name", name}, {"args", args}}); }
  // A click on a disabled button does nothing, so the button is awaited first. A failed assertion
  // leaves only this helper and the test goes on; the failure is recorded, and the next wait for a
  // card would then fail too.
  void send(const std::string& message) {
    ASSERT_TRUE(fill(".composer textarea", message));
    ASSERT_TRUE(wait_for("!document.querySelector('.composer [type=submit]').disabled"));
    ASSERT_TRUE(click(".composer [type=submit]"));
  }
  // Takes the same view in both themes: "run-options-open" becomes run-options-open.png and
  // run-options-open-dark.png. An empty picture is skipped, so a missing screenshot does not fail
  // the test.
  void screenshots(const std::string& name) {
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    for (const bool dark : {false, true}) {
      driver_.execute(std::string("document.documentElement.dataset.theme = '") + (dark ? "dark" : "light") +
                      "'; return true;");
      std::string png;
      driver_.screenshot(300ms, png);
      if (!png.empty()) velmar::testing::write_file(shots / (name + (dark ? "-dark" : "") + ".png"), png);
    }
    // Removes the forced theme instead of setting one, so the page returns to its own choice for
    // the steps that follow.
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }
};

// Sends three messages in one chat: a plain one that runs to its end and gives the others
// something to refer to, one with every option used, and one without context. The last two stay at
// their approval cards, which is as far as their requests need to go.
TEST_F(RunOptionsWindow, ChosenOptionsReachTheRequestAndShowOnItsCard) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "local-e2e00001";
  // Returns an error text, so the empty string means that the account was added.
  ASSERT_EQ(page_.add_loopback_account(account, service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-ada", "Ada", account));
  const json chat = workspace("newConversation", {{"agentId", "agent-ada"}, {"accountId", account}});
  ASSERT_TRUE(chat.contains("ok")) << chat.dump();
  const std::string chat_id = chat["ok"]["id"];
  // The agent and the chat were created by calls outside the chat screen, so the page is loaded
  // again before the chat is looked for in its list.
  ASSERT_TRUE(page_.reload_home());
  ASSERT_TRUE(click(".rail-item[data-view=chats]"));
  ASSERT_TRUE(wait_for("document.querySelector('.chat-list .chat-row-main[data-chat=\"" + chat_id + "\"]')"));
  ASSERT_TRUE(click(".chat-list .chat-row-main[data-chat=\"" + chat_id + "\"]"));
  ASSERT_TRUE(wait_for("document.querySelector('.composer textarea')")) << text("main");

  // A plain first message asks for nothing extra and runs once approved.
  send("First question");
  ASSERT_TRUE(wait_for("document.querySelector('.run-card.approval [data-action=approve]')", 60s)) << text("main");
  ASSERT_TRUE(click(".run-card.approval [data-action=approve]"));
  // The first run has to be finished before the second message can offer to continue from it.
  ASSERT_TRUE(wait_for("document.querySelector('.answer[data-status=completed]')", 60s)) << text("main");
  json tasks = workspace("bootstrap", json::object());
  ASSERT_TRUE(tasks.contains("ok")) << tasks.dump().substr(0, 2000);
  std::string first_id;
  // Only one message has been sent in this chat, so one task matches. With several, the last in
  // the list would win.
  for (const auto& task : tasks["ok"]["tasks"])
    if (task.value("conversationId", std::string()) == chat_id) first_id = task.value("id", std::string());
  ASSERT_FALSE(first_id.empty());
  const json first = workspace("task", {{"id", first_id}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_FALSE(first["ok"].contains("effort") && first["ok"]["effort"].is_string());
  // A field that was not chosen may be missing or null; both count as not asked for.
  EXPECT_TRUE(!first["ok"].contains("continuedFrom") || first["ok"]["continuedFrom"].is_null());

  // The second one branches from the first question, with options.
  ASSERT_TRUE(wait_for("document.querySelector('.message.mine [data-action=branch]')", 30s)) << text("main");
  ASSERT_TRUE(click(".message.mine [data-action=branch]"));
  // The chip quotes the message the branch starts from, which shows that the click took the first
  // question.
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=branch-chip]')?.textContent.includes('First question')"));
  ASSERT_TRUE(click(".run-options summary"));
  // The first run has to be among the choices before it can be selected, and the panel has to be
  // open.
  ASSERT_TRUE(wait_for("document.querySelector('.run-options[open] select[data-option=continue-from] option[value=\"" +
                       first_id + "\"]')"))
      << text(".run-options");
  ASSERT_TRUE(fill(".run-options select[data-option=effort]", "high"));
  ASSERT_TRUE(fill(".run-options select[data-option=route-role]", "review"));
  ASSERT_TRUE(fill(".run-options select[data-option=continue-from]", first_id));
  ASSERT_TRUE(click(".run-options input[data-option=include-history]"));
  // The four are the effort, the role, the continued run and the history search. The branch has
  // its own chip and is not counted.
  ASSERT_TRUE(wait_for("document.querySelector('.run-options summary').textContent.includes('4 chosen')"))
      << text(".run-options summary");
  screenshots("run-options-open");
  send("Go on from there");

  // This card belongs to the second message: the first was approved and completed, so no other
  // card is waiting.
  ASSERT_TRUE(wait_for("document.querySelector('.run-card.approval .facts [data-option-fact]')", 60s)) << text("main");
  const std::string facts = text(".run-card.approval .facts");
  EXPECT_NE(facts.find("High"), std::string::npos) << facts;
  EXPECT_NE(facts.find("Review"), std::string::npos) << facts;
  EXPECT_NE(facts.find("Ada: First question"), std::string::npos) << facts;
  EXPECT_NE(facts.find("From an earlier message"), std::string::npos) << facts;
  // The card shows the approval's preview and the messages frozen for the provider.
  ASSERT_TRUE(wait_for("document.querySelector('.run-card.approval [data-testid=approval-action]')")) << text(".run-card");
  // The part with the sent messages is folded. It is opened by script so that its text can be read
  // and is in the screenshot.
  ASSERT_TRUE(driver_.execute("document.querySelector('.run-card.approval [data-testid=approval-sent]').open = true; return true;")
                  .get<bool>());
  EXPECT_NE(text(".run-card.approval [data-testid=approval-sent]").find("Go on from there"), std::string::npos)
      << text(".run-card.approval [data-testid=approval-sent]").substr(0, 500);
  screenshots("run-options-card");
  // The next message starts plain again.
  EXPECT_TRUE(wait_for("!document.querySelector('[data-testid=branch-chip]') && "
                       "document.querySelector('.run-options summary').textContent === 'More options' && "
                       "!document.querySelector('.run-options[open]')"));

  const std::string second_id =
      driver_.execute("return document.querySelector('.run-card.approval').dataset.task;").get<std::string>();
  const json second = workspace("task", {{"id", second_id}});
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  const json& record = second["ok"];
  // The null default makes a missing field fail the comparison with a message instead of throwing.
  EXPECT_EQ(record.value("effort", json()), "high");
  EXPECT_EQ(record.value("routeRole", json()), "review");
  EXPECT_EQ(record.value("continuedFrom", json()), first_id);
  // Only the type is checked: the search has to leave a count, whatever number of passages it
  // found.
  EXPECT_TRUE(record.contains("historyPassages") && record["historyPassages"].is_number()) << record.dump();
  // The branch is the stored first question of this chat.
  const json conversation = workspace("conversation", {{"id", chat_id}});
  ASSERT_TRUE(conversation.contains("ok")) << conversation.dump().substr(0, 2000);
  std::string question_id;
  // The id is found by the exact text, so "First question" has to stay unlike the other messages
  // of this chat.
  for (const auto& m : conversation["ok"]["messages"])
    if (m.value("text", std::string()) == "First question") question_id = m.value("id", std::string());
  ASSERT_FALSE(question_id.empty());
  EXPECT_EQ(record.value("branch", json()), question_id);

  // A message sent without the chat's earlier messages: the request holds no
  // context and its card says so.
  ASSERT_TRUE(click(".run-options summary"));
  ASSERT_TRUE(wait_for("document.querySelector('.run-options[open] input[data-option=without-context]')"))
      << text(".run-options");
  ASSERT_TRUE(click(".run-options input[data-option=without-context]"));
  send("Only this one");
  // The second card is still waiting for approval, so two cards are on the page. The new one is
  // the card with another task id; dump() puts the known id into the script as a quoted string.
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.run-card.approval')].some(c => c.dataset.task !== " +
                       json(second_id).dump() + " && c.textContent.includes('Left out'))",
                       60s))
      << text("main");
  // Picks the card by the same rule, here with the known id passed as a script argument.
  const std::string third_id = driver_
                                   .execute("return [...document.querySelectorAll('.run-card.approval')].find(c => "
                                            "c.dataset.task !== arguments[0]).dataset.task;",
                                            json::array({second_id}))
                                   .get<std::string>();
  const json third = workspace("task", {{"id", third_id}});
  ASSERT_TRUE(third.contains("ok")) << third.dump();
  // The null default differs from false, so the choice has to be stored explicitly; a missing
  // field would fail.
  EXPECT_EQ(third["ok"].value("includeContext", json()), false);
  // An empty list is expected and not a missing one: the request records that no earlier message
  // goes with it.
  EXPECT_EQ(third["ok"].value("contextSnapshot", json()), json::array());
}

}  // namespace
