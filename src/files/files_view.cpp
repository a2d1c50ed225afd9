/*
 * Builds the files listing and carries out the window's file actions. run_files_action is the
 * entry: "list" gathers projects and chats under the workspace lock and walks the disk after
 * releasing it, "add" copies files in, and the others open or show paths. Folder names come from a
 * saved map of project id to name, which assign_project_folders extends when a project is first
 * seen, so listing may also write settings. Requested paths are resolved and checked by
 * open_own_file before they reach the desktop.
 */
#include "files/files_view.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "files/working_folders/cloud_folders.h"
#include "files/working_folders/common_folder.h"
#include "platform/system_open.h"
#include "store/conversations.h"
#include "store/entities.h"
#include "store/work_slug.h"

namespace velmar::files {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::string_view kFileGone = "The file no longer exists";
constexpr std::string_view kFolderNotOpened = "The folder could not be opened";
constexpr std::string_view kFolderNotCreated = "The project folder could not be created";

// File names on Linux can hold any bytes, but JSON strings must be UTF-8, so every path is
// converted before it goes into an answer. The result is for showing; a name with invalid bytes
// does not lead back to its file.
std::string display(const fs::path& path) { return utf8_lossy(path.native()); }

std::optional<fs::path> resolved(const fs::path& path) {
  // A NUL would end the path early in the system call, so a different file than the one named
  // would be looked up.
  if (path.empty() || path.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // canonical follows links, removes ".." and fails for a path that does not exist, so a result
  // also means the path was there a moment ago.
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

// A failed read, a missing record and an empty path all mean the same to callers: no common folder
// is set.
std::optional<fs::path> common_working_folder(store::WorkspaceStore& store) {
  auto record = store::read_entity(store, store::EntityKind::settings, kWorkspaceFolderId);
  if (!record || !record->has_value()) return std::nullopt;
  const std::string path = json_text(**record, "path");
  if (path.empty()) return std::nullopt;
  return fs::path(path);
}

// Windows reserves these names whatever the extension, so only the part before the first dot
// counts: "con.txt" is compared as "CON" and matches. "COM1" matches, while "COM10" has five
// characters and does not.
bool reserved_device_name(std::string_view name) {
  const size_t dot = name.find('.');
  std::string head(trim_unicode(name.substr(0, dot)));
  for (char& c : head)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (head == "CON" || head == "PRN" || head == "AUX" || head == "NUL") return true;
  return head.size() == 4 && (head.starts_with("COM") || head.starts_with("LPT")) && head[3] >= '0' && head[3] <= '9';
}

// Times before 1970 are negative and would become huge as unsigned, sorting the file as the
// newest; they count as 0.
std::uint64_t modified_secs(const struct stat& st) { return st.st_mtime > 0 ? static_cast<std::uint64_t>(st.st_mtime) : 0; }

// "stem (n).ext" for the n-th taken name.
fs::path free_copy_path(const fs::path& folder, const std::string& name) {
  const size_t dot = name.rfind('.');
  // A dot in first place does not start an extension: a second ".profile" becomes ".profile (2)".
  // Otherwise the last dot splits the name, so "a.tar.gz" becomes "a.tar (2).gz".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string stem = name.empty() ? "file" : has_ext ? name.substr(0, dot) : name;
  const std::string suffix = has_ext ? name.substr(dot) : "";
  fs::path candidate = folder / (name.empty() ? "file" : name);
  struct stat st {};
  // lstat does not follow links, so even a link to nothing counts as a taken name. The first copy
  // keeps its name and the numbers start at 2.
  for (int n = 2; ::lstat(candidate.c_str(), &st) == 0; ++n)
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + suffix);
  return candidate;
}

bool copy_file_contents(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  // O_EXCL: a name taken meanwhile is never overwritten.
  std::FILE* out = std::fopen(to.c_str(), "wbx");
  if (!out) return false;
  char buffer[1 << 16];
  bool ok = true;
  while (ok && in) {
    in.read(buffer, sizeof buffer);
    const auto got = static_cast<size_t>(in.gcount());
    // The last read usually comes up short and ends the stream, yet the bytes it did get must
    // still be written, so gcount decides and not the stream state.
    if (got > 0 && std::fwrite(buffer, 1, got, out) != got) ok = false;
  }
  if (in.bad()) ok = false;
  // Buffered data may reach the disk only at fclose, so a full disk can show up here first.
  if (std::fclose(out) != 0) ok = false;
  if (!ok) {
    std::error_code ec;
    // The file was created by this call, since fopen with "x" fails on an existing name, so
    // removing the partial copy cannot delete somebody else's file.
    fs::remove(to, ec);
  }
  return ok;
}

// What the listing needs of one project, collected under the lock so that the disk can be walked
// without it.
struct ViewProject {
  std::string id;
  std::string name;
  fs::path folder;
  // Set only when there is a common working folder and the project has no linked folder of its
  // own.
  std::optional<fs::path> work_folder;
};

struct ViewChat {
  std::vector<fs::path> folders;  // stored and imported attachments
  std::string id;
  // "" puts the chat's files in the group without a project.
  std::string project_id;
  std::string title;
};

// Works only on the collected values and the disk, not on the store, so it can run without the
// workspace lock. Groups keep the order of `projects`.
json build_files_listing(const fs::path& root, const std::vector<ViewProject>& projects,
                         const std::vector<ViewChat>& chats) {
  std::map<std::string, std::vector<json>> chat_files;
  for (const ViewChat& chat : chats) {
    auto& group = chat_files[chat.project_id];
    for (const fs::path& folder : chat.folders) {
      std::vector<json> found = walk_view_folder(folder, kViewWalkLimit);
      for (json& entry : found) {
        // The limit holds for all chats of a project together: after one chat with 390 files, the
        // next adds at most 10.
        if (group.size() >= kViewWalkLimit) break;
        // Overwrites the "folder" that the walk has put there.
        entry["source"] = "chat";
        entry["conversationId"] = chat.id;
        entry["conversationTitle"] = chat.title;
        group.push_back(std::move(entry));
      }
    }
  }
  json groups = json::array();
  for (const ViewProject& project : projects) {
    std::vector<json> files = walk_view_folder(project.folder, kViewWalkLimit);
    if (project.work_folder) {
      // The project's folder and its work folder share one limit: 390 files in the first leave
      // room for 10 from the second. Chat files have a limit of their own, so a group can reach
      // twice kViewWalkLimit.
      const size_t room = files.size() >= kViewWalkLimit ? 0 : kViewWalkLimit - files.size();
      for (json& entry : walk_view_folder(*project.work_folder, room)) files.push_back(std::move(entry));
    }
    if (auto it = chat_files.find(project.id); it != chat_files.end()) {
      for (json& entry : it->second) files.push_back(std::move(entry));
      chat_files.erase(it);
    }
    sort_files_newest_first(files);
    groups.push_back({{"projectId", project.id},
                      {"name", project.name},
                      {"folder", display(project.folder)},
                      {"files", json(std::move(files))}});
  }
  return {{"root", display(root)}, {"projects", std::move(groups)}};
}

Result<json> list_action(store::SharedWorkspaceStore& shared, const fs::path& workspace_root) {
  fs::path root;
  std::vector<ViewProject> projects;
  std::vector<ViewChat> chats;
  {
    // The lock lasts to the end of this block; the slow walk over the folders comes after it.
    VELMAR_TRY(locked, store::lock_workspace(shared));
    store::WorkspaceStore& store = locked->store();
    root = files_root(store);
    VELMAR_TRY(records, store::list_entities(store, store::EntityKind::projects));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const json& record : *records) pairs.emplace_back(json_text(record, "id"), json_text(record, "name"));
    VELMAR_TRY(map, assign_project_folders(store, pairs));
    // The group without a project joins after the folder names are assigned, because it has a
    // fixed folder and no entry in the map. Being last here makes it last in the listing.
    pairs.emplace_back("", std::string(kNoProjectFolder));
    const auto common = common_working_folder(store);
    for (const auto& [id, name] : pairs) {
      ViewProject project{id, name, {}, std::nullopt};
      auto named = map->find(id);
      project.folder = root / (named == map->end() || id.empty() ? std::string(kNoProjectFolder) : named->second);
      if (common) {
        json record;
        if (!id.empty()) {
          auto read = store::read_entity(store, store::EntityKind::projects, id);
          if (read && read->has_value()) record = **read;
        }
        // A record that could not be read is replaced by a minimal one, so the slug can still be
        // derived from the id, or from "general" for the group without a project.
        if (!record.is_object()) record = {{"name", id.empty() ? std::string("general") : id}};
        // A project linked to a folder of its own does not use the common working folder, so
        // nothing from there is listed for it.
        const bool linked = !is_blank(json_text(record, "folder"));
        if (!linked) {
          auto slug = store::project_work_slug(record, id);
          if (slug) {
            fs::path work = *common / *slug;
            if (!compare_path_components(work, project.folder)) project.work_folder = work;
          }
        }
      }
      projects.push_back(std::move(project));
    }
    const fs::path conversations = workspace_root / "attachments" / "conversations";
    const fs::path imported = workspace_root / "attachments" / "imported";
    std::vector<std::string> ids;
    std::error_code ec;
    // A missing attachments folder sets `ec` and just gives no ids; it is not an error for the
    // listing.
    for (fs::directory_iterator it(conversations, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      ids.push_back(it->path().filename().native());
    ec.clear();
    for (fs::directory_iterator it(imported, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string id = it->path().filename().native();
      // A conversation may have both stored and imported attachments. It is taken once, and both
      // folders are added to it below.
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    for (const std::string& id : ids) {
      ViewChat chat;
      // Only the shown id is converted; the folders and the store lookups use the raw name, which
      // must match the disk exactly.
      chat.id = utf8_lossy(id);
      chat.folders = {conversations / id, imported / id};
      auto organisation = store::read_conversation_organization(store, id);
      if (organisation) chat.project_id = json_text(*organisation, "projectId");
      std::string title = organisation ? json_text(*organisation, "title") : "";
      // The title from the organisation record wins; the conversation itself is read only when
      // that one is empty.
      if (title.empty()) {
        auto payload = store::read_conversation_payload(store, id);
        if (payload && payload->has_value()) title = json_text(**payload, "title");
      }
      chat.title = std::move(title);
      chats.push_back(std::move(chat));
    }
  }
  return build_files_listing(root, projects, chats);
}

fs::path user_home() {
  if (auto home = platform::home_dir()) return *home;
  // Never a folder relative to wherever the program was started.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  return "/";
}

}  // namespace

std::string copy_failure_message(std::string_view name) { return std::string(name) + " could not be copied"; }

void sort_files_newest_first(std::vector<json>& entries) {
  // Any entry without a usable time gets 0 and so sorts to the end.
  auto key = [](const json& entry) -> std::uint64_t {
    if (!entry.is_object()) return 0;
    auto it = entry.find("modified");
    if (it == entry.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) return it->get<std::int64_t>() < 0 ? 0 : it->get<std::uint64_t>();
    return 0;
  };
  // Files with the same time stay in the order in which they were found.
  std::stable_sort(entries.begin(), entries.end(), [&](const json& a, const json& b) { return key(a) > key(b); });
}

// Works in three stages: bad characters become spaces, the ends are trimmed, and the result is cut
// to 80 characters. "a/b" gives "a b", and "..." leaves nothing and falls back to the shared name.
std::string sanitize_folder_name(std::string_view name) {
  std::string replaced;
  for (size_t pos = 0; pos < name.size();) {
    const size_t start = pos;
    // The decoder moves `pos` past the character, so `start` to `pos` are its original bytes. They
    // are copied as they stand, except that malformed ones, reported as U+FFFD, are written as a
    // proper U+FFFD.
    const char32_t c = next_utf8_char(name, pos);
    const bool bad = c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' || c == '?' ||
                     c == '*' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (bad) replaced += ' ';
    else if (c == 0xFFFD && name.substr(start, pos - start) != "\xEF\xBF\xBD") replaced += "\xEF\xBF\xBD";
    else replaced.append(name.substr(start, pos - start));
  }
  std::string_view trimmed = trim_unicode(replaced);
  while (!trimmed.empty() && trimmed.back() == '.') trimmed.remove_suffix(1);
  std::string cut = first_chars(trimmed, 80);
  if (cut.empty()) return std::string(kNoProjectFolder);
  // Checked last, on the final text, since trimming can uncover a reserved name: "CON." becomes
  // "CON" and then "_CON".
  if (reserved_device_name(cut)) return "_" + cut;
  return cut;
}

// A failed read of the setting counts as no setting, so callers always get a path; nothing here
// checks that it exists.
fs::path files_root(store::WorkspaceStore& store) {
  auto record = store::read_entity(store, store::EntityKind::settings, "files-root");
  if (record && record->has_value()) {
    const std::string path = json_text(**record, "path");
    if (!path.empty()) return path;
  }
  return user_home() / "Documents" / "Velmar";
}

Result<std::map<std::string, std::string>> assign_project_folders(
    store::WorkspaceStore& store, const std::vector<std::pair<std::string, std::string>>& pairs) {
  // A failed read must end the call: going on with an empty map would give out new names and save
  // them over the old ones.
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, "files-folders"));
  // Saved names are taken only if sanitizing leaves them unchanged. A stored "../x" would become
  // ".. x", so it is ignored and the project gets a new name below.
  std::map<std::string, std::string> map;
  if (record->has_value() && (**record).contains("map") && (**record)["map"].is_object())
    for (const auto& [id, value] : (**record)["map"].items())
      if (value.is_string() && sanitize_folder_name(value.get<std::string>()) == value.get<std::string>())
        map[id] = value.get<std::string>();
  bool inserted = false;
  for (const auto& [id, name] : pairs) {
    // A project keeps its first folder name for good; renaming the project does not move its
    // files.
    if (id.empty() || map.contains(id)) continue;
    const std::string base = sanitize_folder_name(name);
    std::string candidate = base;
    // Names are compared in lower case, because on some file systems "Plan" and "plan" are one
    // folder. The name of the group without a project is always taken, so no project can share its
    // folder.
    auto taken = [&](const std::string& c) {
      const std::string lower = unicode_lower(c);
      if (lower == unicode_lower(kNoProjectFolder)) return true;
      return std::any_of(map.begin(), map.end(), [&](const auto& kv) { return unicode_lower(kv.second) == lower; });
    };
    // If "Plan" is in use, a project "plan" gets "plan (2)", then "plan (3)". Each new name enters
    // the map at once, so later pairs in the same call see it.
    for (int n = 2; taken(candidate); ++n) candidate = base + " (" + std::to_string(n) + ")";
    map[id] = candidate;
    inserted = true;
  }
  // Nothing is written when all ids were known, which keeps repeated listings free of writes.
  if (inserted) {
    json saved = {{"id", "files-folders"}, {"kind", "files-folders"}, {"map", map}};
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, saved));
  }
  return map;
}

