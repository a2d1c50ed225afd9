#pragma once
// The user's cloud-drive folders on this machine, found only by looking at
// the places where the Linux sync clients keep them (never by asking a
// service): folders in the home folder (Dropbox, OneDrive, pCloud Drive,
// Nextcloud, ownCloud) and the GNOME Online Accounts drive mounts under
// /run/user/<uid>/gvfs.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::files {

struct CloudFolderEntry {
  std::string name;
  std::filesystem::path path;
};

// Equal when the paths have the same components (a/b == a//b/), without
// resolving links; a rooted path never equals a relative one.
bool compare_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Appends {name, path} when the path is an existing folder (links followed)
// not yet listed.
void push_cloud_folder(std::vector<CloudFolderEntry>& list, const std::string& name,
                       const std::filesystem::path& path);

// The sub-folders of a folder (links followed), in listing order; nothing
// when it cannot be listed.
std::vector<std::filesystem::path> subdirectory_paths(const std::filesystem::path& folder);

struct CloudPlaces {
  std::optional<std::filesystem::path> home;
  std::filesystem::path gvfs;  // the user's GVFS mount folder
};
// HOME and /run/user/<uid>/gvfs.
CloudPlaces default_cloud_places();

// [{name, path}] in the order of detection.
nlohmann::json detect_cloud_folders(const CloudPlaces& places = default_cloud_places());

}  // namespace velmar::files
