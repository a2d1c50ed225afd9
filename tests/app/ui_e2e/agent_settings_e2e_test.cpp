// The agent editor's run settings and the folders for agents in the real
// window: an agent saved with every setting reads back from the store with
// each of them and with the hand-edited field it had; the folders for agents
// are listed from a real folder and saved (kept as screenshots); the form of
// address typed in the editor is in the request a run of the agent sends,
// and the projects ticked there are stored where runs read them.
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

// Drives the settings forms in the real window and compares the result with the stored records,
// not with what the page shows. Each test first makes the accounts, agents or projects its form
// needs, then fills in the form, saves, and waits for the page's sign of success. Only after that
// does it read a new snapshot, because an earlier read could still see the old record. The helpers
// tick boxes, fetch one agent from the store, open the editor and keep pictures in both themes.
class AgentSettingsWindow : public velmar::testing::StandInWindowTest {
 protected:
  AgentSettingsWindow() : StandInWindowTest("agent-settings", {}) {}
  bool check(const std::string& css) {
    // The click toggles the box and the result is its state afterwards: a clear box gives true, a
    // ticked one gives false. A missing element gives false as well, so a caller that expects
    // false should also check the stored value.
    return driver_
        .execute("const e = document.querySelector(arguments[0]); if (!e) return false; e.click(); return e.checked;",
                 json::array({css}))
        .get<bool>();
  }
  json agent(const std::string& id) {
    // A new snapshot is taken on every call, so two calls around a save show the record before and
    // after it. An unknown id gives JSON null, on which value() throws.
    const json snapshot = workspace("bootstrap", json::object());
    for (const auto& a : snapshot["ok"]["agents"])
      if (a.value("id", std::string()) == id) return a;
    return nullptr;
  }
  // Ada's editor, opened from the Agents screen after a reload.
  bool open_ada() {
    // The steps stop at the first one that fails. The reload comes first so that records saved by
    // direct calls are on the page. The row is found by its text, so an agent with Ada in its name
    // has to be stored before this is called.
    return page_.reload_home() && click(".rail-item[data-view=agents]") &&
           wait_for("[...document.querySelectorAll('.simple-list .list-row')].some(b => b.textContent.includes('Ada'))") &&
           driver_
               .execute("[...document.querySelectorAll('.simple-list .list-row')].find(b => "
                        "b.textContent.includes('Ada')).click(); return true;")
               .get<bool>();
  }
  void screenshots(const std::string& css, const std::string& name) {
    driver_.execute("document.querySelector(arguments[0])?.scrollIntoView({block: 'start'}); return true;",
                    json::array({css}));
    const fs::path shots = velmar::testing::build_dir() / "screenshots" / "ui";
    fs::create_directories(shots);
    // Two files come from one name: agent-run-settings gives agent-run-settings.png and
    // agent-run-settings-dark.png. An empty picture is skipped and doesn't fail the test.
    for (const bool dark : {false, true}) {
      driver_.execute(std::string("document.documentElement.dataset.theme = '") + (dark ? "dark" : "light") +
                      "'; return true;");
      std::string png;
      driver_.screenshot(300ms, png);
      if (!png.empty()) velmar::testing::write_file(shots / (name + (dark ? "-dark" : "") + ".png"), png);
    }
    // Removes the forced theme so that the rest of the test doesn't run in the dark one, which was
    // set last.
    driver_.execute("delete document.documentElement.dataset.theme; return true;");
  }
  // Serves as the base folder in the test of folders for agents. As a member it outlives the whole
  // test body, so the path typed into the form stays valid until the end.
  velmar::testing::TempDir base_{"velmar agent folders"};
};

