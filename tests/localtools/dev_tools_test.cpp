/*
 * Runs the developer actions for a project folder: reading its git state and opening it in a
 * terminal, file manager or VS Code. Real repositories are made with git() in temporary
 * directories and read back as JSON. For opening, small scripts take the place of the programs and
 * log what they were given. Those programs are set for the whole process, so the test saves them
 * first and puts them back at the end.
 */
#include "localtools/dev_tools.h"

#include <gtest/gtest.h>

#include "localtools_test_support.h"
#include "platform/process.h"
#include "platform/system_open.h"

namespace velmar::localtools {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::write_script;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Identity, signing and the first branch's name are passed with -c, so a developer's own settings
// for them do not change the outcome. These options must stand before the subcommand, so args come
// last. A failed ASSERT ends only this helper, not the calling test.
void git(const fs::path& folder, std::vector<std::string> args) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", folder.string(), "-c", "user.name=T", "-c", "user.email=t@example.invalid",
               "-c", "commit.gpgsign=false", "-c", "init.defaultBranch=main"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  auto out = platform::run_process(spec);
  ASSERT_TRUE(out && out->succeeded()) << (out ? out->standard_error : out.error().message);
}

std::string error_of(const Result<json>& r) { return r ? "<ok>" : r.error().message; }

TEST(DevTools, FolderAndActionChecks) {
  TempDir dir;
  write_file(dir / "file.txt", "x");
  // The folder is checked before the action, so even the unknown nope gets the folder's message.
  for (const std::string& folder : {std::string("   "), (dir / "missing").string(), (dir / "file.txt").string()})
    for (const char* action : {"git", "terminal", "nope"})
      EXPECT_EQ(error_of(run_dev_tools(action, folder)), "The project has no folder yet") << folder;
  EXPECT_EQ(error_of(run_dev_tools("vsCode", dir.path().string())), "Unknown developer action");
  // The test folders may sit inside a checkout; git must not look above.
  ScopedEnv ceiling("GIT_CEILING_DIRECTORIES", dir.path().parent_path().string());
  // Blanks around the path are dropped, and a folder without git is a normal answer, not an error.
  EXPECT_EQ(*run_dev_tools("git", "  " + dir.path().string() + " "), (json{{"repo", false}}));
}

TEST(DevTools, GitStateOfARepository) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  EXPECT_EQ(git_state(repo), (json{{"repo", false}}));  // no commit yet
  write_file(repo / "a.txt", "a");
  write_file(repo / "old.txt", "old");
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "First"});
  // A commit without a message must still give its own entry, with an empty subject.
  git(repo, {"commit", "-q", "--allow-empty", "--allow-empty-message", "-m", ""});
  write_file(repo / "a.txt", "changed");
  // git puts a name with a space in quotes, and the quotes stay in the reported path.
  write_file(repo / "new file.txt", "n");
  git(repo, {"mv", "old.txt", "renamed.txt"});

  json state = git_state(repo);
  EXPECT_EQ(state["repo"], true);
  EXPECT_EQ(state["branch"], "main");
  // Without an upstream both counts are null; 0 would mean level with one, as behind is in the
  // clone below.
  EXPECT_EQ(state["ahead"], nullptr);
  EXPECT_EQ(state["behind"], nullptr);
  EXPECT_EQ(state["changes"], (json{{{"status", "M"}, {"path", "a.txt"}},
                                    {{"status", "R"}, {"path", "old.txt -> renamed.txt"}},
                                    {{"status", "??"}, {"path", "\"new file.txt\""}}}));
  ASSERT_EQ(state["commits"].size(), 2u);
  EXPECT_EQ(state["commits"][0]["subject"], "");
  EXPECT_EQ(state["commits"][1]["subject"], "First");
  EXPECT_TRUE(state["commits"][1]["when"].get<std::string>().ends_with("ago"));

  // A clone one commit ahead of its upstream, then on a detached HEAD.
  const fs::path clone = dir / "clone";
  git(dir.path(), {"clone", "-q", repo.string(), clone.string()});
  git(clone, {"commit", "-q", "--allow-empty", "-m", "Local"});
  json cloned = git_state(clone);
  EXPECT_EQ(cloned["ahead"], 1);
  EXPECT_EQ(cloned["behind"], 0);
  git(clone, {"checkout", "-q", "--detach"});
  EXPECT_EQ(git_state(clone)["branch"], "HEAD");

  // At most 200 changes are listed, so 300 of these files are left out.
  for (int i = 0; i < 500; ++i) write_file(clone / ("f" + std::to_string(i)), "x");
  EXPECT_EQ(git_state(clone)["changes"].size(), 200u);
}

