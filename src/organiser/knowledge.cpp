/*
 * Turns files into searchable document records and manages those records. add_knowledge_document
 * extracts the text, cuts it into passages and hands the new record to apply_document_scope, which
 * also serves later scope changes and does the writing for both. Documents share the attachments
 * table with other kinds of record, so lookups go through read_document and listing filters by
 * kind. Answers carry summaries or a short preview instead of the full passages.
 */
#include "organiser/knowledge.h"

#include <system_error>

#include "base/text.h"
#include "files/document_text.h"
#include "organiser/organiser_text.h"
#include "store/entities.h"
#include "store/data_key.h"
#include "store/sqlite.h"

namespace velmar::organiser {

using Json = nlohmann::json;

namespace {

// The line's words joined by single spaces.
std::string normalise_line(std::string_view line) {
  std::string out;
  size_t pos = 0;
  // A space is written only once another word follows, so white space at either end disappears: "
  // a \t b " becomes "a b".
  bool gap = false;
  while (pos < line.size()) {
    const size_t at = pos;
    const char32_t c = next_char(line, pos);
    if (is_space_char(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(line.substr(at, pos - at));
  }
  return out;
}

// Byte length of the first `chars` characters.
size_t prefix_bytes(std::string_view text, size_t chars) {
  size_t pos = 0;
  // Steps by whole characters, so a cut made at the result does not fall inside a multi-byte one;
  // shorter text gives its full length.
  for (size_t n = 0; n < chars && pos < text.size(); ++n) next_char(text, pos);
  return pos;
}

// A line into sentences: each ends just after ".", "!" or "?"; the rest is the last piece.
std::vector<std::string_view> sentences_of(std::string_view line) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    // These marks are ASCII and do not occur inside a multi-byte UTF-8 character, so scanning
    // bytes is enough. "3.5" is split as well, but the pieces are joined again unchanged unless a
    // passage ends between them.
    if (line[i] == '.' || line[i] == '!' || line[i] == '?') {
      pieces.push_back(line.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < line.size()) pieces.push_back(line.substr(start));
  return pieces;
}

bool is_document(const Json& record) { return string_of(record, "kind") == "document"; }

// An id that belongs to another kind of attachment is answered just like an unknown one, which
// keeps the document operations away from those records.
Result<Json> read_document(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(found, store::read_entity(store, store::EntityKind::attachments, id));
  if (!found->has_value() || !is_document(**found)) return fail("Document not found");
  return **found;
}

}  // namespace

// `current` is the passage being filled and `current_chars` its length in characters, including
// the line feeds between its lines; the two must change together. Blank lines are dropped and do
// not end a passage.
std::vector<std::string> split_text_into_passages(std::string_view text) {
  std::vector<std::string> passages;
  std::string current;
  size_t current_chars = 0;
  // Trims each passage and drops empty ones, so callers may close a buffer without checking it.
  auto close = [&](std::string passage) {
    std::string_view trimmed = trim_text(passage);
    if (!trimmed.empty()) passages.emplace_back(trimmed);
  };
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line = normalise_line(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty()) {
      const size_t line_chars = count_chars(line);
      // The open passage is closed before a line that would overfill it: 700 characters followed
      // by a line of 600 make two passages. A line over the limit closes it too, so `current` is
      // empty whenever the long-line branch runs.
      if (!current.empty() && current_chars + line_chars > kPassageChars) {
        close(std::move(current));
        current.clear();
        current_chars = 0;
      }
      if (line_chars <= kPassageChars) {
        if (!current.empty()) {
          current += '\n';
          ++current_chars;
        }
        current += line;
        current_chars += line_chars;
      } else {
        std::string buffer;
        size_t buffer_chars = 0;
        for (std::string_view piece : sentences_of(line)) {
          const size_t piece_chars = count_chars(piece);
          // This also empties the buffer ahead of a sentence that is too long by itself, so the
          // passages stay in the order of the text.
          if (!buffer.empty() && buffer_chars + piece_chars > kPassageChars) {
            close(std::move(buffer));
            buffer.clear();
            buffer_chars = 0;
          }
          if (piece_chars <= kPassageChars) {
            buffer += piece;
            buffer_chars += piece_chars;
            continue;
          }
          // Each slice becomes a passage of its own, even a short last one: a sentence of 2500
          // characters gives 1200, 1200 and 100.
          while (!piece.empty()) {
            const size_t cut = prefix_bytes(piece, kPassageChars);
            close(std::string(piece.substr(0, cut)));
            piece.remove_prefix(cut);
          }
        }
        // The end of a long line stays open so that following lines can join it. Nothing is
        // overwritten, as `current` was closed above.
        current = std::string(trim_text(buffer));
        current_chars = count_chars(current);
      }
    }
    if (end == text.size()) break;
  }
  close(std::move(current));
  return passages;
}

Json summarize_document_record(const Json& record) {
  // A field the record lacks is answered as null, so the summary has the same keys for each
  // document.
  auto copy = [&](const char* key) { return record.is_object() && record.contains(key) ? record[key] : Json(nullptr); };
  const Json& passages = member_of(record, "passages");
  return Json{{"id", copy("id")},
              {"title", copy("title")},
              {"projectId", copy("projectId")},
              {"scope", copy("scope")},
              {"bytes", copy("bytes")},
              {"chars", copy("chars")},
              {"passages", passages.is_array() ? passages.size() : 0},
              {"addedAt", copy("addedAt")}};
}

// The project is looked up before anything is written, so an unknown id leaves the stored record
// as it was. `scope` and `projectId` are set together and must stay in step.
Result<Json> apply_document_scope(store::WorkspaceStore& store, Json record, std::string_view project_id) {
  if (!project_id.empty()) {
    VELMAR_TRY(project, store::read_entity(store, store::EntityKind::projects, project_id));
    if (!project->has_value()) return fail("Unknown project");
    record["scope"] = "project";
    record["projectId"] = std::string(project_id);
  } else {
    record["scope"] = "shared";
    record["projectId"] = "";
  }
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::attachments, record));
  return summarize_document_record(record);
}

