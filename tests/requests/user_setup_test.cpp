/*
 * Checks how a user's own plugins and tool servers are read from the home folder and narrowed to
 * the ones named for a single task. The fixture lays out the Claude files, the Codex tests write
 * their own config.toml, and waiting() stores a task for switch_tools_on_for_task to change. That
 * call runs with the store lock held and updates the record passed in; the Claude case also checks
 * the stored copy. Claude and Codex differ in how strictly names match and in what an unmatched
 * name does.
 */
#include <gtest/gtest.h>

#include "requests/user_setup.h"
#include "request_fixture.h"

namespace velmar::requests::testing {
namespace {

namespace fs = std::filesystem;

class UserSetupTest : public RequestTest {
 protected:
  void SetUp() override {
    // Must come first, because home_ and dir_ below take their values from the base fixture.
    RequestTest::SetUp();
    // The path member of this class hides the base member of the same name, hence the qualified
    // access.
    home_ = RequestTest::home_.path();
    fs::create_directories(home_ / ".claude" / "plugins");
    fs::create_directories(dir_ / "installs" / "a");
    fs::create_directories(dir_ / "installs" / "c");
    // Each plugin is one case: alpha is enabled and installed, beta is enabled but absent from the
    // install list, gamma is installed but switched off, and gone is enabled with a folder that
    // does not exist.
    velmar::testing::write_file(home_ / ".claude" / "settings.json",
                                Json{{"enabledPlugins", {{"alpha@market", true}, {"beta@market", true},
                                                         {"gamma@other", false}, {"gone@market", true}}},
                                     {"theme", "dark"}}
                                    .dump());
    // The first install path of alpha is never created, so the reader has to go on to the second
    // entry to find it.
    Json installed = {{"plugins",
                       {{"alpha@market", {{{"installPath", (dir_ / "installs" / "missing").string()}},
                                          {{"installPath", (dir_ / "installs" / "a").string()}}}},
                        {"gamma@other", {{{"installPath", (dir_ / "installs" / "c").string()}}}},
                        {"gone@market", {{{"installPath", (dir_ / "installs" / "nowhere").string()}}}}}}};
    velmar::testing::write_file(home_ / ".claude" / "plugins" / "installed_plugins.json", installed.dump());
    velmar::testing::write_file(home_ / ".claude" / "CLAUDE.md", "  My own rules  ");
  }

  // Stores the record and returns an equal copy. The id is fixed, so each call replaces the task
  // stored before it.
  Json waiting(const std::string& method, const std::string& access = "full") {
    Json t = {{"id", "t1"},        {"status", "waiting-approval"}, {"access", access},
              {"agentId", ""},    {"accountSnapshot", {{"method", method}}}, {"requestMessages", Json::array()},
              {"prompt", "Use it"}};
    write("tasks", t);
    return t;
  }

