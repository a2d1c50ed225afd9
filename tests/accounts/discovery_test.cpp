/*
 * Checks how the codex, claude and gemini programs are found, how their versions are read and
 * which executable an account may use. A fixture builds a small computer in a temporary folder, so
 * the lookups work on real files, links and file times. Detection searches for a candidate and
 * runs it for its version. Resolving an account starts from the chosen path, or from the same
 * search when none is given, and ends in a path or a message for the user. PATH, HOME and the
 * current folder belong to the whole process, so each test sets PATH before it looks anything up.
 */
#include "accounts/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "accounts_test_support.h"
#include "platform/cli_dirs.h"
#include "accounts/agent_command.h"

namespace velmar::accounts {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using velmar::testing::TempDir;

// A fake computer: bin folders on PATH and a HOME, both in a temporary folder.
class FakeComputer : public ::testing::Test {
 protected:
  fs::path make_dir(const std::string& rel) {
    fs::create_directories(dir_.path() / rel);
    return dir_.path() / rel;
  }
  // Copies a fake agent program (which finds its shared body through FAKE_AGENTS_DIR).
  fs::path install(const std::string& fixture, const fs::path& target) {
    // Fixture and target are named separately, so the same program can be installed under another
    // name, such as CODEX or index.js.
    fs::create_directories(target.parent_path());
    fs::copy_file(testing::agents_fixture_dir() / fixture, target, fs::copy_options::overwrite_existing);
    // Replaces the copied mode with read, write and execute for the owner, so that the program can
    // be run.
    fs::permissions(target, fs::perms::owner_all);
    return target;
  }
  void set_path(const std::string& path) {
    // The old override must be gone before the next is built. A plain assignment would build the
    // new one first and destroy the old one afterwards, so the old one's cleanup would run last.
    path_.reset();
    path_ = std::make_unique<ScopedEnv>("PATH", path);
  }
  // The number is an age, not a point in time: 3600 dates the file one hour back, and a larger
  // number makes it older.
  void set_mtime(const fs::path& p, int64_t secs) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secs));
  }

  // Must stay the first member, because home_ is built from its path. Members are destroyed in
  // reverse order, so the folder outlives the variables that point into it.
  TempDir dir_{"velmar-discovery"};
  ScopedEnv home_{"HOME", (dir_.path() / "home").string()};
  ScopedEnv lib_{"FAKE_AGENTS_DIR", testing::agents_fixture_dir().string()};
  // Null until set_path is called; up to then the PATH of the test run applies.
  std::unique_ptr<ScopedEnv> path_;
};

TEST_F(FakeComputer, FakeCodexOnPathIsFoundWithItsVersion) {
  const fs::path bin = make_dir("bin");
  install("codex", bin / "codex");
  // The empty folder comes first to show that the search goes on past a folder without the
  // program.
  set_path(make_dir("empty").string() + ":" + bin.string());
  EXPECT_EQ(find_official_cli_candidates("codex"), bin / "codex");
  auto cli = detect_official_cli("codex");
  ASSERT_TRUE(cli) << cli.error().message;
  EXPECT_EQ(cli->program, bin / "codex");
  EXPECT_EQ(cli->version, "codex-cli 0.50.0");
  EXPECT_FALSE(find_official_cli_candidates("claude-code"));
  EXPECT_FALSE(find_official_cli_candidates(""));
}

TEST_F(FakeComputer, VersionReadingNamesEachFailure) {
  const fs::path bin = make_dir("bin");
  install("claude", bin / "claude");
  set_path(bin.string());
  // An empty mode and a null version are passed on as nullopt, but an empty version as a real
  // empty string. That is the sole difference between the first two rows, and it turns a normal
  // version into "printed no version".
  struct Case {
    const char* mode;
    const char* version;
    const char* expected;
  } cases[] = {{"", nullptr, "2.1.320 (Claude Code)"},
               {"", "", "claude printed no version"},
               {"silent", nullptr, "claude printed no version"},
               {"crash", nullptr, "claude stopped unexpectedly"}};
  for (const auto& c : cases) {
    ScopedEnv mode("FAKE_AGENT_MODE", *c.mode ? std::optional<std::string>(c.mode) : std::nullopt);
    ScopedEnv version("FAKE_AGENT_VERSION", c.version ? std::optional<std::string>(c.version) : std::nullopt);
    auto cli = detect_official_cli("claude-code");
    // Puts the version or the error message into one string, so a single column covers both
    // outcomes.
    EXPECT_EQ(cli ? cli->version : cli.error().message, c.expected) << c.mode;
  }
}

