/*
 * Gives a media run its planning tools: checking a post text, reading channel results, keeping a
 * weekly rhythm and building a newsletter. planning_tools pairs each schema with its function, and
 * the functions that work on a project go through granted_project first. Store reads happen in
 * short locked blocks whose records are moved out, so platform calls and picture work run without
 * the workspace lock. The one piece of changeable shared state is the insights reader, guarded by
 * its own mutex. A newsletter ends as files in a folder of its own.
 */
#include "media/planning_tools.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>

#include "base/digest.h"
#include "base/json_members.h"
#include "base/utf8.h"
#include "files/file_bytes.h"
#include "files/reader_module.h"
#include "media/library.h"
#include "media/newsletter.h"
#include "media/post_rules.h"
#include "media/posting_rhythm.h"
#include "media/scope.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// 256 x 2^20 = 268,435,456 bytes. The test uses "greater than", so a file of exactly this size
// still passes.
constexpr uintmax_t kMaxPictureFileBytes = 256ull << 20;
constexpr std::string_view kNotGranted = "This project was not granted to this run";
constexpr std::string_view kNoChannel = "No enabled Facebook or Instagram channel for this project.";
constexpr std::string_view kNoMeasures =
    "No measured posts yet: any posting times you suggest are experiments to test, not facts.";
constexpr std::string_view kNewsletterSaved =
    "Saved on this computer. Tell the user the folder; they paste the page into their mailing service. Nothing was "
    "sent.";

// Guards g_reader alone. It is held while the reader is copied or replaced, not while a reader
// runs, so a slow platform call does not block set_channel_insights_reader.
std::mutex g_reader_mutex;
ChannelInsightsReader g_reader;

// Stands in when no reader has been set: it answers with the results already kept in the channel's
// record and calls nobody. Without such an object it fails, which get_insights turns into an error
// entry for that channel.
Result<Json> stored_insights(const Json& channel) {
  const Json& stored = json_member_or_null(channel, "insights");
  if (!stored.is_object()) return fail("The results of this channel have not been read yet");
  return stored;
}

// An empty id is refused outright, before the list of granted projects is even searched.
Result<std::string> granted_project(const Json& task, const Json& arguments) {
  const std::string project = json_text(arguments, "projectId");
  auto projects = media_projects_of_request(task);
  if (project.empty() || std::find(projects.begin(), projects.end(), project) == projects.end())
    return fail(std::string(kNotGranted));
  return project;
}

// ---- check_post -----------------------------------------------------------

Result<Json> check_post(const health::WorkspaceServices&, const Json&, const Json& arguments) {
  // Works on the two arguments alone, without store or project, so there is no grant to check.
  return check_post_text(json_text(arguments, "network"), json_text(arguments, "text"));
}

// ---- get_insights ---------------------------------------------------------

