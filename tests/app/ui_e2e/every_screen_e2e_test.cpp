// Every screen of the real window, with an account, an agent and a chat in
// the workspace: each one the rail offers (both Automation tabs among them)
// is opened from the keyboard, checked with axe-core in the light and the
// dark appearance at full size and at 900x600, and kept as a screenshot;
// no serious or critical finding is allowed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "stand_in_service.h"
#include "support/test_support.h"
#include "support/webdriver_session.h"
#include "window_page.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class EveryScreenWindow : public velmar::testing::StandInWindowTest {
 protected:
  EveryScreenWindow() : StandInWindowTest("every-screen", {}) {}

  void resize(int width, int height) {
    driver_.request("POST", "/window/rect", {{"width", width}, {"height", height}});
    driver_.wait_for("window.innerWidth <= " + std::to_string(width + 40), 5s);
  }
  // The driver's own key press on the element (it takes the focus first).
  bool press_enter(const std::string& css) {
    const auto found = driver_.request("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (found.status != 200 || !found.body["value"].is_object() || found.body["value"].empty()) return false;
    const std::string id = found.body["value"].begin()->get<std::string>();
    return driver_.request("POST", "/element/" + id + "/value", {{"text", "\uE007"}}).status == 200;
  }
  // The screen as it is now, in both appearances.
  void audit(const std::string& name) {
    for (const bool dark : {false, true}) {
      driver_.execute(std::string("document.documentElement.dataset.theme = '") + (dark ? "dark" : "light") +
                      "'; return true;");
      const std::string shown = name + (dark ? "-dark" : "");
      keep_screenshot("screen-" + shown);
      for (const std::string& finding : page_.serious_accessibility_findings())
        ADD_FAILURE() << shown << ": " << finding;
    }
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }
};

TEST_F(EveryScreenWindow, EveryScreenHasNoSeriousAccessibilityFinding) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  const std::string account = "local-every001";
  ASSERT_EQ(page_.add_loopback_account(account, service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-ada", "Ada", account));
  const json chat = workspace("newConversation", {{"agentId", "agent-ada"}, {"accountId", account}});
  ASSERT_TRUE(chat.contains("ok")) << chat.dump();
  ASSERT_TRUE(page_.reload_home());

  const json views = driver_.execute("return [...document.querySelectorAll('.rail-item')].map(e => e.dataset.view);");
  ASSERT_GE(views.size(), 5u) << views.dump();
  for (const auto& [width, height] : {std::pair{1440, 960}, std::pair{900, 600}}) {
    resize(width, height);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    for (const auto& view_json : views) {
      const std::string view = view_json.get<std::string>();
      SCOPED_TRACE(view + " at " + size);
      // Reached the way a keyboard user reaches it: Enter on the rail item.
      ASSERT_TRUE(press_enter(".rail-item[data-view=" + view + "]")) << view;
      ASSERT_TRUE(wait_for("document.querySelector(`.rail-item[data-view='" + view +
                           "'][aria-current=page]`) && !document.querySelector('[aria-busy=true]:not([data-field])')",
                           30s))
          << text("main");
      if (view == "automation") {
        for (const char* tab : {"schedules", "workflows"}) {
          ASSERT_TRUE(click(std::string(".tab[data-tab=") + tab + "]"));
          ASSERT_TRUE(wait_for(std::string("document.querySelector('.tab[data-tab=") + tab +
                               "][aria-selected=true]')"));
          audit(view + "-" + tab + "-" + size);
        }
      } else {
        audit(view + "-" + size);
      }
    }
  }
}

}  // namespace
