/*
 * Turns a queued media job into finished pictures, or hands it to the video renderer. prepare
 * checks the request, resolves the sources and settles a mode; prepare_media_job_outputs then
 * makes one picture per format and source, slide or collage. Intermediate and finished files are
 * made in a private folder that goes away when the job returns, so an output has to be added to
 * the library before that. A cancel request travels as an ordinary error through the same early
 * returns as a failure.
 */
#include "media/picture_jobs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "media/brand_kit.h"
#include "media/library.h"
#include "media/scope.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

// The first three match the limits in the prepare_media schema. They are tested again because a
// job is read from its stored record, not from checked tool arguments.
constexpr size_t kMaxSources = 12;
constexpr size_t kMaxFormats = 3;
constexpr size_t kMaxCaptions = 12;
constexpr std::string_view kCancelledText = "Media preparation cancelled";

// The private working folder, removed with everything in it at the end.
struct WorkFolder {
  std::filesystem::path path;
  ~WorkFolder() {
    // The path is empty when prepare failed before making the folder. The error_code form keeps
    // remove_all from throwing out of a destructor.
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

bool is_picture(const Json& asset) { return json_text(asset, "type") == "image"; }

// The base of an output's name: "beach.jpg" gives "beach" and "a.b.jpg" gives "a.b". A missing or
// empty name gives "photo".
std::string file_stem_of(const Json& asset) {
  const std::string* name = json_string(asset, "name");
  if (name == nullptr || name->empty()) return "photo";
  const std::string stem = std::filesystem::path(*name).stem().string();
  return stem.empty() ? "photo" : stem;
}

// A record of this project's library and its file.
Result<std::pair<Json, std::filesystem::path>> project_asset(const health::WorkspaceServices& services,
                                                             const std::string& project, const std::string& id,
                                                             std::string_view refusal) {
  // Kind and project are both compared, so an attachment that is not a library asset is refused
  // like one of another project. The lock is taken here, so callers must not hold it.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments, id));
  if (!*record || json_text(**record, "kind") != kAssetKind || json_text(**record, "projectId") != project)
    return fail(std::string(refusal));
  VELMAR_TRY(path, resolve_media_asset_path(services.root, **record));
  return std::pair{std::move(**record), std::move(*path)};
}

// The logo of the job, when it asks for one.
Result<void> read_logo(const health::WorkspaceServices& services, const Json& job, const Json& options,
                       PreparedMediaJob& prepared) {
  // A missing, null or false logo leaves prepared.logo empty, which picture_output reads as no
  // stamp. True is looked up in the brand kit, and an object names its asset directly; both then
  // go through the same checks.
  const Json* logo = json_member(options, "logo");
  if (logo == nullptr || logo->is_null() || (logo->is_boolean() && !logo->get<bool>())) return {};
  Json chosen = *logo;
  if (logo->is_boolean()) {
    // A window job's "the brand's logo".
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(brand, read_brand_kit(guard->store(), prepared.project));
    const std::string* asset = *brand ? json_string(**brand, "logoAsset") : nullptr;
    if (asset == nullptr) return fail("No brand logo saved: call set_brand with logoAsset first");
    const std::string* position = json_string(**brand, "logoPosition");
    chosen = Json{{"asset", *asset}, {"position", position ? *position : std::string("bottom-right")}};
  }
  if (!chosen.is_object()) return fail("The logo must be a picture from this project's library");
  constexpr std::string_view kRefusal = "The logo must be a picture from this project's library";
  VELMAR_TRY(found, project_asset(services, prepared.project, json_text(chosen, "asset"), kRefusal));
  if (!is_picture(found->first)) return fail(std::string(kRefusal));
  // A run may stamp only a copy it was granted.
  if (const std::string* run = json_string(job, "runId")) {
    // The task is read again when the job runs, so the grant is judged by the task as it is now
    // and not as it was at queueing. Jobs without a runId skip this and are held just to the
    // project check above.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(task, store::read_entity(guard->store(), store::EntityKind::tasks, *run));
    if (!*task || !is_media_asset_granted(guard->store(), **task, found->first)) return fail(std::string(kRefusal));
  }
  prepared.logo = found->second;
  if (const std::string* position = json_string(chosen, "position")) prepared.logo_position = *position;
  // A size of 0 or one that is not a whole number leaves the default in place, and a larger one is
  // capped: 250 becomes 100.
  if (auto size = json_whole(chosen, "size"); size && *size > 0)
    prepared.logo_size = static_cast<int64_t>(std::min<uint64_t>(*size, 100));
  return {};
}

// Turns a stop request into an error, so VELMAR_TRY_VOID leaves the callers early and the working
// folder is removed on the way out.
Result<void> stop_if_asked(const health::WorkspaceServices& services, const Json& job, MediaJobControl& control) {
  if (media_job_must_stop(services, job, control.cancel)) return fail(std::string(kCancelledText));
  return {};
}

// The checks and the resolved sources, in the order the request is read.
Result<PreparedMediaJob> prepare(const health::WorkspaceServices& services, const Json& job, WorkFolder& folder) {
  PreparedMediaJob prepared;
  const std::string* project = json_string(job, "projectId");
  if (project == nullptr) return fail("Missing media project");
  prepared.project = *project;
  const Json& sources = json_member_or_null(job, "sources");
  if (!sources.is_array()) return fail("Choose source media");
  if (sources.empty() || sources.size() > kMaxSources) return fail("Choose 1–12 source files");
  // ids, prepared.sources and prepared.paths are filled together, so one index means the same
  // source in all three. Titles are later laid out in the same order.
  std::vector<std::string> ids;
  for (const Json& source : sources) {
    ids.push_back(source.is_string() ? source.get<std::string>() : std::string());
    VELMAR_TRY(found, project_asset(services, prepared.project, ids.back(),
                                    "Media belongs to another project or was removed"));
    prepared.sources.push_back(std::move(found->first));
    prepared.paths.push_back(std::move(found->second));
  }

  const std::filesystem::path jobs = services.root / "promotion-media" / "jobs";
  std::error_code ec;
  std::filesystem::create_directories(jobs, ec);
  // create_directories reports no error when the folder is already there, so success is judged by
  // the error code and by a directory really being in place.
  if (ec || !std::filesystem::is_directory(jobs)) return fail("Cannot create media job");
  std::string pattern = (jobs / "edit-XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, hence the writable copy, and creates a folder
  // open to its owner alone. The path goes into `folder` straight after, so any later refusal in
  // this function still removes it.
  if (::mkdtemp(pattern.data()) == nullptr) return fail("Cannot prepare media copies");
  folder.path = pattern;
  prepared.folder = folder.path;

  const Json& formats = json_member_or_null(job, "formats");
  if (!formats.is_array()) return fail("Choose output formats");
  if (formats.empty() || formats.size() > kMaxFormats) return fail("Choose 1–3 output formats");

  const Json& options = json_member_or_null(job, "options");
  VELMAR_TRY(focus_x, read_media_option_number(options, "focusX", 0.5, 0, 1));
  VELMAR_TRY(focus_y, read_media_option_number(options, "focusY", 0.5, 0, 1));
  prepared.focus_x = *focus_x;
  prepared.focus_y = *focus_y;
  VELMAR_TRY(titles, read_media_titles(options, ids));
  prepared.titles = std::move(*titles);

  // Photos with slideshow=true do not count as pictures: they become a film and take the "video"
  // mode below.
  const bool pictures = std::all_of(prepared.sources.begin(), prepared.sources.end(), is_picture) &&
                        !json_true(options, "slideshow");
  const Json* collage = json_member(options, "collage");
  const bool is_collage = collage != nullptr && collage->is_object();
  if (const Json* carousel = json_member(options, "carousel"); carousel != nullptr && !carousel->is_null()) {
    auto slices = json_whole(json_member(*carousel, "slices"));
    if (!pictures || is_collage || prepared.sources.size() != 1 || !slices || *slices < 2)
      return fail("A carousel cut needs exactly ONE photo and 2-10 slices; several photos already give one slide each");
    // A number of slices above kMaxCarouselSlides is lowered to it, not refused. slides stays at
    // its default for jobs without a carousel, and the choice of mode relies on that.
    prepared.slides = static_cast<uint32_t>(std::min<uint64_t>(*slices, kMaxCarouselSlides));
  }
  VELMAR_TRY_VOID(read_logo(services, job, options, prepared));
  if (is_collage && (!pictures || prepared.sources.size() < 2 || prepared.sources.size() > 9))
    return fail("A collage needs 2-9 photos (no videos); for clips use slideshow=true");
  const Json* cover = json_member(options, "cover");
  const bool is_cover = cover != nullptr && cover->is_object();
  if (is_cover && (prepared.sources.size() != 1 || json_text(prepared.sources[0], "type") != "video"))
    return fail("A cover is made from exactly one video");
  const bool any_video = std::any_of(prepared.sources.begin(), prepared.sources.end(),
                                     [](const Json& s) { return json_text(s, "type") == "video"; });
  if (prepared.sources.size() > 1 && any_video && !json_true(options, "slideshow") &&
      json_member(options, "transition") == nullptr)
    return fail("To join several clips or clips with photos, set slideshow=true (optionally with a transition)");
  for (const Json& format : formats) {
    // Called here for its error alone, so a bad format stops the job before anything is rendered;
    // picture_output asks again for the size.
    VELMAR_TRY_VOID(media_format_size(format.is_string() ? format.get<std::string>() : std::string()));
    prepared.formats.push_back(format.get<std::string>());
  }
  // The first match wins. One photo with slices is "carousel", three photos with a collage object
  // are "collage", three photos alone are "pictures", and three photos with slideshow=true are
  // "video".
  prepared.mode = is_cover                 ? "cover"
                  : pictures && is_collage ? "collage"
                  : pictures && prepared.slides > 0 ? "carousel"
                  : pictures                        ? "pictures"
                                                    : "video";
  const bool titled = std::any_of(prepared.titles.begin(), prepared.titles.end(),
                                  [](const std::string& t) { return !t.empty(); });
  // Plain pictures without titles have no use for start and duration, so bad values there do not
  // fail such a job. Otherwise the defaults are 0 and 15 seconds.
  if (prepared.mode != "pictures" || titled) {
    VELMAR_TRY(start, read_media_option_number(options, "start", 0, 0, 10800));
    VELMAR_TRY(duration, read_media_option_number(options, "duration", 15, 1, 180));
    prepared.start = *start;
    prepared.duration = *duration;
  }
  return prepared;
}

// One picture output: made, stamped, copied into the library.
Result<void> picture_output(const health::WorkspaceServices& services, const Json& job,
                            const PreparedMediaJob& prepared, MediaJobControl& control, size_t source,
                            const std::string& format, const std::string& stem) {
  // Asked before the work and again after it: the first saves a needless render, the second keeps
  // a picture finished after a cancel out of the library.
  VELMAR_TRY_VOID(stop_if_asked(services, job, control));
  VELMAR_TRY(size, media_format_size(format));
  // The number of outputs so far goes into the file name: with none recorded the file is
  // variant-0.jpg.
  const size_t n = control.outputs.size();
  const std::filesystem::path file = prepared.folder / ("variant-" + std::to_string(n) + ".jpg");
  const std::string& title = prepared.mode == "collage" ? prepared.titles.front() : prepared.titles[source];
  const bool titled = prepared.mode != "carousel" && !title.empty();
  // With a title the picture is made in an intermediate file and draw_picture_title writes the
  // titled version to `file`. Without one it is made in `file` directly, so the later steps find
  // the result in the same place either way.
  const std::filesystem::path plain =
      titled ? prepared.folder / (prepared.mode == "collage" ? "collage-plain.jpg" : "caption-source.jpg") : file;
  if (prepared.mode == "carousel") {
    // In a carousel `source` is the number of the slice, counted from 0, and not an index into the
    // sources; the one photo is paths[0].
    VELMAR_TRY_VOID(carousel_slide_picture(prepared.paths[0], plain, *size, prepared.slides,
                                           static_cast<uint32_t>(source), prepared.focus_x, prepared.focus_y));
  } else if (prepared.mode == "collage") {
    VELMAR_TRY_VOID(build_collage(prepared.folder, prepared.paths, plain, *size, prepared.focus_x, prepared.focus_y,
                                  json_member_or_null(json_member_or_null(job, "options"), "collage")));
  } else {
    VELMAR_TRY_VOID(fill_crop_picture(prepared.paths[source], plain, *size, prepared.focus_x, prepared.focus_y));
  }
  if (titled) VELMAR_TRY_VOID(draw_picture_title(services, job, plain, file, title, *size));
  // The stamp comes last and changes the finished file in place, so a title drawn earlier cannot
  // cover the logo.
  if (!prepared.logo.empty())
    VELMAR_TRY_VOID(stamp_logo(file, prepared.logo, prepared.logo_position, prepared.logo_size));
  VELMAR_TRY_VOID(stop_if_asked(services, job, control));
  const bool single = prepared.mode == "pictures";
  Json fields = {{"name", stem + " · " + format + ".jpg"}, {"format", format}};
  // Just a picture made from one source names that source. Collages and carousel slides leave the
  // member out. The display name reads like "beach · square.jpg".
  if (single) fields["sources"] = Json::array({json_member_or_null(prepared.sources[source], "id")});
  VELMAR_TRY_VOID(add_media_job_output(services, job, control, file, fields));
  return {};
}

}  // namespace

// A missing or null option gives the fallback, which is not itself tested against the range. A
// number out of range is refused, not clamped: focusX 1.2 with limits 0 and 1 fails the job.
Result<double> read_media_option_number(const Json& options, std::string_view key, double fallback, double least,
                                        double most) {
  const Json* value = json_member(options, key);
  if (value == nullptr || value->is_null()) return fallback;
  if (!value->is_number()) return fail("Invalid media option");
  const double number = value->get<double>();
  if (!std::isfinite(number) || number < least || number > most)
    return fail("Media option is outside its supported range");
  return number;
}

// Returns one title per source, in source order: `caption` fills them all, then `captions`
// replaces those whose id it names. Sources a, b, a with caption "Hi" and captions {a: "Sea"} give
// "Sea", "Hi", "Sea". Length is counted in characters, not bytes, after the text is known to be
// valid UTF-8.
Result<std::vector<std::string>> read_media_titles(const Json& options, const std::vector<std::string>& sources) {
  std::string every;
  if (const Json* caption = json_member(options, "caption"); caption != nullptr && !caption->is_null()) {
    if (!caption->is_string()) return fail("Photo titles must be keyed by source asset ID");
    every = caption->get<std::string>();
    if (!is_valid_utf8(every) || char_count(every) > kMaxTitleChars)
      return fail("Titles may contain at most 160 characters");
  }
  std::vector<std::string> titles(sources.size(), every);
  if (const Json* captions = json_member(options, "captions"); captions != nullptr && !captions->is_null()) {
    if (!captions->is_object()) return fail("Photo titles must be keyed by source asset ID");
    constexpr std::string_view kOnly = "Use titles up to 160 characters for the selected source IDs only";
    if (captions->size() > kMaxCaptions) return fail(std::string(kOnly));
    for (const auto& [key, text] : captions->items()) {
      if (!text.is_string()) return fail("Photo titles must be keyed by source asset ID");
      const std::string& title = text.get_ref<const std::string&>();
      if (!is_valid_utf8(title) || char_count(title) > kMaxTitleChars) return fail(std::string(kOnly));
      // An id that is not among the sources fails the job, so a mistyped id does not silently lose
      // its title.
      auto found = std::find(sources.begin(), sources.end(), key);
      if (found == sources.end()) return fail(std::string(kOnly));
      // The loop does not stop at the first match, because the same source may be listed more than
      // once.
      for (size_t i = 0; i < sources.size(); ++i)
        if (sources[i] == key) titles[i] = title;
    }
  }
  return titles;
}

Result<void> prepare_media_job_outputs(const health::WorkspaceServices& services, const Json& job,
                                       MediaJobControl& control) {
  // Declared before anything that can fail, so its destructor removes the working folder on
  // success, error and cancel alike. The video renderer runs within this scope too and can still
  // use the folder.
  WorkFolder folder;
  VELMAR_TRY(prepared, prepare(services, job, folder));
  VELMAR_TRY_VOID(stop_if_asked(services, job, control));
  if (prepared->mode == "cover" || prepared->mode == "video")
    return render_video_job_outputs(services, job, *prepared, control);
  VELMAR_TRY_VOID(set_media_job_phase(services, job, "rendering"));
  // Outputs per format: two formats give 6 pictures for three photos, 10 for a carousel of five
  // slides and 2 for a collage. The total is set before the first output is made.
  const size_t per_format = prepared->mode == "carousel"   ? prepared->slides
                            : prepared->mode == "pictures" ? prepared->sources.size()
                                                           : 1;
  control.planned = per_format * prepared->formats.size();
  // One format is finished before the next begins, so the slides of a carousel come out in order
  // within their format. k is the source index for pictures, the slice number for a carousel and 0
  // for a collage.
  for (const std::string& format : prepared->formats)
    for (size_t k = 0; k < per_format; ++k) {
      const std::string stem = prepared->mode == "carousel" ? "Slide"
                               : prepared->mode == "collage" ? "Collage"
                                                             : file_stem_of(prepared->sources[k]);
      VELMAR_TRY_VOID(picture_output(services, job, *prepared, control, k, format, stem));
    }
  return {};
}

}  // namespace velmar::media
