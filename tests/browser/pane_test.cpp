/*
 * Exercises the browser panes through their single action() entry point, with fake views in place
 * of real windows. Tests open a pane for an agent with "show", change its tabs, address or bounds,
 * and then compare the returned JSON with what the fake views recorded. View names come from the
 * agent: the first tab is "agent-browser-" plus the agent's id, and later tabs add "-t" and a
 * number. Ports are looked up by agent through a free function, and the last test checks that this
 * lookup follows panes as they open and close.
 */
#include "browser/pane.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "browser/addresses.h"
#include "support/fake_child_views.h"
#include "support/test_support.h"

namespace velmar::browser {
namespace {

using velmar::testing::FakeViews;

// The panes object is declared last, so it is built after the views and the event list it uses and
// destroyed before them. Its callback captures the fixture and appends to events.
class Pane : public ::testing::Test {
 protected:
  Result<Json> act(std::string_view action, Json payload) { return panes.action(dir.path(), action, payload); }
  // Opens or brings back an agent's pane. A failure is recorded without stopping the test, since
  // ASSERT macros cannot be used in a function that returns a value; the caller then gets a null
  // Json. An empty url is left out of the payload, so the pane picks the address itself.
  Json show(const std::string& agent, std::string url = "") {
    Json payload = {{"agentId", agent}, {"x", 10}, {"y", 20}, {"w", 400}, {"h", 300}};
    if (!url.empty()) payload["url"] = url;
    auto shown = act("show", payload);
    EXPECT_TRUE(shown) << shown.error().message;
    return shown ? *shown : Json();
  }
  velmar::testing::TempDir dir{"pane"};
  std::shared_ptr<FakeViews> views = std::make_shared<FakeViews>();
  std::vector<Json> events;
  BrowserPanes panes{views, [this](const std::string& name, const Json& payload) {
                       events.push_back({{"event", name}, {"payload", payload}});
                     }};
};

TEST_F(Pane, ShowOpensTheFirstTabInTheAgentsOwnProfileAndHidesOtherPanes) {
  Json a = show("a1", "https://example.com/a");
  EXPECT_EQ(a["url"], "https://example.com/a");
  EXPECT_GT(a["port"].get<int>(), 0);
  // The profile folder is named after the agent, which keeps one agent's browser data apart from
  // another's.
  EXPECT_EQ(views->views.at("agent-browser-a1").profile, dir / "browser-pane/browser/a1");
  EXPECT_TRUE(fs::is_directory(dir / "browser-pane/browser/a1"));
  EXPECT_TRUE(views->on_screen("agent-browser-a1"));

  Json b = show("b2");
  EXPECT_EQ(b["url"], std::string(kStartPage));
  // At most one agent's pane is shown at a time: showing b2 takes a1 off the screen but leaves its
  // view in place.
  EXPECT_FALSE(views->on_screen("agent-browser-a1"));
  EXPECT_GE(views->rect("agent-browser-a1").w, 1100);  // parked at a desktop size
  EXPECT_TRUE(views->on_screen("agent-browser-b2"));

  // Showing A again brings its tab back, with its port kept.
  Json again = show("a1");
  EXPECT_EQ(again["port"], a["port"]);
  EXPECT_TRUE(views->on_screen("agent-browser-a1"));
  EXPECT_FALSE(views->on_screen("agent-browser-b2"));
}

TEST_F(Pane, RefusedAddressesAndAgentsOpenNothing) {
  auto ftp = act("show", {{"agentId", "a1"}, {"url", "ftp://example.com/"}});
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().message, "Only http(s) web addresses can be opened");
  auto dotted = act("show", {{"agentId", "a.1"}});
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error().message, "Choose an agent for the browser");
  // Both the address and the agent id are checked before any view is made, so a refused call has
  // nothing to undo.
  EXPECT_TRUE(views->views.empty());
  // A known action on an agent without a pane gets a different error from an unknown action, as
  // the next check shows.
  EXPECT_EQ(act("status", {{"agentId", "a1"}}).error().message, "The browser is not open");
  EXPECT_EQ(act("zoom", {{"agentId", "a1"}}).error().message, "Unknown browser pane action");
}

