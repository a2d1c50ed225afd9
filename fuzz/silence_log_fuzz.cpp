// The engine's diagnostic text: the silence scan's pauses, the spans kept
// and their filter graph, and the stream facts of a probe.
#include "fuzz_input.h"
#include "media/engine_commands.h"
#include "media/silence_cuts.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  const auto pauses = media::parse_silence_log(data, 120);
  const auto keeps = media::keep_segments(pauses, 120);
  if (!keeps.empty() && keeps.size() < 2'000) (void)media::trim_concat_graph(keeps);
  (void)media::removed_seconds(keeps, 120);
  (void)media::parse_probe_text(data);
}
