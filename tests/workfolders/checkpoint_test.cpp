/*
 * Exercises restore points, which are commits of a work folder kept in a git storage under a
 * separate data folder, and the work copies made from them. The usual path is to create a point,
 * change the folder, then compare or revert it by the id that creation returned. Beside the
 * commits a coverage file for each point tells how many git-ignored files were held and which were
 * left out, and the comparison takes its exclusions from there. PATH belongs to the whole process,
 * so the tests that replace it put it back before they go on.
 */
#include "workfolders/checkpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process.h"
#include "support/test_support.h"
#include "workfolders/checkpoint_internal.h"

namespace velmar::workfolders {
namespace {
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// The user's own git, run in a folder (not the restore-point runner).
std::string user_git(const fs::path& folder, std::vector<std::string> args) {
  // Global and system settings are shut out and the name and address are fixed, so the result does
  // not depend on the machine the test runs on. A failing command is recorded as a test failure,
  // and whatever it printed is still returned.
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.working_directory = folder;
  auto env = platform::current_environment();
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  env["GIT_CONFIG_NOSYSTEM"] = "1";
  env["GIT_AUTHOR_NAME"] = env["GIT_COMMITTER_NAME"] = "Tester";
  env["GIT_AUTHOR_EMAIL"] = env["GIT_COMMITTER_EMAIL"] = "tester@example.invalid";
  spec.environment = env;
  spec.args = std::move(args);
  auto out = platform::run_process(spec);
  EXPECT_TRUE(out && out->succeeded()) << (out ? out->standard_error : out.error().message);
  return out ? out->standard_output : "";
}

// Every entry below a folder: file content with its mode, link targets,
// folders; compared byte for byte.
std::map<std::string, std::string> snapshot(const fs::path& root, bool skip_git = true) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // Matches the .git entry itself and what lies below it, but not names such as .gitignore.
    // Ending the recursion there also saves walking through the objects.
    if (skip_git && (rel == ".git" || rel.rfind(".git/", 0) == 0)) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    // lstat describes a link itself. With stat, a link to a file would look like the file, and a
    // dangling link would give nothing.
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode)) {
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[rel] = "dir";
    } else {
      // The mode is printed in decimal, so 0644 appears as 420. Expected values have to be built
      // with std::to_string in the same way.
      out[rel] = "file:" + std::to_string(st.st_mode & 0777) + ":" + read_file(it->path());
    }
  }
  return out;
}

// The folders for one test. dir is declared first because the two paths are built from it, and it
// is therefore destroyed last.
struct Workspace {
  TempDir dir{"checkpoint"};
  fs::path data = dir / "data";
  fs::path folder = dir / "work";
  Workspace() {
    fs::create_directories(data);
    fs::create_directories(folder);
  }
  // Packing can still run in the background when a test ends. The body of the destructor runs
  // before the members go, so the packing is over before TempDir removes the storage under it.
  ~Workspace() { wait_for_restore_point_compaction(); }
};

// Joins the status letter and the path, as in "D old.txt", so a whole change list is compared at
// once, with its order.
std::vector<std::string> statuses(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const auto& c : changes) out.push_back(c.status + " " + c.path);
  return out;
}