TEST_F(AgentSettingsWindow, EverySettingIsSavedAndReadBack) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  // An empty string means that the account was made; anything else is printed by the failed
  // assertion. Two accounts are needed because the second one serves as the fallback for an agent
  // that uses the first.
  ASSERT_EQ(page_.add_loopback_account("local-e2e00001", service_.port()), "");
  ASSERT_EQ(page_.add_loopback_account("local-e2e00002", service_.port()), "");
  // Bob is there to be picked as both the advisor and the junior of Ada.
  ASSERT_TRUE(page_.add_agent("agent-bob", "Bob", "local-e2e00002"));
  // handNote is a field that the test never touches in the editor. It is nested on purpose, so the
  // later comparison shows that a save keeps its whole value and not just its key.
  ASSERT_TRUE(workspace("save", {{"kind", "agents"},
                                 {"value",
                                  {{"id", "agent-ada"},
                                   {"name", "Ada"},
                                   {"accountId", "local-e2e00001"},
                                   {"model", "stand-in-model"},
                                   {"permission", "read-only"},
                                   {"handNote", {{"keep", json::array({1, 2})}}}}}})
                  .contains("ok"));
  ASSERT_TRUE(open_ada());
  ASSERT_TRUE(wait_for("document.querySelector('[data-section=agent-run-settings]')")) << text("main");
  ASSERT_TRUE(fill("#agent-advisor", "agent-bob"));
  ASSERT_TRUE(check("[data-part=fallback-accounts] input[value=local-e2e00002]"));
  ASSERT_TRUE(fill("#agent-history", "off"));
  ASSERT_TRUE(check("[data-part=juniors] input[value=agent-bob]"));
  // This box starts out ticked, so the single click clears it and false is the expected state.
  EXPECT_FALSE(check("input[name=tool-web]"));
  // One tool per line: these two lines have to be stored as a list of two names.
  ASSERT_TRUE(fill("#agent-always-allow", "Read\nGlob"));
  screenshots("[data-section=agent-run-settings]", "agent-run-settings");
  ASSERT_TRUE(click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Saved'))")) << text("main");
  const json saved = agent("agent-ada");
  // A missing field reads as null through the json() default, so it fails the comparison and
  // prints the record instead of throwing.
  EXPECT_EQ(saved.value("advisorId", json()), "agent-bob") << saved.dump();
  EXPECT_EQ(saved.value("fallbackAccounts", json()), json::array({"local-e2e00002"}));
  EXPECT_EQ(saved.value("historyAccess", json()), "off");
  EXPECT_EQ(saved.value("juniors", json()), json::array({"agent-bob"}));
  // The comparison covers the whole object, so only the switched-off tool may be stored; an entry
  // for any other tool would fail here.
  EXPECT_EQ(saved.value("tools", json()), json({{"web", false}}));
  EXPECT_EQ(saved.value("alwaysAllow", json()), json::array({"Read", "Glob"}));
  EXPECT_EQ(saved.value("handNote", json()), json({{"keep", json::array({1, 2})}}));

  // A work agent also gets its copy and check command.
  ASSERT_TRUE(click("input[name=permission][value=work]"));
  // The permission was just switched from read-only to work, and the command field has to be on
  // the page before it can be filled in.
  ASSERT_TRUE(wait_for("document.querySelector('#agent-test-command')"));
  ASSERT_TRUE(check("input[name=isolated]"));
  ASSERT_TRUE(fill("#agent-test-command", "make check"));
  // Closes the notice of the first save. If it stayed, the wait after the second save would match
  // it at once and the store could be read too early.
  driver_.execute("document.querySelectorAll('.toast .icon-button').forEach(b => b.click()); return true;");
  ASSERT_TRUE(wait_for("!document.querySelector('.toast')"));
  ASSERT_TRUE(click("[data-action=save-agent]"));
  // An error line in the form also ends the wait. A refused save then fails at the permission
  // check below, which prints the form's message, instead of running into the time limit.
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Saved')) || "
                       "document.querySelector('.form-actions .error-line')"))
      << text("main");
  const json work = agent("agent-ada");
  EXPECT_EQ(work.value("permission", json()), "work") << text(".form-actions");
  EXPECT_EQ(work.value("isolated", json()), true);
  EXPECT_EQ(work.value("testCommand", json()), "make check");
}

