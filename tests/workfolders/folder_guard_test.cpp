#include "workfolders/folder_guard.h"

#include <gtest/gtest.h>

#include <map>

#include "support/test_support.h"

namespace velmar::workfolders {
namespace {
namespace fs = std::filesystem;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Keeps settings records in memory, as the workspace store would.
class MemoryStore : public AgentFoldersStore {
 public:
  Result<std::optional<nlohmann::json>> read_setting(const std::string& id) override {
    auto it = records.find(id);
    if (it == records.end()) return std::optional<nlohmann::json>();
    return std::optional<nlohmann::json>(it->second);
  }
  Result<void> write_setting(const nlohmann::json& record) override {
    ++writes;
    records[record["id"].get<std::string>()] = record;
    return {};
  }
  std::map<std::string, nlohmann::json> records;
  int writes = 0;
};

TEST(SameCanonicalPath, ComparesResolvedComponents) {
  TempDir dir("guard");
  fs::create_directories(dir / "a/b/c");
  fs::create_directories(dir / "a/bc");
  fs::create_directories(dir / "outside");
  fs::create_directory_symlink(dir / "outside", dir / "a/b/link");
  std::string base = (dir / "a/b").string();
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {base, true},
      {base + "/", true},
      {(dir / "a/b/c").string(), true},
      {(dir / "a/b/c/../c").string(), true},
      {(dir / "a/bc").string(), false},           // textual prefix only
      {(dir / "a/b/missing").string(), false},    // does not exist
      {(dir / "a/b/link").string(), false},       // a link judged by its target
      {(dir / "a/b/c/../../bc").string(), false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_canonical_path(c.path, base), c.expected) << c.path;
  EXPECT_FALSE(same_canonical_path(base, (dir / "nope").string()));
}

TEST(RunUsesFolder, ChecksEachRunFolder) {
  TempDir dir("guard");
  fs::create_directories(dir / "sandbox/src");
  fs::create_directories(dir / "sandbox-2");
  fs::create_directories(dir / "work");
  write_file(dir / "sandbox/src/a.txt", "x");
  nlohmann::json task = {{"sandbox", (dir / "sandbox").string()},
                         {"workingFolder", {{"path", (dir / "work").string()}}},
                         {"workingFolderCanonical", ""}};
  EXPECT_TRUE(run_uses_folder(task, (dir / "sandbox/src/a.txt").string()));
  EXPECT_FALSE(run_uses_folder(task, (dir / "sandbox-2").string()));
  EXPECT_TRUE(run_uses_folder(task, (dir / "work").string()));
  EXPECT_FALSE(run_uses_folder(nlohmann::json::array(), (dir / "work").string()));
  EXPECT_FALSE(run_uses_folder({{"sandbox", 3}}, (dir / "work").string()));
}

TEST(PathStaysInsideFolder, RefusesClimbingAndOutwardLinks) {
  TempDir dir("guard");
  fs::create_directories(dir / "root/sub");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / "root/out");
  fs::create_directory_symlink(dir / "root/sub", dir / "root/in");
  write_file(dir / "root/file", "x");
  struct Case {
    std::string relative;
    bool expected;
  } cases[] = {
      {"sub/new.txt", true}, {"new/dir/file", true}, {"in/a.txt", true},  {"../x", false},
      {"sub/../../x", false}, {"/etc/passwd", false}, {"", false},         {".", false},
      {"out", false},         {"out/a.txt", false},   {"file/inner", false}, {"a//b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_stays_inside_folder(dir / "root", c.relative), c.expected) << c.relative;
  EXPECT_FALSE(path_stays_inside_folder(dir / "missing", "a"));
}

TEST(ProtectedNames, FirstComponentAsciiLowercased) {
  for (auto p : {".git/hooks/pre-commit", ".Claude/settings.json", ".mcp.json", ".VSCODE", ".gitattributes"}) {
    EXPECT_TRUE(is_protected_top_level_path(p)) << p;
  }
  for (auto p : {"src/.git", "git/x", ".github/workflows/x.yml", ".mcp.json.bak"}) {
    EXPECT_FALSE(is_protected_top_level_path(p)) << p;
  }
}

TEST(SensitiveNames, CaseInsensitiveFragments) {
  for (auto n : {"Backup", "BACKUP-2024", "My Backups", "zalohy-2023", "Health records", "x.ssh", ".claude", "DENÍK"}) {
    EXPECT_TRUE(is_sensitive_folder_name(n)) << n;
  }
  for (auto n : {"back-up", "projects", "alpha"}) EXPECT_FALSE(is_sensitive_folder_name(n)) << n;
}

TEST(AgentFolders, ListsSubfoldersSortedWithMarks) {
  TempDir dir("guard");
  fs::path base = dir / "base";
  for (auto n : {"alpha", "Beta", "alpha2", ".claude", ".velmar-protect", "target"}) fs::create_directories(base / n);
  write_file(base / "file.txt", "x");
  fs::create_symlink(base / "file.txt", base / "file-link");
  fs::create_directory_symlink(dir / "target-outside", base / "dangling");
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", base / "linked");
  MemoryStore store;
  ASSERT_TRUE(save_agent_folders(store, base.string(), {"alpha", "linked"}));

  auto listing = list_agent_folders(store, base.string());
  ASSERT_TRUE(listing) << listing.error().message;
  std::vector<std::string> names;
  for (const auto& f : (*listing)["folders"]) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{".claude", "alpha", "alpha2", "Beta", "linked", "target"}));
  auto folders = (*listing)["folders"];
  EXPECT_TRUE(folders[0]["sensitive"].get<bool>());
  EXPECT_TRUE(folders[1]["allowed"].get<bool>());
  EXPECT_FALSE(folders[2]["allowed"].get<bool>());
  EXPECT_TRUE(folders[4]["allowed"].get<bool>());
  EXPECT_TRUE(folders[1]["changed"].is_number_integer());
  EXPECT_EQ((*listing)["base"], base.string());