// The storage name is derived from the resolved path of the folder. A link and a trailing slash
// lead to the same storage, while two names that differ in case stay apart; this needs a file
// system that tells case apart.
TEST(RestorePointStorage, KeyKeepsCaseAndResolvesLinks) {
  TempDir dir("checkpoint");
  fs::create_directories(dir / "Proj");
  fs::create_directories(dir / "proj");
  fs::create_directory_symlink(dir / "Proj", dir / "alias");
  fs::path data = dir / "data";
  auto upper = restore_point_dir(data, dir / "Proj");
  auto lower = restore_point_dir(data, dir / "proj");
  EXPECT_NE(upper, lower);
  EXPECT_EQ(upper, restore_point_dir(data, dir / "alias"));
  EXPECT_EQ(upper, restore_point_dir(data, (dir / "Proj").string() + "/"));
  EXPECT_EQ(upper.parent_path(), data / "checkpoints");
  std::string key = upper.filename().string();
  // 24 lowercase hexadecimal characters, so nothing of the folder's own name has to be valid as a
  // directory name.
  ASSERT_EQ(key.size(), 24u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// The point is made through the link and then checked and compared through the real folder. This
// works as long as both paths resolve to one storage.
TEST(RestorePointStorage, FolderGivenThroughALinkSharesItsTargetsStorage) {
  Workspace ws;
  write_file(ws.folder / "a.txt", "a");
  fs::create_directory_symlink(ws.folder, ws.dir / "link");
  auto id = create_restore_point(ws.data, ws.dir / "link", "through the link");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_TRUE(fs::is_symlink(ws.dir / "link"));
  ASSERT_TRUE(check_restore_point(ws.data, ws.folder, *id));
  write_file(ws.folder / "a.txt", "changed");
  auto changes = diff_folder_against_restore_point(ws.data, ws.folder, *id);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(statuses(changes->changes), std::vector<std::string>{"M a.txt"});
}

TEST(RestorePointStorage, IdsAreFortyHexCharacters) {
  Workspace ws;
  // Too short, too long, the right length with a letter outside a to f, and a text that git would
  // read as an option. The last shows why the form is checked before an id is put on a command
  // line.
  for (std::string bad : {std::string(39, 'a'), std::string(41, 'a'), std::string(39, 'a') + "g", std::string("--help")}) {
    EXPECT_EQ(check_restore_point(ws.data, ws.folder, bad).error().message, "Invalid restore point") << bad;
    EXPECT_EQ(coverage_file_path(ws.data, ws.folder, bad).error().message, "Invalid restore point");
  }
  write_file(ws.folder / "a.txt", "a");
  auto id = create_restore_point(ws.data, ws.folder, "Before Velmar run t1");
  ASSERT_TRUE(id) << id.error().message;
  std::string upper = *id;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(check_restore_point(ws.data, ws.folder, upper));
  // This id has the right form, so it passes the first check and fails when git looks for it,
  // which gives the other message.
  auto missing = check_restore_point(ws.data, ws.folder, std::string(40, 'a'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("Restore point failed: ", 0), 0u) << missing.error().message;
}

// Creating a point always makes a new commit, even when nothing changed, so each run has an id of
// its own. The exclusion file is written again each time, so losing it does no lasting harm.
TEST(RestorePoint, UnchangedFolderGivesNewCommitsAndExclusionsComeBack) {
  Workspace ws;
  write_file(ws.folder / "a.txt", "a");
  auto first = create_restore_point(ws.data, ws.folder, "one");
  ASSERT_TRUE(first) << first.error().message;
  fs::path exclude = restore_point_dir(ws.data, ws.folder) / "info/exclude";
  EXPECT_EQ(fs::file_size(exclude), 202u);
  fs::remove(exclude);
  auto second = create_restore_point(ws.data, ws.folder, "two");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(fs::file_size(exclude), 202u);
  // The coverage file is named after the commit and is written even when no ignored file was held.
  EXPECT_EQ(read_file(restore_point_dir(ws.data, ws.folder) / "coverage" / (*second + ".json")),
            R"({"included":0,"bytes":0,"omitted":[]})");
  // Nothing was written into the work folder itself.
  EXPECT_FALSE(fs::exists(ws.folder / ".git"));
}

// One run in a folder that is also the user's own repository: changes, additions and deletions, in
// tracked and in ignored files. The revert must bring the content and the executable bit back
// without touching the user's .git.
TEST(RestorePoint, RunChangesAreListedDiffedAndReverted) {
  Workspace ws;
  // The folder is the user's own repository with a commit.
  write_file(ws.folder / ".gitignore", "notes/\n*.log\n");
  write_file(ws.folder / "src/main.c", "int main() { return 0; }\n");
  write_file(ws.folder / "src/keep.txt", "keep\n");
  write_file(ws.folder / "run.sh", "#!/bin/sh\necho hi\n");
  // git keeps only the executable bit: 0755 comes back as it was.
  fs::permissions(ws.folder / "run.sh", static_cast<fs::perms>(0755));
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end: four control bytes and six letters make 10.
  write_file(ws.folder / "bin.dat", std::string("\0\1\2\3binary", 10));
  write_file(ws.folder / "notes/todo.md", "ten bytes!");
  // Ignored through notes/ and without an accepted extension, so it is not held; debug.log is
  // ignored and not held either.
  write_file(ws.folder / "notes/Makefile", "all:\n");
  write_file(ws.folder / ".env", "SECRET=1\n");
  write_file(ws.folder / "debug.log", "log\n");
  fs::create_symlink("src/keep.txt", ws.folder / "keep-link");
  user_git(ws.folder, {"init", "-q"});
  user_git(ws.folder, {"add", "-A"});
  user_git(ws.folder, {"commit", "-q", "-m", "user commit"});
  // The user's repository is compared by itself, since the snapshot of the work folder leaves .git
  // out.
  auto user_git_before = snapshot(ws.folder / ".git", false);
  auto before = snapshot(ws.folder);

  auto id = create_restore_point(ws.data, ws.folder, "Before Velmar run t1");
  ASSERT_TRUE(id) << id.error().message;
  auto coverage = read_restore_point_coverage(ws.data, ws.folder, *id);
  ASSERT_TRUE(coverage);
  EXPECT_EQ(coverage->included, 1u);  // notes/todo.md only
  EXPECT_EQ(coverage->bytes, 10u);

  // The run: change, add, delete, also in the ignored notes/.
  write_file(ws.folder / "src/main.c", "int main() { return 1; }\n");
  write_file(ws.folder / "src/new.c", "new\n");
  write_file(ws.folder / "newdir/deep/file.txt", "deep\n");
  fs::remove(ws.folder / "src/keep.txt");
  fs::remove(ws.folder / "bin.dat");
  write_file(ws.folder / "notes/todo.md", "changed notes");
  fs::permissions(ws.folder / "run.sh", static_cast<fs::perms>(0644));
  write_file(ws.folder / "debug.log", "changed log\n");  // ignored, not held: left alone

  auto changes = diff_folder_against_restore_point(ws.data, ws.folder, *id);
  ASSERT_TRUE(changes) << changes.error().message;
  // The list is in byte order of the paths. run.sh is there for its mode alone, its content being
  // the same, and debug.log is absent although it changed, because the point does not hold it.
  EXPECT_EQ(statuses(changes->changes),
            (std::vector<std::string>{"D bin.dat", "A newdir/deep/file.txt", "M notes/todo.md", "M run.sh",
                                      "D src/keep.txt", "M src/main.c", "A src/new.c"}));
  EXPECT_NE(changes->diff.find("-int main() { return 0; }"), std::string::npos);
  EXPECT_NE(changes->diff.find("+changed notes"), std::string::npos);

  auto reverted = revert_folder_to_restore_point(ws.data, ws.folder, *id);
  ASSERT_TRUE(reverted) << reverted.error().message;
  // One for each change listed above.
  EXPECT_EQ(*reverted, 7u);
  auto after = snapshot(ws.folder);
  // The run's new folder is emptied but stays; the unheld ignored file is left.
  EXPECT_EQ(after.erase("newdir"), 1u);
  EXPECT_EQ(after.erase("newdir/deep"), 1u);
  EXPECT_EQ(after["debug.log"], "file:" + std::to_string(0644) + ":changed log\n");
  // The one file that may differ is set to its old entry, so the comparison below can demand that
  // everything else is equal.
  after["debug.log"] = before["debug.log"];
  EXPECT_EQ(after, before);
  // Staging into the user's own index or moving one of its refs would show up here.
  EXPECT_EQ(snapshot(ws.folder / ".git", false), user_git_before);

  auto again = diff_folder_against_restore_point(ws.data, ws.folder, *id);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->changes.empty());
}

TEST(RestorePoint, IgnoredCandidatesAcceptanceTest) {
  struct Case {
    const char* path;
    bool accepted;
  } cases[] = {
      {"notes/todo.md", true},       {"notes/todo.MD", true},         {"report.draft.md", true},
      {"notes/Makefile", false},     {".env", false},                 {"env.production.json", false},
      {"my_token.txt", false},       {"Secrets/readme.md", false},    {"auth.json", false},
      {"Auth.JSON", false},          {"node_modules/x/readme.md", false}, {"Build/out.txt", false},
      {".bashrc", false},            {"a/.hidden/x.md", false},       {"../x.md", false},
      {"/etc/x.md", false},          {"img/photo.JPEG", true},        {"data.bin", false},
      {"build.md", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_like_file(c.path), c.accepted) << c.path;
}

TEST(RestorePoint, CoverageLimits) {
  Workspace ws;
  write_file(ws.folder / ".gitignore", "notes/\nbig/\n");
  write_file(ws.folder / "notes/edge.txt", "");
  // resize_file sets the size without writing the content, so the large files of this test cost
  // little time.
  fs::resize_file(ws.folder / "notes/edge.txt", kIgnoredFileLimit);
  write_file(ws.folder / "notes/over.txt", "");
  fs::resize_file(ws.folder / "notes/over.txt", kIgnoredFileLimit + 1);
  // Eight files of exactly the per-file limit fill the total limit to the last byte, so both
  // limits are shown to include their own value.
  for (int i = 0; i < 8; ++i) {
    write_file(ws.folder / ("big/f" + std::to_string(i) + ".txt"), "");
    fs::resize_file(ws.folder / ("big/f" + std::to_string(i) + ".txt"), kIgnoredFileLimit);
  }
  auto id = create_restore_point(ws.data, ws.folder, "limits");
  ASSERT_TRUE(id) << id.error().message;
  auto coverage = read_restore_point_coverage(ws.data, ws.folder, *id);
  ASSERT_TRUE(coverage);
  // big/f0..f7 come first in byte order: exactly 64 MiB; then notes/edge.txt
  // no longer fits, and notes/over.txt is over the per-file limit.
  EXPECT_EQ(coverage->included, 8u);
  EXPECT_EQ(coverage->bytes, kIgnoredTotalLimit);
  EXPECT_EQ(coverage->omitted,
            (std::vector<std::pair<std::string, std::string>>{{"notes/edge.txt", "total-limit"},
                                                              {"notes/over.txt", "file-limit"}}));
  auto summary = restore_point_coverage_summary(ws.data, ws.folder, *id);
  ASSERT_TRUE(summary);
  // The summary turns the pairs of the coverage into objects with a reason and adds their number.
  EXPECT_EQ((*summary)["omittedCount"], 2);
  EXPECT_EQ((*summary)["omitted"][0]["reason"], "total-limit");

  // An omitted file removed by the run is neither deleted nor changed.
  fs::remove(ws.folder / "notes/over.txt");
  auto changes = diff_folder_against_restore_point(ws.data, ws.folder, *id);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_TRUE(changes->changes.empty()) << changes->diff;
}

TEST(RestorePoint, FileCountLimit) {
  Workspace ws;
  write_file(ws.folder / ".gitignore", "notes/\n");
  // The loop includes 5000, so it makes 5001 files, one more than a point takes. The five digits
  // keep byte order equal to number order, which makes n05000.txt the one left out.
  for (int i = 0; i <= 5000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "notes/n%05d.txt", i);
    write_file(ws.folder / name, "x");
  }
  auto id = create_restore_point(ws.data, ws.folder, "count");
  ASSERT_TRUE(id) << id.error().message;
  auto coverage = read_restore_point_coverage(ws.data, ws.folder, *id);
  ASSERT_TRUE(coverage);
  EXPECT_EQ(coverage->included, 5000u);
  EXPECT_EQ(coverage->omitted,
            (std::vector<std::pair<std::string, std::string>>{{"notes/n05000.txt", "file-count"}}));
}

// The link has an accepted name, so the name check alone would let it in. Creation fails as a
// whole instead of skipping the link, and the outside content is not stored.
TEST(RestorePoint, IgnoredLinkOutOfTheFolderFailsStaging) {
  Workspace ws;
  write_file(ws.dir / "outside.md", "secret stuff");
  write_file(ws.folder / ".gitignore", "notes/\n");
  fs::create_directories(ws.folder / "notes");
  fs::create_symlink(ws.dir / "outside.md", ws.folder / "notes/link.md");
  auto id = create_restore_point(ws.data, ws.folder, "link");
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message, "An ignored work file points outside the work folder");
}

// A nested repository that has no commit yet has nothing git could record for it, so it is found
// beforehand and kept out of the point. Once it has a commit, the search no longer reports it.
TEST(RestorePoint, NestedRepositoryWithoutCommitsIsLeftOut) {
  Workspace ws;
  write_file(ws.folder / "top.txt", "top");
  write_file(ws.folder / "lib/code.txt", "lib");
  user_git(ws.folder / "lib", {"init", "-q", "-b", "main"});
  std::vector<std::string> nested;
  find_nested_git_repos(ws.folder, ws.folder, 0, nested);
  EXPECT_EQ(nested, std::vector<std::string>{"lib"});
  auto id = create_restore_point(ws.data, ws.folder, "nested");
  ASSERT_TRUE(id) << id.error().message;
  auto tree = run_restore_git(ws.data, ws.folder, ws.folder, std::nullopt, {"ls-tree", "-r", "--name-only", *id});
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, "top.txt\n");

  user_git(ws.folder / "lib", {"add", "-A"});
  user_git(ws.folder / "lib", {"commit", "-q", "-m", "first"});
  // Emptied so that the entry from the first search cannot be taken for a result of the second.
  nested.clear();
  find_nested_git_repos(ws.folder, ws.folder, 0, nested);
  EXPECT_TRUE(nested.empty());
}

