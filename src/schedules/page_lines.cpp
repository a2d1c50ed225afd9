// Watched page bytes as comparable lines: markup dropped, references
// decoded, white space collapsed; and the lines added and removed between
// two checks.
#include "schedules/page_lines.h"

#include <string_view>
#include <unordered_set>

#include "requests/unicode_text.h"
#include "web/public_web.h"

namespace velmar::schedules {
namespace {

// Each name is compared with the text right after "<", so only opening tags match; a closing tag
// met alone is handled like other markup.
constexpr std::string_view kDropped[] = {"script", "style", "noscript", "svg", "template"};
// These are prefixes of the lowercased tag, so "<h" covers "<h1" and "<hr" alike, and attributes
// after the name don't matter.
constexpr std::string_view kBreaks[] = {"<br", "<p", "</p", "<div", "</div", "<li", "<tr", "<h", "</h",
                                        "<section", "<article", "<td", "<option"};

// Lines at line feeds; "\r\n" counts as one break; a final break ends the text.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // The test `end > start` keeps the look back at '\r' inside the current line; at a line feed
    // that opens the text, `end - 1` would wrap around.
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

// White space runs to one space, ends trimmed, empty lines left out.
std::string normalized_page_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  // With `<=` the loop also handles an empty rest after a final line feed, which adds nothing;
  // `end + 1` then passes the size and stops it.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    std::string cleaned;
    bool space = false;
    size_t pos = 0;
    while (pos < line.size()) {
      size_t before = pos;
      char32_t c = requests::next_utf8_char(line, pos);
      if (requests::is_unicode_space(c)) {
        space = true;
        continue;
      }
      // A run of white space is only remembered, and written as one space when a visible character
      // follows. Leading and trailing runs therefore vanish: "  a \t b " becomes "a b".
      if (space && !cleaned.empty()) cleaned.push_back(' ');
      space = false;
      cleaned.append(line.substr(before, pos - before));
    }
    if (!cleaned.empty()) {
      if (!out.empty()) out.push_back('\n');
      out += cleaned;
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string watched_page_text(std::string_view text) {
  // Tags are matched in the lowercased copy while text is cut from the original, so positions must
  // mean the same byte in both.
  const std::string lower = requests::ascii_lower(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, lt - i));
    std::string_view here = std::string_view(lower).substr(lt);
    bool dropped = false;
    for (std::string_view name : kDropped) {
      if (here.size() > name.size() && here.substr(1, name.size()) == name) {
        std::string closing = "</" + std::string(name) + ">";
        size_t end = lower.find(closing, lt);
        // The whole element goes, contents included. Without a closing tag the rest of the page is
        // dropped.
        i = end == std::string::npos ? text.size() : end + closing.size();
        out.push_back('\n');
        dropped = true;
        break;
      }
    }
    if (dropped) continue;
    size_t gt = text.find('>', lt);
    std::string_view tag = std::string_view(lower).substr(lt, gt == std::string_view::npos ? std::string::npos : gt - lt + 1);
    bool line_break = false;
    for (std::string_view prefix : kBreaks)
      if (tag.starts_with(prefix)) line_break = true;
    // Markup leaves a separator, so words on either side don't merge: "one<br>two" gives two
    // lines, "one<b>two" gives "one two".
    out.push_back(line_break ? '\n' : ' ');
    i = gt == std::string_view::npos ? text.size() : gt + 1;
  }
  // Collapsing comes after the conversion to plain text, so white space produced there is
  // normalized too. The cut comes last, so the limit counts characters of the finished text.
  return requests::first_chars(normalized_page_lines(web::html_to_plain_text(out)), kMaxPageChars);
}

// Lines are compared as sets, so a moved line or a changed number of copies is no change. Old "a,
// b" against new "b, c, c", one letter a line, gives added "c, c" and removed "a": a repeated new
// line is listed each time. Both lists keep page order and stop at kMaxListedLines, and their
// lines are copies that don't depend on the inputs.
LineChanges page_line_changes(std::string_view old_text, std::string_view new_text) {
  auto old_lines = split_lines(old_text);
  auto new_lines = split_lines(new_text);
  std::unordered_set<std::string_view> old_set(old_lines.begin(), old_lines.end());
  std::unordered_set<std::string_view> new_set(new_lines.begin(), new_lines.end());
  LineChanges changes;
  for (auto line : new_lines) {
    if (changes.added.size() == kMaxListedLines) break;
    if (!old_set.contains(line)) changes.added.emplace_back(line);
  }
  for (auto line : old_lines) {
    if (changes.removed.size() == kMaxListedLines) break;
    if (!new_set.contains(line)) changes.removed.emplace_back(line);
  }
  return changes;
}

}  // namespace velmar::schedules
