#pragma once
// Where agent command-line programs are usually installed, and two small
// finders used by the program searches of the provider subsystems.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::platform {

// One installed Node.js version under ~/.nvm/versions/node.
struct NvmBinFolder {
  std::vector<std::uint64_t> version;
  std::filesystem::path bin_dir;
};

// One executable found on disk.
struct CliCandidate {
  std::string label;
  std::int64_t modified_seconds = 0;   // since the Unix epoch; 0 when unreadable
  std::uint32_t modified_nanos = 0;
  std::filesystem::path path;
};

// The folders searched for agent programs, in search order. They are not
// tested for existence, except the nvm version folders.
std::vector<std::filesystem::path> known_cli_bin_dirs(const std::optional<std::filesystem::path>& home);

// Where a program is looked for: the absolute entries of a PATH-style text
// (an empty or relative one would let the current folder decide what runs),
// then the known agent-program folders under `home`. Options cover what the
// searches differ in.
struct CliSearch {
  size_t path_entry_limit = SIZE_MAX;  // PATH entries read, counted before the relative ones are dropped
  bool known_cli_folders = true;       // false: PATH only
};
std::vector<std::filesystem::path> cli_search_folders(std::string_view path_list,
                                                      const std::optional<std::filesystem::path>& home,
                                                      CliSearch search = {});
// The same over this process's PATH and HOME (unset PATH: no entries; HOME
// counts when set and not empty).
std::vector<std::filesystem::path> cli_search_folders(CliSearch search = {});

// The folders of a PATH-style text between the ":" separators, in order.
// Empty pieces stay as empty paths (an empty text gives one empty piece).
std::vector<std::filesystem::path> split_path_list(std::string_view text);

// The installed Node.js versions of an nvm versions folder, in listing order.
// Entries without a "bin" folder (following links) are left out.
std::vector<NvmBinFolder> collect_nvm_bin_dirs(const std::filesystem::path& versions_dir);

// Yields the decimal digit runs of a name one at a time; runs beyond the
// 64-bit range are skipped. Keep `pos` between calls (start at 0).
std::optional<std::uint64_t> next_version_number(std::string_view name, size_t& pos);
// All version numbers of a name ("v20.11.1" -> 20, 11, 1).
std::vector<std::uint64_t> version_numbers(std::string_view name);

// Appends a candidate when the path is an existing regular file (following links).
void push_existing_file_candidate(std::vector<CliCandidate>& out, const std::filesystem::path& path,
                                  std::string label);

// The entries of a folder that are folders themselves (following links), in
// listing order; an unreadable folder gives an empty list.
std::vector<std::filesystem::path> list_directory_paths(const std::filesystem::path& dir);

}  // namespace velmar::platform