  fs::path home_;
};

TEST_F(UserSetupTest, ClaudeSettingsListOnlyEnabledAndInstalledPlugins) {
  // No list means every usable plugin; the empty list further down means none at all.
  ClaudeUserSettings all = read_claude_user_settings(std::nullopt, home_);
  EXPECT_EQ(all.settings["enabledPlugins"], (Json{{"alpha@market", true}}));
  // Not in the settings file: the reader adds this itself, and does so even when there is no home
  // folder. Other settings such as the theme pass through.
  EXPECT_EQ(all.settings["disableAllHooks"], true);
  EXPECT_EQ(all.settings["theme"], "dark");
  EXPECT_EQ(all.install_folders, (std::vector<fs::path>{dir_ / "installs" / "a"}));
  EXPECT_EQ(enabled_claude_plugins(home_), (std::vector<std::string>{"alpha@market"}));
  EXPECT_EQ(read_claude_user_settings(std::vector<std::string>{}, home_).settings["enabledPlugins"], Json::object());
  EXPECT_EQ(read_claude_user_settings(std::nullopt, std::nullopt).settings, (Json{{"disableAllHooks", true}}));
  EXPECT_TRUE(enabled_claude_plugins(std::nullopt).empty());
}

TEST_F(UserSetupTest, ClaudeRequestSwitchesOnTheNamedPlugin) {
  Json t = waiting("claude-code");
  ASSERT_TRUE(switch_tools_on_for_task(services_->neighbours, lock().store(), t, {"alpha"}));
  // The short name is resolved to the full id with its marketplace, and that id is what the task
  // keeps.
  EXPECT_EQ(t["plugins"], Json::array({"alpha@market"}));
  EXPECT_EQ(t["personalSetup"], true);
  EXPECT_EQ(t["pluginsForTask"], true);
  EXPECT_EQ(t["userInstructions"], "My own rules");
  EXPECT_EQ(task("t1")["plugins"], Json::array({"alpha@market"}));

  Json other = waiting("claude-code");
  // Claude names must match exactly: a capital or a leading space is refused. So is gamma, which
  // is installed but switched off.
  for (const char* name : {"Alpha", " alpha", "gamma"}) {
    EXPECT_EQ(switch_tools_on_for_task(services_->neighbours, lock().store(), other, {name}).error().message,
              std::string(kPluginNotInstalled));
  }
  // A refused request must leave the stored task as waiting() wrote it.
  EXPECT_FALSE(task("t1").contains("plugins"));
}

TEST_F(UserSetupTest, CodexRequestNarrowsTheUsersSetup) {
  velmar::testing::write_file(home_ / ".codex" / "config.toml",
                              "[marketplaces.market]\nsource = \"x\"\n"
                              "[plugins.\"linear@market\"]\nenabled = true\n[plugins.\"notion@market\"]\nenabled = true\n"
                              "[mcp_servers.GitHub]\ncommand = \"gh\"\n[mcp_servers.GitHub.env]\nTOKEN = \"x\"\n"
                              "[mcp_servers.db]\ncommand = \"db\"\n");
  Json t = waiting("codex", "ask");
  // For Codex one entry may hold several names, split at commas, trimmed and matched without
  // regard to case. The task keeps the spelling of the config file, so "github" becomes "GitHub",
  // and the empty entry adds nothing.
  ASSERT_TRUE(switch_tools_on_for_task(services_->neighbours, lock().store(), t, {" LINEAR , github", ""}));
  EXPECT_EQ(t["plugins"], Json::array({"linear@market", "GitHub"}));
  EXPECT_EQ(t["personalSetup"], true);

  Json none = waiting("codex");
  // Unlike Claude, an unknown name is no error here: the call succeeds with no plugins named, yet
  // the task is still marked as having had its tools chosen.
  ASSERT_TRUE(switch_tools_on_for_task(services_->neighbours, lock().store(), none, {"slack"}));
  EXPECT_TRUE(none["plugins"].is_null());
  EXPECT_EQ(none["pluginsForTask"], true);
}

TEST_F(UserSetupTest, CodexSetupReadFromTheUsersConfigFile) {
  fs::create_directories(home_ / ".codex");
  velmar::testing::write_file(home_ / ".codex" / "config.toml",
                              "[marketplaces.market]\nsource = \"x\"\n"
                              "[plugins.\"linear@market\"]\nenabled = true\n"
                              "[plugins.\"notion@market\"]\nenabled = false\n"
                              "[mcp_servers.github]\ncommand = \"gh-mcp\"\n[mcp_servers.github.env]\nTOKEN = \"t\"\n");
  CodexUserSetup setup = read_codex_setup_in(home_);
  EXPECT_EQ(setup.plugins, (std::vector<std::string>{"linear@market"}));
  // The env table belongs to its server and must not be counted as a second one.
  ASSERT_EQ(setup.tool_servers.size(), 1u);
  EXPECT_EQ(setup.tool_servers[0].name, "github");
  EXPECT_EQ(setup.tool_servers[0].env, (Json{{"TOKEN", "t"}}));
  Json t = waiting("codex");
  ASSERT_TRUE(switch_tools_on_for_task(services_->neighbours, lock().store(), t, {"Linear,GITHUB"}));
  EXPECT_EQ(t["plugins"], Json::array({"linear@market", "github"}));
}

TEST_F(UserSetupTest, OtherRequestsAreLeftAlone) {
  // Each record misses one condition: folder access, a method other than the two handled, or a
  // status past approval. The call still succeeds and changes nothing.
  for (Json t : {waiting("codex", "folder"), waiting("gemini-cli"), [&] {
         Json q = waiting("claude-code");
         // Only the passed copy becomes queued while the stored task still waits for approval, so
         // it is the passed status that prevents the change.
         q["status"] = "queued";
         return q;
       }()}) {
    Json before = t;
    ASSERT_TRUE(switch_tools_on_for_task(services_->neighbours, lock().store(), t, {"alpha"}));
    EXPECT_EQ(t, before);
  }
}

}  // namespace
}  // namespace velmar::requests::testing
