/*
 * Answers two tools over the stored conversations, a ranked search and a paged reading, and offers
 * them through an MCP server. The search turns its arguments into words and time bounds and asks
 * the store for an index. With an index it ranks by the keys given and opens only the
 * conversations it shows; without one it reads each visible conversation and ranks afterwards.
 * Both ways build their entries in result_of and compare them with ranks_before, and their tallies
 * follow the same rules, so a change to one tally belongs in the other. Reading a conversation
 * checks its visibility before its messages are loaded.
 */
#include "tools/history_tool.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <set>

#include <date/date.h>
#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/date_time.h"
#include "base/text.h"
#include "store/conversations.h"
#include "tools/project_tools.h"
#include "workfolders/unicode_lower.h"

namespace velmar::tools {

using nlohmann::json;

namespace {

// Given both for a conversation outside the scope and for one without a payload, so the two
// answers are the same.
constexpr const char* kNotVisible = "That conversation is not in the history you can see.";
constexpr const char* kNothingFound =
    "No matching conversations in the history you can see. Try other words or a wider date range.";
constexpr const char* kNext =
    "Call read_conversation with an id to read it. latest is the newest mention in that chat; for the current state "
    "of a long chat read from its offset.";

bool is_white(UChar32 c) { return u_isUWhiteSpace(c); }

// Alphabetic, or a number of category Nd, Nl or No: letters and digits of any script.
bool is_word_character(UChar32 c) {
  // A negative value is what U8_NEXT gives for an ill-formed sequence; it separates words.
  if (c < 0) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  auto category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Collapses every run of white space to one blank, trimming both ends.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  out.reserve(text.size());
  // The white space of ASCII is tab to carriage return, and the blank.
  auto ascii_white = [](uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < n) {
    // In UTF-8 a byte below 0x80 is a whole character, so runs of ASCII are copied in one piece
    // and only the rest is decoded.
    if (bytes[i] < 0x80) {
      if (ascii_white(bytes[i])) {
        // White space at the start leaves nothing pending, and at the end the pending blank is not
        // written, because it goes out only ahead of further text.
        pending = !out.empty();
        ++i;
        continue;
      }
      if (pending) out += ' ';
      pending = false;
      const int32_t start = i;
      while (i < n && bytes[i] < 0x80 && !ascii_white(bytes[i])) ++i;
      out.append(text.data() + start, static_cast<size_t>(i - start));
      continue;
    }
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (c >= 0 && is_white(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += ' ';
    pending = false;
    out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

double message_time(const json& message) { return history_message_seconds(message); }

std::string date_range(double oldest, double newest) {
  return format_history_day(oldest) + " \u2013 " + format_history_day(newest);
}

// Returns a reference into `object`, or to one shared null when the key is missing or `object` is
// no object. Lookups can therefore be chained without checks, but the object must outlive the
// reference.
const json& member(const json& object, const char* key) {
  static const json kNull = nullptr;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// Negative numbers, fractions, strings and null give nullopt; so does 3.0, which JSON holds as a
// floating-point number.
std::optional<uint64_t> non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  if (value.is_number_integer() && value.get<int64_t>() >= 0) return static_cast<uint64_t>(value.get<int64_t>());
  return std::nullopt;
}

// The ranking keys stand beside the entry because the entry does not show them. `distinct` counts
// the different query words found in the whole conversation, `score` adds up the matches of its
// messages.
struct HistorySearchHit {
  size_t distinct = 0;
  size_t score = 0;
  double newest = 0;
  json entry;
};

}  // namespace

// The query gets the same lowercasing as the texts, so a plain byte search is enough to match
// them.
std::vector<std::string> history_query_words(const std::string& query) {
  return history_lowercase_words(workfolders::unicode_lower(query));
}

// Expects lowercase text. Repeated words are kept, and the search counts them again: "cache cache"
// adds 2 to the score of a message that holds it, but 1 to the distinct words.
std::vector<std::string> history_lowercase_words(std::string_view text) {
  std::vector<std::string> words;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  std::string current;
  size_t chars = 0;
  auto flush = [&] {
    // The length is counted in characters, not bytes. "a to-do list" leaves only "list"; a query
    // made of shorter runs alone leaves no words and so lists by date.
    if (chars >= 3) words.push_back(current);
    current.clear();
    chars = 0;
  };
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    if (is_word_character(c)) {
      current.append(text, static_cast<size_t>(start), static_cast<size_t>(i - start));
      ++chars;
    } else {
      flush();
    }
  }
  // Takes in the run that reaches the end of the text, which no separator has closed.
  flush();
  return words;
}

namespace {

// The snippet of `stored` (valid UTF-8) around the first of the words found
// in `lower`, its lowercase (unused without words).
std::string snippet_around(std::string_view stored, std::string_view lower, const std::vector<std::string>& words) {
  size_t match = std::string::npos;
  // A word that is missing gives npos, the largest value, so the minimum is the earliest match of
  // those found.
  for (const auto& w : words) match = std::min(match, lower.find(w));
  if (match == std::string::npos) match = 0;
  // The match is a byte offset in the lowercase, whose letters may take other numbers of bytes
  // than the stored ones, so the place is carried over as a count of characters. With 200
  // characters before the match the snippet starts at character 80.
  size_t before = char_count(lower.substr(0, match));
  size_t start = before < 120 ? 0 : before - 120;
  std::string_view rest = stored.substr(char_byte_offset(stored, start));
  // The 320 characters are cut before the white space is folded, so the snippet can be shorter,
  // and empty when the stretch is blank.
  return collapse_white_space(rest.substr(0, char_byte_offset(rest, 320)));
}

}  // namespace

std::string history_snippet(const std::string& text, const std::vector<std::string>& words) {
  const std::string lower = words.empty() ? std::string() : workfolders::unicode_lower(text);
  return snippet_around(utf8_lossy(text), lower, words);
}

std::string format_history_day(double seconds) {
  if (!std::isfinite(seconds)) return "unknown date";
  double whole = std::trunc(seconds);
  // Checked before the cast, since converting a double outside the range of int64_t is undefined
  // behaviour.
  if (std::fabs(whole) > 9.0e15) return "unknown date";
  int64_t secs = static_cast<int64_t>(whole);
  // Rounds towards the earlier day, where plain division would round towards zero: -1 second gives
  // day -1, which is 1969-12-31, and -86400 gives day -1 as well.
  int64_t day = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
  if (day < -3'700'000 || day > 3'000'000) return "unknown date";  // beyond the years -9999 to 9999
  const date::year_month_day civil{date::sys_days{date::days{day}}};
  const int64_t y = int(civil.year());
  const unsigned m = unsigned(civil.month()), d = unsigned(civil.day());
  // The day range above reaches past the year 9999, so the year is checked too; the buffer below
  // has room for four digits.
  if (y < -9999 || y > 9999) return "unknown date";
  // Written digit by digit: a search writes two days per result.
  char text[11];
  // A sign, four digits of the year and twice three characters fill the eleven bytes exactly. No
  // terminator is written, so the string is built from the two pointers.
  char* at = text;
  if (y < 0) *at++ = '-';
  const auto year = static_cast<unsigned>(y < 0 ? -y : y);
  for (unsigned unit : {1000u, 100u, 10u, 1u}) *at++ = static_cast<char>('0' + year / unit % 10);
  for (unsigned part : {m, d}) {
    *at++ = '-';
    *at++ = static_cast<char>('0' + part / 10);
    *at++ = static_cast<char>('0' + part % 10);
  }
  return std::string(text, at);
}

// A message without a string "text" counts as empty. The result is valid UTF-8, which the snippets
// rely on when they cut it by characters.
std::string history_message_text(const json& message) {
  if (message.is_object()) {
    auto it = message.find("text");
    if (it != message.end() && it->is_string()) return utf8_lossy(it->get_ref<const std::string&>());
  }
  return {};
}

double history_message_time(const json& timestamp) {
  double value = store::json_timestamp_secs(timestamp);
  // Larger values are taken as milliseconds: 1'700'000'000'000 becomes 1'700'000'000, while
  // 1'700'000'000 stays as it is.
  if (value > 100'000'000'000.0) value /= 1000;
  return value;
}

// A message without a timestamp gets time 0, so a lower bound after 1970-01-01 leaves it out.
double history_message_seconds(const json& message) {
  if (!message.is_object()) return 0;
  auto it = message.find("timestamp");
  return it == message.end() ? 0 : history_message_time(*it);
}

// Gives the organisation record when the conversation is visible, nullopt when it is hidden and an
// error when a read fails. The organisation is checked first, so an archived conversation or one
// of another project is ruled out without opening its payload.
Result<std::optional<json>> conversation_in_history_scope(HistoryStore& store, const std::string& scope,
                                                          const std::string& conversation_id) {
  VELMAR_TRY(organization, store.read_conversation_organization(conversation_id));
  if (member(*organization, "archived") == json(true)) return std::optional<json>();
  // The scope "*" takes every project. A missing project id reads as the empty string, so an empty
  // scope takes just the conversations without a project.
  if (scope != "*") {
    const json& project = member(*organization, "projectId");
    std::string id = project.is_string() ? project.get<std::string>() : std::string();
    if (id != scope) return std::optional<json>();
  }
  VELMAR_TRY(payload, store.read_conversation_payload(conversation_id));
  // A missing payload does not hide the conversation; callers that need one must check for it
  // themselves.
  if (*payload && member(**payload, "teamInternal") == json(true)) return std::optional<json>();
  return std::optional<json>(std::move(*organization));
}

namespace {

// What a message must meet to count. Without words the bounds alone decide; a bound that is not
// set leaves its side open.
struct SearchTerms {
  std::vector<std::string> words;
  std::optional<double> lower_bound, upper_bound;
};

// What a conversation's result is made of, before its project and title.
struct Tally {
  std::string snippet;
  std::optional<size_t> snippet_offset;
  size_t distinct = 0, score = 0;
  // The newest mention (offset, time) when it is another message than the
  // snippet's, with its own snippet.
  std::optional<std::pair<size_t, double>> latest;
  std::string latest_snippet;
  // Starting values for the minimum and maximum. They mean something only once a message has
  // counted, which is why a tally without a score is dropped before result_of formats them.
  double oldest_time = DBL_MAX, newest_time = 0;
};

// Builds the entry both tallies share. It moves the snippets out of `tally`, so the caller must
// not use them afterwards.
Result<HistorySearchHit> result_of(HistoryStore& store, const std::string& id, const json& organization,
                                   const json& header, size_t total, Tally& tally) {
  json project = "no project";
  const json& project_id = member(organization, "projectId");
  if (project_id.is_string() && !project_id.get_ref<const std::string&>().empty()) {
    VELMAR_TRY(record, store.read_project(project_id.get<std::string>()));
    // One branch is a reference and the other a temporary, so the conditional yields a copy, which
    // the reference keeps alive to the end of the block.
    const json& name = *record ? member(**record, "name") : json();
    project = name.is_string() ? name : project_id;
  }
  const json& org_title = member(organization, "title");
  const json& header_title = member(header, "title");
  // The members go in in the order of their keys, each at the end.
  json entry(json::value_t::object);
  // Hinting at the end spares the search for each key's place, as long as the calls below stay in
  // alphabetical order. A key out of order would still be stored in its right place, only without
  // that gain.
  auto& members = entry.get_ref<json::object_t&>();
  auto add = [](json::object_t& object, const char* key, json value) {
    object.emplace_hint(object.end(), key, std::move(value));
  };
  add(members, "date", date_range(tally.oldest_time, tally.newest_time));
  add(members, "id", id);
  if (tally.latest) {
    json latest(json::value_t::object);
    auto& fields = latest.get_ref<json::object_t&>();
    add(fields, "date", format_history_day(tally.latest->second));
    add(fields, "offset", tally.latest->first);
    add(fields, "snippet", std::move(tally.latest_snippet));
    add(members, "latest", std::move(latest));
  }
  // The length of the whole conversation, not the number of messages that counted.
  add(members, "messages", total);
  add(members, "project", std::move(project));
  add(members, "snippet", std::move(tally.snippet));
  add(members, "source", member(header, "provider"));
  // A title in the organisation record goes before the header's, unless it is empty.
  if (org_title.is_string() && !org_title.get_ref<const std::string&>().empty()) {
    add(members, "title", org_title);
  } else if (header_title.is_string()) {
    add(members, "title", header_title);
  } else {
    add(members, "title", "Untitled");
  }
  return HistorySearchHit{tally.distinct, tally.score, tally.newest_time, std::move(entry)};
}

// One conversation's result from the messages that can count (in list
// order with their offsets): nullopt when none does.
Result<std::optional<HistorySearchHit>> tally_conversation(HistoryStore& store, const std::string& id,
                                                           const json& organization, const json& header, size_t total,
                                                           const std::vector<std::pair<size_t, const json*>>& messages,
                                                           const SearchTerms& terms) {
  const std::vector<std::string>& words = terms.words;
  const bool with_words = !words.empty();
  Tally tally;
  std::set<std::string> distinct;
  // (offset, time, text, its lowercase)
  std::optional<std::tuple<size_t, double, std::string, std::string>> newest_mention;

  // The text is read as valid UTF-8 already: the snippet takes it and its
  // lowercase as they are.
  for (const auto& [offset, message_pointer] : messages) {
    const json& message = *message_pointer;
    double time = message_time(message);
    // The lower bound is inclusive and the upper one exclusive.
    if (terms.lower_bound && time < *terms.lower_bound) continue;
    if (terms.upper_bound && time >= *terms.upper_bound) continue;
    std::string text = history_message_text(message);
    if (with_words) {
      std::string lower = workfolders::unicode_lower(text);
      std::vector<std::string> matched;
      for (const auto& w : words) {
        if (lower.find(w) != std::string::npos) matched.push_back(w);
      }
      if (matched.empty()) continue;
      // The snippet moves on only to a message with more matches than there are different words in
      // all earlier ones together, so `distinct` must grow after this test. For "cache parser", a
      // first message with "cache" gives way to a second with both (2 > 1), but not to one with
      // only "parser" (1 > 1 fails).
      if (tally.snippet.empty() || matched.size() > distinct.size()) {
        tally.snippet = snippet_around(text, lower, words);
        tally.snippet_offset = offset;
      }
      distinct.insert(matched.begin(), matched.end());
      tally.score += matched.size();
      // Of two equal times the later message in the list wins. The text and its lowercase are
      // moved away here, so the snippet must have been taken from them before.
      if (!newest_mention || time >= std::get<1>(*newest_mention))
        newest_mention.emplace(offset, time, std::move(text), std::move(lower));
    } else {
      if (tally.snippet.empty()) {
        tally.snippet = snippet_around(text, {}, {});
        tally.snippet_offset = offset;
      }
      tally.score += 1;
    }
    tally.oldest_time = std::min(tally.oldest_time, time);
    tally.newest_time = std::max(tally.newest_time, time);
  }
  if (tally.score == 0) return std::optional<HistorySearchHit>();
  tally.distinct = distinct.size();
  // When the newest mention is the message already shown, `latest` is left out rather than
  // repeating it.
  if (newest_mention && std::get<0>(*newest_mention) != tally.snippet_offset) {
    tally.latest.emplace(std::get<0>(*newest_mention), std::get<1>(*newest_mention));
    tally.latest_snippet = snippet_around(std::get<2>(*newest_mention), std::get<3>(*newest_mention), words);
  }
  VELMAR_TRY(hit, result_of(store, id, organization, header, total, tally));
  return std::optional<HistorySearchHit>(std::move(*hit));
}

// The same result from the keys the index keeps of the messages that count,
// opening only the ones it shows: the one whose snippet stands (with words,
// the last that holds more words than all before it; without, the first
// whose snippet is not empty) and the newest mention. Nullopt when the
// conversation must be read another way (a row gone, or a snippet that came
// out empty where the rules would read on).
Result<std::optional<HistorySearchHit>> tally_found(HistoryStore& store, const std::string& id,
                                                    const HistoryStore::FoundMessages& found,
                                                    const SearchTerms& terms) {
  const auto& messages = found.messages;
  if (messages.empty()) return std::optional<HistorySearchHit>();
  const bool with_words = !terms.words.empty();
  Tally tally;
  uint64_t seen = 0;
  size_t shown = 0, newest = 0;
  for (size_t at = 0; at < messages.size(); ++at) {
    const auto& m = messages[at];
    if (with_words) {
      // Each bit of `seen` stands for a query word met so far, so its bit count plays the part of
      // distinct.size() in tally_conversation. With masks 01 and then 11 the second message
      // matches 2 words against 1 seen and becomes the one shown.
      if (at == 0 || m.matched > static_cast<size_t>(std::popcount(seen))) shown = at;
      seen |= m.words;
      tally.score += m.matched;
      // Ties go to the later message, as in tally_conversation; otherwise the two ways would show
      // different mentions.
      if (at == 0 || m.time >= messages[newest].time) newest = at;
    } else {
      tally.score += 1;
    }
    tally.oldest_time = std::min(tally.oldest_time, m.time);
    tally.newest_time = std::max(tally.newest_time, m.time);
  }
  tally.distinct = static_cast<size_t>(std::popcount(seen));
  auto open = [&](size_t at) { return store.open_found_message(id, messages[at].row); };
  if (with_words) {
    VELMAR_TRY(text, open(shown));
    // A null text means the row was not found; the nullopt makes the search read the conversation
    // whole.
    if (!*text) return std::optional<HistorySearchHit>();
    tally.snippet = snippet_around((*text)->text, (*text)->lower, terms.words);
    if (tally.snippet.empty()) return std::optional<HistorySearchHit>();
    tally.snippet_offset = messages[shown].offset;
    if (newest != shown) {
      VELMAR_TRY(newest_text, open(newest));
      if (!*newest_text) return std::optional<HistorySearchHit>();
      tally.latest.emplace(messages[newest].offset, messages[newest].time);
      tally.latest_snippet = snippet_around((*newest_text)->text, (*newest_text)->lower, terms.words);
    }
  } else {
    // Opens messages in list order and stops at the first snippet that is not empty. When all come
    // out empty the result still stands, with an empty snippet.
    for (size_t at = 0; at < messages.size() && tally.snippet.empty(); ++at) {
      VELMAR_TRY(text, open(at));
      if (!*text) return std::optional<HistorySearchHit>();
      tally.snippet = snippet_around((*text)->text, {}, {});
      tally.snippet_offset = messages[at].offset;
    }
  }
  VELMAR_TRY(hit, result_of(store, id, *found.organization, *found.header, found.count, tally));
  return std::optional<HistorySearchHit>(std::move(*hit));
}

// A conversation read whole: its visibility, then every message.
Result<std::optional<HistorySearchHit>> read_whole_conversation(HistoryStore& store, const std::string& scope,
                                                                const std::string& id, const SearchTerms& terms) {
  // The visibility comes first, so the messages of a hidden conversation are not loaded.
  VELMAR_TRY(visible, conversation_in_history_scope(store, scope, id));
  if (!*visible) return std::optional<HistorySearchHit>();
  VELMAR_TRY(loaded, store.load_conversation_messages(id));
  const json& messages = member(*loaded, "messages");
  if (!messages.is_array()) return std::optional<HistorySearchHit>();
  std::vector<std::pair<size_t, const json*>> list;
  list.reserve(messages.size());
  // The position in the full list is the offset that results show and that read_conversation
  // takes. The pointers refer into `loaded`, which lives until the tally is done.
  for (size_t at = 0; at < messages.size(); ++at) list.emplace_back(at, &messages[at]);
  return tally_conversation(store, id, **visible, member(*loaded, "header"), messages.size(), list, terms);
}

// More different words go first, then the higher score, then the newer time: two words found once
// each rank before one word found in fifty messages. Equal keys give false both ways, as the sorts
// require.
bool ranks_before(size_t distinct_a, size_t score_a, double newest_a, size_t distinct_b, size_t score_b,
                  double newest_b) {
  if (distinct_a != distinct_b) return distinct_a > distinct_b;
  if (score_a != score_b) return score_a > score_b;
  return newest_a > newest_b;
}

std::string search_answer(std::vector<json> entries) {
  // Nothing found is answered with a sentence instead of JSON with an empty list.
  if (entries.empty()) return std::string(kNothingFound);
  json results = json::array();
  for (auto& entry : entries) results.push_back(std::move(entry));
  return pretty_json(json{{"next", kNext}, {"results", std::move(results)}});
}

}  // namespace

Result<std::string> search_history_tool(HistoryStore& store, const std::string& scope, const json& arguments,
                                        const std::string& excluded) {
  const json& query = member(arguments, "query");
  SearchTerms terms;
  terms.words = history_query_words(query.is_string() ? query.get<std::string>() : std::string());
  if (const json& from = member(arguments, "from"); from.is_string()) {
    // A date that cannot be parsed leaves its bound open instead of failing the search.
    if (auto day = parse_calendar_day(from.get_ref<const std::string&>(), false)) terms.lower_bound = static_cast<double>(*day * 86400);
  }
  if (const json& to = member(arguments, "to"); to.is_string()) {
    // The bound is the start of the following day, so the last day counts in full. For 2024-01-01,
    // day 19723, it is 19724 * 86400 = 1704153600.
    if (auto day = parse_calendar_day(to.get_ref<const std::string&>(), false)) terms.upper_bound = static_cast<double>((*day + 1) * 86400);
  }
  size_t limit = 10;
  // 0 becomes 1 and 50 becomes 20; a negative number or a string leaves the default of 10.
  if (auto l = non_negative_integer(member(arguments, "limit"))) limit = std::clamp<uint64_t>(*l, 1, 20);

  store.begin_search();
  // Ends the search on every way out, including the early returns on errors. The workspace store
  // begins and commits a transaction around it, so the index and the reads after it work on one
  // state of the database.
  struct EndSearch {
    HistoryStore& store;
    ~EndSearch() { store.end_search(); }
  } end_search{store};
  auto indexed = store.search_index({terms.words, terms.lower_bound, terms.upper_bound, scope, excluded});
  if (!indexed) {
    // No index: every visible conversation read, newest first.
    auto ids = store.list_conversation_ids_newest_first();
    if (!ids) return fail("History unavailable");
    std::vector<HistorySearchHit> hits;
    for (const auto& id : *ids) {
      if (!excluded.empty() && id == excluded) continue;
      VELMAR_TRY(hit, read_whole_conversation(store, scope, id, terms));
      if (*hit) hits.push_back(std::move(**hit));
    }
    // The ids come newest first and a stable sort keeps that order among equal keys, which matches
    // the tie-break by `order` used with the index.
    std::stable_sort(hits.begin(), hits.end(), [](const HistorySearchHit& a, const HistorySearchHit& b) {
      return ranks_before(a.distinct, a.score, a.newest, b.distinct, b.score, b.newest);
    });
    if (hits.size() > limit) hits.resize(limit);
    std::vector<json> entries;
    for (auto& h : hits) entries.push_back(std::move(h.entry));
    return search_answer(std::move(entries));
  }

  // The index ranks what it found; the conversations it could not read are
  // read whole. Equal keys keep the newer conversation first.
  struct Ranked {
    size_t distinct = 0, score = 0;
    double newest = 0;
    int64_t order = 0;
    // For conversations read whole this points into `indexed`, which must therefore outlive
    // `ranked`.
    const std::string* id = nullptr;
    std::optional<json> entry;  // known already for a conversation read whole
  };
  std::vector<Ranked> ranked;
  ranked.reserve(indexed->found.size() + indexed->unread.size());
  for (const auto& [order, id] : indexed->unread) {
    VELMAR_TRY(hit, read_whole_conversation(store, scope, id, terms));
    if (*hit) ranked.push_back({(*hit)->distinct, (*hit)->score, (*hit)->newest, order, &id, std::move((*hit)->entry)});
  }
  for (const auto& found : indexed->found)
    ranked.push_back({found.distinct, found.score, found.newest, found.order, found.id, std::nullopt});
  auto before = [](const Ranked& a, const Ranked& b) {
    if (ranks_before(a.distinct, a.score, a.newest, b.distinct, b.score, b.newest)) return true;
    // Only when neither ranks before the other does the order of the conversations decide.
    if (ranks_before(b.distinct, b.score, b.newest, a.distinct, a.score, a.newest)) return false;
    return a.order > b.order;
  };
  // Only the results shown are opened.
  const size_t shown = std::min(limit, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown), ranked.end(), before);
  std::vector<json> entries;
  for (size_t at = 0; at < ranked.size() && entries.size() < limit; ++at) {
    // Reached only when an earlier conversation gave no entry. With a limit of 10 and 500 ranked,
    // one that drops out makes this sort the other 490 once, and the eleventh takes the free
    // place.
    if (at == shown) std::sort(ranked.begin() + static_cast<std::ptrdiff_t>(at), ranked.end(), before);
    Ranked& r = ranked[at];
    if (r.entry) {
      entries.push_back(std::move(*r.entry));
      continue;
    }
    std::optional<HistorySearchHit> hit;
    if (auto found = store.found_messages(*r.id)) {
      VELMAR_TRY(tallied, tally_found(store, *r.id, *found, terms));
      hit = std::move(*tallied);
    }
    // Comes here when the store has no keys for the conversation or when tally_found gave up; the
    // full read then decides whether it counts.
    if (!hit) {
      VELMAR_TRY(whole, read_whole_conversation(store, scope, *r.id, terms));
      hit = std::move(*whole);
    }
    if (hit) entries.push_back(std::move(hit->entry));
  }
  return search_answer(std::move(entries));
}

// Gives one page of a conversation. The id comes from the caller and need not stem from a search,
// so the scope is checked here again.
Result<std::string> read_conversation_tool(HistoryStore& store, const std::string& scope, const json& arguments) {
  const json& id_value = member(arguments, "id");
  if (!id_value.is_string()) return fail("Give the conversation id from search_history");
  const std::string id = id_value.get<std::string>();
  VELMAR_TRY(visible, conversation_in_history_scope(store, scope, id));
  if (!*visible) return std::string(kNotVisible);
  VELMAR_TRY(payload, store.read_conversation_payload(id));
  // Needed besides the scope check, which lets a conversation without a payload through.
  if (!*payload) return std::string(kNotVisible);
  VELMAR_TRY(loaded, store.load_conversation_messages(id));
  const json& list = member(*loaded, "messages");
  const size_t total = list.is_array() ? list.size() : 0;
  size_t offset = non_negative_integer(member(arguments, "offset")).value_or(0);
  json page = json::array();
  // Guards the loop's `offset + 40` too: an offset below the total cannot overflow there. An
  // offset at or past the end gives an empty page.
  if (offset < total) {
    for (size_t i = offset; i < total && i < offset + 40; ++i) {
      const json& m = list[i];
      page.push_back({{"date", format_history_day(message_time(m))},
                      {"role", member(m, "role")},
                      {"text", first_chars(history_message_text(m), 4000)}});
    }
  }
  size_t count = page.size();
  json doc = {{"messages", page}, {"title", member(member(*loaded, "header"), "title")}};
  // Null tells the caller that the end is reached. With 95 messages, offset 80 gives 15 of them,
  // "81–95 of 95" and null, since 95 < 95 fails; offset 40 gives 40 and the next offset 80.
  doc["nextOffset"] = offset + count < total ? json(offset + count) : json(nullptr);
  doc["shown"] = count ? fmt::format("{}\u2013{} of {}", offset + 1, offset + count, total)
                       : fmt::format("0 of {}", total);
  return pretty_json(doc);
}

namespace {

// A failed call becomes a tool result that carries the error's message, so the model gets to read
// it.
McpToolResult history_result(const Result<std::string>& r) {
  return r ? McpToolResult::text(*r, false) : McpToolResult::text(r.error().message, true);
}

McpServerSpec history_spec(HistoryStore& store, const HistoryScope& scope);

}  // namespace

// The caller supplies what runs a call, so the definitions here do not depend on a store.
McpServerSpec history_server_spec(std::function<std::optional<McpToolResult>(const std::string&, const json&)> call) {
  McpServerSpec spec;
  spec.name = "velmar-history";
  spec.version = "1.0.0";
  // The limits named in these definitions, 1 to 20 results and 40 messages per page, repeat those
  // in the two tool functions and must change with them.
  spec.tools = [] {
    json ro = read_only_annotations();
    return std::vector<McpToolDefinition>{
        {"search_history",
         "Search the user's earlier conversations (imported Claude Code / Codex / ChatGPT / Claude chats and Velmar "
         "chats). Use it whenever the user refers to earlier work, e.g. 'what did we solve two weeks ago'. Dates are "
         "YYYY-MM-DD; today's date is in your context.",
         json{{"additionalProperties", false},
              {"properties",
               {{"query", {{"description", "Words to look for; empty lists conversations in the date range"},
                           {"type", "string"}}},
                {"from", {{"description", "First day, YYYY-MM-DD"}, {"type", "string"}}},
                {"to", {{"description", "Last day, YYYY-MM-DD"}, {"type", "string"}}},
                {"limit", {{"maximum", 20}, {"minimum", 1}, {"type", "integer"}}}}},
              {"type", "object"}},
         ro},
        {"read_conversation", "Read one earlier conversation found with search_history, 40 messages per page.",
         json{{"additionalProperties", false},
              {"properties", {{"id", {{"type", "string"}}}, {"offset", {{"minimum", 0}, {"type", "integer"}}}}},
              {"required", {"id"}},
              {"type", "object"}},
         ro},
    };
  };
  spec.call = std::move(call);
  return spec;
}

// An unknown name gives nullopt and not an error result, which leaves the answer to the caller.
// The excluded conversation is passed to the search alone.
std::optional<McpToolResult> call_history_tool(HistoryStore& store, const HistoryScope& scope, const std::string& name,
                                               const json& arguments) {
  if (name == "search_history") return history_result(search_history_tool(store, scope.project, arguments, scope.excluded));
  if (name == "read_conversation") return history_result(read_conversation_tool(store, scope.project, arguments));
  return std::nullopt;
}

namespace {

McpServerSpec history_spec(HistoryStore& store, const HistoryScope& scope) {
  // The scope is copied but the store is held by reference, so the store must outlive the spec.
  return history_server_spec([&store, scope](const std::string& name, const json& arguments) {
    return call_history_tool(store, scope, name, arguments);
  });
}

}  // namespace


Result<void> run_history_mcp_server(const std::filesystem::path& workspace_file, const HistoryScope& scope) {
  VELMAR_TRY(store, open_history_store(workspace_file));
  // `store` stays in this frame while the server runs, which keeps the reference inside the spec
  // valid.
  return run_mcp_server(history_spec(**store, scope), McpLoopLimits{65'537, std::nullopt});
}

}  // namespace velmar::tools
