/*
 * Turns a document on disk into UTF-8 text, or into a message that says why it cannot. The size
 * limit is checked before anything is read, then the extension picks the route: PDFs go to the
 * reader module, Word files through the ZIP and XML readers, and the rest are read whole. HTML is
 * parsed by libxml2 as a stream of events that fill one HtmlText, so no document tree is needed.
 * Each route refuses a blank result, so a successful answer has something to read.
 */
#include "files/document_text.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include "base/text.h"
#include "files/attachment_text.h"
#include "files/file_bytes.h"
#include "files/read_limits.h"
#include "files/reader_module.h"
#include "files/xml_reader.h"
#include "files/zip_members.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {
namespace {

// Empty text counts as blank too, because all_of holds for an empty range. The lambda takes
// unsigned char since isspace is undefined for negative values, which UTF-8 bytes would be where
// char is signed.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

Result<std::string> pdf_text(const std::filesystem::path& path) {
  auto answer = read_pdf_text(path);
  if (!answer) return fail("PDF text is not available: " + answer.error().message);
  // The two limits get their own messages; every other status becomes the general one.
  switch (answer->status) {
    case VELMAR_READER_OK:
      break;
    case VELMAR_READER_TOO_SLOW:
      return fail(kReadTooLong);
    case VELMAR_READER_TOO_LONG:
      return fail(kTextTooLong);
    default:
      return fail("Cannot read the document");
  }
  if (is_blank(answer->bytes)) return fail("This PDF has no readable text (a scan needs OCR first)");
  return std::move(answer->bytes);
}

Result<std::string> docx_text(const std::filesystem::path& path) {
  // The filter lets just this one member through, so images and other parts of the package are not
  // returned.
  auto members = read_zip_members(path, [](const std::string& n) { return n == "word/document.xml"; });
  if (!members || !members->count("word/document.xml")) return fail("Not a valid Word document");
  XmlReader reader((*members)["word/document.xml"]);
  std::string text;
  // Text counts only between the start and end of a "t" element, which keeps whitespace between
  // tags out of the result. Names are compared without their prefix, so "w:p" is matched as "p".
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
        // Each paragraph end gives one newline, so an empty paragraph stays visible as an empty
        // line.
        text += '\n';
      }
    } else if (e.type == XmlEvent::text && in_text) {
      text += e.content;
    }
  }
  // The limit is checked once, after the whole member is parsed; text that is too long is an error
  // here, not cut.
  if (text.size() > kMaxTextBytes) return fail(kTextTooLong);
  if (is_blank(text)) return fail("The document has no readable text");
  return text;
}

// What the HTML parser's events make of the page.
struct HtmlText {
  std::string out;
  int hidden = 0;  // inside script or style
  bool full = false;

  void line_break() {
    // At most one newline in a row comes from block elements, and none at the start: "</div><p>"
    // adds a single break although both tags ask for one.
    if (!out.empty() && out.back() != '\n') out += '\n';
  }
  void append(const xmlChar* text, int length) {
    if (hidden > 0 || full || length <= 0) return;
    if (out.size() + static_cast<size_t>(length) > kMaxTextBytes) {
      // The piece that would pass the limit is dropped whole, and the flag then refuses later,
      // shorter pieces, so the text never goes on after a gap. The caller gets the shortened text,
      // not an error.
      full = true;
      return;
    }
    out.append(reinterpret_cast<const char*>(text), static_cast<size_t>(length));
  }
};

bool is_hidden_element(std::string_view name) { return name == "script" || name == "style"; }

bool is_block_element(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {"p",  "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5",
                                                 "h6", "table", "ul", "ol", "section", "article", "header",
                                                 "footer", "blockquote", "pre", "hr", "dt", "dd", "title"};
  return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

std::string_view name_of(const xmlChar* name) { return name ? reinterpret_cast<const char*>(name) : ""; }

void html_start(void* context, const xmlChar* name, const xmlChar**) {
  auto& text = *static_cast<HtmlText*>(context);
  if (is_hidden_element(name_of(name))) {
    // A counter, not a flag, so the end of an inner hidden element does not reveal the rest of the
    // outer one.
    ++text.hidden;
  } else if (text.hidden == 0 && is_block_element(name_of(name))) {
    text.line_break();
  }
}

void html_end(void* context, const xmlChar* name) {
  auto& text = *static_cast<HtmlText*>(context);
  if (is_hidden_element(name_of(name))) {
    // An end tag without a start must not take the counter below zero, or the next script would
    // bring it only back to zero and its code would show as text.
    if (text.hidden > 0) --text.hidden;
  } else if (text.hidden == 0 && is_block_element(name_of(name))) {
    text.line_break();
  }
}

void html_characters(void* context, const xmlChar* chars, int length) {
  static_cast<HtmlText*>(context)->append(chars, length);
}

// Takes the parser's warnings and errors and drops them, since broken markup is common and parsing
// goes on in recovery mode.
void html_quiet(void*, const char*, ...) {}

}  // namespace

std::string html_to_text(std::string_view html) {
  HtmlText text;
  // The parser takes the length as an int, so larger input gives "" instead of a wrapped length.
  if (html.size() > static_cast<size_t>(INT_MAX)) return text.out;
  htmlSAXHandler sax{};
  sax.startElement = html_start;
  sax.endElement = html_end;
  sax.characters = html_characters;
  // Script and style bodies can arrive as CDATA; the same callback puts them under the hidden
  // counter.
  sax.cdataBlock = html_characters;
  // Whitespace the parser thinks ignorable is kept, as it may be all that separates two words.
  sax.ignorableWhitespace = html_characters;
  sax.warning = html_quiet;
  sax.error = html_quiet;
  sax.fatalError = html_quiet;
  htmlParserCtxtPtr ctxt = htmlCreateMemoryParserCtxt(html.data(), static_cast<int>(html.size()));
  if (!ctxt) return text.out;
  // The text is UTF-8 already, whatever a meta element says.
  htmlCtxtUseOptions(ctxt, HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                               HTML_PARSE_IGNORE_ENC);
  xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
  htmlSAXHandlerPtr own = ctxt->sax;
  // The context owns the handler it was created with, while this one lives on the stack. The
  // original must be back in place before the context is freed, because freeing the context also
  // frees its handler.
  ctxt->sax = &sax;
  ctxt->userData = &text;
  htmlParseDocument(ctxt);
  ctxt->sax = own;
  ctxt->userData = nullptr;
  htmlFreeParserCtxt(ctxt);
  return text.out;
}

Result<std::string> extract_document_text(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  // A missing file ends here, before the extension is looked at.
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
  // Invalid bytes are replaced first, so the HTML parser, which is told to expect UTF-8, gets
  // valid input.
  std::string text = utf8_lossy(*bytes);
  if (html) text = html_to_text(text);
  // Checked after the tags are gone, so a page with nothing but scripts is refused as well.
  if (is_blank(text)) return fail("The document has no readable text");
  return text;
}

}  // namespace velmar::files
