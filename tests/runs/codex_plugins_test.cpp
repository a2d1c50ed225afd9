/*
 * Checks how a task's plugin selection becomes the arguments for a Codex run, and which plugins
 * are installed on the way. SetUp writes one config in the home and one in the account's profile;
 * args_for then gets the arguments for one selection. The tests look at that list and at the fake
 * agent's log, which they do not clear between calls.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "runs/codex_plugins.h"

namespace velmar::engine::testing {
namespace {

namespace fs = std::filesystem;

class CodexPluginsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Both plugins are enabled in the home, but only kit has no cache folder in the profile, which
    // leaves it as the one to install.
    velmar::testing::write_file(home_.path() / ".codex" / "config.toml",
                                "[marketplaces.tools]\nsource = \"https://example.invalid/tools\"\n"
                                "[plugins.\"kit@tools\"]\nenabled = true\n"
                                "[plugins.\"other@tools\"]\nenabled = true\n");
    // The profile already holds "other" and switches on a plugin the task does not select.
    fs::create_directories(dir_ / "profiles" / "codex-1" / "plugins" / "cache" / "tools" / "other" / "1.0");
    velmar::testing::write_file(dir_ / "profiles" / "codex-1" / "config.toml",
                                "[plugins.\"other@tools\"]\nenabled = true\n"
                                "[plugins.\"stale@tools\"]\nenabled = true\n"
                                "[plugins.noat]\nenabled = true\n");
  }
  std::vector<std::string> args_for(const Json& plugins) {
    // The id must match the profiles/codex-1 folder that SetUp fills, or its cache and config
    // would not count for this account.
    Json account = {{"id", "codex-1"}, {"method", "codex"}, {"profile", "isolated"}};
    return codex_personal_setup_args(dir_.path(), account, {{"plugins", plugins}});
  }
  static bool has_pair(const std::vector<std::string>& args, const std::string& a, const std::string& b) {
    // Comparing i + 1 with the size ends the loop at once on an empty list, where size() - 1 would
    // wrap around.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == a && args[i + 1] == b) return true;
    }
    return false;
  }
  size_t installs_logged() {
    std::string log = velmar::testing::read_file(agent_file("agent.log"));
    size_t n = 0;
    for (size_t at = log.find("plugin add"); at != std::string::npos; at = log.find("plugin add", at + 1)) ++n;
    return n;
  }
};

TEST_F(CodexPluginsTest, SelectedPluginsAreInstalledOnceAndUnselectedOnesSwitchedOff) {
  ::setenv("FAKE_AGENT_EXIT", "1", 1);  // the install fails
  std::vector<std::string> args = args_for({"kit@tools", "other@tools"});
  EXPECT_EQ(installs_logged(), 1u) << "only the plugin missing from the profile";
  EXPECT_TRUE(has_pair(args, "-c", "plugins.stale@tools.enabled=false"));
  EXPECT_FALSE(has_pair(args, "-c", "plugins.other@tools.enabled=false"));
  for (const std::string& arg : args) EXPECT_EQ(arg.find("noat"), std::string::npos) << arg;
  EXPECT_TRUE(has_pair(args, "--disable", "apps"));

  // A failed install is not tried again for this profile, also by a later run.
  (void)args_for({"kit@tools"});
  EXPECT_EQ(installs_logged(), 1u);
  ::unsetenv("FAKE_AGENT_EXIT");
}

TEST_F(CodexPluginsTest, CuratedRemoteSelectionKeepsApps) {
  const std::vector<std::pair<Json, bool>> cases = {
      {Json{"other@tools", "x@openai-curated-remote"}, false},
      {Json{"other@tools", "@openai-curated-remote"}, false},  // the marketplace text alone
      {Json{"other@tools", "x@openai-curated-remote-2"}, true},  // only contains it
      {Json{"other@tools"}, true},
  };
  // One selected plugin that ends in the marketplace text is enough to keep apps on, even beside a
  // plugin from elsewhere.
  for (const auto& [plugins, disables] : cases) {
    EXPECT_EQ(has_pair(args_for(plugins), "--disable", "apps"), disables) << plugins.dump();
  }
}

}  // namespace
}  // namespace velmar::engine::testing
