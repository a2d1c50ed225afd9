/*
 * Checks the path that instruction files take from a setup folder into a run. The inventory lists
 * files in a chosen folder, inspecting one of them gives its content and digest, assigning it with
 * that digest stores a binding for an agent, and the bindings that fit are joined for a run. The
 * first tests need only temporary folders; the binding tests share a store, seeded anew for each
 * test, and one setup folder. Inspection has to come before assignment, because the digest it
 * returns must still match the file. Errors are compared by their full text.
 */
#include "localtools/environment.h"

#include <gtest/gtest.h>

#include "base/digest.h"
#include "store/entities.h"
#include "store/store_test_support.h"

namespace velmar::localtools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::TempDir;
using velmar::testing::write_file;

std::string error_of(const Result<json>& r) { return r ? "<ok>" : r.error().message; }

std::vector<std::string> names(const json& inventory) {
  std::vector<std::string> out;
  for (const json& item : inventory["items"]) out.push_back(item["name"]);
  return out;
}

TEST(EnvironmentInventory, FolderChecksComeFirst) {
  TempDir dir;
  fs::create_directories(dir / "p");
  // The refused name is in upper case and is the parent of the folder chosen below, so a check of
  // only the last component, or only the lower-case spelling, would let it through.
  fs::create_directories(dir / ".GEMINI" / "x");
  struct Case {
    std::string method, folder;
    bool confirmed;
    std::string message;
  } cases[] = {
      {"codex", dir.path().string(), false, "Confirm this metadata-only inspection first"},
      {"api-key", dir.path().string(), true, "Choose a supported local CLI account"},
      {"codex", "relative/folder", true, "Choose an absolute profile or skills directory"},
      {"codex", "", true, "Choose an absolute profile or skills directory"},
      {"codex", (dir / "missing").string(), true, "Selected directory is unavailable"},
      {"codex", "/", true, "Choose a specific profile or skills directory, not a drive"},
      {"claude-code", (dir / ".GEMINI" / "x").string(), true,
       "Gemini and Copilot setup folders are outside this inventory; choose a Codex or Claude Code folder"},
  };
  write_file(dir / "file.txt", "x");
  for (const auto& c : cases)
    EXPECT_EQ(error_of(inventory_cli_environment(c.method, c.folder, c.confirmed)), c.message) << c.folder;
  EXPECT_EQ(error_of(inventory_cli_environment("codex", (dir / "file.txt").string(), true)),
            "Choose a specific profile or skills directory, not a drive");
}

TEST(EnvironmentInventory, ItemsInTheirOrderFromMetadataOnly) {
  TempDir dir;
  TempDir outside;
  const fs::path root = dir / "profile";
  // A SKILL.md at the top makes the chosen folder itself a skill, listed under the folder's own
  // name, "profile".
  write_file(root / "SKILL.md", "root skill");
  write_file(root / ".claude-plugin" / "plugin.json", "{}");
  fs::create_directories(root / ".codex-plugin" / "plugin.json");  // a folder: not listed
  write_file(root / ".mcp.json", "{}");
  write_file(root / "config.toml", "model = \"x\"");
  write_file(root / "AGENTS.md", "Be brief.");
  write_file(root / "skills" / "beta" / "SKILL.md", "b");
  fs::create_directories(root / "skills" / "beta" / "scripts");
  write_file(root / "skills" / "alpha" / "SKILL.md", "a");
  fs::create_directories(root / "skills" / "leaky");
  write_file(outside / "SKILL.md", "outside");
  // leaky is a real folder whose SKILL.md links out of the profile, and linked is itself a link to
  // the outside folder. Both must be missing from the names, or the inventory would offer content
  // from beyond the chosen folder.
  fs::create_symlink(outside / "SKILL.md", root / "skills" / "leaky" / "SKILL.md");
  fs::create_symlink(outside.path(), root / "skills" / "linked");
  write_file(root / "skills" / "loose.md", "not a folder");

  auto inventory = inventory_cli_environment("codex", root.string(), true);
  ASSERT_TRUE(inventory) << inventory.error().message;
  EXPECT_EQ(names(*inventory), (std::vector<std::string>{"profile", ".claude-plugin/plugin.json", ".mcp.json",
                                                         "config.toml", "AGENTS.md", "alpha", "beta"}));
  const json& items = (*inventory)["items"];
  EXPECT_EQ(items[1]["kind"], "plugin");
  EXPECT_EQ(items[2]["kind"], "connection-config");
  EXPECT_EQ(items[4]["kind"], "instructions");
  EXPECT_EQ(items[6]["detail"], "Supporting files present; compatibility and actions need review.");
  EXPECT_EQ(items[5]["detail"], "SKILL.md present; instruction and tool compatibility need review.");
  EXPECT_EQ((*inventory)["truncated"], false);
  EXPECT_EQ((*inventory)["activated"], false);
  EXPECT_EQ((*inventory)["limitations"].size(), 3u);
  // Claude Code's own files instead of Codex's.
  auto claude = inventory_cli_environment("claude-code", root.string(), true);
  EXPECT_EQ(names(*claude).size(), 5u);
}