// Gives the path only and does not create the folder. A project seen for the first time gets its
// name saved here, so the caller needs the store under lock even for what looks like a lookup.
Result<fs::path> project_files_folder(store::WorkspaceStore& store, std::string_view project_id) {
  const fs::path root = files_root(store);
  if (project_id.empty()) return root / std::string(kNoProjectFolder);
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::projects, project_id));
  if (!record->has_value()) return fail("Project not found");
  VELMAR_TRY(map, assign_project_folders(store, {{std::string(project_id), json_text(**record, "name")}}));
  auto it = map->find(std::string(project_id));
  return root / (it == map->end() ? std::string(kNoProjectFolder) : it->second);
}

std::vector<json> walk_view_folder(const fs::path& folder, std::size_t limit) {
  std::vector<json> out;
  if (limit == 0) return out;
  // An explicit stack replaces recursion, so deep trees cannot exhaust the call stack. A folder
  // that cannot be read sets `ec` and is passed over, and the walk goes on with the others.
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& entry = it->path();
      struct stat own {};
      // lstat describes the link itself, so a link to a folder is not taken for a folder. This
      // keeps the walk inside the tree and out of endless loops.
      if (::lstat(entry.c_str(), &own) != 0) continue;
      if (S_ISDIR(own.st_mode)) {
        stack.push_back(entry);
        continue;
      }
      if (S_ISLNK(own.st_mode)) continue;
      struct stat st {};
      if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      // The subfolder shown beside the name: "a/b" for the file a/b/c.txt, and "" for a file
      // directly in the walked folder, where the relative path is ".".
      const fs::path relative = entry.parent_path().lexically_relative(folder);
      std::string sub = relative.empty() || relative.native() == "." || relative.native().starts_with("..")
                            ? ""
                            : display(relative);
      out.push_back({{"name", display(entry.filename())},
                     {"path", display(entry)},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"modified", modified_secs(st)},
                     {"source", "folder"},
                     {"folder", std::move(sub)}});
      // The limit cuts in the order of the walk; sorting by time happens later, in the caller.
      if (out.size() >= limit) return out;
    }
  }
  return out;
}

