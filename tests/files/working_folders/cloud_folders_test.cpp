/*
 * Checks how the folders of sync clients are found under two roots, the home folder and the
 * directory of mounted network places. Both are built in a temporary folder, so what is installed
 * on the machine has no influence. The first test runs the whole scan; the second takes the helper
 * that adds one entry and drops duplicates and absent folders.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "files/working_folders/cloud_folders.h"
#include "support/test_support.h"

namespace velmar::files {
namespace {
namespace fs = std::filesystem;
using velmar::testing::TempDir;
using velmar::testing::write_file;

TEST(CloudFolders, FoundByLookingAtTheSyncClientsPlaces) {
  TempDir dir;
  const fs::path home = dir / "home";
  const fs::path gvfs = dir / "gvfs";
  EXPECT_EQ(detect_cloud_folders({home, gvfs}), nlohmann::json::array()) << "nothing there, nothing listed";

  for (const char* name : {"Dropbox", "Dropbox (Team)", "OneDrive", "pCloudDrive", "Nextcloud", "Documents"})
    fs::create_directories(home / name);
  write_file(home / "ownCloud", "a file, not a folder");
  fs::create_directories(gvfs / "google-drive:host=gmail.com,user=ann");
  fs::create_directories(gvfs / "onedrive:host=live.com,user=bob");
  fs::create_directories(gvfs / "smb-share:server=nas,share=x");
  // The mount is a link to the Nextcloud folder, and both are expected in the result: duplicates
  // are judged by the path as written, not by the link's target.
  fs::create_symlink(home / "Nextcloud", gvfs / "google-drive:host=example.org,user=eve");

  const auto found = detect_cloud_folders({home, gvfs});
  std::vector<std::string> names;
  for (const auto& entry : found) names.push_back(entry["name"]);
  // The home folder's places come first; mounts in the order the system lists them.
  ASSERT_EQ(names.size(), 8u) << found.dump();
  // Sorts only the three mounts, whose order depends on the file system. The five home entries
  // before them stay unsorted, so their order is tested; the size check above keeps `begin() + 5`
  // within the list.
  std::sort(names.begin() + 5, names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Dropbox", "Dropbox (Team)", "OneDrive", "pCloud Drive", "Nextcloud",
                                             "Google Drive (ann@gmail.com)", "Google Drive (eve@example.org)",
                                             "OneDrive (bob@live.com)"}))
      << found.dump();
  EXPECT_EQ(found[0]["path"], (home / "Dropbox").string());
}

TEST(CloudFolders, PushKeepsTheFirstNameOfAFolder) {
  TempDir dir;
  fs::create_directories(dir / "a" / "b");
  std::vector<CloudFolderEntry> list;
  push_cloud_folder(list, "First", dir / "a" / "b");
  // Paths are compared by their components, so doubled and trailing slashes still name the same
  // folder and "Second" is dropped.
  push_cloud_folder(list, "Second", fs::path((dir / "a").string() + "//b/"));
  push_cloud_folder(list, "Missing", dir / "nope");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "First");
  EXPECT_TRUE(compare_path_components("a/b", "a//b/"));
  // A leading slash does count: an absolute path never equals a relative one.
  EXPECT_FALSE(compare_path_components("/a/b", "a/b"));
}

}  // namespace
}  // namespace velmar::files
