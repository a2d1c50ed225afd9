// Project path policy, file tools, copy and the two servers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcp_child.h"
#include "swap_race.h"
#include "support/test_support.h"
#include "tools/project_copy.h"
#include "tools/project_paths.h"
#include "tools/project_tools.h"
#include "tools/projects_server.h"

namespace velmar::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using velmar::testing::read_file;
using velmar::testing::TempDir;
using velmar::testing::write_file;

// Builds a small world for each test: a folder `base` with the project `app`, and beside it a
// folder `outside` whose content must not come through the tools. Tests add links, credentials or
// a work folder as they need them, and everything lives below one temporary folder.
class ProjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base() / "app" / "src");
    write_file(base() / "app" / "src" / "main.rs", "fn main() {}\n");
    fs::create_directories(outside());
    write_file(outside() / "secret.txt", "outside");
  }
  fs::path base() { return dir_.path() / "base"; }
  fs::path app() { return base() / "app"; }
  fs::path outside() { return dir_.path() / "outside"; }
  // Being on the list does not make a name usable: `.ssh` must be refused for its name and
  // `missing` has no folder. The optional target is the work folder for copies; without it copying
  // is refused.
  ProjectToolScope scope(std::optional<fs::path> target = std::nullopt) {
    return ProjectToolScope{base(), {"app", "other", ".ssh", "missing"}, target};
  }
  // A success turns into marked text, so comparing with an expected message fails and prints what
  // was wrongly allowed.
  std::string error_of(const Result<std::string>& r) { return r ? "<ok: " + *r + ">" : r.error().message; }
  std::string error_of(const Result<fs::path>& r) { return r ? "<ok: " + r->string() + ">" : r.error().message; }

  TempDir dir_{"tools-projects"};
};

TEST_F(ProjectTest, PathPolicy) {
  write_file(app() / ".env", "KEY=1");
  write_file(app() / "notes.txt", "n");
  fs::create_symlink(outside(), app() / "docs");
  // The link has a harmless name but leads to a credential file, so checking only the requested
  // name would let it through.
  fs::create_symlink(app() / ".env", app() / "readme.txt");
  write_file(app() / "linked.txt", "x");
  fs::create_hard_link(app() / "linked.txt", app() / "linked-again.txt");
  fs::create_directories(base() / ".ssh");
  // Resolved paths come back with links followed, and the temporary folder may itself be reached
  // through one, so the expected values need the same treatment.
  auto canonical_app = fs::canonical(app());

  // A leading slash or backslash does not make the path absolute; it is taken from the project
  // folder. An empty path is the project itself.
  EXPECT_EQ(*resolve_project_path(scope(), "app", "/src/main.rs"), canonical_app / "src" / "main.rs");
  EXPECT_EQ(*resolve_project_path(scope(), "app", "\\src"), canonical_app / "src");
  EXPECT_EQ(*resolve_project_path(scope(), "app", ""), canonical_app);

  struct Case {
    std::string project, path, message;
  };
  // Several of the credential paths do not exist, yet they get the credential message and not
  // "unavailable", so the answer does not tell whether such a file is there. Case, trailing dots
  // and trailing blanks do not hide a protected name, and a colon is refused as well. Project
  // names, by contrast, must match exactly, so "App" is not "app".
  std::vector<Case> cases = {
      {"app", "../other", "Use a path inside the project"},
      {"app", "src/../../x", "Use a path inside the project"},
      {"app", "secrets/.ENV.production", "Credential files are not available through source tools"},
      {"app", "keys/server.pem", "Credential files are not available through source tools"},
      {"app", "deploy/ID_RSA", "Credential files are not available through source tools"},
      {"app", ".git/config", "Credential files are not available through source tools"},
      {"app", "notes:stream", "Credential files are not available through source tools"},
      {"app", ".ssh./x", "Credential files are not available through source tools"},
      {"app", "Server.KEY ", "Credential files are not available through source tools"},
      {"app", "docs", "This path leads outside the project"},
      {"app", "docs/secret.txt", "This path leads outside the project"},
      {"app", "readme.txt", "Credential files are not available through source tools"},
      {"app", "linked.txt", "Hard-linked files are not available through source tools"},
      {"app", "nothing-here", "Source path is unavailable"},
      {"App", "", "App is not one of the folders the user opened to agents"},
      {".ssh", "", "Credential and configuration folders are not source folders"},
      {"missing", "", "Project folder is unavailable"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(resolve_project_path(scope(), c.project, c.path)), c.message) << c.project << " " << c.path;
  }
  // A folder is never refused for its link count.
  EXPECT_TRUE(resolve_project_path(scope(), "app", "src"));
}

