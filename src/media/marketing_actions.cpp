/*
 * Answers the window's marketing requests as JSON, dispatching on the action name at the end. The
 * rhythm actions first check under the workspace lock that the payload's project exists, then hand
 * over to the rhythm functions. The newsletter actions work on saved folders instead, and listing
 * and opening accept the same names, so a listed name can be passed back to open.
 */
#include "media/marketing_actions.h"

#include <algorithm>
#include <fstream>

#include "base/json_members.h"
#include "base/text.h"
#include "media/library.h"
#include "media/marketing_pack.h"
#include "media/newsletter.h"
#include "media/posting_rhythm.h"
#include "platform/system_open.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// A page of our own making is far below this; anything larger is not shown.
constexpr size_t kMaxShownBytes = 2 << 20;

// The guard ends on return, so the rhythm call that follows runs without this lock.
Result<std::string> existing_project(const health::WorkspaceServices& services, const Json& payload) {
  const std::string project = json_text(payload, "projectId");
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY_VOID(check_existing_project(guard->store(), project));
  return project;
}

// Exactly 2,097,152 bytes still pass. symlink_status does not follow links, so a link is refused
// even when it points to a regular file.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) > kMaxShownBytes || ec)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the buffer directly and leave the stream's state alone, so this catches a
  // file that failed to open.
  if (!in.good() && !in.eof()) return std::nullopt;
  return utf8_lossy(bytes);
}

// Only folders this program names: "news-" and a UUID's letters.
bool is_newsletter_name(std::string_view name) {
  // A 36-character UUID gives 41 characters in all; the total of 64 leaves at most 59 after the
  // prefix.
  return name.starts_with("news-") && name.size() <= 64 && is_plain_id(name.substr(5), 60);
}

Result<Json> list_newsletters(const health::WorkspaceServices& services) {
  const fs::path folder = newsletter_folder(services.root, "");
  struct Found {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Found> found;
  std::error_code ec;
  // A missing folder sets `ec` at once and yields an empty list, not an error; a failed step ends
  // the walk with what was found so far.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    // is_directory follows links, so links need their own test.
    if (!it->is_directory(kind) || it->is_symlink(kind) || !is_newsletter_name(it->path().filename().string())) continue;
    found.push_back({it->path(), fs::last_write_time(it->path(), kind)});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.modified > b.modified; });
  Json list = Json::array();
  for (const Found& item : found) {
    // Counts finished entries, so a folder without both readable files takes no place: with 25
    // found and the 2 newest unreadable, 22 are tried and 20 listed.
    if (list.size() >= kListedNewsletters) break;
    auto html = read_small_file(item.path / "index.html");
    auto text = read_small_file(item.path / "newsletter.txt");
    if (!html || !text) continue;
    // Without a line break, find gives npos and the whole text becomes the subject.
    const std::string subject = text->substr(0, text->find('\n'));
    list.push_back({{"name", item.path.filename().string()},
                    {"folder", item.path.string()},
                    {"subject", subject},
                    {"html", *html},
                    {"text", *text}});
  }
  return Json{{"newsletters", std::move(list)}};
}

Result<Json> open_newsletter(const health::WorkspaceServices& services, const Json& payload) {
  const std::string name = json_text(payload, "name");
  // Checked before the path is built, so a name such as "../x" never reaches the file system.
  if (!is_newsletter_name(name)) return fail("This newsletter no longer exists");
  const fs::path folder = newsletter_folder(services.root, name);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return fail("This newsletter no longer exists");
  VELMAR_TRY_VOID(platform::reveal_in_finder(folder / "index.html"));
  return Json{{"folder", folder.string()}};
}

Json playbook_topics() {
  Json topics = Json::array();
  // The const operator[] below needs its key to exist, so every manifest topic must carry id, en
  // and cs.
  const Json pack = builtin_marketing_skill_pack();
  for (const Json& topic : json_member_or_null(pack, "topics"))
    topics.push_back({{"id", topic["id"]}, {"en", topic["en"]}, {"cs", topic["cs"]}});
  return Json{{"topics", std::move(topics)}, {"version", json_member_or_null(pack, "version")}};
}

}  // namespace

// A failed action comes back as an error inside the Result; only an unknown name leaves the
// optional empty.
std::optional<Result<Json>> marketing_window_action(const health::WorkspaceServices& services, std::string_view action,
                                                    const Json& payload) {
  if (action == "rhythm") {
    auto project = existing_project(services, payload);
    if (!project) return Result<Json>(std::unexpected(project.error()));
    return read_project_rhythm(services, *project);
  }
  if (action == "setRhythm") {
    auto project = existing_project(services, payload);
    if (!project) return Result<Json>(std::unexpected(project.error()));
    return save_project_rhythm(services, *project, json_member_or_null(payload, "template"),
                               json_member_or_null(payload, "slots"));
  }
  if (action == "newsletters") return list_newsletters(services);
  if (action == "openNewsletter") return open_newsletter(services, payload);
  if (action == "playbookTopics") return Result<Json>(playbook_topics());
  return std::nullopt;
}

}  // namespace velmar::media
