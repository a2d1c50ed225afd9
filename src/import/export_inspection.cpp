/*
 * Chooses how an import file is read from the provider and the file extension, then feeds its
 * conversation records one by one to the caller's step. inspect_session_export is the dispatcher:
 * Gemini activity, single agent logs, ZIPs of agent logs and chat-service envelopes each take
 * their own path. A message from the step ends the read, and records handed over before that have
 * already been consumed. ZIP readers move forward through the directory, so a session archive is
 * opened twice: once to check the ticked names, once to decompress them.
 */
#include "import/export_inspection.h"

#include <unistd.h>

#include <set>
#include <system_error>

#include "base/json_limits.h"
#include "import/gemini_import.h"
#include "import/import_limits.h"
#include "import/session_lines.h"

namespace velmar::imports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Unreadable files are told apart from files whose size cannot be taken, so each case gets its own
// message. Callers compare the result with their limit before opening the file.
Result<uint64_t> export_size(const fs::path& path) {
  if (::access(path.c_str(), R_OK) != 0) return fail(std::string(kCannotOpenExport));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(std::string(kCannotInspectExport));
  return static_cast<uint64_t>(size);
}

// The whole activity list is converted before the first record goes out, so an export without
// usable activity fails before the step is called.
Result<void> run_gemini(const std::vector<json>& items, const RecordStep& step) {
  auto records = import_gemini_activity(items);
  if (records.empty()) return fail(std::string(kNoGeminiActivity));
  for (json& record : records)
    if (auto stop = step(std::move(record))) return fail(*stop);
  return {};
}

// The converter takes the complete list, so the whole file is loaded into memory here. The size
// check refuses a large file early, and the cap on the source bounds what is really read.
Result<void> read_gemini_json(const fs::path& path, const RecordStep& step) {
  VELMAR_TRY(size, export_size(path));
  if (*size > kMaxJsonExportBytes) return fail(std::string(kExportTooLarge));
  VELMAR_TRY(source, FileSource::open(path, kGeminiReadCap));
  auto text = read_all(*source);
  if (!text) return fail(std::string(kGeminiNotList));
  // Malformed text is refused by the next check too: a failed parse gives a discarded value, which
  // is not an array.
  json list = parse_outside_json(*text);
  if (!list.is_array()) return fail(std::string(kGeminiNotList));
  std::vector<json> items(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return run_gemini(items, step);
}

Result<void> read_gemini_zip(const fs::path& path, const RecordStep& step) {
  VELMAR_TRY(size, export_size(path));
  if (*size > kMaxZipExportBytes) return fail(std::string(kExportTooLarge));
  VELMAR_TRY(zip, ZipReader::open(path));
  std::vector<json> items;
  bool html = false;
  uint64_t budget = kMaxGeminiTotalBytes;  // all activity files together
  for (;;) {
    VELMAR_TRY(entry, zip->next());
    if (!*entry) break;
    const std::string lower = ascii_lower((*entry)->name);
    if (is_gemini_activity_file((*entry)->name)) {
      auto data = zip->entry_data(budget);
      auto text = read_all(*data);
      if (!text) return fail(std::string(kGeminiEntryNotList));
      // What one file used is taken from the allowance of the next: with a budget of 100, a file
      // of 30 leaves 70. The read is capped at the budget, so the subtraction cannot wrap below
      // zero.
      budget -= text->size();
      json list = parse_outside_json(*text);
      if (!list.is_array()) return fail(std::string(kGeminiEntryNotList));
      for (json& item : list) items.push_back(std::move(item));
    } else if (lower.find("gemini") != std::string::npos && lower.ends_with(".html")) {
      html = true;
    }
  }
  // The HTML answer is given only when no activity item was found; a ZIP holding both forms is
  // imported from its JSON.
  if (items.empty() && html) return fail(std::string(kGeminiHtml));
  return run_gemini(items, step);
}

// Ends the stream at `cap` bytes instead of failing there, so that a session
// longer than its limit is refused by the session reader's own byte count.
class CappedSource final : public ByteSource {
 public:
  // Keeps a reference, so the inner source must outlive this one.
  CappedSource(ByteSource& inner, uint64_t cap) : inner_(inner), left_(cap) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    if (left_ == 0) return std::size_t{0};
    // Asking for no more than what is left stops the inner source from being read past the cap.
    // With 10 bytes left, a request for 4096 becomes one for 10; once those are delivered, reads
    // return 0, the end of the stream.
    VELMAR_TRY(got, inner_.read(into, static_cast<std::size_t>(std::min<uint64_t>(size, left_))));
    left_ -= *got;
    return *got;
  }

 private:
  ByteSource& inner_;
  uint64_t left_;
};

