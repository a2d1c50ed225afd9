#pragma once
// The options of a video job, read once at the start of every render. A bad
// option ends the job with its message before anything is copied or run.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::media {

enum class CaptionStyle { karaoke, plain };
enum class VideoFit { fill, blur };

struct VideoOptions {
  bool trim_silence = false;
  double noise_db = -35.0;
  double min_seconds = 0.6;
  std::string zoom = "none";
  std::optional<std::string> transition;
  double transition_seconds = 0.5;
  bool captions_requested = false;
  std::optional<std::string> caption_language;  // none: automatic
  CaptionStyle caption_style = CaptionStyle::karaoke;
  double focus_x = 0.5;
  double focus_y = 0.5;
  double photo_seconds = 3;
  double clip_seconds = 6;
  VideoFit fit = VideoFit::fill;
};

inline constexpr std::string_view kInvalidVideoOption = "Invalid video option";
inline constexpr std::string_view kVideoOptionRange = "Video option is outside the supported range";

// Any JSON value; keys count only when it is an object.
Result<VideoOptions> parse_video_options(const nlohmann::json& options);

// Absent or null: the default; a finite number in min..max: taken.
Result<double> read_number_option(const nlohmann::json& object, std::string_view key, double fallback, double least,
                                  double most);
// The same, with the default held to the range too.
Result<double> read_number_option_checked(const nlohmann::json& object, std::string_view key, double fallback,
                                          double least, double most);

std::optional<std::string> none_if_auto(std::string text);
// False only for exactly two lowercase ASCII letters.
bool is_not_two_letter_code(std::string_view text);

}  // namespace velmar::media