TEST(RestorePoint, DiffIsCutAtTheLimitOnACharacterBoundary) {
  Workspace ws;
  write_file(ws.folder / "big.txt", "");
  auto id = create_restore_point(ws.data, ws.folder, "diff");
  ASSERT_TRUE(id) << id.error().message;
  std::string text;
  while (text.size() < 300 * 1024) text += "line with \xC3\xA9 accents and more text\n";
  write_file(ws.folder / "big.txt", text);
  auto changes = diff_folder_against_restore_point(ws.data, ws.folder, *id);
  ASSERT_TRUE(changes) << changes.error().message;
  const auto& diff = changes->diff;
  // Guards the substr calls below: with a shorter diff the subtraction would wrap around.
  ASSERT_GE(diff.size(), kDiffTruncatedMarker.size());
  EXPECT_LE(diff.size(), kDiffLimit + kDiffTruncatedMarker.size());
  EXPECT_EQ(diff.substr(diff.size() - kDiffTruncatedMarker.size()), kDiffTruncatedMarker);
  std::string body = diff.substr(0, diff.size() - kDiffTruncatedMarker.size());
  // A UTF-8 character has at most four bytes, so moving the cut back to the start of one costs at
  // most three.
  EXPECT_GT(body.size(), kDiffLimit - 4);
  // Compared inside EXPECT_TRUE, so that a failure does not print two texts of 300 KiB.
  EXPECT_TRUE(velmar::testing::read_file(ws.folder / "big.txt") == text);
  // No split character: the body is valid UTF-8.
  EXPECT_EQ(cut_at_char_boundary("a\xC3\xA9", 2), "a");
  EXPECT_EQ(cut_at_char_boundary("a\xE2\x80\xA6", 3), "a");
  EXPECT_EQ(cut_at_char_boundary("abc", 3), "abc");
}

