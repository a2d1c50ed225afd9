/*
 * Decodes bytes in a named charset to UTF-8 with ICU, working in slices through one converter that
 * carries its state across them. The Windows-1250 variant then replaces the control characters
 * that unassigned bytes turn into.
 */
#include "files/charsets.h"

#include <memory>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "base/text.h"

namespace velmar::files {

std::string decode_charset(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset, &status), ucnv_close);
  // An unknown charset name gives empty text, which callers cannot tell from empty input.
  if (U_FAILURE(status)) return "";
  std::string out;
  // In slices, so that the UTF-16 copy stays small whatever the input.
  constexpr size_t kSlice = 1 << 16;
  std::u16string units(kSlice + 8, u'\0');
  const char* source = bytes.data();
  const char* end = bytes.data() + bytes.size();
  for (;;) {
    UChar* target = reinterpret_cast<UChar*>(units.data());
    const char* slice_end = end - source > static_cast<std::ptrdiff_t>(kSlice) ? source + kSlice : end;
    status = U_ZERO_ERROR;
    // ICU advances source itself. The flush flag is set only for the last slice; before that, a
    // character cut by the slice border waits in the converter for its remaining bytes.
    ucnv_toUnicode(converter.get(), &target, target + units.size(), &source, slice_end, nullptr, slice_end == end,
                   &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR) return out;
    int32_t length = static_cast<int32_t>(target - reinterpret_cast<UChar*>(units.data()));
    icu::UnicodeString(false, reinterpret_cast<const UChar*>(units.data()), length).toUTF8String(out);
    // On overflow all input may be consumed while output is still held in the converter, so
    // another round is needed.
    if (source == end && status != U_BUFFER_OVERFLOW_ERROR) return out;
  }
}

std::string decode_windows_1250(std::string_view bytes) {
  std::string decoded = decode_charset(bytes, "windows-1250");
  // U+0080..U+009F are C2 80..C2 9F in UTF-8; no assigned byte gives one.
  std::string out;
  out.reserve(decoded.size());
  for (size_t i = 0; i < decoded.size(); ++i) {
    auto next = i + 1 < decoded.size() ? static_cast<unsigned char>(decoded[i + 1]) : 0;
    // C2 occurs in UTF-8 only as a lead byte, so this pair cannot match inside another character.
    if (static_cast<unsigned char>(decoded[i]) == 0xC2 && next >= 0x80 && next <= 0x9F) {
      append_utf8(out, 0xFFFD);
      ++i;
    } else {
      out += decoded[i];
    }
  }
  return out;
}

}  // namespace velmar::files
