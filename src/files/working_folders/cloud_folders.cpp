/*
 * Finds cloud-drive folders by probing fixed names in the home folder and scanning the GVFS mount
 * folder, and returns them as a JSON array. detect_cloud_folders offers each candidate to
 * push_cloud_folder, which drops a path that is not an existing folder or is already listed, so
 * the first name offered for a path wins. gvfs_account turns a mount name into the account shown
 * after the drive's label.
 */
#include "files/working_folders/cloud_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "base/text.h"
#include "platform/system_open.h"

namespace velmar::files {
namespace fs = std::filesystem;
namespace {

// Iterating "a/b/" yields "a", "b" and an empty part; dropping empty and "." parts makes it equal
// to "a/./b". A ".." part is kept, so "a/x/../b" stays different from "a/b".
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path)
    if (!part.empty() && part.native() != ".") out.push_back(part.native());
  return out;
}

bool folder_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "google-drive:host=gmail.com,user=ann" -> "ann@gmail.com".
std::string gvfs_account(std::string_view mount) {
  std::string host, user;
  const size_t colon = mount.find(':');
  if (colon == std::string_view::npos) return "";
  std::string_view rest = mount.substr(colon + 1);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    if (pair.starts_with("host=")) host = pair.substr(5);
    if (pair.starts_with("user=")) user = pair.substr(5);
    // The last pair has no comma after it. Without this stop, npos + 1 would wrap to 0 and the
    // same text would be read again without end.
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // With one half missing the other stands alone; with neither, the empty result makes the caller
  // show the bare label.
  if (user.empty()) return host;
  return host.empty() ? user : user + "@" + host;
}

}  // namespace

bool compare_path_components(const fs::path& a, const fs::path& b) {
  if (a.is_absolute() != b.is_absolute()) return false;
  return components(a) == components(b);
}

void push_cloud_folder(std::vector<CloudFolderEntry>& list, const std::string& name, const fs::path& path) {
  if (!folder_exists(path)) return;
  for (const CloudFolderEntry& entry : list)
    if (compare_path_components(entry.path, path)) return;
  list.push_back({name, path});
}

std::vector<fs::path> subdirectory_paths(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened sets ec before the first pass; a failure midway ends the loop
  // and keeps what was found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    if (folder_exists(it->path())) out.push_back(it->path());
  return out;
}

CloudPlaces default_cloud_places() {
  return {platform::home_dir(), fs::path("/run/user") / std::to_string(::getuid()) / "gvfs"};
}

nlohmann::json detect_cloud_folders(const CloudPlaces& places) {
  std::vector<CloudFolderEntry> found;
  if (places.home) {
    const fs::path& home = *places.home;
    push_cloud_folder(found, "Dropbox", home / "Dropbox");
    // The Dropbox client names team and personal folders "Dropbox (Team)".
    for (const fs::path& sub : subdirectory_paths(home)) {
      const std::string name = utf8_lossy(sub.filename().native());
      if (name.starts_with("Dropbox (") && name.ends_with(")")) push_cloud_folder(found, name, sub);
    }
    push_cloud_folder(found, "OneDrive", home / "OneDrive");
    push_cloud_folder(found, "pCloud Drive", home / "pCloudDrive");
    push_cloud_folder(found, "Nextcloud", home / "Nextcloud");
    push_cloud_folder(found, "ownCloud", home / "ownCloud");
  }
  // GNOME Online Accounts mount each drive as "<backend>:host=…,user=…".
  for (const fs::path& mount : subdirectory_paths(places.gvfs)) {
    const std::string name = utf8_lossy(mount.filename().native());
    std::string label;
    if (name.starts_with("google-drive:")) label = "Google Drive";
    else if (name.starts_with("onedrive:")) label = "OneDrive";
    else continue;
    const std::string account = gvfs_account(name);
    push_cloud_folder(found, account.empty() ? label : label + " (" + account + ")", mount);
  }
  // Starting from an explicit array makes an empty search answer [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const CloudFolderEntry& entry : found)
    out.push_back({{"name", entry.name}, {"path", utf8_lossy(entry.path.native())}});
  return out;
}

}  // namespace velmar::files
