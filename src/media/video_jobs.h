#pragma once
// The video work of a media job: a video of 1 to 12 photos and clips (or
// the edit of one clip), a still cover from a video, and a picture put
// through the engine's scaler and caption filter. Each is one blocking call
// on the job's worker thread inside the job's work folder; the engine is
// run only through the command lines of engine_commands.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "media/jobs.h"

namespace velmar::media {

struct VideoSource {
  std::filesystem::path path;
  bool photo = false;
};

// What one render needs besides the options.
struct VideoWork {
  std::filesystem::path engine;       // the engine program, already found and checked
  std::filesystem::path work_folder;  // the job's private folder
  CancelFlag cancel;
  std::function<bool()> stop_check;   // the job's own stop test, asked during engine runs
  std::function<void(int)> progress;  // 0..100 within this render
  // Checked before every engine run: an installed engine's files still verify.
  std::function<Result<void>()> check_engine;
};

inline constexpr std::string_view kCaptionsRefusal = "Isolated folder program execution currently requires Windows.";

// Speech recognition for automatic captions: 16 kHz mono samples and the
// language (none: detect) in, the spoken text out. The window installs the
// speech engine here; without one, captions are refused.
using CaptionTranscriber =
    std::function<Result<std::string>(std::vector<float> samples, const std::optional<std::string>& language)>;
void set_caption_transcriber(CaptionTranscriber transcriber);
inline constexpr size_t kMaxCaptionAudioSeconds = 200;
inline constexpr size_t kMaxCaptionChunks = 300;

// The made video at `output`; the description of the edit ({duration,
// slideCaptions, silenceRemovedSeconds, transcript} as they apply).
Result<nlohmann::json> render_video_job(const VideoWork& work, const std::vector<VideoSource>& items,
                                        const std::filesystem::path& output, uint32_t width, uint32_t height,
                                        const nlohmann::json& options);
Result<void> make_video_cover(const VideoWork& work, const std::filesystem::path& video,
                              const std::filesystem::path& output, std::optional<double> time, uint32_t width,
                              uint32_t height, const nlohmann::json& options);
Result<void> convert_picture_with_engine(const VideoWork& work, const std::filesystem::path& input,
                                         const std::filesystem::path& output, uint32_t width, uint32_t height,
                                         const std::vector<std::string>& titles);
// clip-<index>.<extension> in the work folder.
Result<std::filesystem::path> copy_clip_into_work_folder(const std::filesystem::path& source,
                                                         const std::filesystem::path& work_folder, size_t index);
Result<std::vector<std::string>> parse_slide_captions(const nlohmann::json& options, size_t count);

// Output sizes of the job formats.
std::optional<std::pair<uint32_t, uint32_t>> video_format_size(std::string_view format);

// One video output of a job, the function a job step calls for its video
// and cover modes: finds and checks the engine, renders into `output` and
// reports progress on the stored job. `cover` makes a still instead.
struct VideoStepOutput {
  std::vector<VideoSource> items;
  std::filesystem::path work_folder;
  std::filesystem::path output;
  uint32_t width = 0;
  uint32_t height = 0;
  bool cover = false;
  std::optional<double> cover_time;
  std::vector<std::string> titles;
  size_t index = 0;  // of the outputs of this job, for the progress
};
Result<nlohmann::json> run_video_job_step(const health::WorkspaceServices& services, const nlohmann::json& job,
                                          MediaJobControl& control, const VideoStepOutput& request);

// The whole step of a job whose sources make one video (or a cover) per
// format: what a media job's step hands its video and cover modes to.
Result<void> prepare_video_job_outputs(const health::WorkspaceServices& services, const nlohmann::json& job,
                                       MediaJobControl& control);

}  // namespace velmar::media
