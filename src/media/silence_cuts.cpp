/*
 * Turns the text log of a silence scan into a filter graph that plays a clip without its pauses.
 * The log becomes pause spans, these are inverted into spans to keep, and each kept span becomes a
 * trimmed piece of the joined output. Times are seconds from the clip's start, and the functions
 * share no state. The inversion walks the pauses once, so they must come in time order.
 */
#include "media/silence_cuts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace velmar::media {
namespace {

// Each pause keeps this much silence at both ends, so with the shortest cut a pause under about
// 0.35 s is left whole.
constexpr double kPadding = 0.15;
constexpr double kShortestCut = 0.05;
constexpr double kShortestKeep = 0.25;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::optional<double> parse_number_after_marker(std::string_view line, std::string_view marker) {
  const size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  size_t begin = at + marker.size();
  while (begin < line.size() && is_space(line[begin])) ++begin;
  size_t end = begin;
  while (end < line.size() && !is_space(line[end]) && line[end] != '|') ++end;
  if (end == begin) return std::nullopt;
  double value = 0;
  const char* first = line.data() + begin;
  const char* last = line.data() + end;
  auto [stop, error] = std::from_chars(first, last, value);
  // The whole token must be a number: "12.5" passes, "12.5s" does not. from_chars also accepts
  // "inf" and "nan", hence the finite test.
  if (error != std::errc() || stop != last || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::vector<TimeSpan> parse_silence_log(std::string_view text, double clip_seconds) {
  text = text.substr(0, std::min(text.size(), kMaxSilenceLogBytes));
  std::vector<TimeSpan> pauses;
  // A flag and a value rather than an optional: GCC's optimiser reports the
  // optional's value as maybe uninitialised.
  bool is_open = false;
  double open = 0;
  size_t start = 0;
  while (start < text.size() && pauses.size() < kMaxPauses) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (auto begin = parse_number_after_marker(line, "silence_start:")) {
      // A start below zero is moved to the clip's beginning. A second start before any end
      // replaces the first, and an end with no open start is ignored.
      open = std::max(*begin, 0.0);
      is_open = true;
    } else if (auto finish = parse_number_after_marker(line, "silence_end:"); finish && is_open) {
      pauses.push_back({open, std::min(*finish, clip_seconds)});
      is_open = false;
    }
  }
  // A pause still open when the log ends runs to the end of the clip.
  if (is_open && pauses.size() < kMaxPauses) pauses.push_back({open, clip_seconds});
  std::erase_if(pauses, [](const TimeSpan& span) { return !(span.start < span.end); });
  return pauses;
}

std::vector<TimeSpan> keep_segments(const std::vector<TimeSpan>& pauses, double clip_seconds) {
  std::vector<TimeSpan> keeps;
  double last = 0;
  for (const TimeSpan& pause : pauses) {
    const double cut_from = std::min(pause.start + kPadding, pause.end);
    // In a 0.2 s pause the two paddings overlap; the max then gives an empty cut, which is
    // skipped.
    const double cut_to = std::max(pause.end - kPadding, cut_from);
    if (cut_to - cut_from < kShortestCut) continue;
    // A shorter piece is dropped, but `last` still moves on, so its sound goes too. In a 10 s
    // clip, a pause of 2..3 cuts 2.15..2.85 and keeps 0..2.15 and 2.85..10; a pause over the whole
    // clip leaves no spans at all.
    if (cut_from - last >= kShortestKeep) keeps.push_back({last, cut_from});
    last = cut_to;
  }
  if (clip_seconds - last >= kShortestKeep) keeps.push_back({last, clip_seconds});
  return keeps;
}

// Needs at least one span, as concat has nothing to join otherwise.
std::string trim_concat_graph(const std::vector<TimeSpan>& keeps) {
  const size_t n = keeps.size();
  std::string graph;
  if (n == 1) {
    graph = "[0:v]null[sv0];[0:a]anull[sa0];";
  } else {
    // A stream label can be consumed only once in a graph, so every span needs its own copy of
    // both streams.
    graph = fmt::format("[0:v]split={}", n);
    for (size_t i = 0; i < n; ++i) graph += fmt::format("[sv{}]", i);
    graph += fmt::format(";[0:a]asplit={}", n);
    for (size_t i = 0; i < n; ++i) graph += fmt::format("[sa{}]", i);
    graph += ";";
  }
  for (size_t i = 0; i < n; ++i)
    graph += fmt::format(
        "[sv{0}]trim=start={1:.3f}:end={2:.3f},setpts=PTS-STARTPTS[v{0}];"
        "[sa{0}]atrim=start={1:.3f}:end={2:.3f},asetpts=PTS-STARTPTS[a{0}];",
        i, keeps[i].start, keeps[i].end);
  // concat expects its inputs grouped by piece, video before audio: [v0][a0][v1][a1].
  for (size_t i = 0; i < n; ++i) graph += fmt::format("[v{0}][a{0}]", i);
  graph += fmt::format("concat=n={}:v=1:a=1[cv][ca]", n);
  return graph;
}

double removed_seconds(const std::vector<TimeSpan>& keeps, double clip_seconds) {
  double kept = 0;
  for (const TimeSpan& span : keeps) kept += span.end - span.start;
  // Rounding in the sum could push the result just below zero.
  return std::max(clip_seconds - kept, 0.0);
}

}  // namespace velmar::media