TEST(RestorePoint, ChangeListParsingAndExclusions) {
  // "out" is dropped because an excluded path lies below it, notes/a.md because it lies below an
  // excluded one, and data/huge.csv because it is one, once the carriage return is off. The line
  // without a tab is skipped. notesx stays: "notes" has to match a whole path component.
  std::string output = "M\tout\nA\tnotes/a.md\nno tab here\r\nD\tdata/huge.csv\r\nM\tsrc/x.rs\nA\tnotesx\n";
  auto changes = list_restore_point_changes(output, {"data/huge.csv", "notes", "out/report.txt"});
  EXPECT_EQ(statuses(changes), (std::vector<std::string>{"M src/x.rs", "A notesx"}));
}

TEST(RestorePoint, CoverageFileFormat) {
  Coverage c{2, 5120, {{"notes/big.txt", "file-limit"}}};
  auto text = write_coverage_json(c);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"included":2,"bytes":5120,"omitted":[["notes/big.txt","file-limit"]]})");
  EXPECT_EQ(parse_coverage_json(*text).value(), c);
  // An array with the same three values in the same order is read as well.
  EXPECT_EQ(parse_coverage_json(R"([2,5120,[["notes/big.txt","file-limit"]]])").value(), c);
  // In turn: a field is absent, a key appears twice, a number is a string, text follows the
  // object, an entry has one item instead of two, and a count is negative. None is accepted in
  // part.
  for (std::string bad : {R"({"included":2,"bytes":5120})", R"({"included":2,"included":2,"bytes":1,"omitted":[]})",
                          R"({"included":"2","bytes":1,"omitted":[]})", R"({"included":2,"bytes":1,"omitted":[]} x)",
                          R"({"included":2,"bytes":1,"omitted":[["a"]]})", R"({"included":-1,"bytes":1,"omitted":[]})"}) {
    auto parsed = parse_coverage_json(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message, "Restore-point coverage is invalid");
  }
}