bool is_blocked_program_extension(const fs::path& path) {
  static constexpr std::array<std::string_view, 68> kBlocked = {
      "exe", "com", "bat", "cmd", "ps1", "psm1", "psd1", "vbs", "vbe", "js", "jse", "wsf", "wsh", "msi",
      "msp", "msix", "appx", "scr", "pif", "cpl", "hta", "lnk", "url", "reg", "jar", "application", "appref-ms",
      "gadget", "msc", "scf", "inf", "chm", "py", "pyw", "rb", "pl", "command", "app", "sh", "zsh", "bash", "csh",
      "fish", "tool", "terminal", "workflow", "scpt", "scptd", "applescript", "action", "pkg", "mpkg", "dmg",
      "webloc", "inetloc",
      // What the Linux desktop starts or installs.
      "desktop", "appimage", "run", "bin", "deb", "rpm", "flatpakref", "flatpak", "snap", "ksh", "php", "elf",
      "out"};
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return true;
  // Only the last extension counts, so "notes.txt.sh" is judged as "sh". Without one, or with just
  // a leading dot, nothing tells what the file is, and it is blocked.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return true;
  const std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return true;
  const std::string lower = ascii_lower(ext);
  if (std::find(kBlocked.begin(), kBlocked.end(), lower) != kBlocked.end()) return true;
  // A file that may run as a program is never handed to the opener.
  struct stat st {};
  // One execute bit, for owner, group or others, is enough. A file that cannot be examined gives
  // false here, so "open" makes sure beforehand that it exists.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

Result<fs::path> open_own_file(store::WorkspaceStore& store, const fs::path& workspace_root, std::string_view path) {
  auto target = resolved(fs::path(std::string(path)));
  if (!target) return fail(std::string(kFileGone));
  std::vector<fs::path> allowed{files_root(store), workspace_root / "attachments" / "conversations",
                                workspace_root / "attachments" / "imported"};
  if (auto common = common_working_folder(store)) allowed.push_back(*common);
  // Both sides are resolved before they are compared, so a link or ".." in the request counts by
  // where it really leads. An allowed folder that does not exist yet cannot be resolved and is
  // skipped. Callers should go on with the returned path, not the requested one.
  for (const fs::path& folder : allowed) {
    auto real = resolved(folder);
    if (real && path_within(*target, *real)) return *target;
  }
  return fail("Only Velmar's own files can be opened here");
}

Result<json> add_project_files(store::SharedWorkspaceStore& shared, std::string_view project_id, const json& payload);

Result<json> run_files_action(store::SharedWorkspaceStore& shared, const fs::path& workspace_root,
                              std::string_view action, const json& payload) {
  // "list" and "add" take the workspace lock themselves, so they must branch off before it is
  // taken below.
  if (action == "list") return list_action(shared, workspace_root);
  if (action == "add") return add_project_files(shared, json_text(payload, "projectId"), payload);
  VELMAR_TRY(locked, store::lock_workspace(shared));
  store::WorkspaceStore& store = locked->store();
  const std::string project_id = json_text(payload, "projectId");
  if (action == "open") {
    VELMAR_TRY(target, open_own_file(store, workspace_root, json_text(payload, "path")));
    struct stat st {};
    // The check above also accepts folders; opening is for regular files only, while "reveal"
    // below takes both.
    if (::stat(target->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kFileGone));
    if (is_blocked_program_extension(*target)) {
      if (!platform::reveal_in_finder(*target)) return fail(std::string(kFolderNotOpened));
      // An object instead of plain true lets the caller tell that the file was shown in its folder
      // and not opened.
      return json{{"shown", true}};
    }
    if (!platform::open_in_system(target->native())) return fail("The file could not be opened");
    return json(true);
  }
  if (action == "reveal") {
    VELMAR_TRY(target, open_own_file(store, workspace_root, json_text(payload, "path")));
    if (!platform::reveal_in_finder(*target)) return fail(std::string(kFolderNotOpened));
    return json(true);
  }
  if (action == "openFolder") {
    VELMAR_TRY(folder, project_files_folder(store, project_id));
    std::error_code ec;
    // A project without files may have no folder yet; create_directories does not mind one that is
    // already there.
    fs::create_directories(*folder, ec);
    if (ec) return fail(std::string(kFolderNotCreated));
    if (!platform::open_in_system(folder->native())) return fail(std::string(kFolderNotOpened));
    return json{{"folder", display(*folder)}};
  }
  return fail("Unknown files action");
}

Result<json> add_project_files(store::SharedWorkspaceStore& shared, std::string_view project_id, const json& payload) {
  fs::path folder;
  {
    VELMAR_TRY(locked, store::lock_workspace(shared));
    VELMAR_TRY(found, project_files_folder(locked->store(), project_id));
    folder = *found;
  }
  // The copies run without the workspace lock: large files must not hold
  // up every run.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(std::string(kFolderNotCreated));
  json copied = json::array();
  const json* paths = payload.is_object() && payload.contains("paths") ? &payload["paths"] : nullptr;
  // Without a list of paths the answer is an empty array and not an error; the folder has been
  // created by then.
  if (!paths || !paths->is_array()) return copied;
  size_t considered = 0;
  for (const json& item : *paths) {
    if (!item.is_string()) continue;
    // Every string counts, even one skipped below, so the loop ends at the 51st string. Items that
    // are not strings do not count.
    if (++considered > kMaxAddedPaths) break;
    const std::string source = item.get<std::string>();
    if (source.empty() || source.find('\0') != std::string::npos) continue;
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted and its contents are copied, not
    // the link. Folders and missing files are left out without an error.
    if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string name = fs::path(source).filename().native();
    const fs::path target = free_copy_path(folder, name);
    // The first failed copy ends the action with an error; files copied before it stay in the
    // folder.
    if (!copy_file_contents(source, target)) return fail(copy_failure_message(utf8_lossy(name)));
    // The path as stored, which can differ from the source name: "a.txt" may have become "a
    // (2).txt".
    copied.push_back(display(target));
  }
  return copied;
}

}  // namespace velmar::files
