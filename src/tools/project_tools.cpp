/*
 * Lists, reads, searches and summarises the project folders that the scope opens to agents. Paths
 * come from resolve_project_root and resolve_project_path, and the work is then done on
 * descriptors opened below the project's real root. Listing and searching share one recursive
 * walk, which follows links that stay inside the project and keeps a set of visited folders
 * against loops. The walk may return paths that run through links, so they must be resolved again
 * before opening. The project summary counts with its own loop, which follows no links and stops
 * at a file or time limit.
 */
#include "tools/project_tools.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.h"
#include "workfolders/unicode_lower.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// closedir also closes the descriptor that was handed to fdopendir, so nothing else may close it
// once the stream exists.
struct DirCloser {
  void operator()(DIR* d) const {
    if (d) ::closedir(d);
  }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Entry names of an open folder in the order the system gives, "." and ".."
// left out. The descriptor stays the caller's.
bool read_entry_names(int folder, std::vector<std::string>& names) {
  // Opening "." anew gives a descriptor with its own read position, so the caller's folder can be
  // read again later and is not closed along with the stream.
  int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  DirHandle dir(::fdopendir(own));
  if (!dir) {
    ::close(own);
    // Reached when fdopendir failed: it did not take over the descriptor, which therefore had to
    // be closed by hand.
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir.get());
    if (!e) break;
    std::string_view n(e->d_name);
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  return true;
}

// An empty prefix must add no slash: "/name" would count as absolute and replace the root when
// joined to it later.
std::string join_relative(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

// True for an empty line as well. The range from '\t' to '\r' takes in tab, line feed, vertical
// tab, form feed and carriage return.
bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a", "b" and a last empty
// line, and an empty text gives one empty line, so line numbers match the newlines counted.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return lines;
}

// The pointer leads into `arguments` and is valid only as long as that object is unchanged. A
// missing key, a value of another type and arguments that are no object all give null.
const std::string* text_member(const json& arguments, const char* key) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

}  // namespace

namespace {

// One open level of the walk. `real` is the folder's real path and `dir` its
// descriptor, opened below the root without following a link. Plain entries
// are inspected relative to `dir` (fstatat), so nothing on the way is
// resolved again; only a link is resolved, and followed when it stays inside
// the root.
void walk_open_folder(const fs::path& root, int root_fd, int dir, const fs::path& real, const std::string& prefix,
                      std::vector<ProjectFileEntry>& list, size_t limit, std::set<fs::path>& visited) {
  // The names are gathered in full and the stream is closed before any subfolder is entered, so a
  // deep walk does not keep a directory stream open at each level.
  std::vector<std::string> names;
  if (!read_entry_names(dir, names)) return;
  for (const auto& name : names) {
    // `list` is shared by the whole recursion, so the limit holds for the total and not for each
    // folder.
    if (list.size() >= limit) return;
    if (is_skipped_entry_name(name)) continue;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    std::string relative = join_relative(prefix, name);
    if (S_ISLNK(st.st_mode)) {
      // Checks the link's own name as well as its target, including the target's link count when
      // that is a regular file.
      auto entry = resolve_inside_root(root, real / name);
      if (!entry) continue;
      UniqueFd target(open_beneath(root_fd, relative_below(*entry, root).native(), O_PATH));
      // This fstat replaces the link's own status in `st`, so the type tests below and the listed
      // size and time are those of the target.
      if (!target || ::fstat(target.get(), &st) != 0) continue;
      if (S_ISREG(st.st_mode)) {
        // Only folders enter `visited`, so a file may be listed both under its own name and under
        // a link's name.
        list.push_back(ProjectFileEntry{relative, st});
      } else if (S_ISDIR(st.st_mode) && visited.insert(*entry).second) {
        // The walk goes on with the target's real path but keeps the link's name in `relative`, so
        // entries appear as "link/file".
        UniqueFd sub(open_beneath(root_fd, relative_below(*entry, root).native(), O_RDONLY | O_DIRECTORY));
        if (sub) walk_open_folder(root, root_fd, sub.get(), *entry, relative, list, limit, visited);
      }
      continue;
    }
    // The same refusals as a resolved path: the real path above is checked,
    // so only this name is new.
    if (is_protected_file_name(fs::path(name))) continue;
    if (S_ISREG(st.st_mode)) {
      // A file with a second hard link would be refused on opening, so it is not listed either.
      if (st.st_nlink > 1) continue;
      list.push_back(ProjectFileEntry{relative, st});
    } else if (S_ISDIR(st.st_mode)) {
      // Still a real path: `real` is one, and `name` was just found to be a folder and not a link.
      fs::path sub_real = real / name;
      if (!visited.insert(sub_real).second) continue;
      // Swapped for a link since the fstatat: refused, so skipped.
      UniqueFd sub(open_beneath(dir, name, O_RDONLY | O_DIRECTORY));
      if (sub) walk_open_folder(root, root_fd, sub.get(), sub_real, relative, list, limit, visited);
    }
  }
}

}  // namespace

