#include "files/document_text.h"

#include <algorithm>
#include <memory>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/text.h"
#include "files/attachment_text.h"
#include "files/file_bytes.h"
#include "files/read_limits.h"
#include "files/xml_reader.h"
#include "files/zip_members.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {
namespace {

void quiet_poppler(const std::string&, void*) {}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

Result<std::string> pdf_text(const std::filesystem::path& path) {
  static bool silenced = [] {
    poppler::set_debug_error_function(quiet_poppler, nullptr);
    return true;
  }();
  (void)silenced;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
  if (!doc || doc->is_locked()) return fail("Cannot read the document");
  std::string text;
  ReadClock clock;
  for (int i = 0; i < doc->pages(); ++i) {
    if (clock.expired()) return fail(kReadTooLong);
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto bytes = page->text().to_utf8();
    if (!text.empty()) text += "\n";
    if (text.size() + bytes.size() > kMaxTextBytes) return fail(kTextTooLong);
    text.append(bytes.begin(), bytes.end());
  }
  if (is_blank(text)) return fail("This PDF has no readable text (a scan needs OCR first)");
  return text;
}

Result<std::string> docx_text(const std::filesystem::path& path) {
  auto members = read_zip_members(path, [](const std::string& n) { return n == "word/document.xml"; });
  if (!members || !members->count("word/document.xml")) return fail("Not a valid Word document");
  XmlReader reader((*members)["word/document.xml"]);
  std::string text;
  bool in_text = false;
  bool in_paragraph = false;
  for (;;) {
    XmlEvent e = reader.next();
    if (e.type == XmlEvent::eof) break;
    auto local = e.local_name();
    if (e.type == XmlEvent::start) {
      if (local == "p") {
        in_paragraph = true;
      } else if (local == "t") {
        in_text = true;
      } else if (local == "tab" && in_paragraph) {
        text += '\t';
      } else if ((local == "br" || local == "cr") && in_paragraph) {
        text += '\n';
      }
    } else if (e.type == XmlEvent::end) {
      if (local == "t") {
        in_text = false;
      } else if (local == "p") {
        in_paragraph = false;
        text += '\n';
      }
    } else if (e.type == XmlEvent::text && in_text) {
      text += e.content;
    }
  }
  if (is_blank(text)) return fail("The document has no readable text");
  return text;
}

std::string named_entity(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kNames[] = {
      {"nbsp", "\u00A0"}, {"amp", "&"},       {"lt", "<"},        {"gt", ">"},        {"quot", "\""},
      {"apos", "'"},      {"copy", "\u00A9"}, {"reg", "\u00AE"},  {"hellip", "\u2026"}, {"mdash", "\u2014"},
      {"ndash", "\u2013"}, {"laquo", "\u00AB"}, {"raquo", "\u00BB"}, {"euro", "\u20AC"}, {"shy", ""}};
  for (auto [k, v] : kNames) {
    if (k == name) return std::string(v);
  }
  return "";
}

// Where "</name" starts at or after `from`, any case; each byte is looked
// at a bounded number of times, however many script elements there are.
size_t find_closing_tag(std::string_view html, size_t from, std::string_view name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    std::string_view rest = html.substr(at + 2, name.size());
    if (rest.size() == name.size() && workfolders::ascii_lower(rest) == name) return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  static const std::string_view kBlocks[] = {"p",  "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5",
                                             "h6", "table", "ul", "ol", "section", "article", "header",
                                             "footer", "blockquote", "pre", "hr", "dt", "dd", "title"};
  std::string out;
  size_t i = 0;
  auto lower = [](std::string_view s) { return workfolders::ascii_lower(s); };
  while (i < html.size()) {
    if (html[i] == '<') {
      size_t close = html.find('>', i);
      if (close == std::string_view::npos) break;
      std::string_view tag = html.substr(i + 1, close - i - 1);
      if (tag.starts_with("!--")) {
        size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      bool closing = !tag.empty() && tag.front() == '/';
      if (closing) tag.remove_prefix(1);
      size_t name_end = 0;
      while (name_end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[name_end]))) ++name_end;
      std::string name = lower(tag.substr(0, name_end));
      i = close + 1;
      if (!closing && (name == "script" || name == "style")) {
        size_t end = find_closing_tag(html, i, name);
        if (end == std::string_view::npos) break;
        size_t gt = html.find('>', end);
        i = gt == std::string_view::npos ? html.size() : gt + 1;
        continue;
      }
      if (std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks)) {
        if (!out.empty() && out.back() != '\n') out += '\n';
      }
      continue;
    }
    if (html[i] == '&') {
      size_t semi = html.substr(0, i + 11).find(';', i);  // entities are short: look no further
      if (semi != std::string_view::npos) {
        std::string_view entity = html.substr(i + 1, semi - i - 1);
        std::string decoded = entity.starts_with("#") ? decode_xml_entities(html.substr(i, semi - i + 1))
                                                      : named_entity(entity);
        if (!decoded.empty() || entity == "shy") {
          out += decoded;
          i = semi + 1;
          continue;
        }
      }
    }
    out += html[i++];
  }
  return out;
}

Result<std::string> extract_document_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail("Cannot read the document");
  if (size > kMaxDocumentBytes) return fail("Documents can have at most 25 MB");
  std::string extension = lower_extension(path);
  if (extension == "pdf") return pdf_text(path);
  if (extension == "docx") return docx_text(path);
  bool html = extension == "html" || extension == "htm";
  bool plain = extension == "txt" || extension == "text" || extension == "md" || extension == "markdown" ||
               extension == "csv" || extension == "json";
  if (!html && !plain) {
    return fail("Supported documents: PDF, Word (.docx), text, Markdown, CSV, JSON and HTML");
  }
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("Cannot read the document");
  std::string text = utf8_lossy(*bytes);
  if (html) text = html_to_text(text);
  if (is_blank(text)) return fail("The document has no readable text");
  return text;
}

}  // namespace velmar::files
