#pragma once
// The job step of a media job: the request checked, its sources resolved
// in the project's library, and the outputs made in a private working
// folder (promotion-media/jobs/edit-XXXXXX, removed when the step ends):
// one picture per source and format, the slides of a carousel, a collage,
// or, handed to the video work, a cover or a video. Every output is copied
// into the library with the job's id, sources and format, and the job's
// progress raised after each one.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "media/jobs.h"
#include "media/picture_ops.h"

namespace velmar::media {

inline constexpr size_t kMaxTitleChars = 160;
inline constexpr uint32_t kMaxCarouselSlides = 10;

// A job checked and resolved, as the picture and the video work read it.
struct PreparedMediaJob {
  std::string project;
  std::vector<Json> sources;                 // the asset records, in request order
  std::vector<std::filesystem::path> paths;  // their files, resolved in the library
  std::vector<std::string> formats;
  std::vector<std::string> titles;  // one per source, "" for none
  double focus_x = 0.5;
  double focus_y = 0.5;
  double start = 0;
  double duration = 15;
  std::string mode;  // "pictures", "carousel", "collage", "cover" or "video"
  uint32_t slides = 0;
  std::filesystem::path logo;  // empty without a logo
  std::string logo_position = "bottom-right";
  int64_t logo_size = 14;
  std::filesystem::path folder;  // the private working folder
};

// A numeric option: the default when missing or null, "Invalid media
// option" for a non-number, "Media option is outside its supported range"
// outside [least, most] or not finite.
Result<double> read_media_option_number(const Json& options, std::string_view key, double fallback, double least,
                                        double most);
// One title per source from `caption` (every source) and `captions`
// (source id to title; an entry wins over `caption`).
Result<std::vector<std::string>> read_media_titles(const Json& options, const std::vector<std::string>& sources);

// The step every media job runs (the worker's default).
Result<void> prepare_media_job_outputs(const health::WorkspaceServices& services, const Json& job,
                                       MediaJobControl& control);

// ---- Handed to the video work ------------------------------------------
// A cover or a video made from the prepared job, its outputs added with
// add_media_job_output.
Result<void> render_video_job_outputs(const health::WorkspaceServices& services, const Json& job,
                                      const PreparedMediaJob& prepared, MediaJobControl& control);
// The title drawn onto a picture of `size` by the video engine.
Result<void> draw_picture_title(const health::WorkspaceServices& services, const Json& job,
                                const std::filesystem::path& input, const std::filesystem::path& output,
                                const std::string& title, PictureSize size);

}  // namespace velmar::media
