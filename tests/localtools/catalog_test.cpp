/*
 * Checks the reading of Claude and Codex plugins, skills and connectors below a home folder, and
 * the installing of a plugin through a command-line program. The catalog tests build a small home
 * folder in a temporary directory and compare the JSON read from it. The install tests use short
 * shell scripts that fail, hang or log their arguments, and one runs the real Claude Code without
 * a network.
 */
#include "localtools/catalog.h"

#include <gtest/gtest.h>

#include "localtools_test_support.h"

namespace velmar::localtools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::write_script;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Front matter must begin on the first line, after an optional byte order mark, be closed by a
// second --- and be valid UTF-8. A missing or empty name falls back to the folder's, and an
// indented key does not count.
TEST(Catalog, SkillFrontMatter) {
  struct Case {
    std::string bytes;
    std::optional<json> entry;
  } cases[] = {
      {"---\nname: \"Quoted\"\ndescription: Short.\n---\nbody", json{{"name", "Quoted"}, {"description", "Short."}}},
      {"\xEF\xBB\xBF---\nname:\ndescription: >\n  first line\n  second line\nother: x\n---\n",
       json{{"name", "folder"}, {"description", "first line second line"}}},
      {"---\n name: indented\n---\n", json{{"name", "folder"}, {"description", ""}}},
      {"---\nname: never closed\n", std::nullopt},
      {"\n---\nname: blank first\n---\n", std::nullopt},
      {"# no front matter\n---\n", std::nullopt},
      {"---\nname: \xff\n---\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_skill_front_matter(c.bytes, "folder"), c.entry) << c.bytes;
  const std::string long_text(300, 'd');
  // The limit counts characters, not bytes, and the ellipsis comes on top of it. The word in the
  // next check has 3 characters in 5 bytes, so it fits a limit of 3 once blanks and quotes are
  // gone.
  EXPECT_EQ(clean_catalog_text(long_text, 260), std::string(260, 'd') + "\u2026");
  EXPECT_EQ(clean_catalog_text("  \"\u00e9t\u00e9\"  ", 3), "\u00e9t\u00e9");
  EXPECT_EQ(clean_catalog_text("\u00e9t\u00e9", 2), "\u00e9t\u2026");
}

TEST(Catalog, PluginsSkillsAndConnectorsOfTheHomeFolder) {
  TempDir home;
  TempDir outside;
  const fs::path claude = home / ".claude";
  const fs::path docs = home / "plugins" / "docs";
  const fs::path plain = home / "plugins" / "plain";
  // The text yes is not the value true, so plain stays disabled.
  write_file(claude / "settings.json", R"({"enabledPlugins": {"docs@market": true, "plain": "yes"}})");
  // The first path of docs@market does not exist, so the second is taken. vanished@market has no
  // existing path and broken is no list, so neither gets a row, and the other plugins are still
  // read.
  write_file(claude / "plugins" / "installed_plugins.json",
             json{{"plugins",
                   {{"docs@market", {{{"installPath", (home / "gone").string()}}, {{"installPath", docs.string()}}}},
                    {"plain", {{{"installPath", plain.string()}}}},
                    {"vanished@market", {{{"installPath", (home / "gone").string()}}}},
                    {"broken", "not a list"}}}}
                 .dump());
  // The file servers.json is not written here: naming it is enough for connector to be true.
  write_file(docs / ".claude-plugin" / "plugin.json",
             json{{"version", " 1.2.0 "}, {"description", std::string(300, 'x')}, {"mcpServers", "servers.json"}}.dump());
  write_file(docs / "skills" / "write" / "SKILL.md", "---\nname: write\ndescription: Writes.\n---\n");
  write_file(outside / "escape" / "SKILL.md", "---\nname: escape\n---\n");
  // The link leads out of the plugin's folder, so the skill behind it must not be listed.
  fs::create_symlink(outside / "escape", docs / "skills" / "escape");
  write_file(plain / ".claude-plugin" / "plugin.json", R"({"version": 3})");
  // Written in reverse order, like the connectors below, to show that the lists come out sorted.
  write_file(claude / "skills" / "zeta" / "SKILL.md", "---\nname: zeta\n---\n");
  write_file(claude / "skills" / "alpha" / "SKILL.md", "---\nname: alpha\n---\n");
  write_file(home / ".codex" / "config.toml",
             "[mcp_servers.search]\ncommand = \"s\"\n[mcp_servers.files]\ncommand = \"f\"\n");
  write_file(home / ".codex" / "skills" / "review" / "SKILL.md", "---\ndescription: Reviews.\n---\n");

  json catalog = read_local_catalog(home.path());
  const json& plugins = catalog["claude"]["plugins"];
  ASSERT_EQ(plugins.size(), 2u) << catalog.dump(2);
  EXPECT_EQ(plugins[0]["name"], "docs");
  // The id is split at the @; without one the marketplace is empty.
  EXPECT_EQ(plugins[0]["marketplace"], "market");
  EXPECT_EQ(plugins[0]["version"], "1.2.0");
  EXPECT_EQ(plugins[0]["description"], std::string(260, 'x') + "\u2026");
  EXPECT_EQ(plugins[0]["enabled"], true);
  EXPECT_EQ(plugins[0]["connector"], true);
  EXPECT_EQ(plugins[0]["skills"], (json{{{"name", "write"}, {"description", "Writes."}}}));
  EXPECT_EQ(plugins[1]["id"], "plain");
  EXPECT_EQ(plugins[1]["marketplace"], "");
  EXPECT_EQ(plugins[1]["version"], nullptr);
  EXPECT_EQ(plugins[1]["enabled"], false);
  EXPECT_EQ(plugins[1]["connector"], false);
  EXPECT_EQ(catalog["claude"]["skills"][0]["name"], "alpha");
  EXPECT_EQ(catalog["codex"]["connectors"], (json{"files", "search"}));
  EXPECT_EQ(catalog["codex"]["skills"], (json{{{"name", "review"}, {"description", "Reviews."}}}));

  // Without a home folder the answer keeps its full shape, so the same keys can still be read.
  const json empty = {{"claude", {{"plugins", json::array()}, {"skills", json::array()}}},
                      {"codex", {{"connectors", json::array()}, {"skills", json::array()}}}};
  EXPECT_EQ(read_local_catalog(std::nullopt), empty);
}

TEST(PluginInstall, NamesAndTheProgramsAnswers) {
  TempDir dir;
  // The message takes the last line of the error stream, without the blanks and carriage return
  // around it.
  const fs::path failing = write_script(dir / "failing", "echo working\necho 'first error' >&2\necho '  last error  \r' >&2\nexit 1\n");
  const fs::path silent = write_script(dir / "silent", "exit 2\n");
  // Here exec replaces the shell with sleep, so stopping the program leaves no child behind.
  const fs::path hanging = write_script(dir / "hanging", "exec sleep 30\n");
  const fs::path log = dir / "args";
  const fs::path good = write_script(dir / "good", "echo \"$@\" > '" + log.string() + "'\n");
  // Names are checked before the program runs, which the missing log proves. 64 characters pass
  // and 65 do not; an @ would clash with the marketplace that is appended to the name.
  for (const std::string& bad : {std::string(65, 'a'), std::string("Docs"), std::string("a.b"), std::string("a@b"),
                                 std::string("a b"), std::string("")})
    EXPECT_EQ(install_plugin_with(good, bad).error().message, "Unknown plugin name") << bad;
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(*install_plugin_with(good, std::string(64, 'a')), (json{{"ok", true}}));
  EXPECT_EQ(velmar::testing::read_file(log), "plugin install " + std::string(64, 'a') + "@claude-plugins-official\n");
  EXPECT_EQ(install_plugin_with(failing, "docs").error().message, "The plugin could not be installed: last error");
  EXPECT_EQ(install_plugin_with(silent, "docs").error().message, "The plugin could not be installed: ");
  EXPECT_EQ(install_plugin_with(hanging, "docs", std::chrono::milliseconds(300)).error().message,
            "Installing the plugin took too long");
}

// The real Claude Code from npm, kept off the network: it must fail on its
// own terms and the answer carries its last line.
TEST(PluginInstall, RealClaudeCodeAnswersThroughTheSameReading) {
  const fs::path claude = fs::path(VELMAR_SOURCE_DIR) / "tests/agents/node_modules/.bin/claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "Claude Code is not installed in tests/agents";
  if (!fs::exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is needed to keep Claude Code off the network";
  TempDir dir;
  fs::create_directories(dir / "home");
  // The wrapper sets an empty home folder, so the program does not start from the user's own
  // settings, and --unshare-net takes the network away while the file system stays visible.
  const fs::path wrapper = write_script(
      dir / "claude", "HOME='" + (dir / "home").string() + "' exec /usr/bin/bwrap --dev-bind / / --unshare-net '" +
                          fs::canonical(claude).string() + "' \"$@\"\n");
  auto answer = install_plugin_with(wrapper, "velmar-no-such-plugin", std::chrono::seconds(90));
  if (answer) GTEST_FAIL() << "installed without a network";
  // Running out of the 90 seconds says nothing about how the answer is read, so it skips the test
  // instead of failing it.
  if (answer.error().message == "Installing the plugin took too long") GTEST_SKIP() << "Claude Code did not answer";
  EXPECT_TRUE(answer.error().message.starts_with("The plugin could not be installed: ")) << answer.error().message;
}

}  // namespace
}  // namespace velmar::localtools