TEST_F(ProjectTest, SkippedAndProtectedNames) {
  // These names are matched whole and with their case, which is why "Build" and "node_modules2"
  // pass in the list of names that are kept.
  for (const char* n : {"node_modules", "dist", "target", "build", ".next", ".venv", "venv", "__pycache__",
                        ".velmar-source", ".velmar-protect"}) {
    EXPECT_TRUE(is_skipped_entry_name(n)) << n;
  }
  // The literal is split after \xff because a hex escape takes every hex digit that follows, and
  // the "d" of "dist" is one.
  for (const char* n : {"Build", "Dist", "node_modules2", "src", "\xff" "dist"}) EXPECT_FALSE(is_skipped_entry_name(n)) << n;
  // Protected names, unlike skipped ones, match in any case and with a trailing dot.
  for (const char* n : {".env", ".envrc", ".GIT", "credentials.json", "a.p12", "x.pfx.", "auth.json"}) {
    EXPECT_TRUE(is_protected_component(n)) << n;
  }
  // An ending counts only after a dot and as a whole: "pem" has no dot, "my.keys" does not end in
  // ".key", and ".github" is not ".git".
  for (const char* n : {"pem", "env", ".github", "key", "my.keys"}) EXPECT_FALSE(is_protected_component(n)) << n;
}

TEST_F(ProjectTest, WalkLeavesOutWhatItMustAndVisitsFoldersOnce) {
  for (const char* skipped : {"node_modules", "target", "build", "dist", ".next", ".venv", "venv", "__pycache__"}) {
    write_file(app() / skipped / "x.js", "x");
  }
  // Stands beside the skipped "build" and differs only in case, so the test needs a file system
  // that tells the two apart.
  write_file(app() / "Build" / "kept.txt", "x");
  write_file(app() / ".github" / "ci.yml", "x");
  write_file(app() / ".env.local", "x");
  write_file(app() / "dist2", "x");
  // A link that stays inside the project may be followed, one that leads outside may not. The
  // third link points back to an ancestor and would keep a walk going in circles if visited
  // folders were not remembered.
  fs::create_symlink(app() / "src", app() / "src-link");
  fs::create_symlink(outside(), app() / "out-link");
  fs::create_symlink(app(), app() / "src" / "loop");
  // A file with a second name is not a source file under either name.
  write_file(app() / "one.txt", "x");
  fs::create_hard_link(app() / "one.txt", app() / "src" / "two.txt");
  auto entries = walk_project_files(fs::canonical(app()), app(), 1000);
  // The order in which a folder yields its entries is not fixed, so the result is sorted before
  // the positions are compared.
  sort_by_path_components(entries);
  std::vector<std::string> paths;
  for (const auto& e : entries) paths.push_back(e.relative_path);
  // src/main.rs is met once, under whichever name reached it first.
  ASSERT_EQ(paths.size(), 4u) << ::testing::PrintToString(paths);
  EXPECT_EQ(paths[0], ".github/ci.yml");
  EXPECT_EQ(paths[1], "Build/kept.txt");
  EXPECT_EQ(paths[2], "dist2");
  EXPECT_TRUE(paths[3] == "src/main.rs" || paths[3] == "src-link/main.rs");

  // A start folder that is outside the root or does not exist gives an empty list, not an error.
  EXPECT_TRUE(walk_project_files(fs::canonical(app()), outside(), 10).empty());
  EXPECT_TRUE(walk_project_files(fs::canonical(app()), app() / "nope", 10).empty());
}