// Drops the last extension only: `run.1.jsonl` becomes `run.1`. A name whose only dot leads is
// kept whole, since cutting there would leave nothing.
std::string entry_hint(std::string_view name) {
  std::string last = last_name_part(name);
  const size_t dot = last.rfind('.');
  if (dot != std::string::npos && dot != 0) last.resize(dot);
  return last;
}

// `position` counts every directory entry from 0, ticked or not, so that the second pass can step
// to the same place.
struct TickedEntry {
  uint64_t position;
  std::string name;
};

// First pass over the directory: every ticked name found once, each a
// supported session within the size limits, nothing decompressed.
Result<std::vector<TickedEntry>> find_ticked_entries(const fs::path& path, const std::set<std::string>& ticked,
                                                    const CancelProbe& cancelled) {
  VELMAR_TRY(zip, ZipReader::open(path));
  std::vector<TickedEntry> found;
  std::set<std::string> met;
  uint64_t declared = 0;
  for (uint64_t position = 0;; ++position) {
    if (cancelled && cancelled()) return fail(std::string(kSessionCancelled));
    VELMAR_TRY(entry, zip->next());
    if (!*entry) break;
    const ZipEntryInfo& info = **entry;
    // Entries that were not ticked are passed over before the checks, so an unsupported file
    // elsewhere in the archive does not stop the import.
    if (!ticked.contains(info.name)) continue;
    if (!is_session_entry_name(info.name) || info.folder || info.size > kMaxSessionEntryBytes)
      return fail(std::string(kUnsupportedSelectedSession));
    // Ticks are plain names, so two entries sharing one would leave the user's choice ambiguous.
    if (!met.insert(info.name).second) return fail(std::string(kDuplicateEntryNames));
    declared += info.size;
    if (declared > kMaxSelectedSessionBytes) return fail(std::string(kSelectedDataTooLarge));
    found.push_back({position, info.name});
  }
  // Each match is a ticked name met once, so equal counts prove that none is missing.
  if (found.size() != ticked.size()) return fail(std::string(kSelectionChanged));
  return found;
}

// A ZIP of session logs of which the user ticked `entries`. Every readable
// ticked session is staged; one that cannot be read becomes a note on the
// last staged record, and only cancellation, staging or the archive itself
// stop the import.
Result<void> read_session_archive(const fs::path& path, std::string_view provider,
                                  const std::optional<std::vector<std::string>>& entries, const RecordStep& step,
                                  const CancelProbe& cancelled) {
  if (::access(path.c_str(), R_OK) != 0) return fail(std::string(kCannotOpenSessionExport));
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return fail(std::string(kCannotInspectSessionExport));
  if (size > kMaxSessionArchiveBytes) return fail(std::string(kSessionArchiveTooLarge));
  if (!entries || entries->empty() || entries->size() > kMaxSelectedSessions) return fail(std::string(kTickSessions));
  const std::set<std::string> ticked(entries->begin(), entries->end());
  // The set drops repeats, so a smaller size means that one name was ticked twice.
  if (ticked.size() != entries->size()) return fail(std::string(kDuplicateSelection));
  VELMAR_TRY(found, find_ticked_entries(path, ticked, cancelled));

  // Second pass: each ticked entry decompressed once, in archive order.
  VELMAR_TRY(zip, ZipReader::open(path));
  // The newest readable record waits here so that notes can still be added to it. With A readable,
  // B not and C readable, A goes to the step when C has been read, and C leaves last, carrying the
  // note on B.
  std::optional<json> held;
  std::vector<std::string> notes;
  uint64_t position = 0;
  for (const TickedEntry& wanted : *found) {
    std::optional<ZipEntryInfo> info;
    // Steps on to the wanted entry and leaves `position` one past it. For positions 2 and 5 the
    // first round takes entries 0 to 2 and the second 3 to 5, which relies on the first pass
    // listing them in ascending order.
    for (; position <= wanted.position; ++position) {
      VELMAR_TRY(entry, zip->next());
      if (!*entry) return fail(std::string(kSelectionChanged));
      info = std::move(*entry);
    }
    // The archive was opened anew, so the name is compared again in case the file changed between
    // the passes.
    if (!info || info->name != wanted.name) return fail(std::string(kSelectionChanged));
    // The extra byte lets the session reader see that a log exceeds its limit, instead of taking a
    // cut log for a complete one.
    auto data = zip->entry_data(kMaxSessionBytes + 1);
    CappedSource capped(*data, kMaxSessionBytes + 1);
    auto record = read_session_lines(capped, cancelled, provider, entry_hint(wanted.name));
    if (!record) {
      // Cancellation arrives as an ordinary error and is recognised by its message. Without this
      // test it would become a note and the loop would go on to the next session.
      if (record.error().message == kSessionCancelled) return fail(std::string(kSessionCancelled));
      notes.push_back(wanted.name + ": " + record.error().message);
      continue;
    }
    (*record)["sessionImport"]["archiveEntry"] = wanted.name;
    if (held)
      if (auto stop = step(std::move(*held))) return fail(*stop);
    held = std::move(*record);
  }
  // With no record to carry the notes, they go into the failure message, joined by "; ".
  if (!held) {
    std::string joined;
    for (const std::string& note : notes) joined += (joined.empty() ? "" : "; ") + note;
    return fail(std::string(kNoSelectedSessionRead) + joined);
  }
  if (!notes.empty()) (*held)["sessionImport"]["skipped"] = notes;
  if (auto stop = step(std::move(*held))) return fail(*stop);
  return {};
}

}  // namespace

