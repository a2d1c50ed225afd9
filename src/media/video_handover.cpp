// Where picture jobs hand over to the video work: covers and videos made by
// the video job step, and titles drawn onto pictures by the engine.
#include <atomic>
#include <memory>

#include "media/engine_install.h"
#include "media/picture_jobs.h"
#include "media/video_jobs.h"

namespace velmar::media {

Result<void> render_video_job_outputs(const health::WorkspaceServices& services, const Json& job,
                                      const PreparedMediaJob&, MediaJobControl& control) {
  // The video step checks and resolves the job's sources on its own terms
  // (clips, photos, the cover's one video) and adds each output itself.
  return prepare_video_job_outputs(services, job, control);
}

Result<void> draw_picture_title(const health::WorkspaceServices& services, const Json& job,
                                const std::filesystem::path& input, const std::filesystem::path& output,
                                const std::string& title, PictureSize size) {
  VELMAR_TRY(found, find_media_engine(services.root));
  VideoWork work;
  work.engine = found->program;
  // The engine reads and writes only inside the job's own working folder.
  work.work_folder = input.parent_path();
  if (output.parent_path() != work.work_folder) return fail("Invalid image output");
  if (found->origin == "installed")
    work.check_engine = [folder = media_engine_dir(services.root)]() -> Result<void> {
      VELMAR_TRY_VOID(verify_media_engine_install(folder));
      return {};
    };
  // The job's stored cancel and its run's grants still stop the engine.
  work.stop_check = [&services, &job, held = std::make_shared<std::atomic<bool>>(false)] {
    return media_job_must_stop(services, job, held);
  };
  return convert_picture_with_engine(work, input, output, size.width, size.height, {title});
}

}  // namespace velmar::media
