/*
 * Describes picked files before anything is imported or attached. For imports, each path is
 * resolved, checked for duplicates and measured against a size limit for its extension; ZIP files
 * then have their entries sorted by name into sessions, conversations and other parts. A problem
 * with one file becomes an unsupported report in the list, so the remaining files are still
 * described. Attachment summaries take a separate, simpler route that shares none of these checks.
 */
#include "import/import_analysis.h"

#include <unistd.h>

#include <set>
#include <system_error>

#include "files/attachments.h"
#include "import/byte_source.h"
#include "import/export_inspection.h"
#include "import/gemini_import.h"
#include "import/import_limits.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kUnsupportedFile = "Unsupported file or authentication/configuration data";

// Carries the path as given, since resolving it may be what failed. A path ending in a slash has
// no file name and is shown as "File".
json failed_report(const std::string& given, std::string_view message) {
  std::string name = fs::path(given).filename().string();
  return {{"path", given},
          {"filename", name.empty() ? "File" : name},
          {"supported", false},
          {"categories", json::array()},
          {"error", message}};
}

// Expects a lower-cased name. The leading dot refuses hidden files whatever follows, so
// ".credentials.json" needs no place in the list.
bool is_auth_or_config(const std::string& lower) {
  if (lower.starts_with(".")) return true;
  for (std::string_view n : {"auth.json", "users.json", "config.json", "settings.json", "credentials.json",
                             "login_history.json"})
    if (lower == n) return true;
  return false;
}

// The category of an archive part by its lower-cased last name part.
std::string part_category(const std::string& last) {
  for (std::string_view word : {"projects", "memories", "frames", "users", "login_history"}) {
    const std::string w(word);
    // Accepts the plain name or one with a dash suffix: "projects.json" and "projects-2.json" give
    // "projects", while "projects_old.json" falls through to the other files.
    if (last == w + ".json" || (last.starts_with(w + "-") && last.ends_with(".json"))) {
      if (word == "users" || word == "login_history") return "account metadata";
      return w;
    }
  }
  return "other files / attachments";
}

Result<json> analyse_archive(const fs::path& path, json report) {
  if (::access(path.c_str(), R_OK) != 0) return fail("Cannot open selected ZIP");
  VELMAR_TRY(zip, ZipReader::open(path));
  // A set, so a category met in many entries is listed once, in sorted order.
  std::set<std::string> categories;
  json sessions = json::array();
  uint64_t total = 0, declared = 0;
  bool conversations = false;
  for (;;) {
    VELMAR_TRY(entry, zip->next());
    if (!*entry) break;
    const ZipEntryInfo& e = **entry;
    if (e.folder) continue;
    const std::string last = ascii_lower(last_name_part(e.name));
    // Session names are tested first and on the full entry name, so an entry that would also pass
    // as conversation data counts as a session.
    if (is_session_entry_name(e.name)) {
      categories.insert("CLI sessions (explicit selection required)");
      ++total;
      // The list stops at the cap while the total goes on counting, so sessionTotal may exceed the
      // number listed. Entries that are too large are still listed, marked as not eligible.
      if (sessions.size() < kMaxListedSessions)
        sessions.push_back({{"name", e.name}, {"size", e.size}, {"eligible", e.size <= kMaxSessionEntryBytes}});
    } else if (is_conversations_file_name(last) || is_gemini_activity_file(e.name)) {
      categories.insert("conversations");
      declared += e.size;
      // The limit applies to the sum of all conversation entries, not to each one, and passing it
      // fails the whole archive.
      if (declared > kMaxConversationDataBytes) return fail(std::string(kConversationDataTooLarge));
      conversations = true;
    } else {
      categories.insert(part_category(last));
    }
  }
  report["conversationData"] = conversations;
  report["sessions"] = sessions;
  report["sessionTotal"] = total;
  // An archive with neither kind still gets a full report with its categories and a notice, not an
  // error. Listed sessions count here even when none is eligible.
  report["supported"] = conversations || !sessions.empty();
  report["categories"] = json(std::vector<std::string>(categories.begin(), categories.end()));
  // Conversations take precedence: an archive that holds both kinds gets the conversation notice,
  // though its sessions stay in the report.
  report["notice"] =
      conversations ? "Only conversation data can be imported. Other parts remain in the original archive."
      : !sessions.empty()
          ? "Select Codex or Claude Code source, then explicitly choose sessions. Only user/assistant text is "
            "imported; tool outputs, attachments and configuration are excluded. ZIP: 8 GiB; session: 2 GiB; "
            "selected data: 16 GiB; retained text per session: 64 MiB."
          : "Not imported: this part has no supported conversations.json. Keep the original archive.";
  return report;
}

