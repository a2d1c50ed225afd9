// Page bytes to text: character sets by their web labels, and HTML
// character references.
#include <array>
#include <string>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "base/text.h"
#include "workfolders/unicode_lower.h"
#include "web/public_web.h"

namespace velmar::web {
namespace {

struct Label {
  std::string_view label;
  const char* converter;  // ICU name
};

// The web's encoding labels (the commonly met ones) and the ICU converter of
// each; ASCII and Latin-1 labels mean windows-1252 on the web.
constexpr Label kLabels[] = {
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"unicode-1-1-utf-8", "UTF-8"},
    {"utf-16le", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16be", "UTF-16BE"},
    {"us-ascii", "windows-1252"}, {"ascii", "windows-1252"}, {"iso-8859-1", "windows-1252"},
    {"iso8859-1", "windows-1252"}, {"latin1", "windows-1252"}, {"l1", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"cp1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"iso-8859-2", "ISO-8859-2"}, {"iso8859-2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"}, {"l2", "ISO-8859-2"},
    {"iso-8859-3", "ISO-8859-3"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-8859-5", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"}, {"iso-8859-6", "ISO-8859-6"}, {"arabic", "ISO-8859-6"},
    {"iso-8859-7", "ISO-8859-7"}, {"greek", "ISO-8859-7"}, {"iso-8859-8", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-8859-13", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-15", "ISO-8859-15"}, {"latin9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"}, {"iso-8859-9", "windows-1254"}, {"latin5", "windows-1254"},
    {"iso-8859-11", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"}, {"cp1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"windows-1251", "windows-1251"}, {"cp1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"windows-1253", "windows-1253"}, {"cp1253", "windows-1253"}, {"windows-1254", "windows-1254"},
    {"cp1254", "windows-1254"}, {"windows-1255", "windows-1255"}, {"cp1255", "windows-1255"},
    {"windows-1256", "windows-1256"}, {"cp1256", "windows-1256"}, {"windows-1257", "windows-1257"},
    {"cp1257", "windows-1257"}, {"windows-1258", "windows-1258"}, {"cp1258", "windows-1258"},
    {"koi8-r", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8-u", "KOI8-U"},
    {"ibm866", "IBM866"}, {"cp866", "IBM866"}, {"866", "IBM866"},
    {"macintosh", "macintosh"}, {"mac", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"shift_jis", "windows-31j"}, {"shift-jis", "windows-31j"},
    {"sjis", "windows-31j"}, {"windows-31j", "windows-31j"}, {"ms_kanji", "windows-31j"},
    {"euc-jp", "EUC-JP"}, {"iso-2022-jp", "ISO-2022-JP"}, {"gbk", "GBK"}, {"gb2312", "GBK"},
    {"x-gbk", "GBK"}, {"gb18030", "GB18030"}, {"big5", "windows-950"}, {"big5-hkscs", "windows-950"},
    {"euc-kr", "windows-949"}, {"ks_c_5601-1987", "windows-949"}, {"windows-949", "windows-949"},
};

// The match is exact, so a label has to arrive trimmed and in lower case. An unknown label gives
// null, which lets the caller try its next source.
const char* lookup_label(std::string_view label) {
  for (const auto& l : kLabels)
    if (l.label == label) return l.converter;
  return nullptr;
}

std::string_view trim_label(std::string_view s) {
  auto strip = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\''; };
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

// Takes the label from a Content-Type value: text/html; Charset="UTF-8"; x=1 is lowered, cut at
// the semicolon after the label, and stripped of its quotes to give utf-8. A missing header, a
// missing charset or an unknown label gives null.
const char* header_charset(const std::optional<std::string>& content_type) {
  if (!content_type) return nullptr;
  std::string lower = workfolders::ascii_lower(*content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return nullptr;
  std::string_view rest = std::string_view(lower).substr(at + 8);
  rest = rest.substr(0, rest.find(';'));
  return lookup_label(trim_label(rest));
}

// Looks for the label in the first 4096 bytes only, and only at the first charset= there. This
// serves both a meta charset attribute and a charset inside a content attribute. The lossy
// conversion is just for the search; the page is decoded later from its original bytes.
const char* page_charset(std::string_view bytes) {
  std::string head = workfolders::ascii_lower(utf8_lossy(bytes.substr(0, 4096)));
  auto at = head.find("charset=");
  if (at == std::string::npos) return nullptr;
  size_t i = at + 8;
  while (i < head.size() && (head[i] == '"' || head[i] == '\'')) ++i;
  size_t start = i;
  while (i < head.size()) {
    char c = head[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) break;
    ++i;
  }
  return lookup_label(std::string_view(head).substr(start, i - start));
}

std::string convert(std::string_view bytes, const char* converter) {
  if (std::string_view(converter) == "UTF-8") return utf8_lossy(bytes);
  icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter);
  // ICU marks the text bogus when it cannot make the conversion, for one when the converter is not
  // available; the bytes are then handled as UTF-8 instead.
  if (text.isBogus()) return utf8_lossy(bytes);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The byte-order mark's encoding and its length.
std::pair<const char*, size_t> byte_order_mark(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return {"UTF-8", 3};
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") return {"UTF-16LE", 2};
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") return {"UTF-16BE", 2};
  return {nullptr, 0};
}

struct NamedReference {
  std::string_view name;
  char32_t code;
};
// Names match by exact case, and nbsp becomes an ordinary space, as the numeric form 160 does.
constexpr NamedReference kNamed[] = {
    {"lt", U'<'},        {"gt", U'>'},        {"amp", U'&'},       {"quot", U'"'},     {"apos", U'\''},
    {"nbsp", U' '},      {"reg", U'\u00AE'},  {"deg", U'\u00B0'},  {"euro", U'\u20AC'}, {"copy", U'\u00A9'},
    {"mdash", U'\u2014'}, {"ndash", U'\u2013'}, {"laquo", U'\u00AB'}, {"raquo", U'\u00BB'}, {"bdquo", U'\u201E'},
    {"ldquo", U'\u201C'}, {"rdquo", U'\u201D'}, {"times", U'\u00D7'}, {"hellip", U'\u2026'},
};

// Reads the digits of a numeric reference: x41 is hexadecimal and gives 65, the letter A, as plain
// 65 does. One plus sign before the digits is accepted; no digits or a stray character gives
// nothing, and the caller then leaves the text as it was.
std::optional<char32_t> numeric_reference(std::string_view body) {
  // body is after "#"
  int base = 10;
  if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : body) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(digit);
    // Checked after each digit, so the next step multiplies at most 0x10FFFF by 16 and adds 15,
    // which is 17,825,791 and fits in 32 bits.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  if (value == 160) return U' ';
  return static_cast<char32_t>(value);
}

}  // namespace

// The header's charset comes before the one in the page, but a byte-order mark overrides either:
// bytes FF FE under a header of iso-8859-2 are read as UTF-16LE from the third byte on. With no
// known charset, valid UTF-8 is returned unchanged, then the mark is tried, and windows-1250 is
// the last resort.
std::string decode_page_text(std::string_view bytes, const std::optional<std::string>& content_type) {
  const char* charset = header_charset(content_type);
  if (!charset) charset = page_charset(bytes);
  auto [bom, bom_length] = byte_order_mark(bytes);
  if (charset) {
    if (bom) return convert(bytes.substr(bom_length), bom);
    return convert(bytes, charset);
  }
  // A UTF-16 mark holds FF and FE, which never occur in valid UTF-8, so a page with one fails this
  // test and reaches the mark below.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (bom) return convert(bytes.substr(bom_length), bom);
  return convert(bytes, "windows-1250");
}

// The label must be known even when a byte-order mark then decides the encoding. It is not trimmed
// or lowered here, so Latin1 with a capital gives nothing.
std::optional<std::string> decode_by_label(std::string_view bytes, std::string_view label) {
  const char* charset = lookup_label(label);
  if (!charset) return std::nullopt;
  auto [bom, bom_length] = byte_order_mark(bytes);
  if (bom) return convert(bytes.substr(bom_length), bom);
  return convert(bytes, charset);
}

// Replaces character references in one pass and leaves tags alone. The output is not scanned
// again, so &amp;lt; becomes &lt; and not a less-than sign.
std::string html_to_plain_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    size_t semi = text.find(';', amp + 1);
    // At most 9 bytes may stand between the ampersand and the semicolon, enough for #x10FFFF with
    // its 8. A semicolon farther off is taken to belong to other text.
    if (semi == std::string_view::npos || semi - amp - 1 > 9) {
      out.push_back('&');
      i = amp + 1;
      continue;
    }
    std::string_view name = text.substr(amp + 1, semi - amp - 1);
    std::optional<char32_t> code;
    if (!name.empty() && name.front() == '#') {
      code = numeric_reference(name.substr(1));
    } else {
      for (const auto& named : kNamed)
        if (named.name == name) code = named.code;
    }
    if (!code) {
      out.push_back('&');
      // Only the ampersand is passed over, so a reference inside the rejected span still counts:
      // &x&lt; gives &x and a less-than sign.
      i = amp + 1;
      continue;
    }
    append_utf8(out, *code);
    i = semi + 1;
  }
  return out;
}

}  // namespace velmar::web
