#pragma once
// The path policy of the project tools: which project names exist, how an
// agent's path becomes a real file inside a project, and which names are
// never read (credentials) or never listed (dependency and build folders).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "base/error.h"

namespace velmar::tools {

struct ProjectToolScope {
  std::filesystem::path base_folder;
  std::vector<std::string> allowed_project_names;
  std::optional<std::filesystem::path> target_work_folder;
};

// The projects server's arguments: the base folder's bytes unchanged, the
// allowed names split at "|" with empty pieces dropped, and the target ("" or
// "-" for none).
ProjectToolScope parse_project_tool_scope(const std::string& base_bytes, const std::string& allowed_names,
                                          const std::string& target);

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// A file opened once, with the status of that very descriptor.
struct OpenedFile {
  UniqueFd fd;
  struct stat status {};
};

Result<std::filesystem::path> resolve_project_root(const ProjectToolScope& scope, const std::string& name);
Result<std::filesystem::path> resolve_project_path(const ProjectToolScope& scope, const std::string& name,
                                                   const std::string& relative);
Result<std::filesystem::path> resolve_inside_root(const std::filesystem::path& root,
                                                  const std::filesystem::path& candidate);

bool is_protected_file_name(const std::filesystem::path& path);
bool is_protected_component(std::string_view component);
bool is_skipped_entry_name(std::string_view name);
Result<void> check_source_file_identity(const std::filesystem::path& root, const std::filesystem::path& canonical);

// The one way the tools open a path an agent named: `relative` beneath the
// folder descriptor `folder`, never above it and through no link at all
// (openat2 RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so a folder swapped for a
// link between a check and the open is refused. `relative` must hold no NUL,
// "" or "." is the folder itself. -1 with errno set on failure.
int open_beneath(int folder, const std::string& relative, int flags, mode_t mode = 0);

// A folder opened by its real path (as `canonicalize` gave it), following no
// link on the way: refused when a component was swapped for a link meanwhile.
Result<UniqueFd> open_real_folder(const std::filesystem::path& real);

// Opens a file that `resolve_inside_root` gave, without following any link
// below `root` (so a path swapped for a link afterwards is refused), and
// checks on the open descriptor that it is a regular file with one link.
Result<OpenedFile> open_source_file(const std::filesystem::path& root, const std::filesystem::path& canonical);
// The same below an open folder: `relative` holds no link, and the file opened
// read-only is refused when it is not regular or has a second name.
Result<OpenedFile> open_regular_beneath(int folder, const std::string& relative);

// A project name is one plain folder name: not empty, not "." or "..", no
// "/" and no NUL.
bool is_single_name(std::string_view name);

// Component-wise: true when `path` is `base` or lies beneath it (lexical).
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& base);
// The components of `path` below `base` (call only when lies_under holds).
std::filesystem::path relative_below(const std::filesystem::path& path, const std::filesystem::path& base);
// realpath(3); nullopt when the path cannot be resolved (or holds a NUL).
std::optional<std::filesystem::path> canonicalize(const std::filesystem::path& path);

}  // namespace velmar::tools
