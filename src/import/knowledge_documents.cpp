/*
 * Splits text into passages, and lists, re-scopes, deletes and previews the document records kept
 * among the attachments. Calls that take a document id go through read_document, which turns away
 * a record of another kind before anything is changed. A change of scope ends in
 * apply_document_scope, which writes the whole record back and answers a summary with the passage
 * count in place of the texts.
 */
#include "import/knowledge_documents.h"

#include <unicode/utf8.h>

#include "store/entities.h"
#include "store/sqlite.h"

namespace velmar::imports {

using nlohmann::json;

namespace {

// Continuation bytes (10xxxxxx) are not counted, so "é", two bytes long, counts as one.
size_t char_count(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Byte length of the first `chars` characters.
size_t prefix_bytes(std::string_view text, size_t chars) {
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // U8_FWD_1 steps over a whole UTF-8 sequence and at least one byte, so a cut falls between
  // characters and the cutting loop in split_text_into_passages always moves on.
  for (size_t n = 0; n < chars && i < length; ++n) U8_FWD_1(bytes, i, length);
  return static_cast<size_t>(i);
}

bool is_document(const json& record) {
  // The default covers a missing kind; operator[] on a const object may be used only once the key
  // is known to exist.
  return record.is_object() && record.value("kind", json()).is_string() && record["kind"] == "document";
}

json summary_of(const json& d) {
  auto get = [&](const char* key) { return d.contains(key) ? d[key] : json(nullptr); };
  const json& passages = get("passages");
  return json{{"id", get("id")},       {"title", get("title")}, {"projectId", get("projectId")},
              {"scope", get("scope")}, {"bytes", get("bytes")}, {"chars", get("chars")},
              {"passages", passages.is_array() ? passages.size() : 0}, {"addedAt", get("addedAt")}};
}

Result<json> read_document(store::WorkspaceStore& store, std::string_view id) {
  auto found = store::read_entity(store, store::EntityKind::attachments, id);
  if (!found) return std::unexpected(found.error());
  if (!found->has_value() || !is_document(**found)) return fail("Document not found");
  return **found;
}

}  // namespace

std::vector<std::string> split_text_into_passages(std::string_view text) {
  std::vector<std::string> passages;
  std::string current;
  size_t current_chars = 0;
  auto flush = [&] {
    if (!current.empty()) passages.push_back(std::move(current));
    current.clear();
    current_chars = 0;
  };
  size_t start = 0;
  // The <= lets empty text, or the empty line after a final line break, through once; neither adds
  // a passage.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const size_t line_chars = char_count(line);
    // The extra 1 is the joining line break: lines of 700 and 499 characters make 1200 and stay
    // together, 700 and 500 make 1201 and part.
    if (current_chars + line_chars + (current.empty() ? 0 : 1) > kPassageChars) flush();
    if (line_chars > kPassageChars) {
      // The flush above has already run for such a line, so order is kept; 2500 characters give
      // passages of 1200, 1200 and 100, and the last is not filled up.
      while (!line.empty()) {
        const size_t cut = prefix_bytes(line, kPassageChars);
        passages.emplace_back(line.substr(0, cut));
        line.remove_prefix(cut);
      }
    } else if (!line.empty()) {
      // Blank lines never get here, so they vanish from the passages.
      if (!current.empty()) {
        current += '\n';
        ++current_chars;
      }
      current += line;
      current_chars += line_chars;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  flush();
  return passages;
}

Result<json> apply_document_scope(store::WorkspaceStore& store, json document,
                                  const std::optional<std::string>& project_id) {
  if (project_id && !project_id->empty()) {
    // Checked before the write, so an unknown project leaves the stored record as it was.
    auto project = store::read_entity(store, store::EntityKind::projects, *project_id);
    if (!project) return std::unexpected(project.error());
    if (!project->has_value()) return fail("Unknown project");
    document["scope"] = "project";
    document["projectId"] = *project_id;
  } else {
    document["scope"] = "shared";
    document["projectId"] = nullptr;
  }
  if (auto written = store::write_entity(store, store::EntityKind::attachments, document); !written)
    return std::unexpected(written.error());
  return summary_of(document);
}

Result<json> list_knowledge_documents(store::WorkspaceStore& store) {
  auto all = store::list_entities(store, store::EntityKind::attachments);
  if (!all) return std::unexpected(all.error());
  json list = json::array();
  for (const json& record : *all)
    if (is_document(record)) list.push_back(summary_of(record));
  return list;
}

Result<json> change_document_scope(store::WorkspaceStore& store, std::string_view id,
                                   const std::optional<std::string>& project_id) {
  auto document = read_document(store, id);
  if (!document) return document;
  return apply_document_scope(store, std::move(*document), project_id);
}

Result<void> delete_knowledge_document(store::WorkspaceStore& store, std::string_view id) {
  // The DELETE matches by id alone; this read keeps other kinds of attachment from being removed
  // and turns a missing id into an error.
  if (auto document = read_document(store, id); !document) return std::unexpected(document.error());
  auto statement = store.prepare("DELETE FROM attachments WHERE id=?1");
  if (!statement || !statement->bind_text(1, id) || !statement->run()) return store::store_failure();
  return {};
}

Result<json> read_document_passages(store::WorkspaceStore& store, std::string_view id) {
  auto document = read_document(store, id);
  if (!document) return document;
  const json& passages = (*document).contains("passages") ? (*document)["passages"] : json::array();
  std::string text;
  size_t count = 0;
  for (const json& passage : passages) {
    if (!passage.is_string()) continue;
    ++count;
    // Tested before adding, so passages stay whole: three of 1200 characters reach 3606 with their
    // line breaks, and only a fourth brings the ellipsis.
    if (char_count(text) > 3000) {
      text += "…";
      break;
    }
    text += passage.get<std::string>();
    text += "\n\n";
  }
  return json{{"id", (*document)["id"]},
              {"title", (*document).contains("title") ? (*document)["title"] : json(nullptr)},
              {"text", text},
              {"passages", passages.is_array() ? passages.size() : count}};
}

}  // namespace velmar::imports