// Appends to `list` and `visited`, so a caller can gather several folders with one limit and no
// folder twice. A folder that is refused or cannot be opened adds nothing.
void walk_project_folder(const fs::path& root, const fs::path& folder, const std::string& prefix,
                         std::vector<ProjectFileEntry>& list, size_t limit, std::set<fs::path>& visited) {
  auto resolved = resolve_inside_root(root, folder);
  if (!resolved) return;
  if (!visited.insert(*resolved).second) return;
  // Everything from here is opened below the root's descriptor along the
  // real path just checked: a folder swapped for a link meanwhile is skipped.
  auto root_fd = open_real_folder(root);
  if (!root_fd) return;
  UniqueFd dir(open_beneath(root_fd->get(), relative_below(*resolved, root).native(), O_RDONLY | O_DIRECTORY));
  if (!dir) return;
  walk_open_folder(root, root_fd->get(), dir.get(), *resolved, prefix, list, limit, visited);
}

std::vector<ProjectFileEntry> walk_project_files(const fs::path& root, const fs::path& folder, size_t limit) {
  std::vector<ProjectFileEntry> list;
  std::set<fs::path> visited;
  walk_project_folder(root, folder, "", list, limit, visited);
  return list;
}

namespace {

void list_open_folder(int folder, const std::string& prefix, std::vector<ProjectFileEntry>& list, size_t limit) {
  std::vector<std::string> names;
  if (!read_entry_names(folder, names)) return;
  for (const auto& name : names) {
    if (list.size() >= limit) return;
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Links are left out instead of resolved, so this walk cannot loop and needs no set of visited
    // folders.
    if (S_ISLNK(st.st_mode)) continue;
    if (is_skipped_entry_name(name)) continue;
    std::string relative = join_relative(prefix, name);
    if (S_ISDIR(st.st_mode)) {
      UniqueFd sub(open_beneath(folder, name, O_RDONLY | O_DIRECTORY));
      if (sub) list_open_folder(sub.get(), relative, list, limit);
    } else {
      list.push_back(ProjectFileEntry{relative, st});
    }
  }
}

}  // namespace

// Only the top folder is opened by its path; what lies below is reached through descriptors. A
// folder that cannot be opened leaves `list` as it was.
void list_folder_files_limited(const fs::path& folder, const std::string& prefix, std::vector<ProjectFileEntry>& list,
                               size_t limit) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) list_open_folder(dir.get(), prefix, list, limit);
}

Result<std::string> read_text_fd_limited(int fd, uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot inspect the file");
  // Refuses by the reported size first, so that an oversized file is neither reserved for nor
  // read.
  if (static_cast<uint64_t>(st.st_size) > limit) {
    return fail("This text file is too large to read here. Split it into smaller files (at most 8 MiB).");
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  while (data.size() <= limit) {
    // Asks for at most one byte beyond the limit, which is enough to notice growth after the
    // fstat. With a limit of 65536 the first read wants 65536 bytes and the next wants 1; if that
    // byte arrives, the size is 65537 and the file is refused.
    size_t want = std::min<uint64_t>(sizeof chunk, limit + 1 - data.size());
    ssize_t n = ::read(fd, chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot read the file");
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  if (data.size() > limit) return fail("The file grew beyond the text size limit");
  // Only the first 4096 bytes decide. Without a NUL, find gives npos, which is never below the
  // bound, so text passes, and so does an empty file.
  if (data.find('\0') < std::min<size_t>(data.size(), 4096)) return fail("This is a binary file");
  return utf8_lossy(data);
}

// Gives "-" when the time cannot be converted or formatted, so callers always have something to
// print.
std::string format_local_minute(int64_t seconds, int64_t /*nanoseconds*/) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm {};
  if (!::gmtime_r(&t, &tm)) return "-";
  char buffer[64];
  if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm) == 0) return "-";
  return buffer;
}

