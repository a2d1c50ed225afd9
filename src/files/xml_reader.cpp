#include "files/xml_reader.h"

#include <cstdlib>

#include "base/text.h"

namespace velmar::files {
namespace {

// A reference to no character (NUL, a surrogate, past U+10FFFF) reads as U+FFFD.
void append_reference(std::string& out, unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  append_utf8(out, static_cast<char32_t>(cp));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string decode_xml_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    size_t semi = text.substr(0, i + 13).find(';', i);  // references are short: look no further
    if (semi == std::string_view::npos) {
      out.push_back('&');
      continue;
    }
    std::string_view entity = text.substr(i + 1, semi - i - 1);
    if (entity == "lt") {
      out.push_back('<');
    } else if (entity == "gt") {
      out.push_back('>');
    } else if (entity == "amp") {
      out.push_back('&');
    } else if (entity == "quot") {
      out.push_back('"');
    } else if (entity == "apos") {
      out.push_back('\'');
    } else if (entity.size() > 1 && entity[0] == '#') {
      std::string digits(entity.substr(1));
      int base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.erase(0, 1);
      }
      char* end = nullptr;
      unsigned long cp = std::strtoul(digits.c_str(), &end, base);
      if (digits.empty() || *end != '\0') {
        out.push_back('&');
        continue;
      }
      append_reference(out, cp);
    } else {
      out.push_back('&');
      continue;
    }
    i = semi;
  }
  return out;
}

std::string_view XmlEvent::local_name() const {
  std::string_view n = name;
  size_t colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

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

bool XmlEvent::has_attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    size_t colon = k.find(':');
    if (k == key || (colon != std::string::npos && std::string_view(k).substr(colon + 1) == key)) return true;
  }
  return false;
}

XmlEvent XmlReader::next() {
  XmlEvent event;
  if (pending_end_) {
    pending_end_ = false;
    event.type = XmlEvent::end;
    event.name = std::move(pending_name_);
    return event;
  }
  while (pos_ < doc_.size()) {
    if (doc_[pos_] != '<') {
      size_t lt = doc_.find('<', pos_);
      if (lt == std::string_view::npos) lt = doc_.size();
      event.type = XmlEvent::text;
      event.content = decode_xml_entities(doc_.substr(pos_, lt - pos_));
      pos_ = lt;
      return event;
    }
    std::string_view rest = doc_.substr(pos_);
    if (rest.starts_with("<?")) {
      size_t close = doc_.find("?>", pos_);
      pos_ = close == std::string_view::npos ? doc_.size() : close + 2;
      continue;
    }
    if (rest.starts_with("<!--")) {
      size_t close = doc_.find("-->", pos_);
      pos_ = close == std::string_view::npos ? doc_.size() : close + 3;
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      size_t close = doc_.find("]]>", pos_);
      size_t begin = pos_ + 9;
      size_t stop = close == std::string_view::npos ? doc_.size() : close;
      event.type = XmlEvent::text;
      event.content = std::string(doc_.substr(begin, stop - begin));
      pos_ = close == std::string_view::npos ? doc_.size() : close + 3;
      return event;
    }
    if (rest.starts_with("<!")) {
      size_t close = doc_.find('>', pos_);
      pos_ = close == std::string_view::npos ? doc_.size() : close + 1;
      continue;
    }
    size_t i = pos_ + 1;
    bool closing = i < doc_.size() && doc_[i] == '/';
    if (closing) ++i;
    size_t name_start = i;
    while (i < doc_.size() && !is_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '/') ++i;
    event.name = std::string(doc_.substr(name_start, i - name_start));
    bool self_closing = false;
    for (;;) {
      while (i < doc_.size() && is_space(doc_[i])) ++i;
      if (i >= doc_.size()) {
        pos_ = doc_.size();
        return XmlEvent{};
      }
      if (doc_[i] == '>') {
        ++i;
        break;
      }
      if (doc_[i] == '/') {
        self_closing = true;
        ++i;
        continue;
      }
      size_t key_start = i;
      while (i < doc_.size() && doc_[i] != '=' && !is_space(doc_[i]) && doc_[i] != '>' && doc_[i] != '/') ++i;
      std::string key(doc_.substr(key_start, i - key_start));
      while (i < doc_.size() && is_space(doc_[i])) ++i;
      std::string value;
      if (i < doc_.size() && doc_[i] == '=') {
        ++i;
        while (i < doc_.size() && is_space(doc_[i])) ++i;
        if (i < doc_.size() && (doc_[i] == '"' || doc_[i] == '\'')) {
          char quote = doc_[i++];
          size_t close = doc_.find(quote, i);
          if (close == std::string_view::npos) {
            pos_ = doc_.size();
            return XmlEvent{};
          }
          value = decode_xml_entities(doc_.substr(i, close - i));
          i = close + 1;
        }
      }
      if (!key.empty()) event.attributes.emplace_back(std::move(key), std::move(value));
    }
    pos_ = i;
    event.type = closing ? XmlEvent::end : XmlEvent::start;
    if (self_closing && !closing) {
      pending_end_ = true;
      pending_name_ = event.name;
    }
    return event;
  }
  return XmlEvent{};
}

}  // namespace velmar::files
