/*
 * Checks, repairs, builds, splits and escapes text held as bytes. utf8_lossy and is_valid_utf8
 * walk their input by the signed length from sequence_length: a positive one is a valid sequence
 * to step over, a negative one marks bytes to replace or a reason to refuse. The other functions
 * do not check for valid UTF-8, so percent_decode can return bytes that are not.
 */
#include "base/text.h"

#include <unicode/utf8.h>

namespace velmar {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or minus the length of its maximal
// invalid subpart: ICU's decoder, the one every character count uses.
int sequence_length(std::string_view s, size_t i) {
  int32_t at = static_cast<int32_t>(i);
  UChar32 c = 0;
  // Moves `at` forward by at least one byte even on an error, where it sets `c` negative. The
  // result is therefore never zero and the callers' loops always advance. Offsets are 32-bit here,
  // so the text's size must fit int32_t.
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  const int n = at - static_cast<int32_t>(i);
  return c < 0 ? -n : n;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    int n = sequence_length(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      // One replacement stands for the whole invalid subpart. A lone 0xFF becomes three bytes, so
      // the output can outgrow the reserved size.
      out.append(kReplacement);
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    int n = sequence_length(bytes, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// The first byte carries the length mark and the top bits, each later byte six more: U+20AC
// becomes E2 82 AC. The caller must pass a real code point, since surrogates and values above
// 0x10FFFF are not turned away.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The parts are views into `text` and must not outlive its storage. Empty parts are kept: "a,,b"
// gives three, and an empty text gives one empty part.
std::vector<std::string_view> split_text(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t cut = text.find(separator, start);
    parts.push_back(text.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) return parts;
    start = cut + 1;
  }
}

// Only ASCII letters, digits, "-" and "_" pass, so an accepted id holds no slash, dot or space.
bool is_plain_id(std::string_view id, size_t max_bytes) {
  if (id.empty() || id.size() > max_bytes) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The single quote is left as it is, so an attribute value built with this needs double quotes
// around it.
void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

std::string percent_decode(std::string_view text, bool plus_as_space) {
  const auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there, or the "%" is copied as plain text: "100%" and "%4" stay
    // unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not looked at again, so "%2B"
      // stays a plus even when plus_as_space is set.
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else if (plus_as_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace velmar
