/*
 * Checks which folders are searched for command line tools, and in what order: absolute PATH
 * entries, then fixed folders, folders under a home and the Node versions found there. The version
 * numbers read out of folder names decide the order of the last group. Most tests compare whole
 * lists, so a lost, added or moved folder fails them. Trees that matter are built in temporary
 * directories, which keeps the user's own home out of the results.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/cli_dirs.h"
#include "support/test_support.h"

namespace velmar::platform {
namespace {
namespace fs = std::filesystem;
using velmar::testing::TempDir;

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

TEST(KnownCliBinDirs, WithoutHomeOnlyTheFixedFolders) {
  EXPECT_EQ(strings(known_cli_bin_dirs(std::nullopt)),
            (std::vector<std::string>{"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"}));
}

TEST(KnownCliBinDirs, HomeFoldersThenNvmVersionsHighestFirst) {
  TempDir home;
  const fs::path versions = home / ".nvm/versions/node";
  // Created out of order, with and without the leading v, so the expected order can only come from
  // sorting.
  for (const char* name : {"v18.20.4", "system", "v20.9.0", "v20.11.1", "20", "20.1"})
    fs::create_directories(versions / name / "bin");
  fs::create_directories(versions / "v99.0.0");              // no bin folder
  velmar::testing::write_file(versions / "v98.0.0", "file");  // a plain file
  fs::create_directories(home / "target/bin");
  // The link's target has a bin folder, so the version is listed, under the link's own name.
  fs::create_directory_symlink(home / "target", versions / "v21.0.0");  // links are followed

  auto dirs = strings(known_cli_bin_dirs(home.path()));
  const std::string h = home.path().string();
  std::vector<std::string> expected = {
      "/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin", h + "/.local/bin", h + "/.claude/local",
      h + "/.npm-global/bin", h + "/.bun/bin", h + "/.volta/bin", h + "/.local/share/mise/shims",
      h + "/.asdf/shims", h + "/.fnm/aliases/default/bin",
  };
  // Numbers are compared one by one: 20.11.1 precedes 20.9.0 because 11 > 9, where text order
  // would swap them. 20 follows 20.1 as the shorter list, and system, without numbers, comes last.
  for (const char* v : {"v21.0.0", "v20.11.1", "v20.9.0", "20.1", "20", "v18.20.4", "system"})
    expected.push_back(h + "/.nvm/versions/node/" + v + "/bin");
  EXPECT_EQ(dirs, expected);
}

TEST(KnownCliBinDirs, MissingNvmFolderAddsNothing) {
  TempDir home;
  // Two fixed folders plus eight under home; the home is empty, so those eight are listed without
  // having to exist.
  EXPECT_EQ(known_cli_bin_dirs(home.path()).size(), 10u);
}

TEST(VersionNumbers, DigitRunsAndOverflow) {
  EXPECT_EQ(version_numbers("v20.11.1"), (std::vector<std::uint64_t>{20, 11, 1}));
  EXPECT_EQ(version_numbers("system"), (std::vector<std::uint64_t>{}));
  // The middle run does not fit in 64 bits and is dropped whole, while its neighbours stay.
  EXPECT_EQ(version_numbers("v1.1234567890123456789012345.3"), (std::vector<std::uint64_t>{1, 3}));
  // The first number is the largest 64-bit value and is kept; the second is one more and is
  // dropped.
  EXPECT_EQ(version_numbers("18446744073709551615-18446744073709551616"),
            (std::vector<std::uint64_t>{18446744073709551615ull}));
}

TEST(SplitPathList, KeepsEmptyPieces) {
  // Three colons make four pieces, the last one empty.
  EXPECT_EQ(strings(split_path_list("/usr/bin::bin:")), (std::vector<std::string>{"/usr/bin", "", "bin", ""}));
  EXPECT_EQ(strings(split_path_list("")), (std::vector<std::string>{""}));
}

TEST(CliSearchFolders, AbsolutePathEntriesThenTheKnownFolders) {
  const std::vector<std::string> fixed = {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};
  EXPECT_EQ(strings(cli_search_folders("/a::rel:/b:", std::nullopt)),
            (std::vector<std::string>{"/a", "/b", fixed[0], fixed[1]}));
  // A relative home names no folder either.
  EXPECT_EQ(strings(cli_search_folders("", fs::path("home"))), fixed);
  TempDir home;
  auto with_home = cli_search_folders("/a", home.path());
  ASSERT_EQ(with_home.size(), 1u + known_cli_bin_dirs(home.path()).size());
  // Index 3 follows /a and the two fixed folders.
  EXPECT_EQ(with_home[3], home / ".local/bin");
  // The limit counts the entries as read, relative ones too.
  EXPECT_EQ(strings(cli_search_folders("rel:/a:/b", std::nullopt, {.path_entry_limit = 2, .known_cli_folders = false})),
            (std::vector<std::string>{"/a"}));
}

TEST(PushExistingFileCandidate, OnlyRegularFilesFollowingLinks) {
  TempDir dir;
  velmar::testing::write_file(dir / "tool", "#!/bin/sh\n");
  fs::create_symlink(dir / "tool", dir / "link");
  fs::create_directory(dir / "folder");
  std::vector<CliCandidate> out;
  push_existing_file_candidate(out, dir / "folder", "a");
  push_existing_file_candidate(out, dir / "missing", "b");
  push_existing_file_candidate(out, dir / "link", "c");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].label, "c");
  // The candidate keeps the link's path, not that of the file it leads to.
  EXPECT_EQ(out[0].path, dir / "link");
  EXPECT_GT(out[0].modified_seconds, 0);
}

TEST(ListDirectoryPaths, OnlySubFolders) {
  TempDir dir;
  velmar::testing::write_file(dir / "file", "x");
  fs::create_directory(dir / "sub");
  EXPECT_EQ(list_directory_paths(dir.path()), (std::vector<fs::path>{dir / "sub"}));
  EXPECT_TRUE(list_directory_paths(dir / "missing").empty());
}

}  // namespace
}  // namespace velmar::platform
