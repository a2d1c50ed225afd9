/*
 * Decides whether a chosen folder may become the common working folder, and records it in the
 * settings. validate_shared_folder_choice turns the choice into a canonical path or a refusal;
 * preview_shared_folder adds the stored record and hashes the whole state; apply_shared_folder
 * repeats that preview, compares digests, creates the folder if needed, proves it writable and
 * only then stores the record. ensure_shared_folder_setting runs the same preview and apply steps
 * for a default folder without asking the user.
 */
#include "files/working_folders/common_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>


#include "base/digest.h"
#include "base/text.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Folder names a working folder may never lie in or below. The last group
// holds other agent services' private folders and the Linux credential
// stores (the platform's equivalents of the macOS ones).
constexpr std::array<std::string_view, 17> kExcludedNames = {
    ".ssh",   ".aws",    ".git",     ".codex",        ".claude",           "windows",
    "appdata", "system32", "program files", "program files (x86)", ".gemini", ".cursor",
    ".gnupg", ".kube",   ".docker",  ".password-store", "keyrings",
};

// A link whose target is missing counts as absent, since stat follows it.
bool exists_following(const fs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<fs::path> canonical_of(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// Either way round, equality included.
bool overlaps(const fs::path& a, const fs::path& b) { return path_within(a, b) || path_within(b, a); }

Result<void> write_check(const fs::path& folder) {
  const fs::path probe = folder / ("velmar-access-check-" + store::new_uuid() + ".tmp");
  // O_CREAT with O_EXCL fails if the name is taken, even by a link, so the probe cannot overwrite
  // an existing file.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail("The application cannot write to this folder");
  static constexpr std::string_view kText = "Velmar folder access check";
  bool written = true;
  size_t done = 0;
  // write may take only part of the text: if 10 of the 26 bytes go through, the next pass sends
  // the remaining 16 from offset 10.
  while (done < kText.size()) {
    ssize_t n = ::write(fd, kText.data() + done, kText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a full disk or a lost connection only at fsync or close, so both
  // results count towards the check.
  if (written && ::fsync(fd) != 0) written = false;
  if (::close(fd) != 0) written = false;
  // The probe is removed before the write result is judged, so a failed write does not leave it
  // behind by returning early.
  const bool removed = ::unlink(probe.c_str()) == 0;
  if (!written) return fail("Working-folder write check failed; configuration was not changed");
  if (!removed) return fail("Could not remove the temporary access-check file; configuration was not changed");
  return {};
}

}  // namespace

Result<fs::path> application_directory() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path() || exe.parent_path() == exe)
    return fail("Cannot identify application directory");
  return exe.parent_path();
}

std::string path_display_text(const fs::path& path) {
  std::string text = utf8_lossy(path.native());
  // The longer prefix must be tested first because the shorter one matches it too:
  // \\?\UNC\srv\share becomes \\srv\share, while \\?\C:\x becomes C:\x.
  if (text.starts_with("\\\\?\\UNC\\")) return "\\\\" + text.substr(8);
  if (text.starts_with("\\\\?\\")) return text.substr(4);
  return text;
}

// Compares whole names, so ".SSH" matches and ".ssh-old" does not.
bool is_excluded_folder_name(std::string_view component) {
  const std::string lower = workfolders::unicode_lower(component);
  for (std::string_view name : kExcludedNames)
    if (lower == name) return true;
  return false;
}

// Compares names component by component without touching the disk, so "/a/bc" is not inside
// "/a/b". Links are not resolved, so pass canonical paths when the real location matters. An empty
// b contains every a.
bool path_within(const fs::path& a, const fs::path& b) {
  auto ai = a.begin(), bi = b.begin();
  for (; bi != b.end(); ++bi, ++ai) {
    if (bi->empty() && std::next(bi) == b.end()) break;  // trailing separator of b
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

std::optional<std::string> canonical_json_text(const json& value) {
  try {
    // nlohmann's objects keep their keys sorted by byte order.
    return value.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}


Result<fs::path> validate_shared_folder_choice(std::string_view chosen, const fs::path& private_data_directory,
                                               const fs::path& install_directory) {
  const std::string text = path_display_text(fs::path(std::string(chosen)));
  const std::string_view kTraversal = "Choose an absolute local folder without parent traversal";
  // A NUL is refused because the C calls below would see only the text before it.
  if (text.empty() || text.front() != '/' || chosen.find('\0') != std::string_view::npos) return fail(std::string(kTraversal));
  // This must run before lexically_normal, which would fold the ".." away: "/home/ann/../bob"
  // would pass as "/home/bob".
  for (const auto& part : fs::path(std::string(chosen)))
    if (part == "..") return fail(std::string(kTraversal));

  fs::path given = fs::path(std::string(chosen)).lexically_normal();
  // "/a/b/" names the folder b.
  while (given.has_filename() == false && given != given.root_path()) given = given.parent_path();

  fs::path candidate;
  if (exists_following(given)) {
    std::error_code ec;
    if (!fs::is_directory(given, ec)) return fail("Choose a directory, not a file");
    auto resolved = canonical_of(given);
    if (!resolved) return fail("Folder is unavailable");
    candidate = *resolved;
  } else {
    // canonical needs an existing path, so for a new folder only the parent is resolved and the
    // last name is added back. With /home/ann linking to /data/ann, "/home/ann/new" becomes
    // /data/ann/new; more than one missing level is refused.
    auto parent = canonical_of(given.parent_path());
    if (!parent) return fail("Create or choose the parent directory first");
    std::error_code ec;
    if (!fs::is_directory(*parent, ec) || ::access(parent->c_str(), R_OK) != 0)
      return fail("The parent must be a directory");
    candidate = *parent / given.filename();
  }
  if (!candidate.has_parent_path() || candidate.parent_path() == candidate)
    return fail("Choose a named folder, not an entire drive");
  // The names are checked on the resolved path, so a link that leads into an excluded folder is
  // refused as well.
  for (const auto& part : candidate) {
    if (is_excluded_folder_name(part.native()))
      return fail("Choose a working-files directory outside system, credential and excluded service folders");
  }
  // Overlap counts in both directions: the working folder may neither lie inside these folders nor
  // contain them.
  for (const fs::path* own : {&private_data_directory, &install_directory}) {
    auto resolved = canonical_of(*own);
    if (resolved && overlaps(candidate, *resolved))
      return fail("Keep working files separate from the application and its private data");
  }
  return candidate;
}

Result<json> preview_shared_folder(store::WorkspaceStore& store, const fs::path& private_data_directory,
                                   const fs::path& install_directory, std::string_view chosen) {
  VELMAR_TRY(candidate, validate_shared_folder_choice(chosen, private_data_directory, install_directory));
  VELMAR_TRY(previous, store::read_entity(store, store::EntityKind::settings, kWorkspaceFolderId));

  // The digest covers this whole object, including the previous record, which is not returned. A
  // folder that appears or a setting that changes between preview and apply therefore gives
  // another digest.
  json state = {
      {"exists", exists_following(*candidate)},
      {"installDirectory", path_display_text(install_directory)},
      {"path", path_display_text(*candidate)},
      {"previous", previous->has_value() ? **previous : json(nullptr)},
      {"privateDataDirectory", path_display_text(private_data_directory)},
  };
  auto text = canonical_json_text(state);
  if (!text) return fail("Invalid folder preview");
  return json{
      {"path", state["path"]},
      {"exists", state["exists"]},
      {"digest", sha256_hex(*text)},
      {"privateDataDirectory", state["privateDataDirectory"]},
      {"installDirectory", state["installDirectory"]},
      {"notice", kSharedFolderNotice},
  };
}

Result<json> apply_shared_folder(store::WorkspaceStore& store, const fs::path& private_data_directory,
                                 const fs::path& install_directory, std::string_view chosen, std::string_view digest,
                                 bool confirmed) {
  if (!confirmed) return fail("Review and confirm the folder preview first");
  VELMAR_TRY(preview, preview_shared_folder(store, private_data_directory, install_directory, chosen));
  if ((*preview)["digest"].get_ref<const std::string&>() != digest)
    return fail("Folder or workspace configuration changed. Preview again.");
  const json& path_value = (*preview)["path"];
  if (!path_value.is_string()) return fail("Invalid folder");
  const fs::path folder(path_value.get<std::string>());
  // mkdir makes one level, which is enough because validation required an existing parent.
  if (!exists_following(folder)) {
    if (::mkdir(folder.c_str(), 0777) != 0) return fail("Cannot create selected working folder");
  }
  VELMAR_TRY_VOID(write_check(folder));
  json record = {
      {"id", kWorkspaceFolderId},
      {"kind", kSharedFolderKind},
      {"path", path_value},
      {"configuredAt", store::unix_now_secs()},
      {"applicationWriteCheck", "passed"},
      {"agentPermissions", "unchanged"},
  };
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, record));
  return record;
}

Result<std::optional<json>> ensure_shared_folder_setting(store::WorkspaceStore& store,
                                                         const fs::path& private_data_directory,
                                                         const std::optional<fs::path>& default_base) {
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, kWorkspaceFolderId));
  if (stored->has_value()) {
    const json& record = **stored;
    auto path = record.is_object() ? record.find("path") : record.end();
    // A record without a usable path is treated like no record, and the default is tried.
    if (record.is_object() && path != record.end() && path->is_string() && !path->get_ref<const std::string&>().empty())
      return json{{"path", *path}, {"source", "shared"}};
  }
  std::error_code ec;
  if (!default_base || !fs::is_directory(*default_base, ec)) return std::optional<json>();
  VELMAR_TRY(install, application_directory());
  const std::string candidate = (*default_base / "Velmar").string();
  auto preview = preview_shared_folder(store, private_data_directory, *install, candidate);
  // A default that cannot be used is not an error: a refused preview or apply gives nullopt, and
  // the caller can ask the user instead.
  if (!preview) return std::optional<json>();
  auto applied = apply_shared_folder(store, private_data_directory, *install, candidate,
                                     (*preview)["digest"].get<std::string>(), true);
  if (!applied) return std::optional<json>();
  (*applied)["automatic"] = true;
  // apply_shared_folder has already stored the record; this second write adds the automatic mark.
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, *applied));
  return json{{"path", (*applied)["path"]}, {"source", "shared"}};
}

}  // namespace velmar::files