TEST(RestorePoint, BadExclusionInCoverageRefusesTheComparison) {
  Workspace ws;
  write_file(ws.folder / "a.txt", "a");
  auto id = create_restore_point(ws.data, ws.folder, "x");
  ASSERT_TRUE(id);
  // Exclusions are read back from a file on disk, so they are checked again before use. A path
  // that climbs out, an absolute one and one with a "." component each stop the comparison.
  for (std::string bad : {"../x", "/etc/x", "./a"}) {
    write_file(*coverage_file_path(ws.data, ws.folder, *id),
               *write_coverage_json(Coverage{0, 0, {{bad, "file-limit"}}}));
    auto diff = diff_folder_against_restore_point(ws.data, ws.folder, *id);
    ASSERT_FALSE(diff) << bad;
    EXPECT_EQ(diff.error().message, "Invalid restore-point exclusion");
  }
  // With no coverage file the point counts as one that held and omitted nothing; it is not an
  // error.
  fs::remove(*coverage_file_path(ws.data, ws.folder, *id));
  auto coverage = read_restore_point_coverage(ws.data, ws.folder, *id);
  ASSERT_TRUE(coverage);
  EXPECT_EQ(*coverage, Coverage{});
}

// sub/file.txt has to be restored, but sub is now a link. Writing through it would put the file
// into the other folder, so the revert refuses, and neither folder outside is changed.
TEST(RestorePoint, RevertRefusesAPathThatLeadsOutside) {
  Workspace ws;
  fs::create_directories(ws.dir / "elsewhere");
  write_file(ws.dir / "elsewhere/victim.txt", "keep me");
  write_file(ws.folder / "sub/file.txt", "one");
  auto id = create_restore_point(ws.data, ws.folder, "x");
  ASSERT_TRUE(id);
  // The run swaps the folder for a link to elsewhere and creates a file there.
  fs::remove_all(ws.folder / "sub");
  fs::create_directory_symlink(ws.dir / "elsewhere", ws.folder / "sub");
  auto reverted = revert_folder_to_restore_point(ws.data, ws.folder, *id);
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().message, "A restore path points outside the folder");
  EXPECT_EQ(read_file(ws.dir / "elsewhere/victim.txt"), "keep me");
  EXPECT_FALSE(fs::exists(ws.dir / "elsewhere/file.txt"));
}

TEST(RestorePoint, MissingFolderAndMissingGit) {
  Workspace ws;
  auto missing = create_restore_point(ws.data, ws.folder / "nope", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "The work folder does not exist");
  // The folder is checked before any storage is made for it.
  EXPECT_FALSE(fs::exists(ws.data / "checkpoints"));

  write_file(ws.folder / "a.txt", "a");
  const char* old_path = std::getenv("PATH");
  // Copied at once, since the pointer from getenv may no longer be valid after setenv.
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (ws.dir / "empty-bin").c_str(), 1);
  // PATH is put back right after this call and before the assertions, because a failing ASSERT
  // leaves the test and later tests need git.
  auto no_git = create_restore_point(ws.data, ws.folder, "x");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(no_git);
  EXPECT_EQ(no_git.error().message, "Git is required for work-mode restore points");
}

