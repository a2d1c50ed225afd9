// A workflow of two agent steps with an approval between them, built in the
// Workflows tab of the real window: started, held at the approval, approved
// with a note and finished, the agents answering through a loopback stand-in
// service (kept as a screenshot).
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

// Drives one workflow run from first screen to stored record. Account and agents go in first, then
// the editor is filled through CSS selectors, each click followed by a wait where the page has to
// catch up. The finished run is then read back as data, so the test checks both what the window
// shows and what the workspace holds.
class WorkflowWindow : public velmar::testing::StandInWindowTest {
 protected:
  WorkflowWindow() : StandInWindowTest("workflows", {}) {}
};

TEST_F(WorkflowWindow, TwoAgentStepsWithAnApprovalRunToTheEnd) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "local-e2e00002";
  // Returns an error text, so empty means success. The account has to exist first because both
  // agents are given its id.
  ASSERT_EQ(page_.add_loopback_account(account, service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-scout", "Scout", account));
  ASSERT_TRUE(page_.add_agent("agent-writer", "Writer", account));
  ASSERT_TRUE(page_.reload_home());

  ASSERT_TRUE(click(".rail-item[data-view=automation]"));
  ASSERT_TRUE(wait_for("document.querySelector('.tab[data-tab=workflows]')"));
  ASSERT_TRUE(click(".tab[data-tab=workflows]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=new-workflow]')"));
  ASSERT_TRUE(click("[data-action=new-workflow]"));
  // Waits for the option and not just the select, because a select can't take a value it has no
  // option for.
  ASSERT_TRUE(wait_for("document.querySelector('.workflow-editor select[name=step-0-agent] option[value=agent-scout]')"))
      << text("main");
  ASSERT_TRUE(fill(".workflow-editor input[name=name]", "Leads"));
  ASSERT_TRUE(fill(".workflow-editor select[name=step-0-agent]", "agent-scout"));
  ASSERT_TRUE(fill(".workflow-editor textarea[name=step-0-prompt]", "Find three leads"));
  ASSERT_TRUE(click("[data-action=add-approval-step]"));
  ASSERT_TRUE(click("[data-action=add-agent-step]"));
  // Step names count from 0: the approval took index 1, so the second agent step is 2.
  ASSERT_TRUE(wait_for("document.querySelector('.workflow-editor select[name=step-2-agent]')"));
  ASSERT_TRUE(fill(".workflow-editor select[name=step-2-agent]", "agent-writer"));
  ASSERT_TRUE(fill(".workflow-editor textarea[name=step-2-prompt]", "Write to them"));
  // Moved up and back down again with the arrows: the order stays.
  ASSERT_TRUE(click("[data-step='2'] .icon-button[aria-label='Move step 3 up']"));
  // data-step counts from 0 and the labels from 1. The first click put the writer at index 1,
  // labelled step 2, so this click finds it there and returns it to index 2.
  ASSERT_TRUE(click("[data-step='1'] .icon-button[aria-label='Move step 2 down']"));
  ASSERT_TRUE(click("[data-action=save-workflow]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=start-workflow]')", 30s)) << text(".workflow-editor");

  ASSERT_TRUE(click("[data-action=start-workflow]"));
  // The run reaches the approval only after the first agent has answered, hence the long limit.
  ASSERT_TRUE(wait_for("document.querySelector('.workflow-run[data-status=waiting] [data-action=approve-step]')", 90s))
      << text(".workflow-editor");
  ASSERT_TRUE(fill(".workflow-run textarea[name=approvalNote]", "Only the first two"));
  ASSERT_TRUE(click("[data-action=approve-step]"));
  // An expectation, not an assertion, so a failure here still lets the stored run be examined.
  EXPECT_TRUE(wait_for("document.querySelector('.workflow-run[data-status=completed]')", 90s))
      << text("[data-list=workflow-runs]");
  // At least one completion for each agent step.
  EXPECT_GE(service_.completions(), 2);

  const json snapshot = workspace("bootstrap", json::object());
  ASSERT_TRUE(snapshot.contains("ok")) << snapshot.dump();
  json run;
  // Runs are kept among the settings records and told apart by kind. The last match wins; with no
  // match, run stays null and the next assertion stops the test.
  for (const auto& s : snapshot["ok"]["settings"])
    if (s.value("kind", std::string()) == "workflow-run") run = s;
  ASSERT_TRUE(run.is_object());
  EXPECT_EQ(run["status"], "completed");
  EXPECT_EQ(run["outputs"][1]["note"], "Only the first two") << run.dump(2);
  // Three steps but two tasks: the approval creates none.
  EXPECT_EQ(run["taskIds"].size(), 2u);

  std::string png;
  driver_.screenshot(300ms, png);
  ASSERT_FALSE(png.empty());
  const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
  fs::create_directories(shots);
  velmar::testing::write_file(shots / "workflow-finished.png", png);
}

}  // namespace