Result<json> analyse_one(const fs::path& resolved) {
  const std::string filename = resolved.filename().string();
  const std::string lower = ascii_lower(filename);
  const std::string extension = file_extension(resolved);
  std::error_code ec;
  const auto size = fs::file_size(resolved, ec);
  if (ec) return fail("Cannot inspect file");
  // Extensions other than zip and jsonl fall under the JSON limit, so a huge file of an
  // unsupported type is refused for its size before its type is looked at.
  const uint64_t limit = extension == "zip" ? kMaxZipExportBytes : extension == "jsonl" ? kMaxJsonlInspectBytes
                                                                                      : kMaxJsonExportBytes;
  if (size > limit) return fail("File exceeds the format limit: ZIP 8 GiB, JSONL 2 GiB, JSON 1 GiB");
  // The empty session fields give JSON files the same shape as archives, which overwrite them.
  json report = {{"path", resolved.string()},
                 {"filename", filename},
                 {"size", static_cast<uint64_t>(size)},
                 {"sessions", json::array()},
                 {"sessionTotal", 0}};
  if (extension == "zip") return analyse_archive(resolved, std::move(report));
  // Decided by name and extension alone; the content is not opened here, so "supported" does not
  // mean that the file parses.
  if ((extension == "json" || extension == "jsonl") && !is_auth_or_config(lower)) {
    report["supported"] = true;
    report["conversationData"] = true;
    report["categories"] = json::array({"conversation data (schema checked during analysis)"});
    report["notice"] = "Only conversation data can be imported. Other parts remain in the original archive.";
    return report;
  }
  return fail(std::string(kUnsupportedFile));
}

}  // namespace

Result<json> analyse_import_files(const std::vector<std::string>& paths) {
  if (paths.empty() || paths.size() > kMaxInspectedFiles) return fail("Choose 1–32 export files");
  json reports = json::array();
  std::set<std::string> seen;
  for (const std::string& given : paths) {
    std::error_code ec;
    // A path with an embedded NUL would be cut short at the system call and could name another
    // file, so it is turned into an empty path and reported as missing.
    const fs::path resolved = given.find('\0') == std::string::npos ? fs::canonical(given, ec) : fs::path();
    if (ec || resolved.empty()) {
      reports.push_back(failed_report(given, "File no longer exists"));
      continue;
    }
    if (!fs::is_regular_file(resolved, ec) || ec) {
      reports.push_back(failed_report(given, "Choose a file, not a folder"));
      continue;
    }
    // Case-insensitive file systems would otherwise list one file twice.
    if (!seen.insert(ascii_lower(resolved.string())).second) continue;
    // On success the report's path is the resolved one, on failure the given one; a caller
    // matching reports to its input must allow for both.
    auto report = analyse_one(resolved);
    if (report)
      reports.push_back(std::move(*report));
    else
      reports.push_back(failed_report(given, report.error().message));
  }
  return reports;
}

// Returns one summary for each path, in order and with duplicates kept; failures are put into the
// item, so the call itself has no error result.
json inspect_attachments(const std::vector<std::string>& paths) {
  json out = json::array();
  for (const std::string& given : paths) {
    const fs::path path(given);
    std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") name = "file";
    std::error_code ec;
    // Follows symbolic links, so a link whose target is gone is reported as missing.
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
      out.push_back({{"name", name}, {"kind", "file"}, {"error", "The file no longer exists"}});
      continue;
    }
    if (fs::is_directory(status)) {
      // The folder is walked to get its counts; if that fails, the item stays a folder but carries
      // the error in place of them.
      auto walked = files::collect_folder_files(path);
      if (walked)
        out.push_back({{"name", name},
                       {"kind", "folder"},
                       {"files", walked->files.size()},
                       {"bytes", walked->bytes},
                       {"skipped", walked->skipped}});
      else
        out.push_back({{"name", name}, {"kind", "folder"}, {"error", walked.error().message}});
      continue;
    }
    const auto size = fs::file_size(path, ec);
    // A size that cannot be read is shown as 0 bytes, not as an error.
    out.push_back({{"name", name}, {"kind", "file"}, {"bytes", ec ? 0 : static_cast<uint64_t>(size)}});
  }
  return out;
}

}  // namespace velmar::imports
