/*
 * Reads the marks a run leaves in its output and prepares text for the next run or for display. A
 * finished task is first checked for a mark that asks for a follow-up; for a continuation, the
 * original request and the latest report are then wrapped into a new numbered prompt. Quoted
 * phrases shared by that prompt's report and the new output show a run that repeats itself.
 * Stripping works on plain text alone and needs none of the other steps.
 */
#include "requests/output_markers.h"

#include <charconv>
#include <cstdint>

#include "base/text.h"
#include "requests/json_fields.h"
#include "requests/unicode_text.h"

namespace velmar::requests {
namespace {

// build_next_run_prompt writes this prefix from a literal of its own and searches for it here, and
// repeats_previous_report holds its own copy of the report heading, so a change of wording must
// reach each place.
constexpr std::string_view kContinuationStart = "[Continuation ";
constexpr std::string_view kOriginalHeading = "\n\nOriginal request:\n";
constexpr std::string_view kReportHeading = "\n\nWhat the previous run reported:\n";
constexpr std::string_view kContinueMarker = "[[velmar:continue]]";
constexpr std::string_view kCitation = ":codex-file-citation{";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }


std::string last_lines_tail(std::string_view output) {
  std::vector<std::string_view> pieces = split_text(trim_unicode(output), '\n');
  // With five lines from is 2 and the last three are kept; with two lines from is 0.
  size_t from = pieces.size() > 3 ? pieces.size() - 3 : 0;
  std::string tail;
  for (size_t i = from; i < pieces.size(); ++i) {
    if (i > from) tail.push_back('\n');
    tail.append(pieces[i]);
  }
  return tail;
}

// Parses an unsigned 32-bit decimal number with an optional leading "+".
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The straight quote and U+201C both open and close, since some languages end a quotation with
// U+201C. Any opening mark pairs with any closing mark.
bool is_open_mark(char32_t c) { return c == U'"' || c == U'\u00AB' || c == U'\u300C' || c == U'\u201C' || c == U'\u201E'; }
bool is_close_mark(char32_t c) { return c == U'"' || c == U'\u300D' || c == U'\u00BB' || c == U'\u201C' || c == U'\u201D'; }

size_t word_count(std::string_view text) {
  size_t words = 0, pos = 0;
  bool in_word = false;
  while (pos < text.size()) {
    char32_t c = next_utf8_char(text, pos);
    if (is_unicode_space(c)) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++words;
    }
  }
  return words;
}

}  // namespace

// The first match wins, so the order of the checks is the priority: tools, continue, browser,
// plugin. The bracketed marks count only in the last three lines, so one quoted earlier in a long
// answer starts nothing.
std::optional<OutputRequest> detect_output_request(const Json& task) {
  if (!text_equals(task, "status", "completed")) return std::nullopt;
  if (text_field(task, "memorySummary") || text_field(task, "reviewOf")) return std::nullopt;
  std::string output = text_or_empty(task, "output");
  std::string tail = last_lines_tail(output);

  // The two tool call tags are searched in the whole output, since a quick run may write them
  // anywhere and not just at its end.
  if (is_true(task, "quick") &&
      (contains(tail, "[[velmar:tools]]") || contains(output, "<invoke name=") || contains(output, "<function_calls>"))) {
    return OutputRequest{"tools", ""};
  }
  if (contains(tail, kContinueMarker)) return OutputRequest{"continue", ""};
  // The agent must have the browser and the task must not already be marked as needing it, so a
  // run that has it does not ask again.
  if (contains(tail, "[[velmar:browser]]") && is_true(task, "agentBrowser") && !is_true(task, "needsBrowser")) {
    return OutputRequest{"browser", ""};
  }
  if (is_true(task, "personalSetup")) return std::nullopt;
  constexpr std::string_view kPlugin = "[[velmar:plugin ";
  if ((text_equals(task, "access", "full") || text_equals(task, "access", "ask"))) {
    size_t at = tail.find(kPlugin);
    if (at != std::string::npos) {
      std::string_view rest = std::string_view(tail).substr(at + kPlugin.size());
      size_t end = rest.find("]]");
      // Without a closing "]]" the rest of the tail is taken, still cut to 120 characters below.
      if (end != std::string_view::npos) rest = rest.substr(0, end);
      std::string detail = first_chars(trim_unicode(rest), 120);
      if (detail.empty()) return std::nullopt;
      return OutputRequest{"plugin", detail};
    }
  }
  return std::nullopt;
}

