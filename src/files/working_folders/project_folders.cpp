/*
 * Finds the folder in which a project's agents work. resolve_project_work_folder asks
 * project_folder_source for the linked folder or else the shared one, falls back to the automatic
 * default, and passes the choice through check_approved_work_folder. A linked folder is normally
 * used as it is; otherwise the project gets a subfolder named by its slug below the common folder,
 * created on first use and checked again after links are resolved. These steps read and may write
 * the store, so the caller must hold the workspace lock.
 */
#include "files/working_folders/project_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/text.h"
#include "files/working_folders/common_folder.h"
#include "store/entities.h"
#include "workfolders/folder_guard.h"

namespace velmar::files {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool is_blank(const std::string& text) {
  for (unsigned char c : text)
    if (!std::isspace(c)) return false;
  return true;
}

// The linked folder text when it is not blank.
std::optional<std::string> linked_folder(const json& project) {
  if (!project.is_object()) return std::nullopt;
  auto folder = project.find("folder");
  if (folder == project.end() || !folder->is_string()) return std::nullopt;
  const auto& text = folder->get_ref<const std::string&>();
  if (text.empty() || is_blank(text)) return std::nullopt;
  return text;
}

std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

// Slashes and dots are refused, so the name stays one folder directly below the base; "../x"
// fails.
bool is_profile_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) && c < 0x80) && c != '-' && c != '_') return false;
  return true;
}

// A folder that only this user can reach: made 0700 when missing; refused
// when it is a link, someone else's, or open to others.
bool private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
  if (::lstat(path.c_str(), &st) != 0) return false;
  // 0077 covers group and others: 0700 passes, 0750 leaves 0050 and is refused.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0077) == 0;
}

}  // namespace

// A linked folder wins over the shared one, and JSON null means that neither is set. The folder
// itself is not looked at; check_approved_work_folder does that.
Result<json> project_folder_source(store::WorkspaceStore& store, std::string_view project_id) {
  VELMAR_TRY(project, store::read_entity(store, store::EntityKind::projects, project_id));
  if (project->has_value()) {
    if (linked_folder(**project))
      return json{{"path", (**project)["folder"]}, {"source", "project"}, {"projectId", project_id}};
  }
  VELMAR_TRY(shared, store::read_entity(store, store::EntityKind::settings, kWorkspaceFolderId));
  if (shared->has_value() && (**shared).is_object() && (**shared).contains("path") && (**shared)["path"].is_string())
    return json{{"path", (**shared)["path"]}, {"source", "shared"}, {"projectId", project_id}};
  return json(nullptr);
}

Result<fs::path> check_approved_work_folder(const json& source, const fs::path& private_data_directory) {
  const json* path = source.is_object() && source.contains("path") ? &source["path"] : nullptr;
  if (!path || !path->is_string() || path->get_ref<const std::string&>().empty())
    return fail("Choose a common working folder or link a project folder first");
  const std::string& text = path->get_ref<const std::string&>();
  std::error_code ec;
  // Tested before the validation, which would accept a missing folder whose parent exists.
  if (text.front() != '/' || !fs::is_directory(fs::path(text), ec))
    return fail("The approved working folder is unavailable; no fallback directory was used");
  VELMAR_TRY(install, application_directory());
  VELMAR_TRY(checked, validate_shared_folder_choice(text, private_data_directory, *install));
  auto canonical = canonical_of(*checked);
  if (!canonical) return fail("The approved working folder is unavailable");

  std::optional<fs::path> home;
  if (auto h = home_folder()) home = canonical_of(*h);
  // Walks from the folder up to the home folder or the root. The home test comes first, so a
  // config in the home folder itself does not block: for /home/ann/work/app only app and work are
  // examined. Outside the home folder the root is examined too; it is its own parent, which ends
  // the loop.
  for (fs::path folder = *canonical;; folder = folder.parent_path()) {
    if (home && folder == *home) break;
    struct stat st{};
    if (::stat((folder / ".codex" / "config.toml").c_str(), &st) == 0 && S_ISREG(st.st_mode))
      return fail(
          "This working folder has CLI project configuration in its ancestry. Review that configuration separately "
          "before enabling file tools.");
    if (folder == folder.parent_path()) break;
  }
  return *canonical;
}

