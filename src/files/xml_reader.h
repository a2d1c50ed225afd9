#pragma once
// A pull reader for the XML inside office documents (DOCX, XLSX, ODS), over
// libxml2's text reader with its default limits (nesting, text and name
// sizes). It is lenient: it reads past errors it can recover from, loads
// nothing from outside (no DTDs, no external entities) and decodes
// character references and CDATA.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::files {

struct XmlEvent {
  enum Type { start, end, text, eof } type = eof;
  std::string name;  // qualified name ("w:p")
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string content;  // decoded text of a text event

  // The name without its namespace prefix.
  std::string_view local_name() const;
  // The value of an attribute by qualified or local name ("" when absent).
  std::string attribute(std::string_view key) const;
};

class XmlReader {
 public:
  // `document` must outlive the reader.
  explicit XmlReader(std::string_view document);
  ~XmlReader();
  XmlReader(const XmlReader&) = delete;
  XmlReader& operator=(const XmlReader&) = delete;
  // The next event; `eof` at the end, at a limit or where the input cannot
  // be read on.
  XmlEvent next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool pending_end_ = false;
  std::string pending_name_;
};

}  // namespace velmar::files