TEST_F(AgentSettingsWindow, TheProjectsAreStoredAndTheFormOfAddressReachesTheRun) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_EQ(page_.add_loopback_account("local-e2e00001", service_.port()), "");
  ASSERT_TRUE(page_.add_agent("agent-ada", "Ada", "local-e2e00001"));
  // The project has to be stored before the editor is opened, since the box ticked below belongs
  // to it.
  ASSERT_TRUE(workspace("save", {{"kind", "projects"}, {"value", {{"id", "proj-shop"}, {"name", "Shop"}}}}).contains("ok"));
  ASSERT_TRUE(open_ada());
  ASSERT_TRUE(wait_for("document.querySelector('#agent-address')")) << text("main");
  // The spaces around the text are deliberate: two before and one after, and the stored value
  // below must have neither.
  ASSERT_TRUE(fill("#agent-address", "  Dr. Novak "));
  EXPECT_TRUE(check("input[name=agent-projects][value=proj-shop]"));
  screenshots(".field:has(#agent-address)", "agent-address-and-projects");
  ASSERT_TRUE(click("[data-action=save-agent]"));
  ASSERT_TRUE(wait_for("[...document.querySelectorAll('.toast')].some(t => t.textContent.includes('Saved'))")) << text("main");
  const json saved = agent("agent-ada");
  EXPECT_EQ(saved.value("addressAs", json()), "Dr. Novak") << saved.dump();
  EXPECT_EQ(saved.value("projects", json()), json::array({"proj-shop"}));

  const json chat = workspace("newConversation", {{"agentId", "agent-ada"}, {"accountId", "local-e2e00001"}});
  ASSERT_TRUE(chat.contains("ok")) << chat.dump();
  // The run is created by a direct call that names the agent only by its id, so the form of
  // address can reach the request only through the stored agent.
  const json created = driver_.call({{"name", "create_run"},
                                     {"args",
                                      {{"conversationId", chat["ok"]["id"]},
                                       {"accountId", "local-e2e00001"},
                                       {"agentId", "agent-ada"},
                                       {"model", "stand-in-model"},
                                       {"prompt", "Hello"},
                                       {"includeContext", true}}}});
  ASSERT_TRUE(created.contains("ok")) << created.dump();
  // The task record holds the messages of the request, so the test can look at them without
  // waiting for an answer.
  const json task = workspace("task", {{"id", created["ok"]["id"]}});
  ASSERT_TRUE(task.contains("ok")) << task.dump();
  // All system messages are joined, so the check doesn't depend on which of them carries the
  // sentence. If the task has no messages the text stays empty and the check fails.
  std::string system;
  for (const auto& m : task["ok"].value("requestMessages", json::array()))
    if (m.value("role", std::string()) == "system") system += m.value("content", std::string());
  EXPECT_NE(system.find("Address the user as \"Dr. Novak\""), std::string::npos) << system;
}

TEST_F(AgentSettingsWindow, TheFoldersForAgentsAreListedAndSaved) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  // Both folders are empty, so the note about private data that is looked for below can't come
  // from their contents. Only Clients is ticked later, which leaves Secrets as the one that must
  // stay out of the saved list.
  fs::create_directories(base_.path() / "Clients");
  fs::create_directories(base_.path() / "Secrets");
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=agent-folders-settings]')")) << text("main");
  ASSERT_TRUE(fill("#agent-folders-base", base_.path().string()));
  // The typed path is listed only on request, so the wait below for the Clients box also shows
  // that the real folder was read.
  ASSERT_TRUE(click("[data-action=agent-folders-show]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-part=agent-folder-list] input[value=Clients]')")) << text("main");
  EXPECT_NE(text("[data-part=agent-folder-list]").find("may hold private data"), std::string::npos);
  ASSERT_TRUE(check("[data-part=agent-folder-list] input[value=Clients]"));
  screenshots("[data-testid=agent-folders-settings]", "agent-folders-settings");
  ASSERT_TRUE(click("[data-action=agent-folders-save]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=agent-folders-settings] [role=status]')")) << text("main");
  const json snapshot = workspace("bootstrap", json::object());
  json setting;
  // Settings are stored as a list of records, each found by its id. If the record is missing,
  // setting stays null and value() below throws.
  for (const auto& s : snapshot["ok"]["settings"])
    if (s.value("id", std::string()) == "agent-folders") setting = s;
  // The snapshot holds the whole workspace, so only its first 2000 characters go into the failure
  // message.
  EXPECT_EQ(setting.value("base", json()), base_.path().string()) << snapshot.dump().substr(0, 2000);
  // The base path and the allowed folders are stored apart, and the folders are names inside that
  // base: Clients, not its full path.
  EXPECT_EQ(setting.value("allowed", json()), json::array({"Clients"}));
}