TEST(RestorePoint, AHangingGitIsKilledWithItsGroupAtTheDeadline) {
  Workspace ws;
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  fs::path pids = ws.dir / "pids";
  ::setenv("PATH", ((velmar::testing::fixtures_dir() / "workfolders").string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("HANGING_GIT_PIDS", pids.c_str(), 1);
  GitCall call;
  call.args = {"status"};
  call.timeout = std::chrono::milliseconds(300);
  auto ran = run_restore_git(ws.data, ws.folder, ws.folder, std::nullopt, call);
  ::setenv("PATH", saved.c_str(), 1);
  ::unsetenv("HANGING_GIT_PIDS");
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "Restore point failed: git did not finish in time");
  // atoi gives 0 for an empty file, and the check for a positive number keeps such a value from
  // being looked up as a process.
  int child = std::atoi(read_file(pids).c_str());
  ASSERT_GT(child, 0);
  // A killed process can take a moment to disappear, so this looks up to 100 times, 20 ms apart,
  // about 2 seconds in all.
  for (int i = 0; i < 100 && velmar::testing::process_running(child); ++i) ::usleep(20'000);
  EXPECT_FALSE(velmar::testing::process_running(child));
}

// Every name and message reaches git as it is, whatever the shell would
// make of it: tracked files, included and omitted ignored files (handed over
// as path lists) and a nested repository left out by name.
TEST(RestorePoint, NamesWithShellCharactersAreStoredAsTheyAre) {
  Workspace ws;
  const std::vector<std::string> odd = {"it's $HOME.txt", "a \"b\" `c`.md", "semi;colon & *.txt", "new\nline.txt",
                                        "back\\slash $(x).txt"};
  write_file(ws.folder / ".gitignore", "notes/\n");
  for (const auto& name : odd) {
    write_file(ws.folder / name, "tracked");
    write_file(ws.folder / "notes" / name, "ignored");
  }
  write_file(ws.folder / "lib $x'/code.txt", "nested");
  user_git(ws.folder / "lib $x'", {"init", "-q", "-b", "main"});
  const std::string message = "Before Velmar run 'x' \"$(rm -rf /)\" `y` $HOME";
  auto first = create_restore_point(ws.data, ws.folder, message);
  ASSERT_TRUE(first) << first.error().message;
  auto coverage = read_restore_point_coverage(ws.data, ws.folder, *first);
  ASSERT_TRUE(coverage);
  // The five ignored copies under notes/; the tracked files of the same names are not part of the
  // coverage.
  EXPECT_EQ(coverage->included, odd.size());

  const std::string storage = restore_point_dir(ws.data, ws.folder).string();
  // Lists the stored names with a zero byte after each. One name contains a line break, so lines
  // could not be told apart, and without -z git would put odd names in quotes.
  auto names = [&](const std::string& id) {
    std::string listed = user_git(ws.dir.path(), {"--git-dir", storage, "ls-tree", "-r", "-z", "--name-only", id});
    std::vector<std::string> out;
    // Each name ends with its zero byte, so the loop stops after the last one with nothing left
    // over.
    for (size_t at = 0, end; (end = listed.find('\0', at)) != std::string::npos; at = end + 1)
      out.push_back(listed.substr(at, end - at));
    return out;
  };
  // Eleven names are expected: .gitignore and each of the five names twice. The nested repository
  // without a commit has to be absent.
  std::vector<std::string> expected = {".gitignore"};
  for (const auto& name : odd) {
    expected.push_back(name);
    expected.push_back("notes/" + name);
  }
  // Plain byte order, the order in which git lists the full paths.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(*first), expected);
  // The stored message ends with one line break and git log adds another.
  EXPECT_EQ(user_git(ws.dir.path(), {"--git-dir", storage, "log", "-1", "--format=%B", *first}), message + "\n\n");

  // Grown past the per-file limit, an included file leaves the next point.
  fs::resize_file(ws.folder / "notes" / odd[0], kIgnoredFileLimit + 1);
  auto second = create_restore_point(ws.data, ws.folder, "two");
  ASSERT_TRUE(second) << second.error().message;
  // The other four ignored files and the tracked file of the same name stay in the second point.
  expected.erase(std::find(expected.begin(), expected.end(), "notes/" + odd[0]));
  EXPECT_EQ(names(*second), expected);
}

// Storages made before, one git process per call, still compare and restore.
TEST(RestorePoint, ARestorePointMadeCallByCallStillComparesAndReverts) {
  Workspace ws;
  write_file(ws.folder / "a.txt", "a\n");
  write_file(ws.folder / "sub/b.txt", "b\n");
  fs::create_directories(restore_point_dir(ws.data, ws.folder));
  // Each command needs the result of the one before. No coverage file is written on this path, so
  // the comparison and the revert must also work without one.
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"}, {"add", "-A", "--", "."},
                                        {"commit", "-q", "--allow-empty", "--no-verify", "-m", "Before Velmar run t0"}}) {
    auto ran = run_restore_git(ws.data, ws.folder, ws.folder, std::nullopt, args);
    ASSERT_TRUE(ran) << ran.error().message;
  }
  auto head = run_restore_git(ws.data, ws.folder, ws.folder, std::nullopt, {"rev-parse", "HEAD"});
  ASSERT_TRUE(head);
  // rev-parse ends its output with a line break; the first 40 characters are the id.
  const std::string id = head->substr(0, 40);
  auto before = snapshot(ws.folder);

  write_file(ws.folder / "a.txt", "changed\n");
  fs::remove(ws.folder / "sub/b.txt");
  auto changes = diff_folder_against_restore_point(ws.data, ws.folder, id);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_EQ(statuses(changes->changes), (std::vector<std::string>{"M a.txt", "D sub/b.txt"}));
  auto reverted = revert_folder_to_restore_point(ws.data, ws.folder, id);
  ASSERT_TRUE(reverted) << reverted.error().message;
  EXPECT_EQ(snapshot(ws.folder), before);
}

