/*
 * Checks how local programs are found and described. A search along PATH comes first, detection
 * then goes on to the usual install places, and the folders for approved commands and the full
 * inventory report what was found. The tests that search set PATH, and those that detect also set
 * HOME, to temporary folders before the call, since the results depend on both; ScopedEnv puts the
 * old values back.
 */
#include "localtools/local_tools.h"

#include <gtest/gtest.h>

#include "localtools_test_support.h"

namespace velmar::localtools {
namespace {
namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::write_script;
using velmar::testing::TempDir;

TEST(LocalTools, ToolTableLookupIsExact) {
  ASSERT_EQ(local_tool_table().size(), 6u);
  EXPECT_EQ(local_tool_table().front().id, "python");
  EXPECT_EQ(local_tool_by_id("gh")->name, "GitHub CLI");
  for (const char* bad : {"", "GH", "python3", "node "})
    EXPECT_EQ(local_tool_by_id(bad).error().message, "Unsupported program") << bad;
}

TEST(LocalTools, PathSearchTakesFilesAndLinksButNotFoldersAndStopsAt128Entries) {
  TempDir dir;
  const fs::path target = write_script(dir / "real" / "tool-x", "exit 0\n");
  fs::create_directories(dir / "a");
  fs::create_symlink(target, dir / "a" / "velmar-linked-tool");
  fs::create_directories(dir / "a" / "velmar-folder-tool");
  std::string path;
  for (int i = 0; i < 200; ++i) {
    fs::path entry = dir / ("p" + std::to_string(i));
    fs::create_directories(entry);
    // With folder a in front, p149 is entry 151 of PATH, past the 128 that are searched.
    if (i == 149) write_script(entry / "velmar-far-tool", "exit 0\n");
    path += entry.string() + ":";
  }
  ScopedEnv env("PATH", (dir / "a").string() + ":" + path);
  // The link itself is returned, not the script it points to.
  EXPECT_EQ(find_on_search_path("velmar-linked-tool"), dir / "a" / "velmar-linked-tool");
  EXPECT_FALSE(find_on_search_path("velmar-folder-tool"));
  EXPECT_FALSE(find_on_search_path("velmar-far-tool"));
  // The same script is found when its folder is the only entry, so the miss above comes from the
  // limit. Both ScopedEnv objects set PATH; they are undone in reverse order, which brings back
  // the original.
  ScopedEnv near("PATH", (dir / "p149").string());
  EXPECT_TRUE(find_on_search_path("velmar-far-tool"));
}

TEST(LocalTools, DetectionGoesOnToTheUsualPlacesAfterPath) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv env("PATH", (dir / "empty").string());
  if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 on this machine";
  auto python = detect_local_tool(*local_tool_by_id("python"));
  ASSERT_TRUE(python);
  EXPECT_TRUE(fs::exists(*python));
  // A tool in the user's own bin folder counts too.
  write_script(dir / "home" / ".local" / "bin" / "gh", "exit 0\n");
  EXPECT_EQ(detect_local_tool(*local_tool_by_id("gh")), dir / "home" / ".local" / "bin" / "gh");
}

TEST(LocalTools, ToolFoldersForApprovedCommands) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  for (const char* name : {"node", "git", "gh"}) write_script(bin / name, "echo v1.0\n");
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv env("PATH", bin.string() + ":/usr/bin:/bin");
  // bin has no npm, so its folder is taken from node. Commands that share a folder give it once.
  EXPECT_EQ(tool_dirs_for_commands({"npm"}), std::vector<fs::path>{bin});
  EXPECT_EQ(tool_dirs_for_commands({"npx", "node"}), std::vector<fs::path>{bin});
  EXPECT_EQ(tool_dirs_for_commands({"git", "gh"}), std::vector<fs::path>{bin});
  // Names are matched with their case, and python3 gets no folder although /usr/bin is on PATH.
  EXPECT_TRUE(tool_dirs_for_commands({"python3", "Node", "NPM"}).empty());
}

TEST(LocalTools, InventoryListsEveryToolWithItsVersion) {
  TempDir dir;
  const fs::path bin = dir / "bin";
  write_script(bin / "node", "echo v22.1.0\n");
  write_script(bin / "npm", "exit 0\n");
  ScopedEnv home("HOME", (dir / "home").string());
  ScopedEnv env("PATH", bin.string() + ":/usr/bin:/bin");
  auto inventory = local_tool_inventory();
  ASSERT_EQ(inventory["tools"].size(), 6u);
  const auto& node = inventory["tools"][2];
  EXPECT_EQ(node["id"], "node");
  EXPECT_EQ(node["status"], "found");
  EXPECT_EQ(node["path"], (bin / "node").string());
  EXPECT_EQ(node["version"], "v22.1.0");
  EXPECT_EQ(node["executionTested"], false);
  EXPECT_EQ(node["companions"][0], (nlohmann::json{{"name", "npm"}, {"path", (bin / "npm").string()}}));
  EXPECT_EQ(inventory["tools"][5]["videoEngine"], true);
  for (const auto& tool : inventory["tools"]) {
    // Holds on any machine: a tool counts as found exactly when it has a path.
    EXPECT_EQ(tool["status"] == "found", tool["path"].is_string()) << tool.dump();
  }
  EXPECT_TRUE(inventory["packageManager"]["available"].is_boolean());
}

}  // namespace
}  // namespace velmar::localtools