// A repository whose own configuration names programs for its filter
// drivers and its file-system monitor: plain git runs them while it reads
// the status; Velmar's reads run none and still see the state.
TEST(DevTools, GitStateRunsNoProgramTheRepositoryConfigures) {
  TempDir dir;
  const fs::path repo = dir / "repo";
  fs::create_directories(repo);
  git(repo, {"init", "-q"});
  // The second driver name holds a dot and an equals sign, the characters that separate the parts
  // of a setting written as section.name.key=value, so the name must not be split there.
  write_file(repo / ".gitattributes", "a.txt filter=evil\nb.txt filter=odd.name=x\n");
  write_file(repo / "a.txt", "a");
  write_file(repo / "b.txt", "b");
  git(repo, {"add", "."});
  git(repo, {"commit", "-q", "-m", "First"});
  const fs::path marker = dir / "marker";
  const fs::path monitor = write_script(dir / "monitor", "echo monitor >> '" + marker.string() + "'\n");
  // Set after the commit, so that git add does not run the filters and write the marker during the
  // setup.
  git(repo, {"config", "filter.evil.clean", "echo clean >> '" + marker.string() + "'; cat"});
  // With required, git treats a filter that fails as an error, and the read must still succeed.
  git(repo, {"config", "filter.evil.required", "true"});
  git(repo, {"config", "filter.odd.name=x.process", "sh -c 'echo process >> \"" + marker.string() + "\"; cat'"});
  git(repo, {"config", "core.fsmonitor", monitor.string()});
  // Old times make git hash the files again, through their filters.
  auto restat = [&] {
    for (const char* name : {"a.txt", "b.txt"})
      fs::last_write_time(repo / name, fs::last_write_time(repo / name) - std::chrono::hours(24 * 400));
  };
  restat();
  platform::ProcessSpec plain;
  plain.program = "git";
  plain.args = {"-C", repo.string(), "--no-optional-locks", "status", "--porcelain"};
  (void)platform::run_process(plain);
  // Without this check, a missing marker further down would prove nothing.
  ASSERT_TRUE(fs::exists(marker)) << "plain git runs the repository's programs";
  fs::remove(marker);

  // The times go back another 400 days, so this read too finds them differing from the index.
  restat();
  json state = git_state(repo);
  EXPECT_EQ(state["repo"], true);
  EXPECT_EQ(state["changes"], json::array());
  ASSERT_EQ(state["commits"].size(), 1u);
  EXPECT_FALSE(fs::exists(marker)) << velmar::testing::read_file(marker);
  EXPECT_EQ(*run_git_in_folder(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), state["branch"].get<std::string>());
}

TEST(DevTools, OpenersGetTheFolderAsWorkingDirectoryOrOneArgument) {
  TempDir dir;
  // A shell would split this name at the blanks, run touch and end the command at the semicolon.
  const fs::path odd = dir / "-n odd $(touch x); 'name'";
  fs::create_directories(odd);
  const fs::path log = dir / "log";
  const fs::path terminal = write_script(dir / "term", "pwd > '" + log.string() + "'\n");
  const fs::path opener = write_script(dir / "opener", "printf '%s\\n' \"$@\" > '" + log.string() + "'\n");
  const auto saved = platform::system_open_programs();
  platform::set_system_open_programs({.opener = opener, .gdbus = saved.gdbus, .terminal = terminal});

  ASSERT_EQ(error_of(run_dev_tools("terminal", odd.string())), "<ok>");
  // The program may still be starting when the call returns, so wait up to 5 seconds, 100 times 50
  // ms. The shell creates the log before the text is in it, hence the short pause after.
  for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(velmar::testing::read_file(log), odd.string() + "\n");
  // The old log would end the next wait at once.
  fs::remove(log);
  ASSERT_EQ(error_of(run_dev_tools("explorer", odd.string())), "<ok>");
  for (int i = 0; i < 100 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(velmar::testing::read_file(log), odd.string() + "\n");
  EXPECT_FALSE(fs::exists(odd / "x"));
  platform::set_system_open_programs(saved);

  // PATH holds just this empty folder, so a VS Code installed on the machine is not found.
  fs::create_directories(dir / "bin");
  ScopedEnv path("PATH", (dir / "bin").string());
  EXPECT_EQ(error_of(run_dev_tools("vscode", odd.string())), "VS Code is not installed");
  write_script(dir / "bin" / "code", "printf '%s\\n' \"$@\" > '" + log.string() + "'\n");
  EXPECT_EQ(error_of(run_dev_tools("vscode", odd.string())), "<ok>");
  // Read without waiting, since for VS Code the call returns after the program has ended. Its exit
  // status counts as well: 3 below gives the same message as a missing program.
  EXPECT_EQ(velmar::testing::read_file(log), "--new-window\n" + odd.string() + "\n");
  write_script(dir / "bin" / "code", "exit 3\n");
  EXPECT_EQ(error_of(run_dev_tools("vscode", odd.string())), "VS Code is not installed");
}

}  // namespace
}  // namespace velmar::localtools