std::optional<std::string> build_next_run_prompt(std::string_view prompt, std::string_view output) {
  uint64_t number = 1;
  if (prompt.starts_with(kContinuationStart)) {
    std::string_view rest = prompt.substr(kContinuationStart.size());
    size_t close = rest.find(']');
    if (close != std::string_view::npos) rest = rest.substr(0, close);
    // "[Continuation 3]" gives 4, while "[Continuation 10]" gives 11 and ends the chain, so 10 is
    // the highest number written. An unreadable number leaves the count at 1.
    if (auto parsed = parse_u32(rest)) {
      number = static_cast<uint64_t>(*parsed) + 1;
      if (number > 10) return std::nullopt;
    }
  }

  std::string_view request = prompt;
  size_t original = prompt.find(kOriginalHeading);
  if (original != std::string_view::npos) {
    // A continuation prompt is unwrapped to its first request, so prompts do not nest and grow
    // from round to round. The old report is dropped, and the new one takes its place.
    request = prompt.substr(original + kOriginalHeading.size());
    size_t report = request.find(kReportHeading);
    if (report != std::string_view::npos) request = request.substr(0, report);
  }
  std::string request_text = first_chars(request, 8000);

  std::string_view report = trim_unicode_end(output);
  // The closing mark goes before the cut, so it does not use up any of the 4000 characters.
  if (report.ends_with(kContinueMarker)) {
    report = trim_unicode_end(report.substr(0, report.size() - kContinueMarker.size()));
  }
  // The request keeps its beginning, but the report keeps its end, where the run's latest words
  // stand.
  std::string report_text = last_chars(report, 4000);

  std::string next = "[Continuation " + std::to_string(number) +
                     "] Continue the task below from where the previous run stopped. The browser still shows the last page. "
                     "Do not repeat what is already done, and skip the start-up checks the previous run already made "
                     "(memory, instructions, the step list). The user reads this part as the next lines of the same "
                     "answer: do not greet, do not restate the task, the plan or what is already done, and do not repeat "
                     "closing notes such as unchanged files or budget; write only what this part did and found. If the "
                     "obstacle the previous run reported blocks you again after one different attempt, stop trying: say "
                     "in one or two sentences what blocks you and what the user can do or decide, ask them, and end "
                     "without the continue mark.";
  next += kOriginalHeading;
  next += request_text;
  next += kReportHeading;
  next += report_text;
  return next;
}

std::vector<std::string> quoted_phrases(std::string_view text) {
  std::vector<std::string> phrases;
  size_t pos = 0;
  while (pos < text.size()) {
    // Find an opening mark.
    size_t open_end = std::string_view::npos;
    while (pos < text.size()) {
      char32_t c = next_utf8_char(text, pos);
      if (is_open_mark(c)) {
        open_end = pos;
        break;
      }
    }
    if (open_end == std::string_view::npos) break;
    size_t close_start = std::string_view::npos;
    while (pos < text.size()) {
      size_t before = pos;
      char32_t c = next_utf8_char(text, pos);
      if (is_close_mark(c)) {
        close_start = before;
        break;
      }
    }
    // An opening mark that is never closed ends the search; phrases found so far are returned.
    if (close_start == std::string_view::npos) break;
    std::string phrase = unicode_lower(trim_unicode(text.substr(open_end, close_start - open_end)));
    size_t chars = char_count(phrase);
    // Short quotes such as button names could match by chance. "the red one" has three words but
    // 11 characters and is left out; "open the red one" has 16 and counts.
    if (word_count(phrase) >= 3 && chars >= 12 && chars <= 150) phrases.push_back(std::move(phrase));
  }
  return phrases;
}

bool repeats_previous_report(std::string_view prompt, std::string_view output) {
  constexpr std::string_view kReported = "What the previous run reported:";
  size_t at = prompt.find(kReported);
  if (at == std::string_view::npos) return false;
  std::vector<std::string> before = quoted_phrases(prompt.substr(at + kReported.size()));
  std::vector<std::string> now = quoted_phrases(output);
  for (const std::string& a : before) {
    for (const std::string& b : now) {
      if (a == b) return true;
    }
  }
  return false;
}

std::string strip_output_markers(std::string_view text) {
  std::vector<std::string> kept;
  bool in_posts = false;
  for (std::string_view line_view : split_text(text, '\n')) {
    std::string_view s = trim_unicode(line_view);
    if (in_posts) {
      if (s.starts_with("```")) in_posts = false;
      continue;
    }
    if (s.starts_with("```velmar-posts")) {
      // A block that opens and closes on the same line must not swallow the lines after it.
      // substr(3) skips the opening fence, which would otherwise count as the closing one.
      in_posts = !contains(s.substr(3), "```");
      continue;
    }
    // A line holding nothing but a mark goes away whole, so it leaves no blank line.
    if (s.size() >= 9 && s.starts_with("[[velmar:") && s.ends_with("]]")) continue;
    if (s.size() >= 21 && s.starts_with(kCitation) && s.ends_with("}")) continue;

    std::string line(line_view);
    size_t marker = line.find("[[velmar:");
    if (marker != std::string::npos) {
      std::string_view rest = std::string_view(line).substr(marker);
      // A mark at the end of a line is cut with the space before it: "Done. [[velmar:continue]]"
      // leaves "Done.". A rest containing "](", as in a Markdown link, is kept.
      if (trim_unicode_end(rest).ends_with("]]") && !contains(rest, "](")) {
        line = std::string(trim_unicode_end(std::string_view(line).substr(0, marker)));
      }
    }
    while (true) {
      size_t start = line.find(kCitation);
      if (start == std::string::npos) break;
      size_t close = line.find('}', start + kCitation.size());
      // Without a closing brace the text stays, and leaving the loop here keeps it from finding
      // the same citation forever.
      if (close == std::string::npos) break;
      std::string left(trim_unicode_end(std::string_view(line).substr(0, start)));
      std::string right(trim_unicode_start(std::string_view(line).substr(close + 1)));
      // Both sides were trimmed, so one space joins them: "See :codex-file-citation{a} here"
      // becomes "See here".
      line = (!left.empty() && !right.empty()) ? left + " " + right : left + right;
    }
    kept.push_back(std::move(line));
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += kept[i];
  }
  return std::string(trim_unicode_end(out));
}

}  // namespace velmar::requests
