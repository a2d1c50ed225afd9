/*
 * Decides at start whether the page gets its old stored profile or an ephemeral one, and deletes
 * the stored one once the page is done with it. open_web_data_profile has to run first, as it sets
 * the flag that retire_web_data checks. The mark file carries the decision over to later starts:
 * one that finds it tries the removal again and stays ephemeral.
 */
#include "app/window/web_data.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace velmar::app::window {
namespace fs = std::filesystem;
namespace {

std::atomic<bool> g_stored_open{false};

// Guards the deletions: the empty folders web_data_folders can return are not absolute, so they
// are refused here.
bool usable(const WebDataFolders& folders) {
  return folders.data.is_absolute() && folders.cache.is_absolute() && folders.retired.is_absolute() &&
         folders.data.filename() == "webview" && folders.cache.filename() == "webview";
}

bool present(const fs::path& path) {
  std::error_code ec;
  // Only a definite not-found counts as absent; a dangling link or a failed lookup counts as
  // present.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// remove_all never follows a link: one in the folder's place goes itself.
bool remove_folder(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return !ec && !present(path);
}

bool remove_both(const WebDataFolders& folders) {
  // Both removals run before their results are combined, so a failure in the first does not skip
  // the second.
  const bool data = remove_folder(folders.data);
  const bool cache = remove_folder(folders.cache);
  return data && cache;
}

}  // namespace

WebDataFolders web_data_folders(const fs::path& app_data_dir, const fs::path& app_cache_dir) {
  if (app_data_dir.empty() || app_cache_dir.empty()) return {};
  return {app_data_dir / "webview", app_cache_dir / "webview", app_data_dir / "webview.retired"};
}

WebDataProfile open_web_data_profile(const WebDataFolders& folders) {
  g_stored_open = false;
  if (!usable(folders)) return WebDataProfile::ephemeral;
  if (present(folders.retired)) {
    (void)remove_both(folders);
    return WebDataProfile::ephemeral;
  }
  std::error_code ec;
  // The link itself is examined, so a link to a folder does not open the stored profile.
  if (fs::symlink_status(folders.data, ec).type() != fs::file_type::directory) return WebDataProfile::ephemeral;
  g_stored_open = true;
  return WebDataProfile::stored;
}

bool stored_web_data_open() { return g_stored_open; }

Result<void> retire_web_data(const WebDataFolders& folders) {
  if (!usable(folders)) return fail("The old web data folders are not known");
  if (!g_stored_open) return {};
  // The mark first: the running profile may write its folder again before
  // quitting, and the next start then removes it without asking the page.
  int fd = ::open(folders.retired.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail("Could not mark the old web data as moved");
  ::close(fd);
  if (!remove_both(folders)) return fail("Could not remove the old web data; the next start tries again");
  return {};
}

}  // namespace velmar::app::window