TEST(EnvironmentInventory, LargeFoldersAreReadWithinTheirLimits) {
  TempDir dir;
  const fs::path skills = dir / "many" / "skills";
  for (int i = 0; i < 600; ++i) write_file(skills / ("s" + std::to_string(1000 + i)) / "SKILL.md", "x");
  auto inventory = inventory_cli_environment("claude-code", (dir / "many").string(), true);
  ASSERT_TRUE(inventory) << inventory.error().message;
  EXPECT_EQ((*inventory)["items"].size(), 200u);
  EXPECT_EQ((*inventory)["truncated"], true);

  // A setup folder of 100,000 files: only the first 501 entries are read.
  const fs::path big = dir / "big";
  fs::create_directories(big);
  for (int i = 0; i < 100'000; ++i) {
    FILE* f = std::fopen((big / ("f" + std::to_string(i))).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  auto flat = inventory_cli_environment("codex", big.string(), true);
  ASSERT_TRUE(flat) << flat.error().message;
  // None of these names is one the inventory lists, so truncated can be true with no items: it
  // tells of entries left unread, not only of items left out.
  EXPECT_TRUE((*flat)["items"].empty());
  EXPECT_EQ((*flat)["truncated"], true);
}

TEST(EnvironmentReview, OnlyListedFilesWithinTheLimitAreRead) {
  TempDir dir;
  const fs::path root = dir / "p";
  // 65,536 bytes is exactly 64 KiB and is accepted whole; the skill on the next line has one byte
  // more and is refused.
  write_file(root / "CLAUDE.md", std::string(65'536, 'a'));
  write_file(root / "skills" / "big" / "SKILL.md", std::string(65'537, 'b'));
  write_file(root / "skills" / "bin" / "SKILL.md", "\xff\xfe");
  // One text that sets off all four requirements expected below: !`date`, the ALLOWED-TOOLS
  // header, MCP and the scripts/ path. The header is in upper case to show that this search
  // ignores case.
  write_file(root / "skills" / "caps" / "SKILL.md", "ALLOWED-TOOLS: Bash\nUse MCP and scripts/run.sh. !`date`");
  write_file(root / "settings.json", R"({"MCPSERVERS": {}, "enabledPlugins": {}, "env": {"TOKEN": "secret"}})");
  write_file(root / "notes.md", "not listed");
  const std::string folder = root.string();
  // notes.md exists inside the folder and is still refused, because only a file the inventory
  // lists may be read; a file that is not there gets a different message.
  EXPECT_EQ(error_of(inspect_inventory_item("claude-code", folder, (root / "notes.md").string(), true)),
            "Select an item from this inventory");
  EXPECT_EQ(error_of(inspect_inventory_item("claude-code", folder, (root / "gone.md").string(), true)),
            "Selected item is unavailable");
  EXPECT_EQ(error_of(inspect_inventory_item("claude-code", folder, (root / "skills/big/SKILL.md").string(), true)),
            "Selected file exceeds the 64 KiB review limit");
  EXPECT_EQ(error_of(inspect_inventory_item("claude-code", folder, (root / "skills/bin/SKILL.md").string(), true)),
            "Selected item must be UTF-8 text");
  auto whole = inspect_inventory_item("claude-code", folder, (root / "CLAUDE.md").string(), true);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ((*whole)["content"].get<std::string>().size(), 65'536u);
  EXPECT_EQ((*whole)["canApply"], true);

  auto caps = inspect_inventory_item("claude-code", folder, (root / "skills/caps/SKILL.md").string(), true);
  ASSERT_TRUE(caps) << caps.error().message;
  EXPECT_EQ((*caps)["requirements"], (json{"Dynamic shell interpolation", "Declared tools", "MCP/tool connection",
                                           "Supporting scripts"}));
  auto config = inspect_inventory_item("claude-code", folder, (root / "settings.json").string(), true);
  ASSERT_TRUE(config) << config.error().message;
  // MCPSERVERS is not reported, so configuration keys are matched with their case, unlike the
  // words in a skill. The expected order is neither that of the file nor that of sorted keys: env
  // comes before enabledPlugins.
  EXPECT_EQ((*config)["requirements"], (json{"env", "enabledPlugins"}));
  EXPECT_EQ((*config)["content"].get<std::string>().find("secret"), std::string::npos);
  // The digest covers the file as stored, not the reduced content shown, so changing a hidden
  // value such as TOKEN changes it too.
  EXPECT_EQ((*config)["digest"], sha256_hex(velmar::testing::read_file(root / "settings.json")));
  EXPECT_EQ((*config)["mode"], "compatibility-only");
  EXPECT_EQ((*config)["canApply"], false);
}

// Seeds what an assignment looks up: the account, two agents and a project, next to a folder with
// one file that can be assigned and one that cannot.
class Bindings : public store::testing::OpenStoreTest {
 protected:
  void SetUp() override {
    OpenStoreTest::SetUp();
    for (json record : {json{{"id", "acct"}, {"method", "claude-code"}, {"profile", "p1"}},
                        json{{"id", "other"}, {"method", "codex"}}})
      ASSERT_TRUE(store::write_entity(*store_, "accounts", record));
    for (const char* id : {"writer", "editor"}) ASSERT_TRUE(store::write_entity(*store_, "agents", json{{"id", id}}));
    ASSERT_TRUE(store::write_entity(*store_, "projects", json{{"id", "proj"}, {"name", "Proj"}}));
    folder_ = (dir_ / "setup").string();
    write_file(dir_ / "setup" / "CLAUDE.md", "Use short sentences.");
    write_file(dir_ / "setup" / "settings.json", "{}");
  }
  std::string digest(const std::string& file) {
    return (*inspect_inventory_item("claude-code", folder_, folder_ + "/" + file, true))["digest"];
  }
  // Without a given digest the file is inspected just before it is assigned, so the digest is
  // current. Pass an older one to act as a stale preview.
  Result<json> assign(const std::string& file, const std::string& agent, const std::string& project = "",
                      std::optional<std::string> given = std::nullopt) {
    return assign_reviewed_binding(*store_, "acct", folder_, folder_ + "/" + file, given ? *given : digest(file), agent,
                                   project, true);
  }
  json account() { return **store::read_entity(*store_, "accounts", "acct"); }
  std::string folder_;
};

TEST_F(Bindings, AssignmentChecksAndReplacesInPlace) {
  const std::string old_digest = digest("CLAUDE.md");
  write_file(dir_ / "setup" / "CLAUDE.md", "Use short sentences. Edited.");
  EXPECT_EQ(error_of(assign("CLAUDE.md", "writer", "", old_digest)),
            "Source changed since preview. Review it again before assigning.");
  EXPECT_EQ(error_of(assign("settings.json", "writer")),
            "Whole plugin/configuration activation is not supported by this adapter");
  EXPECT_EQ(error_of(assign("CLAUDE.md", "")), "Choose an existing named agent");
  EXPECT_EQ(error_of(assign("CLAUDE.md", "writer", "nope")), "Choose an existing project");
  // The digest is empty here as well, yet the missing confirmation is what gets reported, so that
  // check comes first.
  EXPECT_EQ(error_of(assign_reviewed_binding(*store_, "acct", folder_, folder_ + "/CLAUDE.md", "", "writer", "", false)),
            "Review and confirm instruction-only reuse first");
  auto first = assign("CLAUDE.md", "writer");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE((*first)["id"].get<std::string>().starts_with("environment-binding:"));
  EXPECT_EQ((*first)["identity"], (json{{"method", "claude-code"}, {"profile", "p1"}, {"executable", nullptr}}));
  auto again = assign("CLAUDE.md", "writer");
  EXPECT_EQ((*again)["id"], (*first)["id"]);
  auto editor = assign("CLAUDE.md", "editor");
  EXPECT_NE((*editor)["id"], (*first)["id"]);
}

TEST_F(Bindings, AtMostTwelveActiveBindingsPerAccount) {
  for (int i = 0; i < 12; ++i) {
    // Written straight to the store to fill the limit. The path is made canonical because applying
    // CLAUDE.md again can find b0 only if sourcePath equals the path the assignment works out.
    json record = {{"id", "environment-binding:b" + std::to_string(i)}, {"kind", "environment-binding"},
                   {"accountId", "acct"}, {"enabled", true}, {"agentId", "editor"}, {"projectId", ""},
                   {"sourcePath", (fs::canonical(dir_ / "setup") / "CLAUDE.md").string()}};
    // b0 is the only one for writer; the other eleven, b1 to b11, just count towards the twelve.
    if (i == 0) record["agentId"] = "writer";
    ASSERT_TRUE(store::write_entity(*store_, "settings", record));
  }
  // Re-applying the first one replaces it; a new one is one too many.
  auto reapplied = assign("CLAUDE.md", "writer");
  ASSERT_TRUE(reapplied) << reapplied.error().message;
  // The id written by hand survives, so the match is made on the binding's fields and not on a
  // newly computed id.
  EXPECT_EQ((*reapplied)["id"], "environment-binding:b0");
  EXPECT_EQ(error_of(assign("CLAUDE.md", "writer", "proj")),
            "At most 12 active reviewed instruction bindings per account");
}

TEST_F(Bindings, JoinedForTheRunsTheyApplyTo) {
  // No project is given, so this binding applies to writer in any project; the one for tone below
  // applies only in proj.
  ASSERT_TRUE(assign("CLAUDE.md", "writer"));
  write_file(dir_ / "setup" / "skills" / "tone" / "SKILL.md", "Tone skill.");
  ASSERT_TRUE(assign("skills/tone/SKILL.md", "writer", "proj"));

  auto everywhere = reviewed_instructions_for_run(*store_, account(), "writer", "elsewhere");
  ASSERT_TRUE(everywhere);
  EXPECT_EQ(everywhere->bindings.size(), 1u);
  EXPECT_EQ(everywhere->text,
            "\n\nUser-reviewed instruction snapshot: CLAUDE.md\nMode: instructions only. Tools, hooks and scripts "
            "remain disabled.\nUse short sentences.\nEnd of reviewed instruction snapshot.\n");
  auto in_project = reviewed_instructions_for_run(*store_, account(), "writer", "proj");
  EXPECT_EQ(in_project->bindings.size(), 2u);
  // The general binding is placed before the project's, and a skill goes by its folder name rather
  // than SKILL.md.
  EXPECT_EQ(in_project->bindings[1]["name"], "tone");
  EXPECT_TRUE(reviewed_instructions_for_run(*store_, account(), "editor", "proj")->bindings.empty());

  // A changed execution profile ends the binding's use.
  json changed = account();
  // Only this copy changes; the stored binding still has profile p1 in its identity, and the
  // mismatch keeps it out of the run.
  changed["profile"] = "p2";
  EXPECT_TRUE(reviewed_instructions_for_run(*store_, changed, "writer", "proj")->bindings.empty());

  // 40,000 bytes is under the limit for one file, so both assignments pass, but together they make
  // 80,000, over the 65,536 allowed for a run.
  write_file(dir_ / "setup" / "skills" / "a" / "SKILL.md", std::string(40'000, 'a'));
  write_file(dir_ / "setup" / "skills" / "b" / "SKILL.md", std::string(40'000, 'b'));
  ASSERT_TRUE(assign("skills/a/SKILL.md", "editor"));
  ASSERT_TRUE(assign("skills/b/SKILL.md", "editor"));
  EXPECT_EQ(reviewed_instructions_for_run(*store_, account(), "editor", "").error().message,
            "Reviewed instructions exceed 64 KiB. Disable some bindings before requesting a run.");
}

}  // namespace
}  // namespace velmar::localtools
