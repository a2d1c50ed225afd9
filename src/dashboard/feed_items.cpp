/*
 * Reads RSS and Atom text into news stories by searching for tags as text, without building an XML
 * tree. parse_news_feed finds the feed's title and cuts out each item or entry block; read_item
 * then picks title, link, date and summary from the block through feed_element_text. Tag searches
 * run on a lower-cased copy while the results are cut from the original at the same offsets, so
 * both texts must have equal length. Dates pass through several parsers built on Cursor and end as
 * seconds since 1970 in UTC.
 */
#include <array>
#include <chrono>
#include <cstring>

#include "base/date_time.h"
#include "base/utf8.h"
#include "dashboard/news.h"

namespace velmar::dashboard {
namespace {

constexpr size_t kTitleChars = 300;
constexpr size_t kSourceChars = 80;
constexpr size_t kSummaryChars = 160;

// The character after a tag name must be one of these, so that a search for "content" does not
// stop at "content:encoded".
bool tag_end_char(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }
// Unlike tag_end_char this leaves out "/", so a self-closing item tag does not open a block.
bool block_start_char(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '>'; }

std::string without_markup(std::string_view text) {
  std::string out;
  bool in_tag = false;
  for (char c : text) {
    if (in_tag) {
      if (c == '>') {
        in_tag = false;
        // A tag becomes a space so that the words on both sides stay apart: "one", a line break
        // tag and "two" give "one two". Text after a "<" that is never closed is dropped.
        out += ' ';
      }
    } else if (c == '<') {
      in_tag = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::string collapse_space(std::string_view text) {
  std::string out;
  bool pending = false;
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = next_utf8_char(text, pos);
    if (is_unicode_space(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing space never reaches the result.
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// ---- dates ------------------------------------------------------------------

int64_t days_from_civil(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // The date must have passed valid_day, as to_epoch makes sure; 31 February would otherwise roll
  // over into March.
  return sys_days{year{y} / month{m} / day{d}}.time_since_epoch().count();
}

bool valid_day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return year_month_day{year{y}, month{m}, day{d}}.ok();
}

// A reading position in a text. take and number step forward over what they match; after a failed
// number the digits already read stay consumed, so a parser gives up rather than trying another
// form from there.
struct Cursor {
  std::string_view s;
  size_t i = 0;
  bool done() const { return i >= s.size(); }
  void spaces() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
  }
  bool take(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Stops after max_digits even if more digits follow, so number(2, 2) on "123" reads 12 and
  // leaves "3". The callers ask for at most 9 digits, which fits an int.
  std::optional<int> number(size_t min_digits, size_t max_digits) {
    size_t start = i;
    int value = 0;
    while (i < s.size() && i - start < max_digits && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
    if (i - start < min_digits) return std::nullopt;
    return value;
  }
  std::string_view word() {
    size_t start = i;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
    return s.substr(start, i - start);
  }
};

std::optional<unsigned> month_of(std::string_view word) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  // Only the three-letter form matches, in upper or lower case; "September" gives nothing.
  const std::string lower = ascii_lower(word);
  for (unsigned m = 0; m < 12; ++m)
    if (lower == kMonths[m]) return m + 1;
  return std::nullopt;
}

bool weekday_name(std::string_view word) {
  static constexpr std::array<std::string_view, 7> kDays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  const std::string lower = ascii_lower(word);
  for (auto d : kDays)
    if (lower == d) return true;
  return false;
}

// "+0200", "-05:30" (with `colon`), as seconds east of UTC.
std::optional<int> numeric_offset(Cursor& c, bool colon_allowed) {
  // "+0200" gives 7200 and "-05:30" gives -19800. With no sign at the cursor nothing is consumed.
  int sign = c.take('+') ? 1 : c.take('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto hours = c.number(2, 2);
  if (!hours) return std::nullopt;
  if (colon_allowed) c.take(':');
  auto minutes = c.number(2, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return sign * (*hours * 3600 + *minutes * 60);
}

std::optional<int64_t> to_epoch(int y, unsigned mo, unsigned d, int h, int mi, int s, int offset) {
  // Second 60 is let through for leap seconds and counts as the first second of the next minute.
  if (!valid_day(y, mo, d) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  // The offset is seconds east of UTC, so it is subtracted: 02:00 at +0200 on 1 January 1970 gives
  // 7200 - 7200 = 0.
  return days_from_civil(y, mo, d) * 86'400 + h * 3600 + mi * 60 + s - offset;
}

// RFC 2822: "[Day,] DD Mon YYYY HH:MM[:SS] zone", with the obsolete zone
// names and two-digit years.
std::optional<int64_t> parse_rfc2822(std::string_view text) {
  Cursor c{text};
  c.spaces();
  size_t mark = c.i;
  std::string_view first = c.word();
  if (!first.empty()) {
    // The day name may be missing, but if present it must be a known one followed by a comma. It
    // is not compared with the date.
    if (!weekday_name(first)) return std::nullopt;
    c.spaces();
    if (!c.take(',')) return std::nullopt;
    c.spaces();
  } else {
    c.i = mark;
  }
  auto day = c.number(1, 2);
  c.spaces();
  auto month = month_of(c.word());
  c.spaces();
  size_t year_start = c.i;
  auto year = c.number(2, 4);
  if (!day || !month || !year) return std::nullopt;
  // Two digits below 50 belong to this century: "49" is 2049 and "50" is 1950. Three digits count
  // from 1900, so "124" is 2024.
  if (c.i - year_start == 2) *year += *year < 50 ? 2000 : 1900;
  else if (c.i - year_start == 3) *year += 1900;
  c.spaces();
  auto hour = c.number(2, 2);
  if (!hour || !c.take(':')) return std::nullopt;
  auto minute = c.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  if (c.take(':')) {
    auto s = c.number(2, 2);
    if (!s) return std::nullopt;
    second = *s;
  }
  c.spaces();
  int offset = 0;
  if (c.i < text.size() && (text[c.i] == '+' || text[c.i] == '-')) {
    auto o = numeric_offset(c, false);
    if (!o) return std::nullopt;
    offset = *o;
  } else {
    const std::string zone = ascii_lower(c.word());
    // Hours east of UTC. "est" gives -18000 seconds, so 10:00 EST ends up as 15:00 UTC.
    static const std::pair<std::string_view, int> kZones[] = {
        {"ut", 0}, {"gmt", 0}, {"utc", 0}, {"z", 0}, {"est", -5}, {"edt", -4}, {"cst", -6},
        {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    bool known = false;
    for (const auto& [name, hours] : kZones)
      if (zone == name) {
        offset = hours * 3600;
        known = true;
      }
    // Military zone letters carry no reliable meaning: read as UTC.
    if (!known && !(zone.size() == 1 && zone[0] >= 'a' && zone[0] <= 'z' && zone[0] != 'j')) return std::nullopt;
  }
  c.spaces();
  // Leftover text refuses the date, so a longer format cannot be half read as this one.
  if (!c.done()) return std::nullopt;
  return to_epoch(*year, *month, static_cast<unsigned>(*day), *hour, *minute, second, offset);
}

// "%Y-%m-%dT%H:%M:%S%.f%z": an ISO time with an optional fraction and an
// offset written "+hhmm" or "+hh:mm".
std::optional<int64_t> parse_iso_with_offset(std::string_view text) {
  Cursor c{text};
  auto y = c.number(4, 4);
  if (!y || !c.take('-')) return std::nullopt;
  auto mo = c.number(2, 2);
  if (!mo || !c.take('-')) return std::nullopt;
  auto d = c.number(2, 2);
  if (!d || !c.take('T')) return std::nullopt;
  auto h = c.number(2, 2);
  if (!h || !c.take(':')) return std::nullopt;
  auto mi = c.number(2, 2);
  if (!mi || !c.take(':')) return std::nullopt;
  auto s = c.number(2, 2);
  if (!s) return std::nullopt;
  // The fraction is checked for 1 to 9 digits and then dropped; the result is in whole seconds.
  if (c.take('.'))
    if (!c.number(1, 9)) return std::nullopt;
  auto offset = numeric_offset(c, true);
  if (!offset || !c.done()) return std::nullopt;
  return to_epoch(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d), *h, *mi, *s, *offset);
}

// "%a, %d %b %Y %H:%M:%S %z" with a day name that is not checked against the date.
std::optional<int64_t> parse_day_pattern(std::string_view text) {
  Cursor c{text};
  // Any word of three or more letters passes as the day, so "Tuesday, 02 Jan 2024 10:00:00 +0000"
  // is read here although parse_rfc2822 refuses the long name. In return, seconds, a four-digit
  // year and a numeric offset are required.
  if (c.word().size() < 3 || !c.take(',')) return std::nullopt;
  c.spaces();
  auto d = c.number(1, 2);
  c.spaces();
  auto mo = month_of(c.word());
  c.spaces();
  auto y = c.number(4, 4);
  c.spaces();
  if (!d || !mo || !y) return std::nullopt;
  auto h = c.number(2, 2);
  if (!h || !c.take(':')) return std::nullopt;
  auto mi = c.number(2, 2);
  if (!mi || !c.take(':')) return std::nullopt;
  auto s = c.number(2, 2);
  c.spaces();
  if (!s) return std::nullopt;
  auto offset = numeric_offset(c, false);
  if (!offset || !c.done()) return std::nullopt;
  return to_epoch(*y, *mo, static_cast<unsigned>(*d), *h, *mi, *s, *offset);
}

// The Atom link: the href of the first link tag that is an alternate one or has no rel.
std::optional<std::string> atom_link(std::string_view block, const std::string& lower) {
  // Expects `lower` to be the lower-cased `block`, since positions found in one are used in the
  // other. Each pass looks at one link tag, and the search goes on behind it when the tag does not
  // fit.
  for (size_t at = lower.find("<link"); at != std::string::npos; at = lower.find("<link", at + 1)) {
    const size_t end = lower.find('>', at);
    if (end == std::string::npos) return std::nullopt;
    const std::string_view tag(lower.data() + at, end - at);
    // Tags with another rel, such as "self", are skipped; a tag without rel is accepted.
    if (tag.find("rel=") != std::string_view::npos && tag.find("rel=\"alternate\"") == std::string_view::npos &&
        tag.find("rel='alternate'") == std::string_view::npos) {
      at = end;
      continue;
    }
    for (const char quote : {'"', '\''}) {
      const std::string key = std::string("href=") + quote;
      const size_t href = tag.find(key);
      if (href == std::string_view::npos) continue;
      const size_t value_start = href + key.size();
      const size_t value_end = tag.find(quote, value_start);
      if (value_end == std::string_view::npos) continue;
      // Cut from the original block, because paths in an address can depend on upper and lower
      // case.
      return web::html_to_plain_text(block.substr(at + value_start, value_end - value_start));
    }
    at = end;
  }
  return std::nullopt;
}

std::string element_or_empty(std::string_view block, std::string_view name) {
  return feed_element_text(block, name).value_or("");
}

std::optional<NewsStory> read_item(std::string_view block, const std::string& source) {
  const std::string lower = ascii_lower(block);
  NewsStory story;
  story.title = element_or_empty(block, "title");
  std::string link = element_or_empty(block, "link");
  // An RSS item has the address as the link's text. An Atom link has it in an attribute and gives
  // no usable text, so the tags are searched next, and the guid is used only if no link tag fits.
  if (!link.starts_with("http")) {
    if (auto atom = atom_link(block, lower)) {
      link = std::move(*atom);
    } else {
      link = element_or_empty(block, "guid");
      if (!link.starts_with("http")) link.clear();
    }
  }
  std::optional<int64_t> published;
  // Names are in lower case because feed_element_text compares them with lower-cased text;
  // "pubdate" finds pubDate. A date that cannot be read does not end the search, and the next name
  // is tried.
  for (const char* name : {"pubdate", "published", "updated", "dc:date"}) {
    auto text = feed_element_text(block, name);
    if (!text) continue;
    if ((published = parse_feed_date(*text))) break;
  }
  std::string summary;
  for (const char* name : {"description", "summary", "content"}) {
    auto text = feed_element_text(block, name);
    if (text && !text->empty()) {
      summary = std::move(*text);
      break;
    }
  }
  // Title, web address and date are required, and an entry lacking one is left out. A relative
  // Atom link also fails here, while an empty summary is accepted.
  if (story.title.empty() || !link.starts_with("http") || !published) return std::nullopt;
  story.title = first_chars(story.title, kTitleChars);
  story.link = std::move(link);
  story.source = first_chars(source, kSourceChars);
  story.summary = first_chars(summary, kSummaryChars);
  story.published = *published;
  return story;
}

}  // namespace

std::optional<int64_t> parse_feed_date(std::string_view text) {
  text = trim_unicode(text);
  // The first parser that accepts the text decides. Each one starts again from the beginning of
  // the trimmed text.
  if (auto t = parse_rfc2822(text)) return t;
  if (auto t = parse_rfc3339_seconds(text)) return t;
  if (auto t = parse_day_pattern(text)) return t;
  return parse_iso_with_offset(text);
}

// `name` must be in lower case. No value means the element is missing or not closed; an empty
// string means it is there without text.
std::optional<std::string> feed_element_text(std::string_view block, std::string_view name) {
  const std::string lower = ascii_lower(block);
  const std::string open = "<" + std::string(name);
  size_t match = lower.find(open);
  // A longer tag name that merely begins with `name` is passed over, and the search goes on behind
  // it.
  while (match != std::string::npos) {
    const size_t after = match + open.size();
    if (after < lower.size() && tag_end_char(lower[after])) break;
    match = lower.find(open, after);
  }
  if (match == std::string::npos) return std::nullopt;
  const size_t gt = lower.find('>', match + open.size());
  if (gt == std::string::npos) return std::nullopt;
  if (lower[gt - 1] == '/') return std::string();
  const size_t close = lower.find("</" + std::string(name) + ">", gt);
  if (close == std::string::npos) return std::nullopt;
  std::string_view content = trim_unicode(block.substr(gt + 1, close - gt - 1));
  // The CDATA markers take 9 bytes in front and 3 behind, 12 in all. Around "Big news" the content
  // is 20 bytes long, and the 8 bytes from position 9 are kept.
  if (content.size() >= 12 && content.starts_with("<![CDATA[") && content.ends_with("]]>"))
    content = content.substr(9, content.size() - 12);
  // The order matters: tags still present in the plain text are removed second, and the spaces put
  // in their place are merged last.
  return collapse_space(without_markup(web::html_to_plain_text(content)));
}

ParsedFeed parse_news_feed(std::string_view feed_text, std::string_view feed_url) {
  const std::string lower = ascii_lower(feed_text);
  ParsedFeed out;
  size_t head_end = lower.find("<item");
  if (head_end == std::string::npos) head_end = lower.find("<entry");
  // Only the text before the first item or entry is searched, so a story's title is not taken for
  // the feed's. If there is neither, head_end is npos and std::min selects the whole text.
  auto title = feed_element_text(feed_text.substr(0, std::min(head_end, feed_text.size())), "title");
  if (title && !title->empty()) {
    out.source = std::move(*title);
  } else {
    auto address = web::parse_web_address(feed_url);
    out.source = address ? address->host : std::string();
  }
  // All item blocks are read before the entry blocks, each kind in document order.
  for (const std::string name : {"item", "entry"}) {
    const std::string open = "<" + name, close = "</" + name + ">";
    size_t at = lower.find(open);
    while (at != std::string::npos) {
      const size_t boundary = at + open.size();
      if (boundary >= lower.size() || !block_start_char(lower[boundary])) {
        at = lower.find(open, boundary);
        continue;
      }
      const size_t end = lower.find(close, at);
      // A block without its closing tag ends the search for this name; stories already read are
      // kept.
      if (end == std::string::npos) break;
      if (auto story = read_item(feed_text.substr(at, end - at), out.source)) out.stories.push_back(std::move(*story));
      // Continues from the closing tag, so an opening tag nested inside a block does not start a
      // second story.
      at = lower.find(open, end);
    }
  }
  return out;
}

}  // namespace velmar::dashboard
