/*
 * Measures, dates, lists and removes files for the workspace's housekeeping. Sizes and removal
 * recurse through folder descriptors and names relative to them, so a link found on the way is not
 * entered. The scans build on list_folder and then filter by name, type and age, some judging a
 * link by its target and others by itself. Errors turn into zero, false or a left-out entry, so a
 * caller cannot tell an unreadable folder from an empty one.
 */
#include "store/upkeep/folder_scans.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace velmar::store {
namespace fs = std::filesystem;
namespace {

// O_NOFOLLOW makes the open fail if a folder was replaced by a link after it was examined.
// O_DIRECTORY makes it fail for anything else that is not a folder.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Tests the terminator as well, so names such as ".git" or "..a" are not taken for the two special
// entries.
bool is_dot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

WallClock::time_point modified_at(const struct stat& st) {
  return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// A time after now gives no age rather than a negative one, and older_than then answers false, so
// such entries are not treated as old.
std::optional<FileAge> age_of(const struct stat& st, WallClock::time_point now) {
  auto at = modified_at(st);
  if (at > now) return std::nullopt;
  return std::chrono::duration_cast<FileAge>(now - at);
}

// Size of `name` inside the open folder `dirfd`, links never followed. The
// folder's descriptor stays open only while its entries are summed.
uint64_t size_at(int dirfd, const char* name) {
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISLNK(st.st_mode)) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  // Devices, pipes and sockets get this far too; O_DIRECTORY refuses them and they count 0.
  int fd = ::openat(dirfd, name, kDirFlags);
  if (fd < 0) return 0;
  // From here the stream owns the descriptor and closedir closes it; a separate close is needed
  // only when fdopendir fails. The recursion uses fd while the stream is still open.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  uint64_t total = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (is_dot(entry->d_name)) continue;
    total += size_at(fd, entry->d_name);
  }
  ::closedir(dir);
  return total;
}

