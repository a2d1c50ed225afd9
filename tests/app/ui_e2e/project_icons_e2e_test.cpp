// Project icons in the real window: a project whose name fits a motif gets
// that icon by itself, another gets the icon picked for it, both drawn from
// the interface's own files and kept in the project record.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/window/application_config.h"
#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class ProjectIconWindow : public velmar::testing::StandInWindowTest {
 protected:
  ProjectIconWindow() : StandInWindowTest("project-icons", {}) {}
  bool make_project(const std::string& name) {
    return click("[data-action=new-project]") && wait_for("document.querySelector('#project-name')") &&
           fill("#project-name", name);
  }
  json stored_agent() {
    const json snapshot = workspace("bootstrap", json::object());
    for (const auto& a : snapshot["ok"]["agents"])
      if (a.value("id", std::string()) == "agent-face") return a;
    return json();
  }
  json stored(const std::string& name) {
    const json snapshot = workspace("bootstrap", json::object());
    for (const auto& p : snapshot["ok"]["projects"])
      if (p.value("name", std::string()) == name) return p;
    return json();
  }
};

TEST_F(ProjectIconWindow, AMatchedAndAPickedIcon) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=projects]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-action=new-project]')"));

  // The name calls for the wedding motif: the automatic choice shows it.
  ASSERT_TRUE(make_project("Our wedding"));
  ASSERT_TRUE(wait_for("document.querySelector('.pane-head .project-icon')?.dataset.icon === 'wedding'"))
      << text(".pane-head");
  EXPECT_EQ(driver_.execute("return document.querySelectorAll('.project-icon-choices input').length;").get<int>(), 85);
  ASSERT_TRUE(click("[data-action=save-project]"));
  ASSERT_TRUE(wait_for("document.querySelector('.simple-list .project-icon[data-icon=wedding]')")) << text("main");
  EXPECT_EQ(stored("Our wedding")["icon"], "");

  // Another project gets the rocket picked for it.
  ASSERT_TRUE(make_project("Launch notes"));
  ASSERT_TRUE(wait_for("document.querySelector('.pane-head .project-icon')?.dataset.icon === 'folder'"));
  ASSERT_TRUE(click(".project-icon-choices input[value=rocket]"));
  ASSERT_TRUE(wait_for("document.querySelector('.pane-head .project-icon')?.dataset.icon === 'rocket'"));
  keep_screenshot("project-icon-picker");
  ASSERT_TRUE(click("[data-action=save-project]"));
  ASSERT_TRUE(wait_for("document.querySelector('.simple-list .project-icon[data-icon=rocket]')")) << text("main");
  EXPECT_EQ(stored("Launch notes")["icon"], "rocket");
  // Both drawings come from the interface build and are drawn.
  EXPECT_TRUE(wait_for("[...document.querySelectorAll('.simple-list .project-icon')].every("
                       "(img) => img.complete && img.naturalWidth > 0)"))
      << driver_.execute("return [...document.querySelectorAll('.simple-list .project-icon')].map("
                         "(img) => img.src + ' ' + img.complete + ' ' + img.naturalWidth).join(', ');")
             .get<std::string>();
  keep_screenshot("project-icons");
}

// An agent given a drawn avatar shows it in the agent list and in its
// chats, from the interface's own files.
TEST_F(ProjectIconWindow, AnAgentGetsADrawnAvatar) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "local-e2e00003";
  ASSERT_EQ(page_.add_loopback_account(account, service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-face", "Face", account));
  ASSERT_TRUE(page_.reload_home());
  ASSERT_TRUE(click(".rail-item[data-view=agents]"));
  ASSERT_TRUE(wait_for("document.querySelector('.simple-list .list-row')"));
  ASSERT_TRUE(click(".simple-list .list-row"));
  ASSERT_TRUE(wait_for("document.querySelectorAll('.avatar-choices input').length > 20")) << text("main");
  ASSERT_TRUE(click(".avatar-choices input[value='v3-04-circuit']"));
  ASSERT_TRUE(wait_for("document.querySelector('.pane-head img.avatar')?.dataset.avatar === 'v3-04-circuit'"));
  ASSERT_TRUE(click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("document.querySelector('.simple-list img.avatar[data-avatar=\"v3-04-circuit\"]')")) << text("main");
  EXPECT_TRUE(wait_for("(() => { const img = document.querySelector('.simple-list img.avatar');"
                       " return img.complete && img.naturalWidth > 0 && img.src.endsWith('/agent-avatars/04-circuit-static.svg'); })()"));
  EXPECT_EQ(stored_agent()["avatar"], "v3-04-circuit");
  keep_screenshot("agent-avatar");
}

}  // namespace