TEST_F(FakeComputer, EmptyPathPiecesNeverMeanTheCurrentFolder) {
  const fs::path here = make_dir("cwd");
  install("codex", here / "codex");
  const fs::path old = fs::current_path();
  fs::current_path(here);
  // Splits into three empty pieces and one relative folder. POSIX lookup reads an empty piece as
  // the current folder, where a codex has just been installed, so a search that followed this rule
  // would find it.
  set_path("::relative/bin:");
  auto found = find_official_cli_candidates("codex");
  // Restored before the first expectation, so the rest of the test and the removal of the
  // temporary folder do not run from inside it.
  fs::current_path(old);
  EXPECT_FALSE(found);
  for (const auto& folder : platform::cli_search_folders()) EXPECT_TRUE(folder.is_absolute()) << folder;
}

TEST_F(FakeComputer, ClaudeVersionFoldersPickTheHighestNumberUnlessOnPath) {
  set_path(make_dir("empty").string());
  const fs::path root = dir_.path() / "home/Library/Application Support/Claude/claude-code";
  install("claude", root / "2.1.9/claude");
  install("claude", root / "2.1.10/claude");
  install("claude", root / "beta/claude");
  // The parts compare as numbers: 10 is above 9, although "2.1.9" sorts after "2.1.10" as text.
  // The beta folder holds no number and loses to both.
  EXPECT_EQ(find_official_cli_candidates("claude-code"), root / "2.1.10/claude");

  // Equal versions: the newer file wins.
  install("claude", root / "2.1.10/inner/claude");
  // Both files now lie under 2.1.10, so the version cannot decide; the outer one is made an hour
  // old and the deeper one wins.
  set_mtime(root / "2.1.10/claude", 3600);
  EXPECT_EQ(find_official_cli_candidates("claude-code"), root / "2.1.10/inner/claude");

  const fs::path bin = make_dir("bin");
  install("claude", bin / "claude");
  set_path(bin.string());
  // A copy on PATH is taken before the version folders are compared at all.
  EXPECT_EQ(find_official_cli_candidates("claude-code"), bin / "claude");
}