// Compares name by name and not as one string, which keeps a folder's contents together. "a/z"
// comes before "a.txt" because "a" sorts before "a.txt"; as plain strings the order would be
// reversed, since '.' is lower than '/'.
void sort_by_path_components(std::vector<ProjectFileEntry>& entries) {
  auto less = [](const ProjectFileEntry& a, const ProjectFileEntry& b) {
    std::string_view x = a.relative_path, y = b.relative_path;
    for (;;) {
      size_t i = x.find('/'), j = y.find('/');
      std::string_view cx = x.substr(0, i), cy = y.substr(0, j);
      if (int c = cx.compare(cy); c != 0) return c < 0;
      bool x_end = i == std::string_view::npos, y_end = j == std::string_view::npos;
      // With all names equal so far, the shorter path comes first. Two equal paths must give
      // false, as std::stable_sort requires of its comparison.
      if (x_end || y_end) return x_end && !y_end;
      x.remove_prefix(i + 1);
      y.remove_prefix(j + 1);
    }
  };
  std::stable_sort(entries.begin(), entries.end(), less);
}

// Offsets count characters, not bytes, so a page never begins or ends within one. For 10
// characters, offset 4 and a page of 3, the piece holds characters 4 to 6 and the note names
// offset 7. An offset at or past the end gives an empty string.
std::string text_page(const std::string& text, size_t offset, size_t page_chars) {
  size_t total = char_count(text);
  if (offset >= total) return "";
  size_t begin = char_byte_offset(text, offset);
  std::string_view rest = std::string_view(text).substr(begin);
  size_t end = char_byte_offset(rest, page_chars);
  std::string piece(rest.substr(0, end));
  size_t taken = std::min(page_chars, total - offset);
  if (offset + taken < total) piece += fmt::format("\n\u2026 continues; read again with offset {}", offset + taken);
  return piece;
}

std::string TextPages::page(size_t offset, size_t page_chars) {
  if (offset >= total_) return "";
  // Reading on from where the last page ended reuses its byte position; any other offset is
  // searched for from the start of the text. Both fields must therefore be updated together, as
  // done below.
  size_t begin = offset == next_offset_ ? next_byte_ : char_byte_offset(text_, offset);
  std::string_view rest = std::string_view(text_).substr(begin);
  size_t end = char_byte_offset(rest, page_chars);
  std::string piece(rest.substr(0, end));
  size_t taken = std::min(page_chars, total_ - offset);
  next_offset_ = offset + taken;
  next_byte_ = begin + end;
  if (next_offset_ < total_) piece += fmt::format("\n\u2026 continues; read again with offset {}", next_offset_);
  return piece;
}

// Size and modification time alone could miss a rewrite of equal length whose modification time
// was set back; the change time shows it.
bool TextPages::same_file(const struct stat& other) const {
  return identity_.st_dev == other.st_dev && identity_.st_ino == other.st_ino &&
         identity_.st_size == other.st_size && identity_.st_mtim.tv_sec == other.st_mtim.tv_sec &&
         identity_.st_mtim.tv_nsec == other.st_mtim.tv_nsec && identity_.st_ctim.tv_sec == other.st_ctim.tv_sec &&
         identity_.st_ctim.tv_nsec == other.st_ctim.tv_nsec;
}