Result<Json> get_insights(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  std::vector<Json> channels;
  long long offset = kDefaultUtcOffsetMinutes;
  {
    // The block ends the lock before any reader is called. The matching records are moved into
    // `channels`, so they outlive the list they came from.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(settings, store::list_entities(guard->store(), store::EntityKind::settings));
    for (Json& record : *settings) {
      const std::string platform = json_text(record, "platform");
      // Settings hold more than channels, the brand record among them, so the kind is tested along
      // with the enabled flag, the project and the platform.
      if (json_text(record, "kind") == "publish-channel" && json_true(record, "enabled") &&
          json_text(record, "projectId") == *project && (platform == "facebook" || platform == "instagram"))
        channels.push_back(std::move(record));
    }
    // Read here because it needs the store, and the guard is gone after this block.
    offset = local_utc_offset_minutes(guard->store());
  }
  // Having no channel is a normal answer with a notice, not an error.
  if (channels.empty()) return Json{{"channels", Json::array()}, {"notice", kNoChannel}};
  ChannelInsightsReader reader;
  {
    std::lock_guard lock(g_reader_mutex);
    // The copy is what gets called below, so replacing the global reader meanwhile does not
    // disturb this call.
    reader = g_reader ? g_reader : ChannelInsightsReader(stored_insights);
  }
  Json entries = Json::array();
  std::vector<Json> posts;
  // The lock is not held here: a reader may call the platforms.
  for (const Json& channel : channels) {
    auto read = reader(channel);
    // One channel that fails gets an error entry and the loop goes on, so the results of the
    // others still reach the agent.
    if (!read) {
      entries.push_back({{"channel", json_member_or_null(channel, "name")}, {"error", read.error().message}});
      continue;
    }
    // The posts are copied out before the whole result is moved into `entries` below; after that
    // move `items` could not be used any more.
    if (const Json* items = json_member(*read, "items"); items != nullptr && items->is_array())
      for (const Json& item : *items) posts.push_back(item);
    entries.push_back(std::move(*read));
  }
  // Posts of all channels are judged together: 12 from one and 8 from another make 20. Channels
  // that failed add none.
  Json best = best_posting_times(posts, offset);
  Json answer = {{"channels", std::move(entries)}, {"bestTimes", best}};
  // `best` was copied into the answer, not moved, so it can still be asked here. With zero
  // measured posts the notice tells the agent to present times as experiments.
  if (best["posts"] == 0) answer["notice"] = kNoMeasures;
  return answer;
}

// ---- set_rhythm / get_rhythm ----------------------------------------------

Result<Json> set_rhythm(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  // Template and slots are handed on as given, null when absent; which one counts is decided in
  // save_project_rhythm.
  return save_project_rhythm(services, *project, json_member_or_null(arguments, "template"),
                             json_member_or_null(arguments, "slots"));
}

Result<Json> get_rhythm(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  return read_project_rhythm(services, *project);
}

// ---- make_newsletter ------------------------------------------------------

bool is_colour_code(const std::string& text) {
  // The size test comes first, so text[0] exists. The cast matters because isxdigit is undefined
  // for negative char values, such as bytes of UTF-8 text. "#1a2B3c" passes, "#fff" does not.
  return text.size() == 7 && text[0] == '#' &&
         std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Looks at the first brand colour only: ["red", "#112233"] gives the default accent, because the
// second entry is not tried. A missing brand or an empty list gives the default too.
Result<std::string> accent_of(const health::WorkspaceServices& services, const std::string& project) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(brand, store::read_entity(guard->store(), store::EntityKind::settings, "promo-brand-" + project));
  if (*brand)
    if (const Json* colours = json_member(**brand, "colors"); colours != nullptr && colours->is_array() && !colours->empty())
      if ((*colours)[0].is_string() && is_colour_code((*colours)[0].get<std::string>())) return (*colours)[0].get<std::string>();
  return std::string(kDefaultAccent);
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the state is tested, because buffered bytes may reach the disk only now and a
  // full disk would show up here. A file that could not be opened also ends as false.
  out.close();
  return static_cast<bool>(out);
}

