// A video job's options as a run or the window gives them: the parse, and
// the numbers the render reads beside it.
#include "base/json_limits.h"
#include "fuzz_input.h"
#include "media/video_options.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  const nlohmann::json options = parse_outside_json(data);
  if (options.is_discarded()) return;
  (void)media::parse_video_options(options);
  (void)media::read_number_option_checked(options, "start", 0, 0, 10800);
  (void)media::read_number_option_checked(options, "duration", 15, 1, 180);
}