Result<Json> list_knowledge_documents(store::WorkspaceStore& store) {
  VELMAR_TRY(all, store::list_entities(store, store::EntityKind::attachments));
  Json list = Json::array();
  for (const Json& record : *all)
    if (is_document(record)) list.push_back(summarize_document_record(record));
  return list;
}

Result<Json> change_document_scope(store::WorkspaceStore& store, std::string_view id, std::string_view project_id) {
  auto record = read_document(store, id);
  if (!record) return record;
  return apply_document_scope(store, std::move(*record), project_id);
}

Result<void> delete_knowledge_document(store::WorkspaceStore& store, std::string_view id) {
  // Without this read, an id of another kind of attachment would be deleted, and an unknown id
  // would count as a success.
  VELMAR_TRY_VOID(read_document(store, id));
  auto statement = store.prepare("DELETE FROM attachments WHERE id=?1");
  if (!statement || !statement->bind_text(1, id) || !statement->run())
    return fail("Local database operation failed; data was not reset");
  return {};
}

Result<Json> read_document_passages(store::WorkspaceStore& store, std::string_view id) {
  auto record = read_document(store, id);
  if (!record) return record;
  const Json& passages = member_of(*record, "passages");
  std::string text;
  size_t text_chars = 0;
  if (passages.is_array()) {
    for (const Json& passage : passages) {
      if (!passage.is_string()) continue;
      // The limit is tested before a passage is added, so the one that crosses it is shown whole.
      // With passages of 1200 characters the total runs 1202, 2404, 3606: three are shown and a
      // fourth becomes "…".
      if (text_chars > kPreviewChars) {
        text += "…";
        break;
      }
      const std::string& part = passage.get_ref<const std::string&>();
      text += part;
      text += "\n\n";
      text_chars += count_chars(part) + 2;
    }
  }
  // Removes the blank line left after the last passage.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.pop_back();
  return Json{{"id", record->contains("id") ? (*record)["id"] : Json(nullptr)},
              {"title", record->contains("title") ? (*record)["title"] : Json(nullptr)},
              {"text", text},
              {"passages", passages.is_array() ? passages.size() : 0}};
}

// `bytes` is the size of the file on disk, while `chars` and the passages describe the text after
// the cut. The size check in bytes is a cheap first test, since text never has more characters
// than bytes.
Result<Json> add_knowledge_document(store::SharedWorkspaceStore& workspace, const std::filesystem::path& file,
                                    std::string_view project_id) {
  VELMAR_TRY(text, files::extract_document_text(file));
  // What one document keeps: its record stays well under the store's limit.
  if (text->size() > kMaxDocumentChars) *text = first_chars_of(*text, kMaxDocumentChars);
  std::error_code ec;
  // With an error code the call does not throw; a size that cannot be read is stored as 0.
  const auto size = std::filesystem::file_size(file, ec);
  // A file name may hold any bytes, but JSON text must be UTF-8, so a name that is not valid is
  // replaced by a plain title.
  const std::string name = file.filename().native();
  Json record = {
      {"id", "doc-" + store::new_uuid()},
      {"kind", "document"},
      {"title", !name.empty() && is_valid_utf8(name) ? name : std::string("Document")},
      {"bytes", ec ? 0 : size},
      {"chars", count_chars(*text)},
      {"passages", split_text_into_passages(*text)},
      {"addedAt", store::unix_now_secs()},
  };
  // The lock is held until the function returns, so the project check and the write happen under
  // the same lock.
  VELMAR_TRY(locked, store::lock_workspace(workspace));
  return apply_document_scope(locked->store(), std::move(record), project_id);
}

}  // namespace velmar::organiser
