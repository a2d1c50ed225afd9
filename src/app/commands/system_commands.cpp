/*
 * Hands links, files and folders to the desktop and turns each outcome into a Result whose text
 * the window can show. Paths are first resolved to their real location, so the checks that follow
 * judge the file a symbolic link leads to and not the link's own name. Opening refuses programs
 * and launchers; the reveal functions only show an item in the file manager and skip that check,
 * but an attachment must also lie under the workspace's attachments folder.
 */
#include "app/commands/system_commands.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <sys/stat.h>

#include "app/dispatcher/dispatcher.h"
#include "base/text.h"
#include "platform/system_open.h"

namespace velmar::app {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFileGone = "The file no longer exists";
constexpr std::string_view kCannotReveal = "Cannot open the file manager";

// Programs and scripts, plus the Linux launchers (desktop entries, AppImages).
constexpr std::array<std::string_view, 33> kRefusedFileExtensions = {
    "exe", "com", "bat",  "cmd", "ps1", "psm1", "vbs",     "vbe", "js",  "jse",   "wsf",   "wsh",
    "msi", "msp", "scr",  "pif", "lnk", "url",  "reg",     "hta", "cpl", "jar",   "app",   "command",
    "sh",  "pkg", "dmg",  "scpt", "scptd", "workflow", "action", "desktop", "appimage"};
constexpr std::array<std::string_view, 5> kRefusedFolderExtensions = {"app", "pkg", "scptd", "action", "workflow"};

// realpath; nothing when the path is gone or holds a NUL.
std::optional<fs::path> canonical(const std::string& path) {
  // A C path ends at the first NUL, so such text would resolve to a shorter path than the one
  // given.
  if (path.find('\0') != std::string::npos || path.empty()) return std::nullopt;
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  // Other failures, such as a folder that may not be searched, also end as nothing, so callers
  // report them as a missing file.
  if (ec) return std::nullopt;
  return resolved;
}

// Only the last extension counts and only A to Z is folded: Setup.EXE gives exe, a.tar.gz gives
// gz, and a bare .sh gives an empty text because the library sees no extension there.
std::string lowered_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Compares whole path components, so /w/attachments2/a is not inside /w/attachments, although the
// text begins alike. Both paths must be canonical already, since links and .. are not resolved
// here.
bool inside(const fs::path& child, const fs::path& folder) {
  auto c = child.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
    if (c == child.end() || *c != *f) return false;
  }
  return true;
}

}  // namespace

bool is_refused_local_target(const fs::path& path, bool is_folder) {
  std::string ext = lowered_extension(path);
  if (ext.empty() || !is_valid_utf8(ext)) return false;
  if (is_folder)
    return std::find(kRefusedFolderExtensions.begin(), kRefusedFolderExtensions.end(), ext) !=
           kRefusedFolderExtensions.end();
  return std::find(kRefusedFileExtensions.begin(), kRefusedFileExtensions.end(), ext) != kRefusedFileExtensions.end();
}

Result<void> open_web_link(const std::string& url) { return platform::open_web_address(url); }

Result<void> open_local(const std::string& path, bool folder) {
  auto resolved = canonical(path);
  if (!resolved) return fail(std::string(kFileGone));
  fs::path target = *resolved;
  struct stat st {};
  // With folder set, a regular file stands for the folder that holds it: /w/a/report.pdf opens
  // /w/a. A directory is kept as it is.
  if (folder && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (!target.has_parent_path() || target.parent_path() == target) return fail("The folder no longer exists");
    target = target.parent_path();
  }
  // Asked again because target may now be the parent folder, and st must describe what gets
  // opened.
  if (::stat(target.c_str(), &st) == 0) {
    const bool is_dir = S_ISDIR(st.st_mode);
    // A file with an execute bit may start as a program whatever its name.
    const bool executable = S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
    // Directories usually carry execute bits as search permission, so that test covers regular
    // files only and a folder is judged by its extension alone.
    if (executable || ((is_dir || S_ISREG(st.st_mode)) && is_refused_local_target(target, is_dir)))
      return fail("Programs and scripts are not started from the chat; use Show in file manager");
  }
  if (!platform::open_in_system(target.native())) return fail("The file could not be opened");
  return {};
}

Result<void> reveal_file(const std::string& path) {
  auto resolved = canonical(path);
  if (!resolved) return fail(std::string(kFileGone));
  if (!platform::reveal_in_finder(*resolved)) return fail(std::string(kCannotReveal));
  return {};
}

Result<void> reveal_attachment(const health::WorkspaceServices& services, const std::string& path) {
  auto resolved = canonical(path);
  if (!resolved) return fail(std::string(kFileGone));
  // Resolved like the file itself: with a workspace reached through a link, the unresolved root
  // would match no stored file.
  auto attachments = canonical((services.root / "attachments").string());
  if (!attachments) return fail(std::string(kFileGone));
  if (!inside(*resolved, *attachments)) return fail("Only stored attachments can be shown");
  if (!platform::reveal_in_finder(*resolved)) return fail(std::string(kCannotReveal));
  return {};
}

void register_system_commands(Dispatcher& d) {
  d.bind("open_web_link", &open_web_link, Arg<std::string>{"url"});
  // A missing or null folder means false, which opens the path itself.
  d.bind("open_local", [](const std::string& path, std::optional<bool> folder) { return open_local(path, folder.value_or(false)); },
         Arg<std::string>{"path"}, Arg<std::optional<bool>>{"folder"});
  d.bind("reveal_file", &reveal_file, Arg<std::string>{"path"});
  d.bind("reveal_attachment", &reveal_attachment, Services{}, Arg<std::string>{"path"});
}

}  // namespace velmar::app
