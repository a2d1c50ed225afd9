/*
 * Lower-cases UTF-8 text: utf8_lossy comes first, then pure ASCII takes the short way through
 * ascii_lower and everything else goes through ICU.
 */
#include "workfolders/unicode_lower.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace velmar::workfolders {

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  bool ascii = true;
  for (unsigned char c : valid) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(valid);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // The root locale keeps the result independent of the system's language; under Turkish rules "I"
  // would not become "i".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace velmar::workfolders
