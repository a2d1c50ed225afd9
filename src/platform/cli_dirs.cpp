/*
 * Builds the ordered list of folders in which command-line programs are looked for, and collects
 * candidate files and version numbers for such searches. PATH entries come first, then the fixed
 * folders, those under the home folder and last the nvm versions, highest first. Relative folders
 * are removed from the joined list at the end, so a relative home adds nothing either. Folders
 * that cannot be read shorten a result instead of raising an error, and nothing is cached between
 * calls.
 */
#include "platform/cli_dirs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>

#include "base/text.h"

namespace velmar::platform {
namespace fs = std::filesystem;

namespace {

// Homebrew on Linux, then the usual local prefix.
constexpr const char* kFixedDirs[] = {"/home/linuxbrew/.linuxbrew/bin", "/usr/local/bin"};

// Listed in search order. The entries must not start with a slash, because joining an absolute
// path to the home folder would discard the home part.
constexpr const char* kHomeDirs[] = {
    ".local/bin",  ".claude/local",           ".npm-global/bin", ".bun/bin",
    ".volta/bin",  ".local/share/mise/shims", ".asdf/shims",     ".fnm/aliases/default/bin",
};

// Uses stat rather than lstat, so a link to a folder counts as a folder; a broken link or any
// other error gives false.
bool is_dir_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Higher versions first; a list that extends another is higher; empty is lowest.
bool version_greater(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

}  // namespace

std::vector<fs::path> known_cli_bin_dirs(const std::optional<fs::path>& home) {
  std::vector<fs::path> dirs;
  for (const char* d : kFixedDirs) dirs.emplace_back(d);
  if (!home) return dirs;
  for (const char* d : kHomeDirs) dirs.push_back(*home / d);
  const fs::path versions = *home / ".nvm/versions/node";
  std::error_code ec;
  fs::directory_iterator probe(versions, ec);
  if (ec) return dirs;
  auto nvm = collect_nvm_bin_dirs(versions);
  // Versions are compared as numbers, so v20.11.1 comes before v20.9.0, which a plain text order
  // would reverse. Equal versions keep their listing order.
  std::stable_sort(nvm.begin(), nvm.end(),
                   [](const NvmBinFolder& a, const NvmBinFolder& b) { return version_greater(a.version, b.version); });
  for (auto& entry : nvm) dirs.push_back(std::move(entry.bin_dir));
  return dirs;
}

std::vector<fs::path> cli_search_folders(std::string_view path_list, const std::optional<fs::path>& home,
                                         CliSearch search) {
  std::vector<fs::path> folders = split_path_list(path_list);
  if (folders.size() > search.path_entry_limit) folders.resize(search.path_entry_limit);
  if (search.known_cli_folders)
    for (fs::path& dir : known_cli_bin_dirs(home)) folders.push_back(std::move(dir));
  std::erase_if(folders, [](const fs::path& folder) { return !folder.is_absolute(); });
  return folders;
}

std::vector<fs::path> cli_search_folders(CliSearch search) {
  const char* path = std::getenv("PATH");
  std::optional<fs::path> home;
  if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') home = fs::path(value);
  return cli_search_folders(path != nullptr ? path : "", home, search);
}

std::vector<fs::path> split_path_list(std::string_view text) {
  std::vector<fs::path> out;
  // An empty piece becomes an empty path, which is not absolute, so cli_search_folders drops it
  // later.
  for (std::string_view piece : split_text(text, ':')) out.emplace_back(std::string(piece));
  return out;
}

std::vector<NvmBinFolder> collect_nvm_bin_dirs(const fs::path& versions_dir) {
  std::vector<NvmBinFolder> out;
  std::error_code ec;
  fs::directory_iterator it(versions_dir, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path version_dir = versions_dir / it->path().filename();
    const fs::path bin = version_dir / "bin";
    if (!is_dir_following_links(version_dir) || !is_dir_following_links(bin)) continue;
    out.push_back({version_numbers(utf8_lossy(it->path().filename().native())), bin});
  }
  return out;
}

std::optional<std::uint64_t> next_version_number(std::string_view name, size_t& pos) {
  while (pos < name.size()) {
    while (pos < name.size() && (name[pos] < '0' || name[pos] > '9')) ++pos;
    if (pos >= name.size()) break;
    std::uint64_t value = 0;
    bool overflow = false;
    while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') {
      const std::uint64_t digit = static_cast<std::uint64_t>(name[pos] - '0');
      // Tests before multiplying, as the product itself could wrap. With value 1844674407370955161
      // a digit 5 still fits and gives the 64-bit maximum, while a 6 overflows. The remaining
      // digits are still consumed, so the tail of a long run is not taken for a number of its own.
      if (!overflow && value > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) value = value * 10 + digit;
      ++pos;
    }
    if (!overflow) return value;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> version_numbers(std::string_view name) {
  std::vector<std::uint64_t> out;
  size_t pos = 0;
  while (auto n = next_version_number(name, pos)) out.push_back(*n);
  return out;
}

void push_existing_file_candidate(std::vector<CliCandidate>& out, const fs::path& path, std::string label) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  CliCandidate candidate;
  candidate.label = std::move(label);
  struct stat again {};
  // The time comes from a second stat. If the file is gone by then or its time is out of range,
  // the candidate is still added with time 0.
  if (::stat(path.c_str(), &again) == 0 && again.st_mtim.tv_sec >= 0 && again.st_mtim.tv_nsec >= 0 &&
      again.st_mtim.tv_nsec < 1'000'000'000) {
    candidate.modified_seconds = again.st_mtim.tv_sec;
    candidate.modified_nanos = static_cast<std::uint32_t>(again.st_mtim.tv_nsec);
  }
  candidate.path = path;
  out.push_back(std::move(candidate));
}

std::vector<fs::path> list_directory_paths(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return out;
  // A listing error part way through ends the loop and keeps the folders found so far.
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    fs::path joined = dir / it->path().filename();
    if (is_dir_following_links(joined)) out.push_back(std::move(joined));
  }
  return out;
}

}  // namespace velmar::platform
