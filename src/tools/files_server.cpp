/*
 * Serves the files of one attachment folder through two read-only tools, one listing them and one
 * returning a file's content. A read runs in two stages: resolve_attachment_path turns the
 * caller's relative path into a real path inside the folder, then read_attachment_call opens that
 * path again from the folder's descriptor and reads only through the opened file. Pictures go back
 * as base64 JPEG, everything else as a page of text. The page store is shared by all calls of one
 * server spec.
 */
#include "tools/files_server.h"

#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text.h"
#include "tools/attachment_reader.h"
#include "tools/project_paths.h"
#include "tools/project_tools.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kUseListedPath = "Use a path from list_attachments";

McpServerSpec files_spec(const fs::path& folder) {
  McpServerSpec spec;
  spec.name = "velmar-files";
  spec.version = "1.0";
  spec.tools = [] {
    return std::vector<McpToolDefinition>{
        {"list_attachments",
         "List the files the user attached to this conversation, with size and date. A ZIP is already unpacked into "
         "a folder.",
         json{{"properties", json::object()}, {"type", "object"}}, read_only_annotations()},
        {"read_attachment",
         "Read an attached file: images are shown to you, PDF, Word, Excel (each sheet with tab-separated cells), "
         "CSV, text and similar come as text. Long files come in parts.",
         json{{"properties",
               {{"offset", {{"description", "Character to continue from"}, {"type", "integer"}}},
                {"path", {{"description", "Path from list_attachments"}, {"type", "string"}}}}},
              {"required", {"path"}},
              {"type", "object"}},
         read_only_annotations()},
    };
  };
  // Held by shared_ptr because the call handler outlives this function and its copies must use the
  // same page store from one call to the next.
  auto pages = std::make_shared<TextPages>();
  // The folder is captured by value, since the reference parameter may be gone by the time a call
  // arrives.
  spec.call = [folder, pages](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    if (name == "list_attachments") return McpToolResult::text(list_attachments_text(folder), false);
    if (name == "read_attachment") {
      auto resolved = resolve_attachment_path(folder, arguments);
      if (!resolved) return McpToolResult::text(resolved.error().message, true);
      return read_attachment_call(folder, arguments, *resolved, *pages);
    }
    return std::nullopt;
  };
  return spec;
}

}  // namespace

std::string list_attachments_text(const fs::path& folder) {
  std::vector<ProjectFileEntry> entries;
  // The limit is one above the 400 lines shown, so a 401st entry can reveal that there are more
  // without being listed itself.
  list_folder_files_limited(folder, "", entries, 401);
  if (entries.empty()) return "No files are attached.";
  sort_by_path_components(entries);
  std::string out;
  for (size_t i = 0; i < entries.size() && i < 400; ++i) {
    const auto& e = entries[i];
    out += fmt::format("{}  {} B  {}\n", utf8_lossy(e.relative_path), static_cast<uint64_t>(e.info.st_size),
                       format_local_minute(e.info.st_mtim.tv_sec, e.info.st_mtim.tv_nsec));
  }
  if (entries.size() > 400) out += "\u2026 more than 400 files\n";
  out += "Folder: " + utf8_lossy(folder.native());
  return out;
}

Result<fs::path> resolve_attachment_path(const fs::path& folder, const json& arguments) {
  const json* path = nullptr;
  if (arguments.is_object()) {
    auto it = arguments.find("path");
    if (it != arguments.end() && it->is_string()) path = &*it;
  }
  // Arguments that are not an object, a missing path and a path that is not a string all end here.
  if (!path) return fail("Give the file path from list_attachments");
  // A NUL would end the path early at the system call.
  if (path->get_ref<const std::string&>().find('\0') != std::string::npos) return fail(kUseListedPath);
  fs::path relative(path->get<std::string>());
  if (relative.empty() || relative.is_absolute()) return fail(kUseListedPath);
  // Parts are compared whole, so "a/../b" is refused although it stays inside the folder, while a
  // file called "a..b" passes.
  for (const auto& part : relative) {
    const std::string& s = part.native();
    if (s == ".." || s == "/") return fail(kUseListedPath);
  }
  fs::path joined = folder / relative;
  struct stat st {};
  // stat follows links, so a link to a regular file gets past this line and is dealt with below.
  // Folders and missing files stop here.
  if (::stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("File not found");
  auto real_file = canonicalize(joined);
  auto real_folder = canonicalize(folder);
  if (!real_file || !real_folder) return fail("File not found");
  struct stat own {};
  // lstat looks at the last part of the path only. A linked folder in the middle, such as "sub" in
  // "sub/x", is caught by comparing the real paths when it leads outside. A final link is refused
  // even if its target lies inside the folder.
  bool is_link = ::lstat(joined.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  if (!lies_under(*real_file, *real_folder) || is_link) return fail(kUseListedPath);
  return *real_file;
}

McpToolResult read_attachment_call(const fs::path& folder, const json& arguments, const fs::path& resolved,
                                   TextPages& pages) {
  // Opened once, below the folder's descriptor and through no link: a folder
  // swapped for a link after the checks above is refused, as is a second name
  // for a file elsewhere.
  auto real_folder = canonicalize(folder);
  // This must hold before relative_below is used, which needs a path under the real folder.
  if (!real_folder || !lies_under(resolved, *real_folder)) return McpToolResult::text("File not found", true);
  auto dir = open_real_folder(*real_folder);
  if (!dir) return McpToolResult::text("File not found", true);
  auto file = open_regular_beneath(dir->get(), relative_below(resolved, *real_folder).native());
  if (!file) return McpToolResult::text(file.error().message, true);
  // The descriptor is only borrowed: file has to stay in scope until the picture or text has been
  // read.
  const int fd = file->fd.get();
  // The path serves only to choose the kind of file here; the picture's bytes come from the open
  // descriptor.
  if (attachment_is_picture(resolved)) {
    auto jpeg = attachment_picture_jpeg(fd);
    if (!jpeg) return McpToolResult::text("This image cannot be opened", true);
    McpToolResult result;
    result.content = json::array({json{{"data", base64_encode(*jpeg)}, {"mimeType", "image/jpeg"}, {"type", "image"}}});
    result.is_error = false;
    return result;
  }
  // This has to come before page(), which is given no text of its own and works from what the
  // store holds. The lambda captures locals by reference, so it is good only during this call.
  auto text = pages.text(file->status, [&] { return attachment_text(resolved, fd); });
  if (!text) return McpToolResult::text(text.error().message, true);
  // The offset comes from the caller's arguments, which is how a long file is continued over
  // several calls.
  return McpToolResult::text(pages.page(offset_argument(arguments, "offset"), 122'880), false);
}


Result<void> run_files_mcp_server(const fs::path& folder) {
  return run_mcp_server(files_spec(folder), McpLoopLimits{65'537, std::nullopt});
}

}  // namespace velmar::tools