TEST_F(AgentSettingsWindow, RoutingIsSavedAsTheEngineReadsIt) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_EQ(page_.add_loopback_account("local-e2e00001", service_.port()), "");
  // The account was added by a direct call, so the page is reloaded before the routing form has to
  // offer it.
  ASSERT_TRUE(page_.reload_home());
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=routing-settings] select[name=routing-account-review]')"))
      << text("main");
  ASSERT_TRUE(click("input[name=routing-mode][value=quality]"));
  ASSERT_TRUE(fill("select[name=routing-account-review]", "local-e2e00001"));
  // The model field for this role is waited for after the account is chosen, since it may not be
  // on the page before that.
  ASSERT_TRUE(wait_for("document.querySelector('input[name=routing-model-review]')"));
  // A model the account does not report can be typed.
  ASSERT_TRUE(fill("input[name=routing-model-review]", "my-own-model"));
  screenshots("[data-testid=routing-settings]", "routing-settings");
  ASSERT_TRUE(click("[data-action=save-routing]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=routing-settings] [role=status]')")) << text("main");
  const json snapshot = workspace("bootstrap", json::object());
  json routing;
  for (const auto& s : snapshot["ok"]["settings"])
    if (s.value("id", std::string()) == "routing") routing = s;
  EXPECT_EQ(routing.value("mode", json()), "quality") << routing.dump();
  // A role is stored as the account id, a colon and the model: local-e2e00001 and my-own-model
  // become local-e2e00001:my-own-model. Roles left alone in the form must not appear in the object
  // at all.
  EXPECT_EQ(routing.value("roles", json()), json({{"review", "local-e2e00001:my-own-model"}}));
  // The engine holds the same rules as the window for a hand-made record.
  const json refused = workspace("save", {{"kind", "settings"},
                                          {"value", {{"id", "routing"}, {"roles", {{"review", "gone:x"}}}}}});
  // The record names the account gone, which this test never made. It is sent straight to the
  // engine, past the form, so the refusal has to come from the engine itself.
  EXPECT_EQ(refused.value("error", json()), "Choose an account") << refused.dump();
}

TEST_F(AgentSettingsWindow, TheBusinessProfileIsSavedForTheRuns) {
  ASSERT_TRUE(wait_for("document.querySelector('.shell[data-screen=home]')", 60s));
  ASSERT_TRUE(click(".rail-item[data-view=settings]"));
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=business-profile] #business-name')")) << text("main");
  ASSERT_TRUE(fill("#business-name", "Acme Roasters"));
  ASSERT_TRUE(fill("#business-about", "Roasts and sells coffee"));
  ASSERT_TRUE(fill("#business-formality", "formal"));
  screenshots("[data-testid=business-profile]", "business-profile");
  ASSERT_TRUE(click("[data-action=save-business]"));
  // The status message marks the end of the save. Reading the snapshot before it appears could
  // find no profile yet.
  ASSERT_TRUE(wait_for("document.querySelector('[data-testid=business-profile] [role=status]')"))
      << text("[data-testid=business-profile]");
  const json snapshot = workspace("bootstrap", json::object());
  json profile;
  for (const auto& s : snapshot["ok"]["settings"])
    if (s.value("id", std::string()) == "business-profile") profile = s;
  EXPECT_EQ(profile.value("name", json()), "Acme Roasters") << snapshot.dump().substr(0, 2000);
  EXPECT_EQ(profile.value("about", json()), "Roasts and sells coffee");
  // What is stored is the value of the chosen option, the same word that was passed to fill above.
  EXPECT_EQ(profile.value("formality", json()), "formal");
}

}  // namespace