// Removes `name` inside `dirfd`; see remove_path_tree.
bool remove_at(int dirfd, const char* name) {
  struct stat st {};
  // A name that is already missing counts as removed, here and after each unlink, so something
  // else deleting it meanwhile does no harm.
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT;
  int fd = ::openat(dirfd, name, kDirFlags);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      // Names are gathered before anything is deleted, because whether readdir still reports every
      // entry of a folder changed during the listing is not guaranteed.
      std::vector<std::string> names;
      while (dirent* entry = ::readdir(dir))
        if (!is_dot(entry->d_name)) names.emplace_back(entry->d_name);
      // Failures of single children are ignored here: a child left behind keeps the folder
      // non-empty, and the final unlinkat then reports it.
      for (const auto& child : names) (void)remove_at(fd, child.c_str());
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  // Tried even when the folder could not be opened, since an empty folder can be removed without
  // reading it.
  return ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// The parent folder opened (links in the parent's own path are the caller's
// choice of path) and the last component; nothing for "/" or "".
struct ParentAndName {
  // Open and owned by whoever receives the struct; remove_path_tree closes it.
  int fd = -1;
  std::string name;
};
std::optional<ParentAndName> open_parent(const fs::path& path) {
  fs::path clean = path.lexically_normal();
  // A trailing slash leaves an empty last component: "backups/old/" becomes "backups/old", so the
  // name is "old" and not empty.
  if (!clean.has_filename()) clean = clean.parent_path();
  std::string name = clean.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  fs::path parent = clean.has_parent_path() ? clean.parent_path() : fs::path(".");
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return ParentAndName{fd, std::move(name)};
}

// stat_follow describes a link's target, stat_own the link itself. Choosing between them decides
// whether a scan accepts links.
bool stat_follow(const fs::path& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }
bool stat_own(const fs::path& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

}  // namespace

// A relative path starts at the working directory. Links in the leading components are followed;
// only a link as the last one counts 0.
uint64_t measure_path_size(const fs::path& path) { return size_at(AT_FDCWD, path.c_str()); }

std::optional<FileAge> path_age(const fs::path& path, WallClock::time_point now) {
  struct stat st {};
  if (!stat_follow(path, st)) return std::nullopt;
  return age_of(st, now);
}

bool remove_path_tree(const fs::path& path) {
  auto parent = open_parent(path);
  if (!parent) return false;
  bool gone = remove_at(parent->fd, parent->name.c_str());
  ::close(parent->fd);
  return gone;
}

bool is_real_subfolder(const fs::path& root, const fs::path& relative) {
  fs::path at = root;
  for (const auto& part : relative) {
    // Refusing ".." keeps the walk from climbing out of root. A trailing slash yields an empty
    // last part and is refused as well.
    if (part.empty() || part == "." || part == "..") return false;
    at /= part;
    struct stat st {};
    // Each level is checked by itself, because lstat on the full path alone would silently follow
    // links in its middle.
    if (!stat_own(at, st) || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  while (dirent* entry = ::readdir(dir))
    if (!is_dot(entry->d_name)) entries.push_back(folder / entry->d_name);
  ::closedir(dir);
  return entries;
}

std::vector<fs::path> list_old_directories(const fs::path& folder, WallClock::time_point now,
                                           std::chrono::seconds limit) {
  std::vector<fs::path> old;
  for (const auto& entry : list_folder(folder)) {
    struct stat st {};
    if (!stat_follow(entry, st) || !S_ISDIR(st.st_mode)) continue;
    struct stat index {};
    // Rewriting a file in place does not change its folder's modification time, so the index file
    // is the better witness when it can be read.
    const struct stat& judged = stat_follow(entry / "index", index) ? index : st;
    if (older_than(age_of(judged, now), limit)) old.push_back(entry);
  }
  return old;
}

std::vector<std::pair<FileAge, fs::path>> list_damaged_database_folders(const fs::path& backups,
                                                                        WallClock::time_point now) {
  std::vector<std::pair<FileAge, fs::path>> found;
  for (const auto& entry : list_folder(backups)) {
    if (!entry.filename().native().starts_with("damaged-")) continue;
    struct stat st {};
    if (!stat_follow(entry, st) || !S_ISDIR(st.st_mode)) continue;
    if (auto age = age_of(st, now)) found.emplace_back(*age, entry);
  }
  return found;
}

std::vector<fs::path> list_stale_repair_manifests(const fs::path& root) {
  std::vector<fs::path> found;
  for (const auto& entry : list_folder(root))
    if (entry.filename().native().starts_with("workspace.repair-stale-")) found.push_back(entry);
  return found;
}

std::optional<uint64_t> safety_copy_age_key(std::string_view name) {
  constexpr std::string_view prefix = "workspace-", suffix = ".sqlite3";
  // The length test also keeps the subtraction below from wrapping around.
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Takes the text up to the first dash, or all of it without one: "1700000000-ab" gives
  // "1700000000", while "manual-1700000000-ab" gives "manual", which the digit loop refuses.
  std::string_view number = middle.substr(0, middle.find('-'));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying that value * 10 + digit still fits. At 1844674407370955161 a next
    // digit 5 gives exactly UINT64_MAX and passes; a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<std::pair<uint64_t, fs::path>> list_safety_copies(const fs::path& backups) {
  std::vector<std::pair<uint64_t, fs::path>> found;
  for (const auto& entry : list_folder(backups)) {
    auto key = safety_copy_age_key(entry.filename().native());
    struct stat st {};
    // Rotation deletes from this list, so a link or folder with a matching name is left out and
    // stays untouched.
    if (key && stat_own(entry, st) && S_ISREG(st.st_mode)) found.emplace_back(*key, entry);
  }
  return found;
}

std::vector<fs::path> list_automatic_backups(const fs::path& backups) {
  std::vector<std::pair<WallClock::time_point, fs::path>> found;
  for (const auto& entry : list_folder(backups)) {
    const std::string name = entry.filename().native();
    if (!name.starts_with("workspace-auto-") || !name.ends_with(".zip")) continue;
    struct stat st {};
    if (stat_own(entry, st) && S_ISREG(st.st_mode)) found.emplace_back(modified_at(st), entry);
  }
  // Ties on time are settled by path, so the result does not depend on the listing order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second > b.second;
  });
  std::vector<fs::path> paths;
  for (auto& [at, path] : found) paths.push_back(std::move(path));
  return paths;
}

void sort_damaged_copies(std::vector<std::pair<FileAge, fs::path>>& copies) {
  // The first member is an age, so ascending puts the youngest first.
  std::stable_sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

void sort_safety_copies(std::vector<std::pair<uint64_t, fs::path>>& copies) {
  // The key is a timestamp, not an age, so descending puts the newest first; rotate_safety_copies
  // relies on this when it spends its allowance.
  std::stable_sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
}

}  // namespace velmar::store