TEST_F(ProjectTest, ListFilesShowsAtMost400) {
  fs::create_directories(app() / "many");
  // The names run from f1000 to f1400, all with four digits, so sorting them as text equals
  // sorting them by number.
  for (int i = 0; i < 401; ++i) write_file(app() / "many" / ("f" + std::to_string(1000 + i)), "x");
  auto listed = *list_files_tool(scope(), {{"project", "app"}, {"path", "many"}});
  // Four hundred file lines have 399 line feeds between them, and the notice brings one more.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 400);
  EXPECT_TRUE(listed.ends_with("\n\u2026 more than 400 files; list a subfolder"));
  // Names are given relative to the listed folder, without the "many/" in front.
  EXPECT_TRUE(listed.starts_with("f1000  1 B  "));
  fs::remove(app() / "many" / "f1400");
  listed = *list_files_tool(scope(), {{"project", "app"}, {"path", "many"}});
  // Exactly 400 files are shown in full, and with no notice one line feed fewer remains.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 399);

  // Everything in this folder is skipped or protected. The answer speaks only of dependency and
  // build folders and does not mention the hidden `.env`.
  fs::create_directories(app() / "deps" / "node_modules");
  write_file(app() / "deps" / "node_modules" / "a.js", "x");
  write_file(app() / "deps" / ".env", "x");
  EXPECT_EQ(*list_files_tool(scope(), {{"project", "app"}, {"path", "deps"}}),
            "No files (dependency and build folders are not listed).");
  EXPECT_EQ(error_of(list_files_tool(scope(), {{"path", "deps"}})), "Name the project");
}

TEST_F(ProjectTest, ListingOrderIsByComponents) {
  write_file(app() / "a" / "b", "1");
  write_file(app() / "a.txt", "12");
  auto listed = *list_files_tool(scope(), {{"project", "app"}});
  // Compared as whole strings the order would be reversed, since '.' (0x2E) sorts before '/'
  // (0x2F). By components "a" comes before "a.txt".
  EXPECT_LT(listed.find("a/b  1 B"), listed.find("a.txt  2 B"));
}