// A missing, negative, fractional or non-numeric value counts as 0, so a wrong offset starts at
// the beginning and is no error.
size_t offset_argument(const json& arguments, const char* key) {
  if (!arguments.is_object()) return 0;
  auto it = arguments.find(key);
  if (it == arguments.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<size_t>(it->get<uint64_t>());
  // Integers can also be stored in the signed form, so they need their own test before the cast to
  // size_t.
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<size_t>(it->get<int64_t>());
  return 0;
}

Result<std::string> list_files_tool(const ProjectToolScope& scope, const json& arguments) {
  const std::string* project = text_member(arguments, "project");
  if (!project) return fail("Name the project");
  const std::string* path = text_member(arguments, "path");
  VELMAR_TRY(folder, resolve_project_path(scope, *project, path ? *path : std::string()));
  VELMAR_TRY(root, resolve_project_root(scope, *project));
  // One more than the 400 shown, so that a 401st entry reveals that there are more. The walk stops
  // in the order the system gives, so sorting afterwards orders the entries found but does not
  // choose them. Their paths begin at the listed folder, not at the project root.
  auto entries = walk_project_files(*root, *folder, 401);
  if (entries.empty()) return std::string("No files (dependency and build folders are not listed).");
  sort_by_path_components(entries);
  std::string out;
  for (size_t i = 0; i < entries.size() && i < 400; ++i) {
    const auto& e = entries[i];
    if (i) out += '\n';
    out += fmt::format("{}  {} B  {}", utf8_lossy(e.relative_path), static_cast<uint64_t>(e.info.st_size),
                       format_local_minute(e.info.st_mtim.tv_sec, e.info.st_mtim.tv_nsec));
  }
  if (entries.size() > 400) out += "\n\u2026 more than 400 files; list a subfolder";
  return out;
}

Result<std::string> read_file_tool(const ProjectToolScope& scope, const json& arguments) {
  const std::string* project = text_member(arguments, "project");
  if (!project) return fail("Name the project");
  const std::string* path = text_member(arguments, "path");
  if (!path) return fail("Give the file path");
  VELMAR_TRY(resolved, resolve_project_path(scope, *project, *path));
  VELMAR_TRY(root, resolve_project_root(scope, *project));
  VELMAR_TRY(file, open_source_file(*root, *resolved));
  // The whole file, up to 8 MiB, is read for each call, and text_page then cuts out at most 122880
  // characters of it.
  auto text = read_text_fd_limited(file->fd.get(), 8u << 20);
  if (!text) return text;
  return text_page(*text, offset_argument(arguments, "offset"), 122'880);
}

// Gives at most one result per file, either for its name or for its first matching line, and stops
// at 60 results. Files that cannot be opened, are too large or are not valid UTF-8 are passed over
// without an error.
Result<std::string> search_files_tool(const ProjectToolScope& scope, const json& arguments) {
  const std::string* project = text_member(arguments, "project");
  if (!project) return fail("Name the project");
  const std::string* query = text_member(arguments, "query");
  if (!query || trim(*query).empty()) return fail("Give text to search for");
  // Only the emptiness test uses the trimmed text: spaces around the query stay part of what must
  // match.
  std::string needle = workfolders::unicode_lower(*query);
  VELMAR_TRY(root, resolve_project_root(scope, *project));
  auto entries = walk_project_files(*root, *root, 50'000);
  std::vector<std::string> results;
  for (const auto& e : entries) {
    if (results.size() >= 60) break;
    std::string shown = utf8_lossy(e.relative_path);
    // A match in the path settles the file, and its contents are not read.
    if (workfolders::unicode_lower(shown).find(needle) != std::string::npos) {
      results.push_back(shown + " (name)");
      continue;
    }
    if (e.info.st_size > (2 << 20)) continue;
    // The listed path may run through a link, while open_source_file follows none, so the real
    // path is needed here.
    auto again = resolve_inside_root(*root, *root / e.relative_path);
    if (!again) continue;
    auto file = open_source_file(*root, *again);
    // The type is tested on the open descriptor, since the name may lead to something else than it
    // did during the walk.
    if (!file || !S_ISREG(file->status.st_mode)) continue;
    std::string data;
    char chunk[65536];
    bool failed = false;
    for (;;) {
      ssize_t n = ::read(file->fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      // Tested before the end of file, so a file that has grown past 2 MiB since the walk is
      // dropped even if the last read returned nothing.
      if (n < 0 || data.size() > (2u << 20)) {
        failed = true;
        break;
      }
      if (n == 0) break;
      data.append(chunk, static_cast<size_t>(n));
    }
    if (failed || !is_valid_utf8(data)) continue;
    size_t number = 0;
    for (std::string_view line : split_lines(data)) {
      ++number;
      if (workfolders::unicode_lower(line).find(needle) == std::string::npos) continue;
      // Lines are numbered from 1. The line is matched untrimmed, then shown trimmed and cut to
      // 160 characters.
      results.push_back(fmt::format("{}:{}: {}", shown, number, first_chars(trim(line), 160)));
      break;
    }
  }
  if (results.empty()) return std::string("Nothing found.");
  std::string out;
  for (size_t i = 0; i < results.size(); ++i) {
    if (i) out += '\n';
    out += results[i];
  }
  return out;
}

namespace {

// `newest` and `newest_path` mean something only when `has_newest` is set. `incomplete` marks
// `files` as a lower bound.
struct ProjectCount {
  size_t files = 0;
  bool incomplete = false;
  bool has_newest = false;
  struct timespec newest {};
  std::string newest_path;
};

// Uses a stack in place of recursion and follows no links, so each folder is met once and deep
// trees do not use up the call stack. If the root cannot be opened, the count stays at zero with
// no newest file.
ProjectCount count_project(const fs::path& root) {
  ProjectCount count;
  auto started = std::chrono::steady_clock::now();
  auto root_fd = open_real_folder(root);
  if (!root_fd) return count;
  std::vector<std::pair<UniqueFd, std::string>> stack;
  stack.emplace_back(UniqueFd(open_beneath(root_fd->get(), "", O_RDONLY | O_DIRECTORY)), "");
  while (!stack.empty()) {
    // Moved out before pop_back, which would otherwise close the descriptor with the entry. A
    // folder that failed to open sits on the stack as an empty UniqueFd and is skipped below.
    auto [folder, prefix] = std::move(stack.back());
    stack.pop_back();
    std::vector<std::string> names;
    if (!folder || !read_entry_names(folder.get(), names)) continue;
    for (const auto& name : names) {
      // Tested for each name, not only for each file, so a tree of many folders and few files also
      // stops after three seconds.
      if (count.files >= 50'000 || std::chrono::steady_clock::now() - started > std::chrono::seconds(3)) {
        count.incomplete = true;
        return count;
      }
      if (is_skipped_entry_name(name)) continue;
      std::string relative = join_relative(prefix, name);
      if (is_protected_file_name(fs::path(relative))) continue;
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISLNK(st.st_mode)) continue;
      if (S_ISDIR(st.st_mode)) {
        stack.emplace_back(UniqueFd(open_beneath(folder.get(), name, O_RDONLY | O_DIRECTORY)), relative);
      } else if (S_ISREG(st.st_mode)) {
        ++count.files;
        const auto& m = st.st_mtim;
        // On equal times the file met later wins, because the nanoseconds are compared with >=.
        if (!count.has_newest || m.tv_sec > count.newest.tv_sec ||
            (m.tv_sec == count.newest.tv_sec && m.tv_nsec >= count.newest.tv_nsec)) {
          count.has_newest = true;
          count.newest = m;
          count.newest_path = relative;
        }
      }
    }
  }
  return count;
}

// Takes the same route as read_file_tool, so the summary gets no access to files that the tool
// would refuse.
Result<std::string> read_project_text(const ProjectToolScope& scope, const std::string& name,
                                      const std::string& relative, uint64_t limit) {
  VELMAR_TRY(path, resolve_project_path(scope, name, relative));
  VELMAR_TRY(root, resolve_project_root(scope, name));
  VELMAR_TRY(file, open_source_file(*root, *path));
  return read_text_fd_limited(file->fd.get(), limit);
}

}  // namespace

std::string list_projects_tool(const ProjectToolScope& scope) {
  std::vector<std::string> lines;
  for (const auto& name : scope.allowed_project_names) {
    auto root = resolve_project_root(scope, name);
    // A project that cannot be resolved is left out without a message; if none remains, the fixed
    // sentence at the end is returned.
    if (!root) continue;
    ProjectCount count = count_project(*root);
    std::string time = count.has_newest ? format_local_minute(count.newest.tv_sec, count.newest.tv_nsec) : "-";
    std::string readme_part;
    // The first candidate that can be read decides. If it holds only blank lines, no README part
    // is shown and the later names are not tried.
    for (const char* candidate : {"README.md", "readme.md", "README.txt", "README"}) {
      auto text = read_project_text(scope, name, candidate, 65'536);
      if (!text) continue;
      std::string joined;
      int taken = 0;
      // Takes the first three lines that are not blank: "# A", "" and "text" become "# A / text".
      for (std::string_view line : split_lines(*text)) {
        if (is_blank(line)) continue;
        if (taken) joined += " / ";
        joined += line;
        if (++taken == 3) break;
      }
      joined = first_chars(joined, 240);
      if (!joined.empty()) readme_part = "\n  README: " + joined;
      break;
    }
    std::string package_part;
    if (auto text = read_project_text(scope, name, "package.json", 1'048'576)) {
      // With exceptions turned off, invalid JSON gives a discarded value, which is no object, so
      // the version is simply left out.
      json doc = json::parse(*text, nullptr, false);
      if (doc.is_object()) {
        auto v = doc.find("version");
        if (v != doc.end() && v->is_string()) package_part = " \u00b7 package.json " + v->get<std::string>();
      }
    }
    std::string git_part;
    if (auto root_fd = open_real_folder(*root)) {
      // Opened directly below the root because resolve_project_path would refuse the protected
      // name ".git". O_PATH only shows that it exists, and O_DIRECTORY means that a plain file of
      // that name does not count.
      UniqueFd git(open_beneath(root_fd->get(), ".git", O_PATH | O_DIRECTORY));
      if (git) git_part = " \u00b7 git";
    }
    lines.push_back(fmt::format("- {}: {}{} files, newest change {} ({}){}{}{}", name,
                                count.incomplete ? "at least " : "", count.files, time,
                                utf8_lossy(count.newest_path), git_part, package_part, readme_part));
  }
  if (lines.empty()) return "No project folders are opened to agents.";
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace velmar::tools