std::optional<fs::path> default_base_folder() {
  // An unset or unacceptable profile name falls through to the home folder.
  if (const char* profile = std::getenv("HALYX_WORKSPACE_PROFILE"); profile && is_profile_name(profile)) {
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    // One private folder per user: a shared world-writable parent must not
    // let anyone else pre-create or redirect the profile folder.
    const fs::path base = tmp / ("velmar-test-profiles-" + std::to_string(::geteuid()));
    const fs::path folder = base / profile;
    // The order matters: mkdir makes one level, so the base must exist, and be private, before the
    // profile folder is made in it.
    if (!private_folder(base) || !private_folder(folder)) return std::nullopt;
    return folder;
  }
  auto home = home_folder();
  if (!home) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(*home / "Documents", ec)) return *home / "Documents";
  return *home;
}

Result<fs::path> resolve_project_work_folder(store::WorkspaceStore& store, std::string_view project_id,
                                             const fs::path& private_data_directory) {
  const auto base = default_base_folder();
  VELMAR_TRY(source, project_folder_source(store, project_id));
  json chosen = *source;
  // Can create the default folder and write the setting, so it is called only where no usable
  // linked folder is at hand.
  auto ask_shared = [&]() -> Result<std::optional<json>> {
    return ensure_shared_folder_setting(store, private_data_directory, base);
  };
  if (chosen.is_null()) {
    VELMAR_TRY(shared, ask_shared());
    if (!shared->has_value())
      return fail("Work mode needs a folder: choose the common working folder in Settings or link a folder to this project");
    chosen = **shared;
  }

  if (chosen.value("source", "") == "project") {
    VELMAR_TRY(checked, check_approved_work_folder(chosen, private_data_directory));
    VELMAR_TRY(folders, store::read_entity(store, store::EntityKind::settings, workfolders::kAgentFoldersSettingId));
    bool read_only_source = false;
    if (folders->has_value() && (**folders).is_object()) {
      auto b = (**folders).find("base");
      if (b != (**folders).end() && b->is_string() && !b->get_ref<const std::string&>().empty()) {
        auto base_canonical = canonical_of(b->get<std::string>());
        auto checked_canonical = canonical_of(*checked);
        // A linked folder at or below the stored base counts as read-only: with base /src, a
        // project linked to /src/app is sent to the common folder instead.
        read_only_source = base_canonical && checked_canonical && path_within(*checked_canonical, *base_canonical);
      }
    }
    if (!read_only_source) return *checked;
    VELMAR_TRY(shared, ask_shared());
    if (!shared->has_value())
      return fail(
          "This project points to a read-only source folder. Choose the common working folder in Settings so agents "
          "can work on a copy.");
    chosen = **shared;
  }

  VELMAR_TRY(common, check_approved_work_folder(chosen, private_data_directory));
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::projects, project_id));
  // A project without a record still needs a name for its slug: its id, or "general" when the id
  // is empty.
  json record = stored->has_value() ? **stored
                                    : json{{"name", project_id.empty() ? std::string("general") : std::string(project_id)}};
  VELMAR_TRY(slug, project_work_slug(record, project_id));

  if (!project_id.empty()) {
    // Different projects can produce the same slug and would then share one folder, so a match is
    // refused before the project's folder is created.
    VELMAR_TRY(projects, store::list_entities(store, store::EntityKind::projects));
    for (const json& other : *projects) {
      if (!other.is_object() || !other.contains("id") || !other["id"].is_string()) continue;
      const std::string other_id = other["id"].get<std::string>();
      if (other_id == project_id || linked_folder(other)) continue;
      auto other_slug = project_work_slug(other, other_id);
      if (other_slug && *other_slug == *slug)
        return fail("Two projects share a legacy work folder name. Link them to separate folders in Projects; no files were moved.");
    }
  }

  const fs::path target = *common / *slug;
  struct stat st{};
  // lstat also sees a dangling link, so mkdir is tried just for a name that is not there; such a
  // link fails at canonical_of below.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail("The project's work folder is unavailable");
    if (::mkdir(target.c_str(), 0777) != 0) return fail("Cannot create the project's work folder");
  }
  auto resolved = canonical_of(target);
  if (!resolved) return fail("The project's work folder is unavailable");
  // The entry may be a link. With common /w, a target resolving to /etc or to /w itself is
  // refused, while /w/other is accepted.
  if (*resolved == *common || !path_within(*resolved, *common))
    return fail(
        "The project's work folder resolves outside the approved common folder; link a different project folder "
        "explicitly");
  // The common folder's check did not cover the subfolder, which may have an excluded name or its
  // own .codex/config.toml.
  return check_approved_work_folder(json{{"path", path_display_text(*resolved)}}, private_data_directory);
}

}  // namespace velmar::files
