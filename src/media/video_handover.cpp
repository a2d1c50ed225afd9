// Where picture jobs hand over to the video work: covers, videos and
// titles drawn by the video engine. Until the video work is part of this
// build, each answers with a clear refusal.
#include "media/picture_jobs.h"

namespace velmar::media {

inline constexpr std::string_view kNoVideoWork = "Video preparation is not available in this version of Velmar";

Result<void> render_video_job_outputs(const health::WorkspaceServices&, const Json&, const PreparedMediaJob&,
                                      MediaJobControl&) {
  return fail(std::string(kNoVideoWork));
}

Result<void> draw_picture_title(const health::WorkspaceServices&, const Json&, const std::filesystem::path&,
                                const std::filesystem::path&, const std::string&, PictureSize) {
  return fail("Titles on pictures need the video engine, which is not available in this version of Velmar");
}

}  // namespace velmar::media
