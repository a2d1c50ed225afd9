/*
 * Feeds small config.toml texts to the reader of a user's Codex setup and checks what is kept:
 * marketplaces, plugins and MCP servers. Most cases go through a helper that writes the text to a
 * temporary folder and returns the parsed setup. One case follows a single setup through both of
 * its exits, the one-line overrides and the secret part added to another home's config file, so
 * the token must be absent from the first and present in the second. The last case covers a
 * separate reader that trims and caps text files.
 */
#include "accounts/codex_setup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// The folder object is destroyed on return, so the setup handed back must own its data and not
// read the file later.
UserCodexSetup setup_of(const std::string& config) {
  TempDir dir("velmar-codex-setup");
  write_file(dir.path() / "config.toml", config);
  return read_user_codex_setup(dir.path());
}

// Keeps the order of the entries, so comparing the result also checks their order.
std::vector<std::string> names(const std::vector<std::pair<std::string, toml::table>>& entries) {
  std::vector<std::string> out;
  for (const auto& [n, t] : entries) out.push_back(n);
  return out;
}

TEST(UserCodexSetup, MissingOrBrokenConfigIsEmpty) {
  TempDir dir("velmar-codex-empty");
  const auto none = read_user_codex_setup(dir.path());
  EXPECT_TRUE(none.marketplaces.empty() && none.plugins.empty() && none.mcp_servers.empty());
  // The table header is never closed and the value is missing, so this text cannot parse; the
  // reader must answer with an empty setup instead of throwing.
  const auto broken = setup_of("[marketplaces.a\nsource = ");
  EXPECT_TRUE(broken.marketplaces.empty() && broken.plugins.empty() && broken.mcp_servers.empty());
}

TEST(UserCodexSetup, EntriesAreFilteredByNameAndSwitches) {
  const std::string hundred(100, 'm'), hundred_one(101, 'm');
  const auto valid = setup_of(
      "[marketplaces.\"with space\"]\nsource = \"a\"\n"
      "[marketplaces." + hundred + "]\nsource = \"b\"\n"
      "[marketplaces." + hundred_one + "]\nsource = \"c\"\n"
      "[plugins.\"tool@openai-curated\"]\nenabled = true\n"
      "[plugins.\"tool@openai-curated-remote\"]\nenabled = true\n"
      "[plugins.\"bundled@openai-bundled\"]\nenabled = true\n"
      "[plugins.\"mine@market\"]\nenabled = true\n"
      "[plugins.\"yes@market\"]\nenabled = \"yes\"\n"
      "[plugins.noat]\nenabled = true\n"
      "[mcp_servers.off]\nenabled = false\ncommand = \"x\"\n"
      "[mcp_servers.textoff]\nenabled = \"false\"\ncommand = \"x\"\n"
      "[mcp_servers.home]\ncommand = \"x\"\n[mcp_servers.home.env]\nCODEX_HOME = \"/tmp\"\n"
      "[mcp_servers.odd]\ncommand = \"x\"\nenv = \"not a table\"\n");
  // The name with a space goes, and so does the one of 101 characters, while 100 characters still
  // pass.
  EXPECT_EQ(names(valid.marketplaces), std::vector<std::string>{hundred});
  // A plugin needs an @ in its name and a boolean true, so "yes" and noat fail. The market is
  // compared whole: openai-curated is dropped but openai-curated-remote stays. The result is
  // sorted, not in file order.
  EXPECT_EQ(valid.plugins, (std::vector<std::string>{"mine@market", "tool@openai-curated-remote"}));
  // Only a boolean false switches a server off, so the text "false" keeps textoff. Setting
  // CODEX_HOME in env removes home, while an env that is no table does not remove odd.
  EXPECT_EQ(names(valid.mcp_servers), (std::vector<std::string>{"odd", "textoff"}));

  // A section of the wrong type counts as empty and must not stop the other sections from being
  // read.
  const auto text_marketplaces = setup_of("marketplaces = \"x\"\n[plugins.\"a@b\"]\nenabled = true\n");
  EXPECT_TRUE(text_marketplaces.marketplaces.empty());
  EXPECT_EQ(text_marketplaces.plugins, std::vector<std::string>{"a@b"});
}

TEST(UserCodexSetup, OverridesAreOneLineTomlAndKeepSecretsOffTheCommandLine) {
  const auto setup = setup_of(
      "[mcp_servers.docs]\n"
      "command = \"npx\"\n"
      "args = [\"-y\", \"pkg\\\"\\nmodel = 'evil'\"]\n"
      "timeout = 2.5\n"
      "[mcp_servers.docs.env]\n"
      "API_TOKEN = \"tok-secret-1\"\n"
      "[marketplaces.home]\n"
      "source = { kind = \"git\", url = \"https://example.com/x\" }\n");
  const auto entries = list_user_setup_entries(setup);
  // One marketplace key and three server keys; the env table gives no entry because its values are
  // secrets.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0], "marketplaces.home.source={ kind = \"git\", url = \"https://example.com/x\" }");
  EXPECT_EQ(entries[1], "mcp_servers.docs.args=[\"-y\", \"pkg\\\"\\nmodel = 'evil'\"]");
  EXPECT_EQ(entries[2], "mcp_servers.docs.command=\"npx\"");
  EXPECT_EQ(entries[3], "mcp_servers.docs.timeout=2.5");
  for (const auto& e : entries) {
    EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    EXPECT_EQ(e.find("tok-secret-1"), std::string::npos) << e;
    // Each override parses back as exactly one key.
    const std::string as_toml = "x." + e.substr(0, e.find('=')) + " = " + e.substr(e.find('=') + 1);
    // The cut is at the first '=', so those inside the inline table of source stay in the value.
    EXPECT_NO_THROW((void)toml::parse(as_toml)) << as_toml;
  }

  // The secret goes to a private config file of the run's own Codex home.
  TempDir run_home("velmar-codex-run");
  // The file already has content, which the secrets must be added to and not replace.
  write_file(run_home.path() / "config.toml", "model = \"gpt-x\"\n");
  ASSERT_TRUE(write_user_setup_secrets(run_home.path(), setup));
  struct stat st {};
  ASSERT_EQ(::stat((run_home.path() / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto merged = toml::parse_file((run_home.path() / "config.toml").string());
  EXPECT_EQ(merged["model"].value<std::string>(), "gpt-x");
  EXPECT_EQ(merged["mcp_servers"]["docs"]["env"]["API_TOKEN"].value<std::string>(), "tok-secret-1");
  EXPECT_NE(user_setup_secret_config(setup).find("[mcp_servers.docs]"), std::string::npos);
}

TEST(ReadCappedTextFile, TrimsAndCaps) {
  TempDir dir("velmar-capped");
  std::string big;
  for (int i = 0; i < 30000; ++i) big += (i % 2 ? "\xC3\xA9" : "a");
  write_file(dir.path() / "AGENTS.md", "\n\n" + big + "\n");
  const std::string text = read_capped_text_file(dir.path() / "AGENTS.md");
  // The cap counts characters, not bytes: 24000 characters are 12000 of one byte and 12000 of two,
  // 36000 bytes in all. Trimming comes first, or the two leading newlines would use up part of the
  // cap.
  EXPECT_EQ(text.size(), 12000u + 12000u * 2u);
  write_file(dir.path() / "blank.md", "\n  \n\t\n");
  EXPECT_EQ(read_capped_text_file(dir.path() / "blank.md"), "");
  EXPECT_EQ(read_capped_text_file(dir.path() / "missing.md"), "");
}

}  // namespace
}  // namespace velmar::accounts
