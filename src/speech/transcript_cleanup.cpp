#include "speech/transcript_cleanup.h"

#include <array>
#include <unicode/uchar.h>

#include "base/text.h"
#include "base/utf8.h"

namespace velmar::speech {
namespace {

// Credit lines of subtitle makers, searched in the lower-cased text; the
// earliest one found counts.
constexpr std::array<std::string_view, 6> kCreditMarkers = {
    "titulky vytvořil", "titulky:", "překlad:", "subtitles by", "amara.org", "titulky připravil",
};
// A marker is a credit only when the text from it to the end is shorter.
constexpr size_t kCreditTail = 80;

// What the model writes for "Velmar" in the languages it is asked for.
constexpr std::array<std::string_view, 10> kMisheardNames = {
    "wellmar", "vellmar", "welmar", "velmer", "belmar", "volmar", "vilmar", "velmor", "felmar", "valmar",
};

// Drops [..] and *..* spans; an unclosed one drops the rest.
std::string drop_spans(std::string_view text) {
  std::string out;
  bool in_asterisks = false, in_brackets = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = next_utf8_char(text, pos);
    if (c == U'*') {
      in_asterisks = !in_asterisks;
    } else if (in_asterisks) {
    } else if (c == U'[') {
      in_brackets = true;
    } else if (c == U']' && in_brackets) {
      in_brackets = false;
    } else if (!in_brackets) {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string_view drop_leading_remarks(std::string_view text) {
  text = trim_unicode_start(text);
  while (!text.empty() && text.front() == '(') {
    size_t close = text.find(')');
    if (close == std::string_view::npos) break;
    text = trim_unicode_start(text.substr(close + 1));
  }
  return text;
}

std::string collapse_spaces(std::string_view text) {
  std::string out;
  bool pending_space = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    if (is_unicode_space(next_utf8_char(text, pos))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

bool starts_character(std::string_view text, size_t p) {
  return p < text.size() && (static_cast<unsigned char>(text[p]) & 0xC0) != 0x80;
}

std::string cut_credit_line(std::string text) {
  const std::string lower = unicode_lower(text);
  size_t p = std::string::npos;
  for (auto marker : kCreditMarkers) p = std::min(p, lower.find(marker));
  if (p == std::string::npos) return text;
  if (p == 0) return text.size() >= kCreditTail ? text : std::string();
  // The lower-cased copy may differ in length; a position that does not land
  // on a character of the text itself leaves the text alone.
  if (!starts_character(text, p) || text.size() - p >= kCreditTail) return text;
  return std::string(trim_unicode_end(std::string_view(text).substr(0, p)));
}

bool is_word_character(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

void correct_product_name(std::string& word, std::string& out) {
  if (!word.empty()) {
    const std::string lower = unicode_lower(word);
    bool misheard = false;
    for (auto name : kMisheardNames) misheard = misheard || lower == name;
    if (misheard) {
      size_t pos = 0;
      char32_t first = next_utf8_char(word, pos);
      out += u_isUUppercase(static_cast<UChar32>(first)) ? "Velmar" : "velmar";
    } else {
      out += word;
    }
  }
  word.clear();
}

std::string filter_subtitle_credits(std::string_view text) {
  std::string spans = drop_spans(text);
  std::string spaced = collapse_spaces(drop_leading_remarks(spans));
  std::string cut = cut_credit_line(std::move(spaced));
  std::string out, word;
  size_t pos = 0;
  while (pos < cut.size()) {
    size_t start = pos;
    char32_t c = next_utf8_char(cut, pos);
    if (is_word_character(c)) {
      word.append(cut, start, pos - start);
      continue;
    }
    correct_product_name(word, out);
    out.append(cut, start, pos - start);
  }
  correct_product_name(word, out);
  return out;
}

}  // namespace velmar::speech
