/*
 * Walks a ZIP once from its first entry to its end and collects the accepted members in a map by
 * name. Two limits apply while data unpacks: a member over its own limit is dropped alone, while a
 * read error or too large a total gives up the whole result.
 */
#include "files/zip_members.h"

#include <archive.h>
#include <archive_entry.h>
#include <vector>

#include "files/read_limits.h"

namespace velmar::files {

std::optional<std::map<std::string, std::string>> read_zip_members(
    const std::filesystem::path& path, const std::function<bool(const std::string&)>& wanted,
    std::uint64_t member_limit) {
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    archive_read_free(a);
    return std::nullopt;
  }
  std::map<std::string, std::string> members;
  archive_entry* entry = nullptr;
  std::vector<char> buffer(1 << 16);
  bool ok = true;
  std::uint64_t total = 0;  // a container of many large members is refused whole
  for (;;) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings are tolerated; anything worse ends the read.
    if (r < ARCHIVE_WARN) {
      ok = false;
      break;
    }
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (!wanted(name)) continue;
    std::string data;
    bool too_large = false;
    for (;;) {
      la_ssize_t got = archive_read_data(a, buffer.data(), buffer.size());
      if (got < 0) {
        ok = false;
        break;
      }
      if (got == 0) break;
      // Bytes of a member that is later dropped count towards the total too.
      total += static_cast<std::uint64_t>(got);
      if (total > kMaxZipBytes) {
        ok = false;
        break;
      }
      if (data.size() + static_cast<size_t>(got) > member_limit) {
        too_large = true;
        break;
      }
      data.append(buffer.data(), static_cast<size_t>(got));
    }
    if (!ok) break;
    // When a name occurs twice, the last copy within the limit is kept.
    if (!too_large) members[name] = std::move(data);
  }
  archive_read_free(a);
  if (!ok) return std::nullopt;
  return members;
}

}  // namespace velmar::files