// Backslashes count as separators, so `logs\.cache\a.jsonl` is refused just like its slash form.
bool is_session_entry_name(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (c == '\\') c = '/';
  if (!ascii_lower(n).ends_with(".jsonl")) return false;
  size_t start = 0;
  while (start <= n.size()) {
    // The last part has no slash after it, so its end is clamped to the length; `start` then
    // passes the length and the loop ends.
    const size_t end = std::min(n.find('/', start), n.size());
    const std::string_view part(n.data() + start, end - start);
    if (part == ".." || part.starts_with(".")) return false;
    start = end + 1;
  }
  return true;
}

bool is_conversations_file_name(std::string_view n) {
  if (n == "conversations.json") return true;
  return n.size() >= 14 && (n.starts_with("conversations-") || n.starts_with("conversations_")) && n.ends_with(".json");
}

std::string file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return ascii_lower(name.substr(dot + 1));
}

Result<void> read_export_zip(const fs::path& path, const RecordStep& step, const RecordTextStep& texts) {
  VELMAR_TRY(zip, ZipReader::open(path));
  uint64_t declared = 0;
  bool matched = false;
  for (;;) {
    VELMAR_TRY(entry, zip->next());
    if (!*entry) break;
    // Only the last part of the name is compared, so a conversations file is found in whatever
    // folder it lies.
    if ((*entry)->folder || !is_conversations_file_name(ascii_lower(last_name_part((*entry)->name)))) continue;
    // Declared sizes are added up across all matching files before each is read, while the cap on
    // the entry's data bounds what one file may really yield.
    declared += (*entry)->size;
    if (declared > kMaxConversationDataBytes) return fail(std::string(kConversationDataTooLarge));
    matched = true;
    auto data = zip->entry_data(kMaxJsonExportBytes + 1);
    if (auto read = texts ? read_import_json_texts(*data, texts) : read_import_json(*data, step); !read) return read;
  }
  if (!matched) return fail(std::string(kNoConversationsFile));
  return {};
}

Result<void> inspect_session_export(const fs::path& path, std::string_view provider, const RecordStep& step,
                                   const CancelProbe& cancelled,
                                   const std::optional<std::vector<std::string>>& session_entries,
                                   const RecordTextStep& texts) {
  const std::string extension = file_extension(path);
  const bool agent_program = provider == "codex" || provider == "claude-code";
  // Gemini is settled first: whatever is not a ZIP is read as a JSON list, whatever its extension.
  if (provider == "gemini") return extension == "zip" ? read_gemini_zip(path, step) : read_gemini_json(path, step);
  if (agent_program && extension == "jsonl") {
    VELMAR_TRY(record, read_session_file(path, provider, cancelled));
    if (auto stop = step(std::move(*record))) return fail(*stop);
    return {};
  }
  // Must come before the general ZIP route, which looks for conversations files and not for
  // session logs. An agent's `.json` file matches neither agent route and is read as an envelope
  // below.
  if (agent_program && extension == "zip")
    return read_session_archive(path, provider, session_entries, step, cancelled);
  VELMAR_TRY(size, export_size(path));
  if (*size > (extension == "zip" ? kMaxZipExportBytes : kMaxJsonExportBytes))
    return fail(std::string(kExportTooLarge));
  if (extension == "json") {
    VELMAR_TRY(source, FileSource::open(path, kMaxJsonExportBytes + 1));
    return texts ? read_import_json_texts(*source, texts) : read_import_json(*source, step);
  }
  if (extension == "zip") return read_export_zip(path, step, texts);
  return fail(std::string(kUnsupportedExport));
}

}  // namespace velmar::imports