// The section's picture fitted for e-mail as image-<n>.jpg in the folder.
Result<std::string> save_picture(const health::WorkspaceServices& services, const Json& task, const std::string& id,
                                 const fs::path& folder, size_t number) {
  Json asset;
  {
    // The grant is judged under the same lock as the read, so both see the same state of the
    // store. The picture work happens after the block.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments, id));
    // An unknown id and a copy outside the grants get the same answer, so the agent cannot tell
    // them apart.
    if (!*record || !is_media_asset_granted(guard->store(), task, **record))
      return fail("A newsletter picture was not granted to this run");
    asset = std::move(**record);
  }
  if (json_text(asset, "type") != "image") return fail("Newsletter pictures must be photos");
  auto path = resolve_media_asset_path(services.root, asset);
  if (!path) return fail("Cannot read a newsletter picture");
  // Within what the picture decoder takes at all.
  std::error_code ec;
  // Asked before reading, so an oversized file is refused without being loaded into memory.
  const auto size = fs::file_size(*path, ec);
  if (ec || size > kMaxPictureFileBytes) return fail("Cannot read a newsletter picture");
  auto bytes = files::read_file_bytes(*path);
  if (!bytes) return fail("Cannot read a newsletter picture");
  auto fitted = files::fit_picture_jpeg(*bytes, kNewsletterPictureBox, true, 90);
  // Two failures are possible: the call itself gives no result, or the reader module answers with
  // a status other than OK.
  if (!fitted || fitted->status != VELMAR_READER_OK) return fail("Cannot read a newsletter picture");
  // The number is the section's place, not a count of pictures: with pictures in sections 1 and 3
  // the files are image-1.jpg and image-3.jpg.
  const std::string name = "image-" + std::to_string(number) + ".jpg";
  if (!write_file(folder / name, fitted->bytes)) return fail("Cannot save a newsletter picture");
  // Just the file name, without the folder, since index.html is written next to the picture.
  return name;
}

Result<Json> make_newsletter(const health::WorkspaceServices& services, const Json& task, const Json& arguments) {
  VELMAR_TRY(project, granted_project(task, arguments));
  const Json& sections = json_member_or_null(arguments, "sections");
  if (!sections.is_array()) return fail("Give the newsletter sections");
  // Trimmed before the test, so a subject of nothing but spaces counts as empty.
  const std::string subject(trim_unicode(json_text(arguments, "subject")));
  if (subject.empty() || sections.empty() || sections.size() > 8)
    return fail("A newsletter needs a subject and 1-8 sections");
  // Project, subject, section count and accent are settled before the folder is made, so a refusal
  // up to here creates none.
  VELMAR_TRY(accent, accent_of(services, *project));
  // A new id for each call keeps a later newsletter from overwriting an earlier one.
  const fs::path folder = newsletter_folder(services.root, "news-" + new_uuid());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create the newsletter folder");
  std::vector<NewsletterSection> built;
  size_t number = 0;
  for (const Json& section : sections) {
    // Counted for each section, with or without a picture, because the picture names follow the
    // section order.
    ++number;
    NewsletterSection out{json_text(section, "heading"), json_text(section, "text"), std::nullopt, std::nullopt,
                          std::nullopt};
    if (const std::string* asset = json_string(section, "asset")) {
      VELMAR_TRY(name, save_picture(services, task, *asset, folder, number));
      out.picture = *name;
    }
    const std::string* label = json_string(section, "linkLabel");
    const std::string* url = json_string(section, "linkUrl");
    if (label != nullptr && url != nullptr) {
      if (label->empty() || !url->starts_with("https://") || url->size() < 8)
        return fail("A button needs an https:// address and a label");
      out.link_label = *label;
      out.link_url = *url;
    }
    built.push_back(std::move(out));
  }
  const std::string intro = json_text(arguments, "intro");
  const std::string footer = json_text(arguments, "footer");
  // The pages come after the loop, so they are rendered when every picture they name has been
  // written.
  if (!write_file(folder / "index.html", render_newsletter_html(subject, intro, built, footer, *accent)))
    return fail("Cannot save the newsletter");
  // The plain-text version takes the same parts except the accent colour, which has no place in
  // plain text.
  if (!write_file(folder / "newsletter.txt", render_newsletter_text(subject, intro, built, footer)))
    return fail("Cannot save the newsletter text");
  return Json{{"folder", folder.string()}, {"files", {"index.html", "newsletter.txt"}}, {"notice", kNewsletterSaved}};
}

// ---- The tool list --------------------------------------------------------