// The shell kept from one restore point serves the next; a folder removed
// and made again at the same path between them is the one captured.
TEST(RestorePoint, TheKeptShellFollowsAFolderMadeAgain) {
  Workspace ws;
  write_file(ws.folder / "old.txt", "old");
  auto first = create_restore_point(ws.data, ws.folder, "one");
  ASSERT_TRUE(first) << first.error().message;
  // The path stays the same but the directory is a new one. A shell still standing in the removed
  // directory would not see new.txt.
  fs::remove_all(ws.folder);
  write_file(ws.folder / "new.txt", "new");
  auto second = create_restore_point(ws.data, ws.folder, "two");
  ASSERT_TRUE(second) << second.error().message;
  auto tree = run_restore_git(ws.data, ws.folder, ws.folder, std::nullopt, {"ls-tree", "-r", "--name-only", *second});
  ASSERT_TRUE(tree);
  // old.txt must be absent: the second point shows the new folder, not the old content.
  EXPECT_EQ(*tree, "new.txt\n");
}

// A git call of the shared shell that passes its deadline ends the shell's
// whole group; the later calls fail, and the next operation starts afresh.
TEST(RestorePoint, AStepPastItsDeadlineEndsTheShellWithItsGroup) {
  Workspace ws;
  // GitSteps is used directly here, without create_restore_point, so the storage folder is made by
  // hand.
  fs::create_directories(restore_point_dir(ws.data, ws.folder));
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  fs::path pids = ws.dir / "pids";
  ::setenv("PATH", ((velmar::testing::fixtures_dir() / "workfolders").string() + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("HANGING_GIT_PIDS", pids.c_str(), 1);
  {
    detail::GitSteps steps(ws.data, ws.folder, ws.folder, std::nullopt);
    GitCall call;
    call.args = {"status"};
    call.timeout = std::chrono::milliseconds(300);
    auto ran = steps.run(call);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, "Restore point failed: git did not finish in time");
    // This call sets no short timeout of its own. It fails with the same message because the shell
    // that would serve it has ended.
    auto later = steps.run({"status"});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message, "Restore point failed: git did not finish in time");
  }
  ::setenv("PATH", saved.c_str(), 1);
  ::unsetenv("HANGING_GIT_PIDS");
  int child = std::atoi(read_file(pids).c_str());
  ASSERT_GT(child, 0);
  for (int i = 0; i < 100 && velmar::testing::process_running(child); ++i) ::usleep(20'000);
  EXPECT_FALSE(velmar::testing::process_running(child));
  // With the usual PATH back, a new operation must work in spite of the shell that was lost.
  write_file(ws.folder / "a.txt", "a");
  auto id = create_restore_point(ws.data, ws.folder, "after");
  EXPECT_TRUE(id) << id.error().message;
}

// Adds a restore point and a work copy made from it. SetUp is not run by the test framework, as
// these are plain TEST cases: each test calls it first. It is a method and not a constructor
// because ASSERT needs a function that returns void.
struct WorkCopyCase : Workspace {
  std::string id;
  fs::path copy = dir / "copies/run-1";
  void SetUp() {
    write_file(folder / "src/a.rs", "fn a() {}\n");
    write_file(folder / "src/b.rs", "fn b() {}\n");
    write_file(folder / "old.txt", "old\n");
    auto made = create_restore_point(data, folder, "Before Velmar run t2");
    ASSERT_TRUE(made) << made.error().message;
    id = *made;
    auto created = create_work_copy(data, folder, id, copy);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(read_file(copy / "src/a.rs"), "fn a() {}\n");
  }
};

// Changes made in the copy are brought into the folder after a new point of the folder has been
// made, so the whole step can be undone.
TEST(WorkCopy, AppliedBehindASafetyPoint) {
  WorkCopyCase wc;
  wc.SetUp();
  write_file(wc.copy / "src/a.rs", "fn a() { changed }\n");
  write_file(wc.copy / "tool.sh", "#!/bin/sh\n");
  fs::permissions(wc.copy / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(wc.copy / "old.txt");
  // Written into the copy to show that repository data and tool settings are not carried over.
  // ".Claude" with a capital checks that case does not get around this.
  write_file(wc.copy / ".git/hooks/pre-commit", "evil");
  write_file(wc.copy / ".Claude/settings.json", "{}");
  write_file(wc.copy / ".mcp.json", "{}");
  auto applied = apply_work_copy_with_safety_point(wc.data, wc.folder, wc.id, wc.copy);
  ASSERT_TRUE(applied) << applied.error().message;
  // The changed a.rs, the new tool.sh and the deleted old.txt; the three files under special names
  // are not counted.
  EXPECT_EQ(applied->applied, 3u);
  EXPECT_TRUE(is_restore_point_id(applied->safety_point));
  EXPECT_EQ(read_file(wc.folder / "src/a.rs"), "fn a() { changed }\n");
  EXPECT_FALSE(fs::exists(wc.folder / "old.txt"));
  EXPECT_TRUE((fs::status(wc.folder / "tool.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(wc.folder / ".git"));
  EXPECT_FALSE(fs::exists(wc.folder / ".Claude"));
  EXPECT_FALSE(fs::exists(wc.folder / ".mcp.json"));

  // The safety point brings the folder back.
  ASSERT_TRUE(revert_folder_to_restore_point(wc.data, wc.folder, applied->safety_point));
  EXPECT_EQ(read_file(wc.folder / "src/a.rs"), "fn a() {}\n");
  EXPECT_TRUE(fs::exists(wc.folder / "old.txt"));

  // Removes the copy together with its index, which work_copy_index_path places elsewhere. The
  // last call shows that a path which was never made is accepted too.
  remove_restore_index(wc.copy);
  EXPECT_FALSE(fs::exists(wc.copy));
  EXPECT_FALSE(fs::exists(work_copy_index_path(wc.copy)));
  remove_restore_index(wc.dir / "never-made");
}

// Eleven files differ on both sides: ten under c/ and src/a.rs. The message names the first eight
// in order. src/b.rs changed in the copy alone and could be applied, but one conflict holds back
// everything.
TEST(WorkCopy, ConflictsRefuseEverything) {
  WorkCopyCase wc;
  wc.SetUp();
  for (int i = 0; i < 10; ++i) {
    std::string name = "c/f" + std::to_string(i) + ".txt";
    write_file(wc.copy / name, "run");
    write_file(wc.folder / name, "user");
  }
  write_file(wc.copy / "src/a.rs", "run edit\n");
  write_file(wc.folder / "src/a.rs", "user edit\n");
  write_file(wc.copy / "src/b.rs", "run only\n");
  auto applied = apply_work_copy_with_safety_point(wc.data, wc.folder, wc.id, wc.copy);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message,
            "These files changed in the folder too since the run started: c/f0.txt, c/f1.txt, c/f2.txt, c/f3.txt, "
            "c/f4.txt, c/f5.txt, c/f6.txt, c/f7.txt. Review them, then discard the run or run it again.");
  EXPECT_EQ(read_file(wc.folder / "src/b.rs"), "fn b() {}\n");
  EXPECT_EQ(read_file(wc.folder / "src/a.rs"), "user edit\n");
}

TEST(WorkCopy, OutwardLinkIsRefused) {
  WorkCopyCase wc;
  wc.SetUp();
  fs::create_directories(wc.dir / "elsewhere");
  // The link is added to the user's folder after the copy was made, so the copy has a real folder
  // where the user has a link. The target has to be checked when the changes are applied.
  fs::create_directory_symlink(wc.dir / "elsewhere", wc.folder / "linked");
  write_file(wc.copy / "linked/x.txt", "escape");
  auto applied = apply_work_copy_with_safety_point(wc.data, wc.folder, wc.id, wc.copy);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().message, "linked/x.txt is a link or leads outside the folder; nothing was applied");
  EXPECT_FALSE(fs::exists(wc.dir / "elsewhere/x.txt"));
}

TEST(RestorePointCompaction, PacksPastFourHundredLooseObjectsAndKeepsEveryPoint) {
  Workspace ws;
  // The contents differ, so each file becomes an object of its own: 450 of them, past the limit of
  // 400. Equal contents would share one object.
  for (int i = 0; i < 450; ++i) write_file(ws.folder / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
  auto first = create_restore_point(ws.data, ws.folder, "one");
  ASSERT_TRUE(first) << first.error().message;
  write_file(ws.folder / "f1.txt", "changed");
  auto second = create_restore_point(ws.data, ws.folder, "two");
  ASSERT_TRUE(second) << second.error().message;
  // Packing runs in the background; counting before it is done would give a number that depends on
  // timing.
  wait_for_restore_point_compaction();
  const std::string counted = user_git(ws.dir.path(), {"--git-dir", restore_point_dir(ws.data, ws.folder).string(),
                                                        "count-objects", "-v"});
  ASSERT_EQ(counted.rfind("count: ", 0), 0u) << counted;
  // The number starts after the 7 characters of "count: ", and stoul stops at the end of that
  // line.
  EXPECT_LE(std::stoul(counted.substr(7)), 400u) << counted;
  EXPECT_TRUE(check_restore_point(ws.data, ws.folder, *first));
  EXPECT_TRUE(check_restore_point(ws.data, ws.folder, *second));
  // After the packing the branch lives in packed-refs; the next point still
  // reports the commit HEAD names.
  write_file(ws.folder / "f2.txt", "changed");
  auto third = create_restore_point(ws.data, ws.folder, "three");
  ASSERT_TRUE(third) << third.error().message;
  std::string head = user_git(ws.dir.path(), {"--git-dir", restore_point_dir(ws.data, ws.folder).string(),
                                              "rev-parse", "HEAD"});
  EXPECT_EQ(*third + "\n", head);
  EXPECT_NE(*third, *second);
}

}  // namespace
}  // namespace velmar::workfolders