// npm puts the official programs behind links to the launcher its package
// names; only that launcher of the official package passes.
TEST_F(FakeComputer, NpmLaunchersOfTheOfficialPackagesAreAccepted) {
  set_path(make_dir("empty").string());
  const std::string wrapper = "Select the official codex or claude executable, not a shell wrapper";
  // Each refused row breaks one condition: a foreign package name, a link to a file the manifest
  // does not name, the package of the other method, and a bin entry that is not called codex.
  struct Case {
    const char* method;
    const char* package;
    const char* bin_name;
    const char* bin_file;  // the file the manifest names
    const char* file;      // the file the link reaches
    bool accepted;
  } cases[] = {
      {"codex", "@openai/codex", "codex", "bin/codex.js", "bin/codex.js", true},
      {"claude-code", "@anthropic-ai/claude-code", "claude", "bin/claude.exe", "bin/claude.exe", true},
      {"codex", "someone-else", "codex", "bin/codex.js", "bin/codex.js", false},
      {"codex", "@openai/codex", "codex", "bin/codex.js", "bin/other.js", false},
      {"claude-code", "@openai/codex", "codex", "bin/codex.js", "bin/codex.js", false},
      {"codex", "@openai/codex", "codex-helper", "bin/codex.js", "bin/codex.js", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets its own npm tree (npm0, npm1 and so on), so manifests and links of different
    // rows cannot meet.
    const fs::path pkg = make_dir("npm" + std::to_string(n++) + "/node_modules/pkg");
    velmar::testing::write_file(pkg / "package.json",
                                json{{"name", c.package}, {"bin", {{c.bin_name, c.bin_file}}}}.dump());
    velmar::testing::write_file(pkg / c.file, "#!/bin/sh\n");
    // The link always bears the right program name, even in the codex-helper row, so a refusal
    // must come from the package and not from the link.
    const fs::path link = pkg.parent_path() / ".bin" / (std::string(c.method) == "codex" ? "codex" : "claude");
    fs::create_directories(link.parent_path());
    fs::create_symlink(pkg / c.file, link);
    auto r = resolve_account_executable({{"method", c.method}, {"executable", link.string()}});
    if (c.accepted) {
      ASSERT_TRUE(r) << c.package << " " << c.file << ": " << r.error().message;
      // The link is followed to the end: the result is the launcher's canonical path, not the one
      // in .bin.
      EXPECT_EQ(*r, fs::canonical(pkg / c.file));
      // The launcher chosen directly passes as well.
      EXPECT_TRUE(resolve_account_executable({{"method", c.method}, {"executable", (pkg / c.file).string()}}));
    } else {
      EXPECT_EQ(r ? r->string() : r.error().message, wrapper) << c.package << " " << c.file;
    }
  }
}

TEST_F(FakeComputer, ResolveAccountExecutableChecksTheChosenFile) {
  set_path(make_dir("empty").string());
  const fs::path codex = install("codex", dir_.path() / "tools/codex");
  // File names are compared without regard to case, so CODEX passes for codex.
  const fs::path upper = install("codex", dir_.path() / "tools2/CODEX");
  fs::create_symlink(codex, dir_.path() / "tools/link-to-codex");
  // This launcher has no package.json beside it, so nothing ties it to the official package and
  // the link to it is refused.
  velmar::testing::write_file(dir_.path() / "pkg/codex.js", "// launcher\n");
  fs::create_symlink(dir_.path() / "pkg/codex.js", dir_.path() / "tools/codex-npm");
  install("codex", dir_.path() / "Codex.APP/Contents/Resources/codex");
  make_dir("Empty.app");

  auto message = [](const json& account) {
    auto r = resolve_account_executable(account);
    return r ? r->string() : r.error().message;
  };
  const std::string wrapper = "Select the official codex or claude executable, not a shell wrapper";
  EXPECT_EQ(message({{"method", "codex"}, {"executable", codex.string()}}), fs::canonical(codex).string());
  EXPECT_EQ(message({{"method", "codex"}, {"executable", upper.string()}}), fs::canonical(upper).string());
  EXPECT_EQ(message({{"method", "codex"}, {"executable", (dir_.path() / "tools/link-to-codex").string()}}),
            fs::canonical(codex).string());
  EXPECT_EQ(message({{"method", "codex"}, {"executable", (dir_.path() / "tools/codex-npm").string()}}), wrapper);
  // A genuine codex is still refused when the account's method asks for claude.
  EXPECT_EQ(message({{"method", "claude-code"}, {"executable", codex.string()}}), wrapper);
  EXPECT_EQ(message({{"method", "codex"}, {"executable", (dir_.path() / "missing/codex").string()}}),
            "CLI executable not found");
  // The bundle ending is matched in capitals too, and a chosen app folder is replaced by the
  // program in its Contents/Resources.
  EXPECT_EQ(message({{"method", "codex"}, {"executable", (dir_.path() / "Codex.APP").string()}}),
            fs::canonical(dir_.path() / "Codex.APP/Contents/Resources/codex").string());
  EXPECT_EQ(message({{"method", "codex"}, {"executable", (dir_.path() / "Empty.app").string()}}),
            "This app does not contain the agent program. Install the official Codex or Claude Code program as the "
            "account's guide shows, then leave the field empty");
  // A missing executable and an empty one both lead to the search, which finds nothing because
  // PATH and HOME hold no program here.
  EXPECT_EQ(message({{"method", "codex"}}), "codex was not found. Install the official CLI and select its executable.");
  EXPECT_EQ(message({{"method", "claude-code"}, {"executable", ""}}),
            "claude was not found. Install the official CLI and select its executable.");
}

TEST_F(FakeComputer, CodexReleaseInstallGivesWayToANewerOfficialCopy) {
  const fs::path release = install("codex", dir_.path() / "apps/OpenAI/Codex/bin/1.2.3/codex");
  const fs::path bin = make_dir("bin");
  const fs::path newer = install("codex", bin / "codex");
  set_path(bin.string());
  EXPECT_TRUE(is_codex_release_layout(release));
  EXPECT_FALSE(is_codex_release_layout(newer));
  // Both copies are the same fixture, so the file time decides. The release copy is now an hour
  // old and the one on PATH is fresh, so the latter wins although the account names the former. It
  // is returned as the search found it, not in canonical form.
  set_mtime(release, 3600);
  EXPECT_EQ(resolve_account_executable(json{{"method", "codex"}, {"executable", release.string()}}).value(), newer);
  // Now the copy on PATH is two hours old against one hour for the release, so the chosen file
  // stays.
  set_mtime(newer, 7200);
  EXPECT_EQ(resolve_account_executable(json{{"method", "codex"}, {"executable", release.string()}}).value(),
            fs::canonical(release));
}

TEST_F(FakeComputer, GeminiCliNeedsNodeAndAJsScript) {
  const fs::path node_bin = make_dir("node-bin"), gemini_bin = make_dir("gemini-bin"), mjs_bin = make_dir("mjs-bin");
  // Neither node nor gemini exists yet; the message must name Node.js, which shows that it is
  // looked for first.
  set_path(mjs_bin.string() + ":" + gemini_bin.string());
  EXPECT_EQ(locate_gemini_cli().error().message, "Node.js was not found. Install Node.js, then Gemini CLI.");

  install("node", node_bin / "node");
  set_path(mjs_bin.string() + ":" + gemini_bin.string() + ":" + node_bin.string());
  EXPECT_EQ(locate_gemini_cli().error().message,
            "Gemini CLI was not found. Install it with: npm install -g @google/gemini-cli");

  const fs::path script = install("gemini.js", dir_.path() / "lib/gemini-cli/dist/index.js");
  velmar::testing::write_file(dir_.path() / "lib/other.mjs", "");
  // This folder is ahead of gemini_bin on PATH, but its link ends in an .mjs file, so the search
  // must pass over it and go on to the next gemini.
  fs::create_symlink(dir_.path() / "lib/other.mjs", mjs_bin / "gemini");
  fs::create_symlink(script, gemini_bin / "gemini");
  auto found = locate_gemini_cli();
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->node, node_bin / "node");
  EXPECT_EQ(found->script, fs::canonical(script));
  // For Gemini the candidate is the script itself; node is reported separately by
  // locate_gemini_cli.
  EXPECT_EQ(find_official_cli_candidates("gemini-cli"), fs::canonical(script));
  auto cli = detect_official_cli("gemini-cli");
  ASSERT_TRUE(cli) << cli.error().message;
  EXPECT_EQ(cli->version, "0.12.0");
}

TEST(ParseVersionNumbers, DigitRunsInOrder) {
  EXPECT_EQ(parse_version_numbers("2.1.31"), (std::vector<std::uint64_t>{2, 1, 31}));
  EXPECT_EQ(parse_version_numbers("1.0.0-beta.2"), (std::vector<std::uint64_t>{1, 0, 0, 2}));
  EXPECT_TRUE(parse_version_numbers("beta").empty());
  // A run of 23 digits does not fit into 64 bits. It is left out whole, neither cut nor clamped,
  // and the next run still counts.
  EXPECT_EQ(parse_version_numbers("99999999999999999999999.4"), (std::vector<std::uint64_t>{4}));
}

}  // namespace
}  // namespace velmar::accounts