TEST_F(ProjectTest, ReadFilePagesAndRefusesBinaries) {
  std::string text;
  // Every third character takes two bytes, so the file has 300,000 characters but 400,000 bytes. A
  // page counted in bytes would give other offsets than those expected below.
  for (int i = 0; i < 300'000; ++i) text += (i % 3 == 0) ? "\u00e9" : "a";
  write_file(app() / "big.txt", text);
  auto first = *read_file_tool(scope(), {{"project", "app"}, {"path", "big.txt"}, {"offset", 0}});
  EXPECT_TRUE(first.ends_with("\n\u2026 continues; read again with offset 122880"));
  // A negative, textual or fractional offset is treated as 0 and does not fail the call.
  for (json offset : {json(-5), json("10"), json(2.5)}) {
    EXPECT_EQ(*read_file_tool(scope(), {{"project", "app"}, {"path", "big.txt"}, {"offset", offset}}), first);
  }
  // The offset is two pages of 122,880 characters, so 54,240 characters remain, and no notice
  // follows them.
  auto last = *read_file_tool(scope(), {{"project", "app"}, {"path", "big.txt"}, {"offset", 245'760}});
  EXPECT_EQ(char_count(last), 300'000u - 245'760u);
  // Reading right at the end gives empty text, which tells a paging caller that nothing is left.
  EXPECT_EQ(*read_file_tool(scope(), {{"project", "app"}, {"path", "big.txt"}, {"offset", 300'000}}), "");

  std::string late_zero(5000, 'a');
  // Index 4,096 is the first byte behind the part that is examined for zeros, and index 4,095 in
  // the next file is the last byte within it.
  late_zero[4096] = '\0';
  write_file(app() / "late.bin", late_zero);
  EXPECT_TRUE(read_file_tool(scope(), {{"project", "app"}, {"path", "late.bin"}}));
  std::string early_zero(5000, 'a');
  early_zero[4095] = '\0';
  write_file(app() / "early.bin", early_zero);
  EXPECT_EQ(error_of(read_file_tool(scope(), {{"project", "app"}, {"path", "early.bin"}})), "This is a binary file");
  EXPECT_EQ(error_of(read_file_tool(scope(), {{"project", "app"}})), "Give the file path");
  // One byte more than the 8 MiB that are still allowed.
  write_file(app() / "huge.txt", std::string((8u << 20) + 1, 'a'));
  EXPECT_EQ(error_of(read_file_tool(scope(), {{"project", "app"}, {"path", "huge.txt"}})),
            "This text file is too large to read here. Split it into smaller files (at most 8 MiB).");
}

TEST_F(ProjectTest, SearchFiles) {
  write_file(app() / "todo.md", "first\nfixme at start\n  do it fixme later   \n");
  write_file(app() / "FixMe-notes.txt", "fixme inside too");
  EXPECT_EQ(error_of(search_files_tool(scope(), {{"project", "app"}, {"query", "  "}})), "Give text to search for");
  auto found = *search_files_tool(scope(), {{"project", "app"}, {"query", " fixme"}});
  EXPECT_NE(found.find("todo.md:3: do it fixme later"), std::string::npos) << found;
  EXPECT_EQ(found.find("todo.md:2"), std::string::npos);
  // Matching ignores case. A file found by its name is listed once, so its matching content adds
  // no second entry.
  auto by_name = *search_files_tool(scope(), {{"project", "app"}, {"query", "FIXME"}});
  EXPECT_NE(by_name.find("FixMe-notes.txt (name)"), std::string::npos) << by_name;
  EXPECT_EQ(by_name.find("FixMe-notes.txt:"), std::string::npos);
  EXPECT_EQ(*search_files_tool(scope(), {{"project", "app"}, {"query", "zzz"}}), "Nothing found.");
}

TEST_F(ProjectTest, TimesAreShownInUtc) {
  // 2025-07-01 14:05:30 UTC
  EXPECT_EQ(format_local_minute(1'751'378'730, 0), "2025-07-01 14:05");
}

TEST_F(ProjectTest, ListProjects) {
  fs::create_directories(base() / "other");
  // Empty lines are passed over and the first three lines with text are joined, so "Line four"
  // must not appear.
  write_file(app() / "README.md", "\n# App\n\nLine two\nLine three\nLine four\n");
  write_file(app() / "package.json", R"({"version":"1.2.3"})");
  fs::create_directories(app() / ".git");
  // The name "gone" has no folder and is left out without an error.
  auto text = list_projects_tool(ProjectToolScope{base(), {"app", "other", "gone"}, std::nullopt});
  auto lines = text.substr(0, text.find("\n- other"));
  // The three files are main.rs, README.md and package.json. The `.git` folder adds nothing to the
  // count but is reported by the word "git".
  EXPECT_TRUE(lines.starts_with("- app: 3 files, newest change ")) << text;
  EXPECT_NE(lines.find(" \u00b7 git \u00b7 package.json 1.2.3\n  README: # App / Line two / Line three"),
            std::string::npos)
      << text;
  // An empty project is still listed, with a dash in place of the time.
  EXPECT_TRUE(text.ends_with("\n- other: 0 files, newest change - ()")) << text;
  EXPECT_EQ(list_projects_tool(ProjectToolScope{base(), {"gone"}, std::nullopt}),
            "No project folders are opened to agents.");
}

TEST_F(ProjectTest, CopyProject) {
  fs::path work = dir_.path() / "work";
  fs::create_directories(work);
  write_file(app() / "node_modules" / "dep.js", "x");
  write_file(app() / ".git" / "HEAD", "x");
  write_file(app() / ".env", "x");
  write_file(app() / "shared.txt", "x");
  // The second name lies outside the project, but the link count of 2 alone keeps the file out of
  // the copy.
  fs::create_hard_link(app() / "shared.txt", dir_.path() / "shared-elsewhere.txt");

  EXPECT_EQ(error_of(copy_project_tool(scope(), {{"project", "app"}})),
            "Copying needs an agent in a work mode (Works in folder, Asks first or Full auto)");
  // A target inside the source folders is refused, and so is one that contains them, as the next
  // check shows with the parent of `base`.
  EXPECT_EQ(error_of(copy_project_tool(scope(base() / "app"), {{"project", "app"}})),
            "Copy into a separate work folder, outside the source folders");
  EXPECT_EQ(error_of(copy_project_tool(scope(dir_.path()), {{"project", "app"}})),
            "Copy into a separate work folder, outside the source folders");

  auto first = copy_project_tool(scope(work), {{"project", "app"}});
  ASSERT_TRUE(first) << first.error().message;
  auto canonical_work = fs::canonical(work);
  // Only main.rs is counted; the marker file `.velmar-source` is written but does not appear in
  // the number.
  EXPECT_EQ(*first, "Copied 1 files from app into your work folder " + canonical_work.string() +
                        " (0 already there were kept). Dependency and build folders were not copied; install or build "
                        "them there if needed. The original stays unchanged.");
  EXPECT_EQ(read_file(work / "src" / "main.rs"), "fn main() {}\n");
  // The marker records which project the folder belongs to. The later steps rely on it to tell a
  // repeated copy from a copy of another project.
  EXPECT_EQ(read_file(work / ".velmar-source"), fs::canonical(app()).string());
  for (const char* absent : {"node_modules", ".git", ".env", "shared.txt"}) EXPECT_FALSE(fs::exists(work / absent));
  struct stat st {};
  ASSERT_EQ(::stat((work / "src" / "main.rs").c_str(), &st), 0);
  // The copy is readable and writable for its owner alone, whatever mode the source had.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Again: everything is kept, nothing replaced.
  write_file(work / "src" / "main.rs", "changed in the work folder");
  write_file(app() / "added.txt", "new");
  auto second = *copy_project_tool(scope(work), {{"project", "app"}});
  // The new added.txt is the one file copied, and the edited main.rs is the one kept.
  EXPECT_NE(second.find("Copied 1 files"), std::string::npos) << second;
  EXPECT_NE(second.find("(1 already there were kept)"), std::string::npos) << second;
  EXPECT_EQ(read_file(work / "src" / "main.rs"), "changed in the work folder");

  // Another project goes into a subfolder named after its folder.
  fs::create_directories(base() / "My App (v2)");
  write_file(base() / "My App (v2)" / "x.txt", "x");
  // The same work folder is already marked for `app`, so this project may not be mixed into it.
  ProjectToolScope other{base(), {"My App (v2)"}, work};
  auto third = copy_project_tool(other, {{"project", "My App (v2)"}});
  ASSERT_TRUE(third) << third.error().message;
  // Blanks and brackets each become a dash: the blank and the opening bracket give the two in the
  // middle, the closing bracket the last one.
  EXPECT_EQ(read_file(work / "My-App--v2-" / "x.txt"), "x");
  EXPECT_EQ(read_file(work / "My-App--v2-" / ".velmar-source"), fs::canonical(base() / "My App (v2)").string());
  auto again = copy_project_tool(other, {{"project", "My App (v2)"}});
  ASSERT_TRUE(again);
  // The repeated copy finds its own subfolder again instead of creating another one.
  EXPECT_NE(again->find("Copied 0 files"), std::string::npos);
}

TEST_F(ProjectTest, CopyCannotBeRedirectedOrConfused) {
  fs::path work = dir_.path() / "work";
  fs::create_directories(work);
  // The project's `src` would be written through this link into a folder the copy must not touch.
  fs::create_symlink(outside(), work / "src");
  EXPECT_EQ(error_of(copy_project_tool(scope(work), {{"project", "app"}})),
            "The copy directory resolves outside the work folder");
  EXPECT_FALSE(fs::exists(outside() / "main.rs"));

  fs::path work2 = dir_.path() / "work2";
  fs::create_directories(work2);
  // The marker is refused at 70,000 bytes, far below the 8 MiB named in the message, which is the
  // general one for files that are too large.
  write_file(work2 / ".velmar-source", std::string(70'000, 'a'));
  EXPECT_EQ(error_of(copy_project_tool(scope(work2), {{"project", "app"}})),
            "This text file is too large to read here. Split it into smaller files (at most 8 MiB).");
}

TEST_F(ProjectTest, AFileSwappedAfterTheCheckIsNotRead) {
  auto root = fs::canonical(app());
  auto resolved = *resolve_project_path(scope(), "app", "src/main.rs");
  // The baseline: the path opens while nothing has changed, so the refusals below come from the
  // swaps.
  ASSERT_TRUE(open_source_file(root, resolved));

  // The file itself becomes a link to a file outside.
  fs::remove(resolved);
  fs::create_symlink(outside() / "secret.txt", resolved);
  // The path passed its check earlier, so opening has to verify it again and must not rely on that
  // result.
  EXPECT_FALSE(open_source_file(root, resolved));

  // A folder on the way becomes a link to a folder outside.
  fs::remove(resolved);
  fs::rename(app() / "src", dir_.path() / "moved-src");
  // A file of the same name exists behind the link, so the open cannot fail merely because nothing
  // is there.
  write_file(outside() / "main.rs", "outside");
  fs::create_symlink(outside(), app() / "src");
  EXPECT_FALSE(open_source_file(root, resolved));

  // A second name appears for the file.
  write_file(app() / "one.txt", "1");
  // Resolved while the file still has a single name; the link count must be checked again when it
  // is opened.
  auto one = *resolve_project_path(scope(), "app", "one.txt");
  fs::create_hard_link(one, dir_.path() / "other-name.txt");
  auto opened = open_source_file(root, one);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "Hard-linked files are not available through source tools");
}

TEST_F(ProjectTest, ProjectNamesAreSingleFoldersUnderTheBase) {
  fs::create_directories(base() / "out");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", base() / "linked");
  // All these names are on the allowed list, so each must be refused for what it is. The explicit
  // length keeps the zero byte in the last name: cut off there, as in a C string, it would read
  // "app", which exists.
  ProjectToolScope hostile{base(), {"..", "../out", "/tmp", ".", "linked", std::string("app\0x", 5)}, std::nullopt};
  for (const auto& name : hostile.allowed_project_names) {
    EXPECT_FALSE(resolve_project_root(hostile, name)) << name;
    EXPECT_FALSE(list_files_tool(hostile, {{"project", name}})) << name;
  }
  EXPECT_EQ(list_projects_tool(hostile), "No project folders are opened to agents.");
  // The length of 16 keeps the zero byte and what follows it. A system call would stop at the zero
  // and open the real main.rs, so the path has to be refused as a whole.
  EXPECT_EQ(error_of(read_file_tool(scope(), {{"project", "app"}, {"path", std::string("src/main.rs\0.txt", 16)}})),
            "Use a path inside the project");
}

// A folder of the project and a link to a folder outside change places while
// the agent reads and searches: nothing from outside is ever read or found.
TEST_F(ProjectTest, AFolderSwappedForALinkDuringReadsNeverLeadsOutside) {
  // This file has the name the reads ask for, so following the swapped link would succeed and show
  // up in the counter.
  write_file(outside() / "main.rs", "outside");
  fs::create_directory_symlink(outside(), app() / "swap");
  int outside_reads = 0, inside_reads = 0;
  {
    velmar::testing::NameSwapper swapper(app() / "src", app() / "swap");
    for (int i = 0; i < 3000; ++i) {
      auto text = read_file_tool(scope(), {{"project", "app"}, {"path", "src/main.rs"}});
      // A refused read is fine here, since the name may be a link at that moment. What counts is
      // the content of those that succeed.
      if (text) {
        outside_reads += *text == "outside";
        inside_reads += *text == "fn main() {}\n";
      }
      // A search walks the whole project, so it runs only in every fiftieth round, 60 times in
      // all.
      if (i % 50 == 0) {
        auto found = search_files_tool(scope(), {{"project", "app"}, {"query", "outside"}});
        if (found) {
          EXPECT_EQ(*found, "Nothing found.");
        }
      }
    }
    swapper.stop();
    // Without a single swap the loop would prove nothing.
    ASSERT_GT(swapper.swaps(), 0);
  }
  EXPECT_EQ(outside_reads, 0);
  // Some reads must succeed, or a tool that refuses everything would pass as well.
  EXPECT_GT(inside_reads, 0);
}

// The work folder's subfolder and a link to a folder outside change places
// while the project is copied: no file ever lands outside.
TEST_F(ProjectTest, CopyDuringAFolderSwapNeverWritesOutside) {
  // More files in the folder mean more writes during which a swap can fall.
  for (int i = 0; i < 20; ++i) write_file(app() / "src" / ("f" + std::to_string(i) + ".txt"), "x");
  fs::path work = dir_.path() / "work";
  fs::path target = dir_.path() / "target";
  fs::create_directories(target);
  // Taken before the rounds; the comparison at the end covers all of them together.
  const auto before = std::distance(fs::directory_iterator(target), fs::directory_iterator());
  for (int round = 0; round < 20; ++round) {
    // Files already present are kept, so each round needs a fresh folder for the copy to write at
    // all. Removing the tree deletes the link itself and leaves its target alone.
    fs::remove_all(work);
    fs::create_directories(work / "src");
    fs::create_directory_symlink(target, work / "swap");
    velmar::testing::NameSwapper swapper(work / "src", work / "swap");
    (void)copy_project_tool(scope(work), {{"project", "app"}});
    swapper.stop();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), before);
}

TEST_F(ProjectTest, PublishNeverReplaces) {
  write_file(dir_.path() / "staged", "new");
  write_file(dir_.path() / "final", "old");
  // A descriptor opened with O_PATH cannot read the folder but can serve as the base for names
  // relative to it.
  UniqueFd folder(::open(dir_.path().c_str(), O_PATH | O_DIRECTORY));
  // An existing final file is a regular outcome, not an error. The staged file is removed in that
  // case too, so nothing is left behind.
  EXPECT_EQ(*publish_without_overwrite(folder.get(), "staged", "final"), PublishOutcome::already_existed);
  EXPECT_EQ(read_file(dir_.path() / "final"), "old");
  EXPECT_FALSE(fs::exists(dir_.path() / "staged"));
}

TEST_F(ProjectTest, ServersThroughTheExecutable) {
  // Starts a separate server for each argument list and returns its tool names in the order sent.
  auto list_of = [&](const std::vector<std::string>& args) {
    auto ex = testing::exchange(args, testing::request(1, "tools/list") + "\n");
    std::vector<std::string> names;
    for (const auto& t : ex.answers.at(0)["result"]["tools"]) names.push_back(t["name"]);
    return names;
  };
  EXPECT_EQ(list_of({"--projects-mcp", base().string(), "app", "-"}),
            (std::vector<std::string>{"list_projects", "list_files", "read_file", "search_files"}));
  // Naming a work folder is what adds copy_project. The folder does not exist here, and listing
  // the tools works all the same.
  EXPECT_EQ(list_of({"--projects-mcp", base().string(), "app", (dir_.path() / "w").string()}),
            (std::vector<std::string>{"list_projects", "list_files", "read_file", "search_files", "copy_project"}));
  EXPECT_EQ(list_of({"--work-folder-mcp", app().string()}),
            (std::vector<std::string>{"list_files", "read_file", "search_files"}));

  // The first calls come before initialize and are answered nonetheless, so the server does not
  // insist on the handshake.
  auto ex = testing::exchange({"--work-folder-mcp", app().string()},
                              testing::lines({testing::tool_call(1, "list_projects", json::object()),
                                              testing::tool_call(2, "read_file", {{"project", "elsewhere"}, {"path", "src/main.rs"}}),
                                              testing::tool_call(3, "read_file", {{"path", "../outside/secret.txt"}}),
                                              testing::request(4, "initialize"),
                                              testing::tool_call(5, "read_file", {{"path", "src/main.rs"}})}));
  ASSERT_EQ(ex.answers.size(), 5u) << ex.raw_output << ex.error_output;
  // The work folder's server has no project list, and its read_file takes
  // no project: both are refused as the protocol's invalid parameters.
  EXPECT_EQ(ex.answers[0]["error"]["code"], -32602) << ex.answers[0].dump();
  EXPECT_EQ(ex.answers[1]["error"]["code"], -32602) << ex.answers[1].dump();
  EXPECT_NE(ex.answers[1]["error"]["message"].get<std::string>().find("project"), std::string::npos);
  // A path that breaks the policy is answered by the tool as text in a result, unlike the invalid
  // parameters above, which are protocol errors.
  EXPECT_EQ(testing::result_text(ex.answers[2]), "Use a path inside the project");
  EXPECT_EQ(ex.answers[3]["result"]["serverInfo"]["name"], "velmar-projects");
  EXPECT_EQ(testing::result_text(ex.answers[4]), "fn main() {}\n");
  EXPECT_FALSE(testing::result_is_error(ex.answers[4]));

  fs::create_directories(dir_.path() / "a|b");
  // The folder exists, so it is the "|" in its name that makes the server refuse to start, with
  // exit code 1 and a single line on the error output.
  auto bad = testing::exchange({"--work-folder-mcp", (dir_.path() / "a|b").string()}, "");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.error_output, "The work folder is unavailable\n");
}

}  // namespace
}  // namespace velmar::tools
