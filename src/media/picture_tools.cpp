// The picture tools of a media run: the brand kit, backdrops, customer
// references, covers of videos (a job), product photo cleaning and post
// previews. Every call has passed the run check; each checks its own
// project and copies against the run's grants.
#include <stdlib.h>

#include "base/base64.h"
#include "base/json_members.h"
#include "media/brand_kit.h"
#include "media/jobs.h"
#include "media/library.h"
#include "media/picture_ops.h"
#include "media/picture_window_actions.h"
#include "media/post_preview.h"
#include "media/product_photo.h"
#include "media/tool_support.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

// The first refusal concerns a project outside the run's grants, the second a single copy.
// checked_source can answer with either, because it tests both.
constexpr std::string_view kNotGranted = "This project was not granted to this run";
constexpr std::string_view kSourceNotGranted = "Source was not granted to this run";
constexpr std::string_view kCannotPrepare = "Cannot prepare the picture";

// Tools that take a projectId call this before they touch the store, so the id they read or write
// under has already passed the grant check.
Result<std::string> granted_project(const Json& task, const Json& arguments) {
  const std::string project = json_text(arguments, "projectId");
  if (!media_project_granted(task, project)) return fail(std::string(kNotGranted));
  return project;
}

// A working folder under promotion-media/jobs, removed when done.
struct Scratch {
  // Stays empty until make_scratch has really created the folder; the destructor takes an empty
  // path as nothing to remove.
  fs::path path;
  ~Scratch() {
    // The error_code form reports a filesystem error here instead of throwing, since an exception
    // leaving a destructor would end the program. The code is then ignored: a folder that could
    // not be removed does not undo finished work.
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Fills a Scratch the caller already owns, so the folder goes away on whichever return the caller
// takes later. On failure the Scratch is left as it was.
Result<void> make_scratch(const health::WorkspaceServices& services, std::string_view prefix, Scratch& scratch) {
  const fs::path jobs = services.root / "promotion-media" / "jobs";
  std::error_code ec;
  // create_directories also returns false when the folder already exists, so success is judged by
  // ec and not by the return value.
  fs::create_directories(jobs, ec);
  // mkdtemp needs the six X at the end and overwrites them in place, hence a writable string. The
  // prefix "backdrop-" gives a name such as backdrop-k3Zq9a, new for each call, so two calls at
  // once do not share a folder.
  std::string pattern = (jobs / (std::string(prefix) + "XXXXXX")).string();
  // ec is tested first: without the parent folder mkdtemp is not tried at all.
  if (ec || ::mkdtemp(pattern.data()) == nullptr) return fail(std::string(kCannotPrepare));
  scratch.path = pattern;
  return {};
}

// A picture made here, copied into the project's library under `name`.
Result<Json> keep_in_library(const health::WorkspaceServices& services, const Json& task, const std::string& project,
                             const fs::path& file, const std::string& name) {
  // A task without an id gives no run id (nullopt) rather than an empty one.
  const std::string* run = json_string(task, "id");
  // The copy comes first, while the caller's scratch folder still exists, and before this function
  // takes the workspace lock.
  VELMAR_TRY(asset, copy_media_into_library(services, project, file,
                                            run ? std::optional<std::string>(*run) : std::nullopt));
  (*asset)["name"] = name;
  // The lock is taken just for the record. Without this write the name set above would exist in
  // the returned JSON but not in the store.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, *asset));
  return std::move(*asset);
}

// One source of a tool: granted, of the kind asked for, its file resolved,
// its project granted.
struct Source {
  // The record and the path are owned here, moved out of the results they came in, so a Source
  // stays valid after checked_source returns.
  Json asset;
  fs::path path;
};
// The first check that fails decides the message. `missing` and `wrong_type` let each tool word
// its own answer: make_cover given a copy of type "image" compares it with "video" and points the
// agent to prepare_media.
Result<Source> checked_source(const health::WorkspaceServices& services, const Json& task, const Json& arguments,
                              std::string_view type, std::string_view missing, std::string_view wrong_type) {
  const std::string* id = json_string(arguments, "source");
  if (id == nullptr) return fail(std::string(missing));
  VELMAR_TRY(asset, granted_media_asset(services, task, *id, kSourceNotGranted));
  if (json_text(*asset, "type") != type) return fail(std::string(wrong_type));
  VELMAR_TRY(path, resolve_media_asset_path(services.root, *asset));
  // A granted copy is not enough: the project in its record must be granted too. A copy the run
  // may use whose project is outside the grants stops here.
  if (!media_project_granted(task, json_text(*asset, "projectId"))) return fail(std::string(kNotGranted));
  return Source{std::move(*asset), std::move(*path)};
}

// JSON strings carry text, so the JPEG bytes go in as base64, which takes 4 characters for every 3
// bytes: 300,000 bytes become 400,000 characters. Json::array keeps the single block inside a
// list.
Json image_content(const std::string& jpeg) {
  return Json{{"content", Json::array({{{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", base64_encode(jpeg)}}})}};
}

// ---- Brand and references ----------------------------------------------

Result<Json> set_brand(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  // A logo the agent names is a copy it must be allowed to use.
  if (const std::string* logo = json_string(arguments, "logoAsset"))
    VELMAR_TRY_VOID(granted_media_asset(services, task, *logo, kBadLogo));
  // Taken after the logo check and held until the return, because save_brand_kit works on the
  // store reached through the guard.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(kit, save_brand_kit(guard->store(), *project, arguments));
  return Json{{"brand", std::move(*kit)}};
}

Result<Json> get_brand(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(kit, read_brand_kit(guard->store(), *project));
  // The outer star opens the result, the inner value may still be absent. A project without a
  // brand is a normal answer with a null brand and a next step for the agent, not a failure.
  if (!*kit)
    return Json{{"brand", nullptr},
                {"notice", "No brand saved yet: ask the user for colours, language and logo, then call set_brand."}};
  return Json{{"brand", std::move(**kit)}, {"notice", ""}};
}

Result<Json> make_backdrop(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  const std::string* format = json_string(arguments, "format");
  // Without a format the picture gets the "feed" size. An unknown format or a bad colour fails
  // before a folder is made.
  VELMAR_TRY(size, media_format_size(format ? *format : std::string("feed")));
  VELMAR_TRY(first, parse_hex_colour(json_text(arguments, "color")));
  // Starts as a copy of the first colour, so a missing color2 gives a plain picture: "#336699"
  // alone makes both ends (51, 102, 153).
  Rgb second = *first;
  if (const std::string* other = json_string(arguments, "color2")) {
    VELMAR_TRY(parsed, parse_hex_colour(*other));
    second = *parsed;
  }
  // Declared ahead of the file work so its destructor covers each return below. By the last one
  // keep_in_library has copied the picture out of the folder.
  Scratch scratch;
  VELMAR_TRY_VOID(make_scratch(services, "backdrop-", scratch));
  const fs::path file = scratch.path / "backdrop.jpg";
  VELMAR_TRY_VOID(make_backdrop_picture(file, *size, *first, second));
  VELMAR_TRY(asset, keep_in_library(services, task, *project, file, "Backdrop.jpg"));
  return Json{{"asset", std::move(*asset)}};
}

Result<Json> save_reference(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  // The photo is optional, but one that is named must be granted, and this is settled before the
  // lock is taken and anything is saved.
  if (const std::string* photo = json_string(arguments, "photoAsset"))
    VELMAR_TRY_VOID(granted_media_asset(services, task, *photo,
                                        "The reference photo must be a picture from this project's library"));
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(reference, save_promo_reference(guard->store(), *project, arguments));
  // Read before the record is moved into the answer, as the moved-from value could no longer be
  // asked. It comes from the saved record, not the arguments, so the notice matches what was
  // stored.
  const bool consent = json_true(*reference, "consent");
  return Json{{"reference", std::move(*reference)},
              {"notice", consent ? "" : "No consent recorded: do not publish this until the customer agrees."}};
}

Result<Json> list_references(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  // The guard lives to the end of the function, so the list is read from the store under the lock.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(references,
             list_promo_references(guard->store(), *project, json_true(arguments, "includeWithoutConsent")));
  return Json{{"references", std::move(*references)}};
}

// ---- Preparation ---------------------------------------------------------

Result<Json> make_cover(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(source, checked_source(services, task, arguments, "video", "Choose one source video",
                                    "make_cover needs a video; use prepare_media with a caption for photos"));
  // The cover object goes into the options even when it stays empty. A time that is missing or not
  // a number is left out, which leaves the choice of frame to the job.
  Json cover = Json::object();
  if (const Json* time = json_member(arguments, "time"); time != nullptr && time->is_number()) cover["time"] = *time;
  Json options = {{"cover", std::move(cover)}};
  // A null counts as not given, so the job does not receive a key with a null value.
  for (const char* key : {"caption", "fit", "focusX", "focusY"})
    if (const Json* value = json_member(arguments, key); value != nullptr && !value->is_null()) options[key] = *value;
  // Anything but an array falls back to portrait. Given just a source, time 3.5 and fit "blur",
  // the job gets formats ["portrait"] and options {"cover": {"time": 3.5}, "fit": "blur"}.
  const Json* formats = json_member(arguments, "formats");
  // The project and source ids are taken from the checked record, not from the arguments, so the
  // job is queued for the project the video belongs to.
  return queue_media_job_for_host(
      services, Json{{"projectId", json_member_or_null(source->asset, "projectId")},
                     {"runId", json_member_or_null(task, "id")},
                     {"sources", Json::array({json_member_or_null(source->asset, "id")})},
                     {"formats", formats != nullptr && formats->is_array() ? *formats : Json::array({"portrait"})},
                     {"options", std::move(options)}});
}

Result<Json> clean_product_photo(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(source, checked_source(services, task, arguments, "image", "Choose a library photo",
                                    "clean_product_photo needs a photo"));
  // White unless the agent names a colour; a colour that does not parse ends the call before the
  // photo is worked on.
  Rgb background{255, 255, 255};
  if (const std::string* colour = json_string(arguments, "background")) {
    VELMAR_TRY(parsed, parse_hex_colour(*colour));
    background = *parsed;
  }
  // A missing tolerance is passed on as JSON null, so the fallback is decided in
  // cleaning_tolerance, which the Media screen's cleanPhoto action uses as well.
  const double tolerance = cleaning_tolerance(json_member_or_null(arguments, "tolerance"));
  const std::string* run = json_string(task, "id");
  // The cleaning, naming and storing are shared with the Media screen; what differs here is the
  // grant check beforehand and the run id handed over.
  return clean_library_photo(services, source->asset, source->path, background, tolerance,
                             run ? std::optional<std::string>(*run) : std::nullopt);
}

Result<Json> preview_post(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(source, checked_source(services, task, arguments, "image", "Choose a library picture",
                                    "preview_post needs a picture; make a cover of a video first"));
  const std::string* placement = json_string(arguments, "placement");
  // The preview comes back as bytes in memory and goes straight into the answer. Nothing is added
  // to the library, which is why the table marks this tool read-only.
  VELMAR_TRY(jpeg, render_post_preview(source->path, placement ? *placement : std::string("story")));
  return image_content(*jpeg);
}

}  // namespace

// Ties each tool's name, description, argument schema and hints to the function that runs it. A
// new argument has to be added to the closed schema as well as read in the function.
const std::vector<MediaToolEntry>& picture_tool_entries() {
  // Built once, on the first call; the language makes that initialisation thread-safe. Later calls
  // get a reference to the same table, which lives until the program ends.
  static const std::vector<MediaToolEntry> table = [] {
    const Json position = choice_schema({"top-left", "top-right", "bottom-left", "bottom-right", "center"});
    // These names must stay in step with the ones media_format_size accepts, since make_backdrop
    // passes the text on unchanged.
    const Json format = choice_schema({"portrait", "square", "feed", "landscape"});
    const Json fit = choice_schema({"fill", "blur"});
    return std::vector<MediaToolEntry>{
        {{"make_cover",
          "Make a cover/thumbnail picture from one video: the frame at `time` seconds, or the most representative "
          "frame of the first 15 seconds, reframed and optionally titled. Never edits the video.",
          closed_schema({{"source", id_schema()},
                         {"formats", formats_array_schema()},
                         {"time", {{"type", "number"}, {"minimum", 0}}},
                         {"caption", text_schema(160)},
                         {"fit", fit},
                         {"focusX", number_schema(0, 1)},
                         {"focusY", number_schema(0, 1)}},
                        {"source"}),
          tool_hints(false)},
         make_cover},
        {{"make_backdrop",
          "Make a plain or gradient picture in the brand's colours, to put a caption or logo on with prepare_media. "
          "Returns a library asset.",
          closed_schema({{"projectId", id_schema()},
                         {"color", colour_schema()},
                         {"color2", colour_schema()},
                         {"format", format}},
                        {"projectId", "color"}),
          tool_hints(false)},
         make_backdrop},
        {{"set_brand",
          "Remember a project's look and voice: colours, font name, language, tone, hashtags and a logo (a library "
          "picture). Used by get_brand and by prepare_media logo=true.",
          closed_schema({{"projectId", id_schema()},
                         {"colors", {{"type", "array"}, {"maxItems", 6}, {"items", colour_schema()}}},
                         {"font", text_schema(60)},
                         {"language", text_schema(40)},
                         {"tone", text_schema(300)},
                         {"hashtags", {{"type", "array"}, {"maxItems", 15}, {"items", text_schema(40)}}},
                         {"logoAsset", id_schema()},
                         {"logoPosition", position}},
                        {"projectId"}),
          tool_hints(false)},
         set_brand},
        {{"get_brand", "Read a project's saved brand (colours, font, language, tone, hashtags, logo).",
          closed_schema({{"projectId", id_schema()}}, {"projectId"}), tool_hints(true)},
         get_brand},
        {{"clean_product_photo",
          "Product photo on a PLAIN wall, table or paper: replaces that background with a clean colour (white by "
          "default) and evens out the tones. Refuses busy backgrounds. Makes a new copy.",
          closed_schema({{"source", id_schema()},
                         {"background", colour_schema()},
                         {"tolerance", {{"type", "integer"}, {"minimum", 10}, {"maximum", 80}}}},
                        {"source"}),
          tool_hints(false)},
         clean_product_photo},
        {{"preview_post",
          "Look at a picture with the parts shaded that the app covers or crops: placement story/reel (bars and "
          "buttons) or grid (profile grid crop).",
          closed_schema({{"source", id_schema()}, {"placement", choice_schema({"story", "reel", "grid", "feed"})}},
                        {"source", "placement"}),
          tool_hints(true)},
         preview_post},
        {{"save_reference",
          "Keep a customer quote or review for later posts. Only set consent=true when the user confirms the "
          "customer agreed to be quoted; consentNote says how.",
          closed_schema({{"projectId", id_schema()},
                         {"quote", text_schema(600)},
                         {"author", text_schema(80)},
                         {"source", text_schema(80)},
                         {"consent", {{"type", "boolean"}}},
                         {"consentNote", text_schema(200)},
                         {"photoAsset", id_schema()}},
                        {"projectId", "quote", "consent"}),
          tool_hints(false)},
         save_reference},
        {{"list_references",
          "List saved customer references of a project (only those with consent unless includeWithoutConsent).",
          closed_schema({{"projectId", id_schema()}, {"includeWithoutConsent", {{"type", "boolean"}}}},
                        {"projectId"}),
          tool_hints(true)},
         list_references},
    };
  }();
  return table;
}

}  // namespace velmar::media
