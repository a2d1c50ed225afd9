/*
 * Turns a flat list of Gemini activity entries into conversation records, one for each day that
 * has a usable prompt. Entries are first filtered and bucketed by the date part of their time
 * text, then sorted inside the bucket and written out as a user message, followed by an assistant
 * message when answer text remains. Prompts and answers end in the same Unicode trim, so text made
 * only of white space counts as empty in both. The functions keep no state between calls.
 */
#include "import/gemini_import.h"

#include <algorithm>
#include <map>

#include "base/date_time.h"
#include "import/byte_source.h"

namespace velmar::imports {

using nlohmann::json;

namespace {

// Length of the UTF-8 white-space character at the start of `s`, or 0.
size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Non-ASCII white space, two or three bytes a character; white_space_before relies on three
  // being the longest.
  static constexpr std::string_view kWide[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
      "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto w : kWide)
    if (s.starts_with(w)) return w.size();
  return 0;
}

// Tries the last one, two and three bytes, and accepts a length only when one white-space
// character fills it exactly. For a text ending in " x" the two-byte try finds a length of 1, not
// 2, so nothing is trimmed.
size_t white_space_before(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (white_space_at(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string trim_unicode(std::string_view s) {
  while (size_t n = white_space_at(s)) s.remove_prefix(n);
  while (size_t n = white_space_before(s)) s.remove_suffix(n);
  return std::string(s);
}

// Counts characters by skipping UTF-8 continuation bytes, so valid text is never cut inside one:
// four scalars of "Zadáno" are the five bytes of "Zadá".
std::string first_scalars(std::string_view s, size_t count) {
  size_t i = 0;
  for (size_t n = 0; i < s.size() && n < count; ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

// Works in one pass and does not look again at what it inserted. `from` must not be empty, or the
// search would stay in place.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
    out.append(text, start, at - start);
    out.append(to);
  }
  // A match moves start past zero, so zero means there was none and the text stays as it is.
  if (start == 0) return;
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

}  // namespace

bool is_gemini_activity_file(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // The whole name is searched, so an archive entry also matches through a folder called "Gemini".
  return lower.find("gemini") != std::string::npos && lower.ends_with(".json");
}

std::string gemini_prompt_text(std::string_view title) {
  // At most one label is removed; a title without one is kept whole as the prompt.
  for (std::string_view label : {"Prompted ", "Prompted: ", "Zadaný dotaz: ", "Zadáno: "})
    if (title.starts_with(label)) {
      title.remove_prefix(label.size());
      break;
    }
  return trim_unicode(title);
}

std::string gemini_answer_text(std::string_view html) {
  std::string out;
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c != '<') {
      out += c;
      ++i;
      continue;
    }
    const size_t close = html.find('>', i + 1);
    if (close == std::string_view::npos) break;  // an unclosed tag drops the rest
    std::string_view tag = html.substr(i + 1, close - i - 1);
    while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
    // Cuts off attributes and a self-closing slash: `br/` gives "br" and `p class="x"` gives "p".
    // Leading slashes are already gone, so closing tags break lines too.
    const size_t end = tag.find_first_of("/ ");
    const std::string name = ascii_lower(tag.substr(0, end));
    static constexpr std::string_view kBreaks[] = {"p", "div", "br", "li", "h1", "h2", "h3", "tr"};
    // No break is added at the start or after another newline: `<p>a</p><p>b</p>` becomes "a",
    // newline, "b", newline, and the trim drops the last one.
    if (std::find(std::begin(kBreaks), std::end(kBreaks), name) != std::end(kBreaks) && !out.empty() &&
        out.back() != '\n')
      out += '\n';
    i = close + 1;
  }
  // Entities are decoded after the tags are gone, so an escaped "<" stays text. The ampersand
  // comes last: decoded first, "&amp;lt;" would end up as "<" instead of "&lt;".
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  return trim_unicode(out);
}

std::vector<json> import_gemini_activity(const std::vector<json>& entries) {
  struct Usable {
    // Points into the caller's `entries`, which must stay unchanged until the records are built.
    const json* entry;
    int64_t instant;
    size_t position;
    std::string prompt;
  };
  std::map<std::string, std::vector<Usable>> days;
  for (size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    if (!e.is_object()) continue;
    auto time = e.find("time");
    if (time == e.end() || !time->is_string()) continue;
    const std::string& text = time->get_ref<const std::string&>();
    if (text.size() < 10) continue;
    auto instant = parse_rfc3339_millis(text);
    if (!instant) continue;
    auto title = e.find("title");
    std::string prompt = title != e.end() && title->is_string() ? gemini_prompt_text(title->get<std::string>()) : "";
    if (prompt.empty()) continue;
    // The day is the one written in the text, not the UTC day: 2024-05-01T23:30:00-05:00 is filed
    // under 2024-05-01.
    days[text.substr(0, 10)].push_back({&e, *instant, i, std::move(prompt)});
  }
  std::vector<json> records;
  for (auto& [day, group] : days) {
    // Compares instants because time texts with different offsets do not sort by time. The
    // position settles ties, as std::sort does not keep the order of equal items.
    std::sort(group.begin(), group.end(), [](const Usable& a, const Usable& b) {
      return a.instant != b.instant ? a.instant < b.instant : a.position < b.position;
    });
    json messages = json::array();
    for (const Usable& u : group) {
      // Reading the key without a check relies on the first loop having kept only entries with a
      // string time.
      const std::string& time = (*u.entry)["time"].get_ref<const std::string&>();
      messages.push_back({{"id", time + "-u"}, {"role", "user"}, {"content", u.prompt}, {"timestamp", time}});
      std::string answer;
      auto items = u.entry->find("safeHtmlItem");
      if (items != u.entry->end() && items->is_array())
        for (const json& item : *items) {
          if (!item.is_object()) continue;
          auto html = item.find("html");
          if (html == item.end() || !html->is_string()) continue;
          std::string text = gemini_answer_text(html->get_ref<const std::string&>());
          if (text.empty()) continue;
          if (!answer.empty()) answer += "\n\n";
          answer += text;
        }
      if (!answer.empty())
        messages.push_back({{"id", time + "-a"}, {"role", "assistant"}, {"content", answer}, {"timestamp", time}});
    }
    // A group exists only because an entry was pushed into it, so there is a first one.
    const Usable& first = group.front();
    records.push_back({{"id", "gemini-" + day},
                       {"title", day + " " + first_scalars(first.prompt, 60)},
                       {"create_time", (*first.entry)["time"]},
                       {"messages", std::move(messages)}});
  }
  return records;
}

}  // namespace velmar::imports
