#pragma once
// Stored chat attachments: the files and folders a user attaches to a
// message are copied (ZIP archives unpacked) into one folder per
// conversation, all or nothing, before any agent sees them.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::files {

namespace fs = std::filesystem;

// One stored item, in the order of the picked paths.
struct AttachmentEntry {
  std::string name;  // last component of the picked item's real path
  std::string path;  // absolute path of the stored copy (a folder for a ZIP)
  std::string kind;  // "file" or "folder"; an unpacked ZIP stays "file"
  bool operator==(const AttachmentEntry&) const = default;
};
nlohmann::json to_json(const AttachmentEntry& entry);

// Limits.
inline constexpr std::size_t kMaxAttachedItems = 20;
inline constexpr std::uint64_t kMaxAttachedFileBytes = 209'715'200;
inline constexpr std::size_t kMaxFolderFiles = 5000;
inline constexpr std::uint64_t kMaxFolderBytes = 1'073'741'824;
inline constexpr std::size_t kMaxZipEntries = 5000;
inline constexpr std::uint64_t kMaxZipUnpackedBytes = 1'073'741'824;

// True when a conversation id can be one path component: not empty, not "."
// or "..", no "/", "\" or NUL, at most 255 bytes.
bool is_safe_conversation_id(std::string_view id);

// `<root>/attachments/conversations/<id>`; "Invalid conversation" for an id
// that could leave that folder. Touches no file.
Result<fs::path> conversation_attachments_dir(const fs::path& workspace_root, std::string_view conversation_id);

// `<root>/attachments/imported/<id>`, where the files an imported chat
// referred to are kept; the same id check.
Result<fs::path> imported_files_dir(const fs::path& workspace_root, std::string_view conversation_id);

// Copies the picked files and folders into the conversation's folder.
Result<std::vector<AttachmentEntry>> store_message_attachments(const fs::path& workspace_root,
                                                               std::string_view conversation_id,
                                                               const std::vector<fs::path>& paths);

struct FolderFiles {
  std::vector<std::string> files;  // relative paths, in walk order
  std::uint64_t bytes = 0;
  std::uint64_t skipped = 0;  // skipped folders, links and oversized files
};
// Walks an attached folder (links never followed, bulky folders skipped).
Result<FolderFiles> collect_folder_files(const fs::path& folder);

// A path inside `folder` under which nothing exists yet: name, then
// "stem (2).ext", "stem (3).ext", ...
fs::path free_attachment_path(const fs::path& folder, std::string_view name);

// Unpacks a ZIP archive into a new folder for `folder_name` inside `into`,
// holding at most 5000 entries and 1 GiB; entries that would leave the
// folder are dropped. Answers the folder made.
Result<fs::path> unpack_zip_archive(const fs::path& archive, const fs::path& into, std::string_view folder_name,
                                    std::uint64_t budget = kMaxZipUnpackedBytes);

}  // namespace velmar::files
