#pragma once
// The read-only tools of the projects and work-folder servers, and the safe
// walk over a project folder that they and the copy tool share.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/utf8.h"
#include "tools/project_paths.h"

namespace velmar::tools {

struct ProjectFileEntry {
  std::string relative_path;  // "/"-joined names met on the way down
  struct stat info {};        // of what the path finally leads to
};

// One level of the walk; calls itself for each subfolder.
void walk_project_folder(const std::filesystem::path& root, const std::filesystem::path& folder,
                         const std::string& prefix, std::vector<ProjectFileEntry>& list, size_t limit,
                         std::set<std::filesystem::path>& visited);
// The regular files under `folder`, depth first in listing order, at most `limit`.
std::vector<ProjectFileEntry> walk_project_files(const std::filesystem::path& root,
                                                    const std::filesystem::path& folder, size_t limit);

// Appends the files under `folder` without the project policy (links skipped).
void list_folder_files_limited(const std::filesystem::path& folder, const std::string& prefix,
                               std::vector<ProjectFileEntry>& list, size_t limit);

// A text file's content from a descriptor opened by the caller, at most `limit` bytes.
Result<std::string> read_text_fd_limited(int fd, uint64_t limit);

// "%Y-%m-%d %H:%M" in UTC.
std::string format_local_minute(int64_t seconds, int64_t nanoseconds);

// Stable sort by path, component by component, bytes within a component.
void sort_by_path_components(std::vector<ProjectFileEntry>& entries);

// A page of text starting at `offset` characters, with the continuation line.
std::string text_page(const std::string& text, size_t offset, size_t page_chars);

// The text of the file read last and where its last page ended: a long file
// read page after page is converted once, and a page that continues where
// the previous one stopped is cut without counting from the start again.
// The caller still opens and checks the file on every call; `identity` is
// that open file's status, and the text is taken again when it differs.
class TextPages {
 public:
  // The text of the file of `identity`, from `read` when not kept already.
  template <typename Read>
  Result<const std::string*> text(const struct stat& identity, Read&& read) {
    if (!kept_ || !same_file(identity)) {
      kept_ = false;
      VELMAR_TRY(fresh, read());
      text_ = std::move(*fresh);
      identity_ = identity;
      total_ = char_count(text_);
      next_offset_ = next_byte_ = 0;
      kept_ = true;
    }
    return &text_;
  }
  // The page of the kept text; the same as text_page(text, offset, page_chars).
  std::string page(size_t offset, size_t page_chars);

 private:
  bool same_file(const struct stat& other) const;
  bool kept_ = false;
  struct stat identity_ {};
  std::string text_;
  size_t total_ = 0;
  size_t next_offset_ = 0;
  size_t next_byte_ = 0;
};
// A JSON non-negative integer, else 0.
size_t offset_argument(const nlohmann::json& arguments, const char* key);

Result<std::string> list_files_tool(const ProjectToolScope& scope, const nlohmann::json& arguments);
Result<std::string> read_file_tool(const ProjectToolScope& scope, const nlohmann::json& arguments);
Result<std::string> search_files_tool(const ProjectToolScope& scope, const nlohmann::json& arguments);
std::string list_projects_tool(const ProjectToolScope& scope);

}  // namespace velmar::tools
