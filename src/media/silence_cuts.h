#pragma once
// Cutting the pauses out of one clip: the engine's silence scan reports
// pauses in its diagnostic text, which becomes pause spans, then the spans
// to keep, then one trim-and-join filter graph with outputs [cv] and [ca].
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::media {

struct TimeSpan {
  double start = 0;
  double end = 0;
  bool operator==(const TimeSpan&) const = default;
};

// The diagnostic text read is capped: a scan of a long clip logs a few lines
// per pause, far below this.
inline constexpr size_t kMaxSilenceLogBytes = 4u << 20;
inline constexpr size_t kMaxPauses = 20'000;

// The decimal number after `marker` (white space skipped, up to the next
// white space or "|"), or none.
std::optional<double> parse_number_after_marker(std::string_view line, std::string_view marker);
std::vector<TimeSpan> parse_silence_log(std::string_view text, double clip_seconds);
std::vector<TimeSpan> keep_segments(const std::vector<TimeSpan>& pauses, double clip_seconds);
std::string trim_concat_graph(const std::vector<TimeSpan>& keeps);
// The clip's length less the kept spans.
double removed_seconds(const std::vector<TimeSpan>& keeps, double clip_seconds);

}  // namespace velmar::media