TEST_F(Pane, TabsAreLimitedToEightAndLabelsKeepCounting) {
  show("a1");
  // "show" opened one tab and these seven bring the count to the limit of 8. Their labels run from
  // t1 to t7.
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(act("newTab", {{"agentId", "a1"}, {"url", "https://example.com/" + std::to_string(i)}}));
  auto ninth = act("newTab", {{"agentId", "a1"}});
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().message, "The browser keeps at most 8 tabs; close one first");
  // One event for each successful newTab. Neither the first "show" nor the refused ninth tab
  // reports a change.
  EXPECT_EQ(events.size(), 7u);
  EXPECT_EQ(events[0]["event"], "halyx:browser-tabs");
  EXPECT_EQ(events[0]["payload"]["agentId"], "a1");

  // Leaves seven tabs and a gap at t3. The next tab becomes t8 and does not fill the gap, so an
  // old id never comes to mean a different tab.
  ASSERT_TRUE(act("closeTab", {{"agentId", "a1"}, {"tab", "agent-browser-a1-t3"}}));
  auto opened = act("newTab", {{"agentId", "a1"}, {"url", "https://www.example.org/x"}});
  ASSERT_TRUE(opened) << opened.error().message;
  const Json& tabs = (*opened)["tabs"];
  ASSERT_EQ(tabs.size(), 8u);
  EXPECT_EQ(tabs.back()["id"], "agent-browser-a1-t8");
  EXPECT_EQ(tabs.back()["site"], "example.org");
  EXPECT_EQ(tabs.back()["active"], true);
  // Only the active tab is on screen.
  EXPECT_TRUE(views->on_screen("agent-browser-a1-t8"));
  EXPECT_FALSE(views->on_screen("agent-browser-a1"));
  auto bare = act("newTab", {{"agentId", "a1"}, {"url", "example.com"}});
  ASSERT_FALSE(bare);
}

TEST_F(Pane, ClosingTheActiveLastTabActivatesTheNewLastOne) {
  show("a1");
  ASSERT_TRUE(act("newTab", {{"agentId", "a1"}, {"url", "https://a.example/"}}));
  ASSERT_TRUE(act("newTab", {{"agentId", "a1"}, {"url", "https://b.example/"}}));
  auto closed = act("closeTab", {{"agentId", "a1"}, {"tab", "agent-browser-a1-t2"}});
  ASSERT_TRUE(closed);
  // Before the close the tabs were the first one, t1 and t2, with t2 active. Two remain, so index
  // 1 is t1, the new last tab.
  EXPECT_EQ((*closed)["tabs"][1]["active"], true);
  EXPECT_EQ((*closed)["tabs"][1]["id"], "agent-browser-a1-t1");
  EXPECT_TRUE(views->on_screen("agent-browser-a1-t1"));
  EXPECT_EQ(act("closeTab", {{"agentId", "a1"}, {"tab", "gone"}}).error().message, "This tab is no longer open");
  // Closing the first tab is allowed while another remains, so a pane does not depend on the view
  // it started with.
  ASSERT_TRUE(act("closeTab", {{"agentId", "a1"}, {"tab", "agent-browser-a1"}}));
  EXPECT_EQ(act("closeTab", {{"agentId", "a1"}, {"tab", "agent-browser-a1-t1"}}).error().message,
            "This is the last tab; close the browser instead");
  // The refused close left the tab open, so it can still be selected.
  ASSERT_TRUE(act("selectTab", {{"agentId", "a1"}, {"tab", "agent-browser-a1-t1"}}));
}