Json closed(Json properties, Json required) {
  // additionalProperties false refuses arguments the schema does not name. `required` arrives as a
  // braced list, and a list of plain strings becomes a JSON array, even with one entry.
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)},
          {"additionalProperties", false}};
}
// JSON Schema counts maxLength in characters, not bytes, so accented text is not cut short.
Json text_of(size_t most) { return {{"type", "string"}, {"maxLength", most}}; }
// Also used for the asset id of a newsletter section; the minimum length of 1 rules out an empty
// id.
Json project_id() { return {{"type", "string"}, {"minLength", 1}, {"maxLength", 199}}; }
// Only get_insights sets open_world, since its reader may call the platforms.
Json hints(bool read_only, bool open_world) {
  return {{"destructiveHint", false}, {"openWorldHint", open_world}, {"readOnlyHint", read_only}};
}

}  // namespace

// Takes effect from the next get_insights call. Setting an empty reader brings back the stored
// results.
void set_channel_insights_reader(ChannelInsightsReader reader) {
  std::lock_guard lock(g_reader_mutex);
  g_reader = std::move(reader);
}

// Built on the first call and kept for the life of the program, so callers may hold on to the
// reference. Limits such as 1 to 8 sections appear in the schema and again in make_newsletter;
// change both together.
const std::vector<PlanningTool>& planning_tools() {
  static const std::vector<PlanningTool> table = {
      {{"check_post",
        "Check a post text for one network before queuing it: length against the limit, text visible before 'more', "
        "number of hashtags, links. Returns problems and advice.",
        closed({{"network",
                 {{"type", "string"},
                  {"enum", {"facebook", "instagram", "x", "tiktok", "linkedin", "threads", "pinterest", "youtube"}}}},
                {"text", text_of(10'000)}},
               {"network", "text"}),
        hints(true, false)},
       check_post},
      {{"get_insights",
        "Read how the project's latest Facebook and Instagram posts did (reactions, comments, shares, reach and saves "
        "when the connection allows) and when its audience reacts most. Read-only; never invents numbers.",
        closed({{"projectId", project_id()}}, {"projectId"}), hints(true, true)},
       get_insights},
      {{"set_rhythm",
        "Save a project's weekly posting rhythm: a template (minimal, small-business, intense) or your own slots {day "
        "(English weekday), time HH:MM, type, network, note}.",
        closed({{"projectId", project_id()},
                {"template", {{"type", "string"}, {"enum", {"minimal", "small-business", "intense"}}}},
                {"slots",
                 {{"type", "array"},
                  {"maxItems", kMaxRhythmSlots},
                  {"items", closed({{"day", {{"type", "string"}}},
                                    {"time", {{"type", "string"}}},
                                    {"type", {{"type", "string"}}},
                                    {"network", {{"type", "string"}}},
                                    {"note", {{"type", "string"}}}},
                                   {"day", "time"})}}}},
               {"projectId"}),
        hints(false, false)},
       set_rhythm},
      {{"get_rhythm",
        "Read a project's weekly rhythm and the next seven days with every slot on its real date (local time), ready "
        "to fill with posts.",
        closed({{"projectId", project_id()}}, {"projectId"}), hints(true, false)},
       get_rhythm},
      {{"make_newsletter",
        "Build an e-mail newsletter page (HTML + plain text) from sections with optional picture and button. Saved in "
        "a folder with its pictures; the user pastes it into their mailing service. Nothing is sent.",
        closed({{"projectId", project_id()},
                {"subject", text_of(120)},
                {"intro", text_of(600)},
                {"sections",
                 {{"type", "array"},
                  {"minItems", size_t{1}},
                  {"maxItems", size_t{8}},
                  {"items", closed({{"heading", text_of(100)},
                                    {"text", text_of(1500)},
                                    {"asset", project_id()},
                                    {"linkLabel", text_of(40)},
                                    {"linkUrl", text_of(300)}},
                                   {"text"})}}},
                {"footer", text_of(300)}},
               {"projectId", "subject", "sections"}),
        hints(false, false)},
       make_newsletter},
  };
  return table;
}

}  // namespace velmar::media
