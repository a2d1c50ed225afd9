/*
 * Turns the nodes of libxml2's pull reader into start, end and text events, one for each call of
 * next(). An element written as `<a/>` gives a start and then an end made up here, held in
 * pending_end_ and pending_name_ between the two calls, so callers can count depth without a
 * special case. When reading stops, the libxml2 reader is freed and further calls give eof.
 */
#include "files/xml_reader.h"

#include <climits>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

namespace velmar::files {

std::string_view XmlEvent::local_name() const {
  std::string_view n = name;
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// An exact qualified name wins over a local one, whatever the order: with r:id="7" before id="3",
// the key "id" gives "3". An empty value and an absent attribute look the same to the caller.
std::string XmlEvent::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return v;
  }
  for (const auto& [k, v] : attributes) {
    size_t colon = k.find(':');
    if (colon != std::string::npos && std::string_view(k).substr(colon + 1) == key) return v;
  }
  return "";
}


namespace {

void ignore_error(void*, xmlErrorPtr) {}

std::string text_of(const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : ""; }

}  // namespace

struct XmlReader::Impl {
  xmlTextReaderPtr reader = nullptr;
};

XmlReader::XmlReader(std::string_view document) : impl_(std::make_unique<Impl>()) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  // libxml2 takes the size as an int. A larger document leaves the reader null, so the first
  // next() returns eof.
  if (document.size() > static_cast<size_t>(INT_MAX)) return;
  // No XML_PARSE_HUGE: the parser's own limits stay on. No NOENT or DTD
  // loading: entities of a document's DTD are never expanded.
  impl_->reader = xmlReaderForMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                     XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (impl_->reader) xmlTextReaderSetStructuredErrorHandler(impl_->reader, ignore_error, nullptr);
}

XmlReader::~XmlReader() {
  if (impl_->reader) xmlFreeTextReader(impl_->reader);
}

XmlEvent XmlReader::next() {
  XmlEvent event;
  if (pending_end_) {
    pending_end_ = false;
    event.type = XmlEvent::end;
    event.name = std::move(pending_name_);
    return event;
  }
  xmlTextReaderPtr r = impl_->reader;
  if (!r) return event;
  while (xmlTextReaderRead(r) == 1) {
    switch (xmlTextReaderNodeType(r)) {
      case XML_READER_TYPE_ELEMENT: {
        event.type = XmlEvent::start;
        event.name = text_of(xmlTextReaderConstName(r));
        bool empty = xmlTextReaderIsEmptyElement(r) == 1;
        // This moves the cursor off the element, so the name and the empty flag must be read
        // before it.
        while (xmlTextReaderMoveToNextAttribute(r) == 1) {
          event.attributes.emplace_back(text_of(xmlTextReaderConstName(r)), text_of(xmlTextReaderConstValue(r)));
        }
        if (empty) {
          pending_end_ = true;
          pending_name_ = event.name;
        }
        return event;
      }
      case XML_READER_TYPE_END_ELEMENT:
        event.type = XmlEvent::end;
        event.name = text_of(xmlTextReaderConstName(r));
        return event;
      case XML_READER_TYPE_TEXT:
      case XML_READER_TYPE_CDATA:
      case XML_READER_TYPE_WHITESPACE:
      case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
        event.type = XmlEvent::text;
        event.content = text_of(xmlTextReaderConstValue(r));
        return event;
      // Comments and processing instructions give no event, so text with a comment inside arrives
      // as two text events.
      default:
        break;
    }
  }
  xmlFreeTextReader(r);  // at the end or stopped: nothing more to read
  // The null keeps the destructor from freeing the reader again.
  impl_->reader = nullptr;
  return event;
}

}  // namespace velmar::files