TEST_F(Pane, NavigationTurnsTypedTextIntoAnAddress) {
  show("a1");
  auto searched = act("navigate", {{"agentId", "a1"}, {"url", "weather in prague"}});
  ASSERT_TRUE(searched);
  // Text with spaces and no scheme is treated as a search, and each space becomes a plus sign in
  // the query.
  EXPECT_EQ((*searched)["url"], std::string(kStartPage) + "?q=weather+in+prague");
  EXPECT_EQ((*searched)["agentId"], "a1");
  // A bare host gets https and a root path; an address with its own scheme, as in the next check,
  // keeps http and only has its space encoded.
  EXPECT_EQ((*act("navigate", {{"agentId", "a1"}, {"url", "example.com"}}))["url"], "https://example.com/");
  EXPECT_EQ((*act("navigate", {{"agentId", "a1"}, {"url", "http://x.example/a b"}}))["url"], "http://x.example/a%20b");
  EXPECT_FALSE(act("navigate", {{"agentId", "a1"}, {"url", "file:///etc/passwd"}}));
  ASSERT_TRUE(act("back", {{"agentId", "a1"}}));
  ASSERT_TRUE(act("forward", {{"agentId", "a1"}}));
  // Back and forward run as scripts inside the active tab's view. The exact comparison also shows
  // that the navigations above ran none.
  EXPECT_EQ(views->scripts, (std::vector<std::string>{"agent-browser-a1:history.back()", "agent-browser-a1:history.forward()"}));
}

TEST_F(Pane, BoundsHideAndClose) {
  show("a1");
  show("b2");
  // A width of 10 is below the minimum and is raised to 50; a height that is not a number ends up
  // at 50 as well and is not refused.
  ASSERT_TRUE(act("bounds", {{"agentId", "b2"}, {"x", 5}, {"y", 6}, {"w", 10}, {"h", "tall"}}));
  EXPECT_EQ(views->rect("agent-browser-b2").w, 50);
  EXPECT_EQ(views->rect("agent-browser-b2").h, 50);
  // An empty agent id hides whatever pane is showing, so the caller need not know which one that
  // is.
  ASSERT_TRUE(act("hide", {{"agentId", ""}}));
  EXPECT_FALSE(views->on_screen("agent-browser-a1"));
  EXPECT_FALSE(views->on_screen("agent-browser-b2"));
  EXPECT_GT(views->focused, 0);
  ASSERT_TRUE(act("close", {{"agentId", "b2"}}));
  EXPECT_FALSE(views->exists("agent-browser-b2"));
  EXPECT_EQ(panes.agents(), std::vector<std::string>{"a1"});
  EXPECT_TRUE(fs::is_directory(dir / "browser-pane/browser/b2"));  // sign-ins survive a close
}

// The registry answers two questions: which port an agent's open pane reserved, and whether
// something accepts connections there. Hiding a pane keeps its entry; closing it removes the
// entry.
TEST_F(Pane, ThePortRegistryHoldsExactlyTheOpenPanes) {
  const uint16_t port = show("a1")["port"].get<uint16_t>();
  AgentBrowserPort open = agent_browser_port("a1");
  EXPECT_EQ(open.port, port);
  EXPECT_FALSE(open.connected) << "nothing listens on the reserved port";
  // The test listens on the port itself, in place of a real browser, which turns "connected" from
  // false to true without touching the pane.
  const auto listener = velmar::testing::listen_on_loopback(port);
  ASSERT_GE(listener.fd, 0);
  EXPECT_TRUE(agent_browser_port("a1").connected);
  ASSERT_TRUE(act("hide", {{"agentId", "a1"}}));
  EXPECT_EQ(agent_browser_port("a1").port, port) << "a hidden pane is still open";

  ASSERT_TRUE(act("close", {{"agentId", "a1"}}));
  // The listener is still open at this point, so a false "connected" can only come from the
  // missing entry.
  AgentBrowserPort closed = agent_browser_port("a1");
  EXPECT_FALSE(closed.port);
  EXPECT_FALSE(closed.connected) << "a closed pane's port is not tried, whoever listens on it";
  ::close(listener.fd);
  EXPECT_FALSE(agent_browser_port("never-opened").port);

  {
    // A second registry, without an event callback, that lives only for this block. It is
    // destroyed with b2's pane still open, so its destructor has to remove the port entry.
    BrowserPanes other{views, nullptr};
    ASSERT_TRUE(other.action(dir.path(), "show", {{"agentId", "b2"}}));
    EXPECT_TRUE(agent_browser_port("b2").port);
  }
  EXPECT_FALSE(agent_browser_port("b2").port) << "a registry that goes takes its panes with it";
}

}  // namespace
}  // namespace velmar::browser
