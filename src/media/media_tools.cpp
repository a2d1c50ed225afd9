/*
 * Answers the media tool calls of one agent run: run_media_tool reloads the task, finds the named
 * entry, checks the arguments against its schema and hands both to the entry's function. The
 * functions here look up library records, test them against the task's grants, and either answer
 * at once or queue a job that carries the task's id. The entries of three sources are joined once
 * and then shared by listing and dispatch. Workspace locks are held in short scopes because
 * helpers such as granted_asset take the lock themselves. The cloud tools go through one
 * process-wide function that has to be installed first.
 */
#include "media/media_tools.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/base64.h"
#include "base/json_members.h"
#include "files/attachment_text.h"
#include "media/audit.h"
#include "media/brand_kit.h"
#include "media/jobs.h"
#include "media/library.h"
#include "media/planning_tools.h"
#include "media/scope.h"
#include "media/tool_support.h"
#include "store/entities.h"
#include "tools/input_schema.h"

namespace velmar::media {
namespace {

using tools::McpToolDefinition;

// With these limits list_media turns a missing limit into 30, 0 into 1 and 200 into 50. An offset
// of 900 becomes 500, so paging reaches at most the first 550 granted assets.
constexpr size_t kDefaultPage = 30;
constexpr size_t kMaxPage = 50;
constexpr size_t kMaxOffset = 500;

// An object schema that refuses unknown members, so a misspelt argument is reported instead of
// ignored. `required` is left out when empty, since older JSON Schema drafts do not accept an
// empty list there.
Json closed(Json properties, Json required = Json::array()) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

Json id_text() { return {{"type", "string"}, {"minLength", 1}, {"maxLength", 199}}; }
Json text_of(size_t most) { return {{"type", "string"}, {"maxLength", most}}; }
Json number_in(double least, double most) { return {{"type", "number"}, {"minimum", least}, {"maximum", most}}; }
Json one_of(std::initializer_list<const char*> names) {
  Json list = Json::array();
  for (const char* name : names) list.push_back(name);
  return {{"type", "string"}, {"enum", list}};
}
// The two lengths repeat part of the pattern, so a checker that does not read `pattern` still
// holds the text to seven characters; is_colour tests the rest for a collage background.
Json colour() { return {{"type", "string"}, {"minLength", 7}, {"maxLength", 7}, {"pattern", "^#[0-9a-fA-F]{6}$"}}; }
// MCP hints for the client. run_media_tool does not read them, so read_only=true does not by
// itself stop a tool from writing.
Json annotations(bool read_only) {
  return {{"destructiveHint", false}, {"openWorldHint", false}, {"readOnlyHint", read_only}};
}

Json formats_schema() {
  return {{"type", "array"},
          {"minItems", 1},
          {"maxItems", 3},
          {"items", one_of({"portrait", "square", "feed", "landscape"})}};
}

// Limits that can be stated without knowing the sources. Rules that depend on them, such as a
// carousel needing exactly one photo, are left to the job that reads these options. Where two
// types are listed, both forms are accepted: logo=true asks for the brand's logo, while an object
// names its own asset. The 12 and 160 for captions appear again in options_fault, so change them
// together.
Json options_schema() {
  Json position = one_of({"top-left", "top-right", "bottom-left", "bottom-right", "center"});
  return closed({
      {"start", {{"type", "number"}, {"minimum", 0}}},
      {"duration", number_in(1, 180)},
      {"caption", text_of(160)},
      {"slideshow", {{"type", "boolean"}}},
      {"captions", {{"type", "object"}, {"maxProperties", 12}, {"additionalProperties", text_of(160)}}},
      {"fit", one_of({"fill", "blur"})},
      {"focusX", number_in(0, 1)},
      {"focusY", number_in(0, 1)},
      {"transition", {{"type", {"string", "object"}}}},
      {"zoom", one_of({"none", "in", "out", "pan-left", "pan-right"})},
      {"photoSeconds", number_in(1, 10)},
      {"clipSeconds", number_in(1, 60)},
      {"trimSilence", {{"type", {"boolean", "object"}}}},
      {"autoCaptions", {{"type", {"boolean", "object"}}}},
      {"carousel", closed({{"slices", {{"type", "integer"}, {"minimum", 2}, {"maximum", 10}}}}, {"slices"})},
      {"logo", {{"type", {"boolean", "object"}},
                {"properties", {{"asset", id_text()},
                                {"position", position},
                                {"size", {{"type", "integer"}, {"minimum", 5}, {"maximum", 40}}}}},
                {"additionalProperties", false}}},
      {"collage", closed({{"layout", one_of({"grid", "hero", "row", "column", "before-after"})},
                          {"gap", {{"type", "integer"}, {"minimum", 0}, {"maximum", 60}}},
                          {"background", colour()}})},
  });
}

// Length and leading # are tested before the digits: "#12ab9F" passes, "#12ab9" is one character
// short, "#12ab9g" fails on the last digit. The cast is needed because isxdigit is undefined for a
// negative char.
bool is_colour(const Json& value) {
  if (!value.is_string() || value.get_ref<const std::string&>().size() != 7 || value.get<std::string>()[0] != '#')
    return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// What the schema checker cannot say: the colour pattern and the captions' entries.
std::optional<std::string> options_fault(const Json& options) {
  if (const Json* collage = json_member(options, "collage"))
    if (const Json* background = json_member(*collage, "background"); background != nullptr && !is_colour(*background))
      return "Use a colour like #ffffff";
  if (const Json* captions = json_member(options, "captions"); captions != nullptr && captions->is_object()) {
    if (captions->size() > 12) return "Give at most 12 captions";
    // The keys are not looked at here; whether they name selected sources is settled when the job
    // reads its titles.
    for (const auto& [key, text] : captions->items())
      if (!text.is_string() || tools::schema_violation(text_of(160), text)) return "Captions are texts of at most 160 characters";
  }
  return std::nullopt;
}

// ---- The run and its grants --------------------------------------------

Result<Json> live_run(const health::WorkspaceServices& services, const std::string& task_id) {
  // Loads the task afresh for each call, so a run that has ended loses its tools at the next call.
  // A missing task, another status and a task without mediaPreparation give the same answer; a
  // store error is passed on as itself. The lock ends with this function, and the tool then works
  // on the returned copy of the task.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(task, store::read_entity(guard->store(), store::EntityKind::tasks, task_id));
  if (!*task || json_text(**task, "status") != "running" || !json_true(**task, "mediaPreparation"))
    return fail(std::string(kRunInactive));
  return std::move(**task);
}

// An empty project is refused even if the request's list should hold an empty entry, so callers
// can pass the result of json_text without testing it first.
bool project_granted(const Json& task, std::string_view project) {
  auto projects = media_projects_of_request(task);
  return !project.empty() && std::find(projects.begin(), projects.end(), project) != projects.end();
}

// The copy when the run may use it, else `refusal`.
Result<Json> granted_asset(const health::WorkspaceServices& services, const Json& task, const std::string& id,
                           std::string_view refusal) {
  // Takes the workspace lock itself, so callers must not hold it. An unknown id and an ungranted
  // record give the same refusal, which means the agent cannot tell one from the other.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments, id));
  if (!*record || !is_media_asset_granted(guard->store(), task, **record)) return fail(std::string(refusal));
  return std::move(**record);
}

// ---- The tools ------------------------------------------------------------

std::optional<size_t> whole_argument(const Json& arguments, const char* key) {
  // Nothing is returned for a missing, fractional or negative value, and the caller then uses its
  // default. An unsigned number above the int64_t range turns negative in the conversion and is
  // dropped in the same way.
  const Json* value = json_member(arguments, key);
  if (value == nullptr || !value->is_number_integer() || value->get<int64_t>() < 0) return std::nullopt;
  return static_cast<size_t>(value->get<int64_t>());
}

// Offset and limit count granted assets across the run's projects taken in order, not raw records.
// With offset 2 and limit 1, ungranted records are passed over, two granted ones are skipped and
// the third is returned. The offset in the answer is the capped one, so the agent sees where the
// page really began.
Result<Json> list_media(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  size_t limit = std::min(std::max<size_t>(whole_argument(arguments, "limit").value_or(kDefaultPage), 1), kMaxPage);
  size_t offset = std::min(whole_argument(arguments, "offset").value_or(0), kMaxOffset);
  Json page = Json::array();
  size_t skipped = 0;
  for (const std::string& project : media_projects_of_request(task)) {
    // The lock is taken anew for each project, so other users of the workspace can get in between
    // two projects. The grant test below needs the same guard, which is why it runs inside this
    // scope.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(assets, list_project_media_assets(guard->store(), project));
    for (Json& asset : *assets) {
      if (page.size() >= limit) break;
      if (!is_media_asset_granted(guard->store(), task, asset)) continue;
      if (skipped < offset) {
        ++skipped;
        continue;
      }
      page.push_back(std::move(asset));
    }
  }
  return Json{{"assets", std::move(page)}, {"offset", offset}};
}

// A picture comes back as an MCP `content` array holding a base64 JPEG, which media_tool_result
// passes through unchanged. Anything that is not an image gives its record and a notice, so the
// agent does not mistake the metadata for having seen the video.
Result<Json> view_media(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(asset, granted_asset(services, task, json_text(arguments, "id"),
                                  "Choose an asset from this run's project library"));
  VELMAR_TRY(path, resolve_media_asset_path(services.root, *asset));
  if (json_text(*asset, "type") != "image")
    return Json{{"asset", *asset}, {"notice", "This is a source video, not a description of its visual contents."}};
  auto jpeg = files::load_image_as_jpeg(*path);
  if (!jpeg) return fail("Cannot preview this picture");
  return Json{{"content", Json::array({{{"type", "image"}, {"mimeType", "image/jpeg"}, {"data", base64_encode(*jpeg)}}})}};
}

// The grant has to be checked here, because rename_media_asset is given no task to check against.
Result<Json> rename_media(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  const std::string id = json_text(arguments, "id");
  VELMAR_TRY(asset, granted_asset(services, task, id, "Asset was not granted to this run"));
  return rename_media_asset(services, id, json_text(arguments, "name"));
}

Result<Json> audit_library(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  const std::string project = json_text(arguments, "projectId");
  if (!project_granted(task, project)) return fail(std::string(kProjectNotGranted));
  return audit_picture_library(services, project);
}

// Checks the request as far as it can without rendering, then queues a job. The project is not an
// argument: it is taken from the sources, so sources from A, A and B fail at the third one. If no
// source names a project, the name stays empty and project_granted refuses it.
Result<Json> prepare_media(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  const Json& sources = json_member_or_null(arguments, "sources");
  std::string project;
  for (const Json& source : sources) {
    VELMAR_TRY(asset, granted_asset(services, task, source.is_string() ? source.get<std::string>() : std::string(),
                                    "Source was not granted to this run"));
    // The path itself is not used. Resolving it now reports a source whose file cannot be found to
    // the agent at once instead of in a failed job later.
    VELMAR_TRY_VOID(resolve_media_asset_path(services.root, *asset));
    const std::string own = json_text(*asset, "projectId");
    if (project.empty()) project = own;
    if (own != project)
      return fail("Use sources from one project per media job; make a separate job for each brand");
  }
  if (!project_granted(task, project)) return fail(std::string(kProjectNotGranted));
  // A copy, because logo=true is rewritten below and the arguments are const. Missing options
  // become an empty object so that the steps below can look up members.
  Json options = json_member_or_null(arguments, "options");
  if (!options.is_object()) options = Json::object();
  if (auto fault = options_fault(options)) return fail(*fault);
  // logo=true is the brand's logo where the brand puts it.
  if (const Json* logo = json_member(options, "logo"); logo != nullptr && logo->is_boolean() && logo->get<bool>()) {
    // The guard ends with this block. It must, since granted_asset below locks the workspace
    // again.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(brand, read_brand_kit(guard->store(), project));
    const std::string* asset = *brand ? json_string(**brand, "logoAsset") : nullptr;
    if (asset == nullptr) return fail("No brand logo saved: call set_brand with logoAsset first");
    const std::string* position = json_string(**brand, "logoPosition");
    // Replacing `true` by an object sends the brand's logo through the same grant check as one the
    // agent names, and fixes the asset and position at queueing time. Without a saved position it
    // goes to the bottom right.
    options["logo"] = Json{{"asset", *asset}, {"position", position ? *position : std::string("bottom-right")}};
  }
  // A logo the agent names is one more copy it must be allowed to use.
  if (const Json* logo = json_member(options, "logo"); logo != nullptr && logo->is_object())
    if (const std::string* asset = json_string(*logo, "asset"))
      VELMAR_TRY_VOID(granted_asset(services, task, *asset, "Source was not granted to this run"));
  // runId ties the job to this run: media_job uses it to decide who may read the job, and the job
  // uses it to check the logo's grant again.
  return queue_media_job_for_host(services, Json{{"projectId", project},
                                                 {"runId", json_member_or_null(task, "id")},
                                                 {"sources", sources},
                                                 {"formats", json_member_or_null(arguments, "formats")},
                                                 {"options", std::move(options)}});
}

// A video cut into the three feed shapes: one job, one render per format.
Result<Json> repurpose_video(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  const std::string* id = json_string(arguments, "source");
  if (id == nullptr) return fail("Choose one source video");
  VELMAR_TRY(asset, granted_asset(services, task, *id, "Source was not granted to this run"));
  if (json_text(*asset, "type") != "video") return fail("repurpose_video needs a video");
  VELMAR_TRY_VOID(resolve_media_asset_path(services.root, *asset));
  Json options = Json::object();
  // 30 seconds unless a whole number is given, which is moved into 5 to 90 instead of refused: 2
  // becomes 5 and 200 becomes 90. The schema therefore sets just a lower bound of 0.
  int64_t duration = 30;
  if (const Json* given = json_member(arguments, "duration"); given != nullptr && given->is_number_integer() &&
                                                              given->get<int64_t>() >= 0)
    duration = std::clamp<int64_t>(given->get<int64_t>(), 5, 90);
  options["duration"] = duration;
  const std::string* fit = json_string(arguments, "fit");
  options["fit"] = fit != nullptr ? *fit : "fill";
  if (const Json* start = json_member(arguments, "start"); start != nullptr && start->is_number())
    options["start"] = *start;
  if (json_true(arguments, "autoCaptions")) options["autoCaptions"] = true;
  return queue_media_job_for_host(services, Json{{"projectId", json_member_or_null(*asset, "projectId")},
                                                 {"runId", json_member_or_null(task, "id")},
                                                 {"sources", Json::array({*id})},
                                                 {"formats", Json::array({"portrait", "feed", "landscape"})},
                                                 {"options", std::move(options)}});
}

// The conversation, agent and project ids must be present in both tasks, not empty, and equal. A
// missing id counts as different, so two tasks that both lack a conversation are not taken for one
// chat.
bool same_chat(const Json& one, const Json& other) {
  for (const char* key : {"conversationId", "agentId", "projectId"}) {
    const std::string* a = json_string(one, key);
    const std::string* b = json_string(other, key);
    if (a == nullptr || b == nullptr || a->empty() || *a != *b) return false;
  }
  return true;
}

// A job is shown in three cases, tried in order: this run made it, another run of the same chat
// made it, or its outputs and sources are granted to this run. The lock is held throughout, so the
// records are read under the lock itself and not through granted_asset, which would take it again.
Result<Json> media_job(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(job, read_media_job(guard->store(), json_text(arguments, "id")));
  const Json& run = json_member_or_null(*job, "runId");
  if (run.is_string() && run == json_member_or_null(task, "id")) return *job;
  if (run.is_string()) {
    VELMAR_TRY(other, store::read_entity(guard->store(), store::EntityKind::tasks, run.get<std::string>()));
    if (*other && same_chat(**other, task)) return *job;
  }
  // Another chat's job only when everything it read and made is this run's too.
  const Json& outputs = json_member_or_null(*job, "outputs");
  // A job of another chat that has no outputs yet stays hidden, whatever its sources are. From
  // here on `visible` can only turn false: one record that is ungranted, missing or unreadable
  // hides the job.
  bool visible = outputs.is_array() && !outputs.empty();
  for (const char* key : {"outputs", "sources"}) {
    for (const Json& item : json_member_or_null(*job, key)) {
      if (!visible) break;
      // Entries may be objects with an id or bare ids, as in the `sources` that prepare_media
      // queues.
      const Json& id = item.is_object() ? json_member_or_null(item, "id") : item;
      auto record = store::read_entity(guard->store(), store::EntityKind::attachments,
                                       id.is_string() ? id.get<std::string>() : std::string());
      visible = record && *record && is_media_asset_granted(guard->store(), task, **record);
    }
  }
  if (!visible) return fail("Media job belongs to another chat or was not granted to this run");
  return *job;
}

// Guards g_cloud_tool, which set_cloud_media_tool may replace while calls are being answered.
std::mutex g_cloud_mutex;
CloudMediaTool g_cloud_tool;

Result<Json> cloud_tool(const health::WorkspaceServices& services, const Json& task, const std::string& name,
                        const Json& arguments) {
  // The function is copied under the mutex and called after it is released. A long cloud call
  // therefore does not block others, and replacing the installed function does not destroy the one
  // still running.
  CloudMediaTool tool;
  {
    std::lock_guard lock(g_cloud_mutex);
    tool = g_cloud_tool;
  }
  if (!tool) return fail("Cloud reader unavailable");
  return tool(services, task, name, arguments);
}

Result<Json> list_cloud_media(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  return cloud_tool(services, task, "list_cloud_media", arguments);
}

Result<Json> import_cloud_media(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  return cloud_tool(services, task, "import_cloud_media", arguments);
}

using Tool = Result<Json> (*)(const health::WorkspaceServices&, const Json&, const Json&);

// The schema shown to the agent sits beside the function it belongs to, and run_media_tool checks
// against that same schema, so the advertised limits are the enforced ones.
struct Entry {
  McpToolDefinition definition;
  Tool run;
};

// The built-in tools followed by the planning tools, built on the first call and kept for the life
// of the process. To add a tool, put its definition and function here: listing and dispatch both
// read this table.
const std::vector<Entry>& entries() {
  static std::vector<Entry> table = {
      {{"list_media", "List selected media in this run's project. Bounded pagination.",
        closed({{"offset", {{"type", "integer"}}}, {"limit", {{"type", "integer"}}}}), annotations(true)},
       list_media},
      {{"view_media", "View a granted picture or source-video metadata.", closed({{"id", id_text()}}, {"id"}),
        annotations(true)},
       view_media},
      {{"rename_media",
        "Give a library picture or video a clearer name (display name only; the file is untouched).",
        closed({{"id", id_text()}, {"name", text_of(80)}}, {"id", "name"}), annotations(false)},
       rename_media},
      {{"audit_library",
        "Check a project's picture library: groups of near-duplicate pictures, and weak ones (low resolution, blurry, "
        "very dark or overexposed). Changes nothing.",
        closed({{"projectId", id_text()}}, {"projectId"}), annotations(true)},
       audit_library},
      {{"prepare_media",
        "Create copies: crop a picture, trim/reformat/caption/clean up one video, or join clips and photos into a "
        "Reel with transitions and zoom. Never edits sources.",
        closed({{"sources", {{"type", "array"}, {"minItems", 1}, {"maxItems", 12}, {"items", id_text()}}},
                {"formats", formats_schema()},
                {"options", options_schema()}},
               {"sources", "formats"}),
        annotations(false)},
       prepare_media},
      {{"repurpose_video",
        "Cut one library video into portrait, feed and landscape versions (5-90 seconds each). Never edits the "
        "source.",
        closed({{"source", id_text()},
                {"duration", {{"type", "integer"}, {"minimum", 0}}},
                {"start", {{"type", "number"}, {"minimum", 0}, {"maximum", 10800}}},
                {"fit", one_of({"fill", "blur"})},
                {"autoCaptions", {{"type", "boolean"}}}},
               {"source"}),
        annotations(false)},
       repurpose_video},
      {{"media_job", "Read this run's media job. Use returned files only after ready.",
        closed({{"id", id_text()}}, {"id"}), annotations(true)},
       media_job},
      {{"list_cloud_media",
        "List one page of a cloud folder granted to this run (its mediaSources): folders and photos or videos. "
        "Without folder the chosen folder is listed; pass cursor for the next page.",
        closed({{"accountId", id_text()}, {"folder", text_of(1800)}, {"cursor", text_of(16000)}}, {"accountId"}),
        annotations(true)},
       list_cloud_media},
      {{"import_cloud_media",
        "Copy one photo or video of a granted cloud folder into the project's media library. The cloud file is "
        "never changed.",
        closed({{"accountId", id_text()}, {"id", {{"type", "string"}, {"minLength", 1}, {"maxLength", 1800}}}},
               {"accountId", "id"}),
        annotations(false)},
       import_cloud_media},
  };
  // A static initialiser runs once even when several threads arrive together, and the others wait
  // for it. This keeps the planning tools from being appended twice and the table from being
  // returned while it still grows.
  static const bool planning = [] {
    for (const PlanningTool& tool : planning_tools()) table.push_back({tool.definition, tool.run});
    return true;
  }();
  (void)planning;
  return table;
}

// Every family's tools, in listed order.
const std::vector<Entry>& all_entries() {
  static const std::vector<Entry> all = [] {
    std::vector<Entry> out = entries();
    for (const MediaToolEntry& entry : picture_tool_entries()) out.push_back({entry.definition, entry.run});
    return out;
  }();
  return all;
}

}  // namespace

// The functions from here to tool_hints open the helpers of the unnamed namespace to other source
// files, which could not link to them otherwise. Tools defined elsewhere can so share the same
// grant tests and schema pieces.
bool media_project_granted(const Json& task, std::string_view project) { return project_granted(task, project); }
Result<Json> granted_media_asset(const health::WorkspaceServices& services, const Json& task, const std::string& id,
                                 std::string_view refusal) {
  return granted_asset(services, task, id, refusal);
}
Json closed_schema(Json properties, Json required) { return closed(std::move(properties), std::move(required)); }
Json id_schema() { return id_text(); }
Json text_schema(size_t most) { return text_of(most); }
Json number_schema(double least, double most) { return number_in(least, most); }
Json choice_schema(std::initializer_list<const char*> names) { return one_of(names); }
Json colour_schema() { return colour(); }
Json formats_array_schema() { return formats_schema(); }
Json tool_hints(bool read_only) { return annotations(read_only); }

// Later calls replace the function. Installing an empty one takes the cloud reader away, and the
// cloud tools answer that it is unavailable.
void set_cloud_media_tool(CloudMediaTool tool) {
  std::lock_guard lock(g_cloud_mutex);
  g_cloud_tool = std::move(tool);
}

// Copies of the definitions in the order of all_entries, made once, so the returned reference
// stays valid while the process runs.
const std::vector<McpToolDefinition>& media_tool_list() {
  static const std::vector<McpToolDefinition> list = [] {
    std::vector<McpToolDefinition> out;
    for (const Entry& entry : all_entries()) out.push_back(entry.definition);
    return out;
  }();
  return list;
}

// The run is checked before the name, so an ended run hears that it is inactive even when it asks
// for an unknown tool. Names are compared exactly, and the first match is used.
Result<Json> run_media_tool(const health::WorkspaceServices& services, const std::string& task_id,
                            const std::string& name, const Json& arguments) {
  VELMAR_TRY(task, live_run(services, task_id));
  for (const Entry& entry : all_entries()) {
    if (entry.definition.name != name) continue;
    // Null arguments are checked as an empty object: a tool without required members can be called
    // with none, while the others report what is missing. The functions rely on this check for
    // sizes and types, so it has to come before the call.
    if (auto fault = tools::schema_violation(entry.definition.input_schema,
                                             arguments.is_null() ? Json::object() : arguments)) {
      return fail("Invalid arguments for " + name + ": " + *fault);
    }
    return entry.run(services, *task, arguments.is_object() ? arguments : Json::object());
  }
  return fail("Unknown managed media tool");
}

// Failures become text with the error flag set, so the agent can read the reason and try again. A
// result with a `content` array is passed on as it is; without this branch a picture from
// view_media would arrive as JSON text.
tools::McpToolResult media_tool_result(const Result<Json>& result) {
  if (!result) return tools::McpToolResult::text(result.error().message, true);
  if (const Json* content = json_member(*result, "content"); content != nullptr && content->is_array()) {
    tools::McpToolResult out;
    out.content = *content;
    return out;
  }
  return tools::McpToolResult::text(tools::compact_json(*result), std::nullopt);
}

}  // namespace velmar::media
