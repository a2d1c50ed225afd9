#pragma once
// The video engine's command lines, built only from fixed pieces and file
// names of the job's work folder, and the one way the engine is run: an
// argument list (never a shell) through the process helper, in the work
// folder, in its own process group, with a deadline and the job's cancel.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "media/jobs.h"

namespace velmar::media {

using Args = std::vector<std::string>;

// Debian's FFmpeg has no libopenh264; libx264 makes the same H.264 stream.
inline constexpr std::string_view kVideoEncoder = "libx264";
inline constexpr uint64_t kMinRenderedBytes = 100;

Args engine_base_args();
Args engine_info_args();
Args video_input_guard();
Args picture_input_guard();
Args encode_output_args(double seconds, const std::string& name);

// The last component of `path` when it is a plain UTF-8 name that cannot be
// read as an option (no leading "-"), else `message`.
Result<std::string> work_file_name(const std::filesystem::path& path, std::string_view message);

// Decimal texts as the filters and arguments want them.
std::string decimals(double value, int places);

// Filter texts.
std::string fill_filter(uint32_t width, uint32_t height, double focus_x, double focus_y, int fps);
std::string blur_filter(size_t index, uint32_t width, uint32_t height, int fps);
std::string slideshow_frame_filter(uint32_t width, uint32_t height, const std::string& captions);
// Empty for "none".
std::string photo_motion_filter(std::string_view zoom, uint32_t width, uint32_t height, int frames, int fps);
std::string photo_video_filter(size_t index, const std::string& fit_and_motion);
std::string clip_video_filter(size_t index, const std::string& fit, double seconds);
std::string clip_video_at_rate_filter(size_t index, int fps, double seconds);
std::string clip_sound_filter(size_t index, double seconds);
std::string silent_sound_filter(size_t index, double seconds);
std::string transition_filter(const std::string& previous, size_t index, const std::string& name, double seconds,
                              double offset, const std::string& out);
std::string sound_crossfade_filter(const std::string& previous, size_t index, double seconds,
                                   const std::string& out);
std::string join_filter(size_t count);
std::string one_item_filter();
std::string captions_on_result_filter(const std::string& captions);
std::string caption_text_filter(const std::string& file, int font_size, const std::string& window);
std::string caption_window(double start, double end);
inline constexpr std::string_view kCoverPicker = "fps=4,thumbnail=60";
std::string cover_frame_filter(const std::string& fit, const std::string& picker);

// The concat list of a slideshow: `count` photos slide-<n>.jpg, each shown
// `seconds`, the last named once more.
std::string slideshow_concat_list(size_t count, double seconds);
// One "file" line of a concat list; a name with a line break cannot be
// written safely and is refused.
Result<std::string> concat_file_line(std::string_view name);

// Caption layout.
int caption_font_size(uint32_t width, uint32_t height);
size_t caption_line_chars(uint32_t width, int font_size);
// The words of a text, split at Unicode white space.
std::vector<std::string> caption_words(std::string_view text);
// The title checked (length, emoji) and wrapped at word boundaries.
Result<std::string> wrap_caption(std::string_view title, uint32_t width, int font_size);
// Copies the caption font (DejaVu Sans, found through fontconfig) into the
// work folder as font.ttf.
Result<void> copy_caption_font(const std::filesystem::path& work_folder);

// A rendered file is a regular file of at least 100 bytes.
Result<void> check_rendered_output(const std::filesystem::path& output);

// What the engine reports of one input at the info level.
struct ProbedMedia {
  double duration = 0;
  bool has_video = false;
  bool has_audio = false;
  uint32_t width = 0;
  uint32_t height = 0;
};
ProbedMedia parse_probe_text(std::string_view text);

// One engine run.
struct EngineCall {
  std::filesystem::path program;
  std::filesystem::path work_folder;
  Args args;
  CancelFlag cancel;
  // Asked about once a second besides the flag (a run's grants withdrawn).
  std::function<bool()> stop_check;
  std::chrono::milliseconds timeout{std::chrono::minutes(15)};
};
inline constexpr size_t kMaxEngineDiagnostics = 4u << 20;
inline constexpr std::string_view kEngineTooSlow = "The video engine took too long and was stopped";
// The engine's diagnostic text when it exits 0; otherwise a message. A
// cancel or the deadline ends the engine's whole process group.
Result<std::string> run_engine(const EngineCall& call);

}  // namespace velmar::media