  // The same folder spelled differently is another base: nothing allowed.
  auto other = list_agent_folders(store, base.string() + "/");
  ASSERT_TRUE(other);
  for (const auto& f : (*other)["folders"]) EXPECT_FALSE(f["allowed"].get<bool>());

  EXPECT_EQ(list_agent_folders(store, (dir / "missing").string()).error().message, "The folder does not exist");
  EXPECT_EQ(list_agent_folders(store, (base / "file.txt").string()).error().message, "The folder does not exist");
}

TEST(AgentFolders, SavingChecksBaseAndNames) {
  TempDir dir("guard");
  fs::path base = dir / "base";
  fs::create_directories(base / "ok");
  write_file(base / "plain-file", "x");
  MemoryStore store;
  ASSERT_TRUE(save_agent_folders(store, base.string(), {"ok"}));
  const auto saved = store.records["agent-folders"];

  const std::string suffix = " is not a subfolder of " + base.string();
  for (std::string bad : {"a|b", "..", ".", "plain-file", "missing", "o\"k", "ok/..", ""}) {
    auto r = save_agent_folders(store, base.string(), {"ok", bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, bad + suffix);
  }
  EXPECT_EQ(store.records["agent-folders"], saved);

  EXPECT_EQ(save_agent_folders(store, "base", {}).error().message, "Choose an existing folder");
  EXPECT_EQ(save_agent_folders(store, (base / "plain-file").string(), {}).error().message, "Choose an existing folder");

  ASSERT_TRUE(save_agent_folders(store, "", {"ok"}));
  EXPECT_EQ(store.records["agent-folders"],
            (nlohmann::json{{"id", "agent-folders"}, {"base", ""}, {"allowed", nlohmann::json::array()}}));
}

TEST(AgentFolders, WorkspaceCallOperations) {
  TempDir dir("guard");
  fs::create_directories(dir / "base/one");
  MemoryStore store;
  auto saved = agent_folders_call(store, "saveAgentFolders",
                                  {{"base", (dir / "base").string()}, {"allowed", {"one", 5, nullptr}}});
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(*saved, nlohmann::json(true));
  EXPECT_EQ(store.records["agent-folders"]["allowed"], nlohmann::json({"one"}));
  auto listed = agent_folders_call(store, "agentFolders", {{"base", (dir / "base").string()}});
  ASSERT_TRUE(listed);
  EXPECT_TRUE((*listed)["folders"][0]["allowed"].get<bool>());
  // A base that is not text counts as empty: access is cleared.
  ASSERT_TRUE(agent_folders_call(store, "saveAgentFolders", {{"base", 7}, {"allowed", {"one"}}}));
  EXPECT_EQ(store.records["agent-folders"]["base"], "");
}

}  // namespace
}  // namespace velmar::workfolders
