#pragma once
// A small pull reader for the XML inside office documents (DOCX, XLSX, ODS).
// It is lenient: no DTDs, no validation; entities and CDATA are decoded.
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
  bool has_attribute(std::string_view key) const;
};

class XmlReader {
 public:
  explicit XmlReader(std::string_view document) : doc_(document) {}
  // The next event; `eof` at the end or on malformed input.
  XmlEvent next();

 private:
  std::string_view doc_;
  size_t pos_ = 0;
  bool pending_end_ = false;
  std::string pending_name_;
};

// Decodes the five named entities and numeric character references.
std::string decode_xml_entities(std::string_view text);

}  // namespace velmar::files
