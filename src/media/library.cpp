/*
 * Keeps copies of the user's pictures and videos in one folder, each with a record in
 * `attachments`, and holds every project to a number of files and bytes. All imports end in the
 * same copying routine, which checks the project and the limit, copies to a temporary name,
 * renames, and then writes the record, deleting the file if that fails. Removal runs in reverse:
 * the file is set aside, the row deleted, and the file put back if the delete fails. The workspace
 * lock is not held while bytes are copied, so the limit is checked again at the insert.
 */
#include "media/library.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <array>
#include <map>
#include <random>
#include <system_error>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would close the same number twice, and by then it may belong to another open file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

std::string random_suffix() {
  static constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string out;
  for (int i = 0; i < 6; ++i) out += kLetters[device() % kLetters.size()];
  return out;
}

// Every missing folder of `path`, private to the user.
bool make_private_folders(const fs::path& path) {
  std::error_code ec;
  fs::path built;
  for (const fs::path& part : path) {
    built /= part;
    // For `/a/b` this tries `/`, `/a` and `/a/b` in turn; a folder that is already there gives
    // EEXIST and keeps its mode.
    if (::mkdir(built.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back for a plain file of that name, so the end result is checked.
  return fs::is_directory(path, ec);
}

// A fresh folder "<prefix>XXXXXX" inside `parent`.
std::optional<fs::path> make_temporary_folder(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path folder = parent / (std::string(prefix) + random_suffix());
    if (::mkdir(folder.c_str(), kFolderMode) == 0) return folder;
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

// Moves `from` to `to` only when nothing is at `to`.
bool move_without_overwrite(const fs::path& from, const fs::path& to) {
  // The check and the rename are one step for the kernel, so no file can appear in between. A
  // rename works only within one filesystem, which is why the callers put their temporary files
  // and folders beside the destination.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The non-negative whole `bytes` of a record, else 0.
uint64_t record_bytes(const Json& record) { return json_whole(record, "bytes").value_or(0); }

// Each project's copies and bytes, counted once and kept while neither
// this connection nor another one has changed anything since: an import of
// many files no longer reads the whole library again for every file.
struct ProjectUsage {
  size_t copies = 0;
  uint64_t bytes = 0;
};
struct MediaUsage {
  int64_t version = 0;
  int64_t changes = 0;
  std::map<std::string, ProjectUsage, std::less<>> projects;
};

// The pointer leads into `store.media_usage` and holds only until that is counted anew or reset,
// so use it under the same guard and do not keep it.
Result<MediaUsage*> media_usage(store::WorkspaceStore& store) {
  const int64_t version = store::read_pragma_integer(store, "data_version");
  const int64_t changes = store.connection.total_changes();
  auto* usage = std::any_cast<MediaUsage>(&store.media_usage);
  // `data_version` tells of commits by other connections, total_changes of writes by this one, so
  // both must match for the old count to stand.
  if (usage != nullptr && usage->version == version && usage->changes == changes) return usage;
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::attachments));
  MediaUsage counted{version, changes, {}};
  for (const Json& record : *records) {
    const std::string* project = json_string(record, "projectId");
    if (project == nullptr || json_text(record, "kind") != kAssetKind) continue;
    ProjectUsage& one = counted.projects[*project];
    ++one.copies;
    const uint64_t bytes = record_bytes(record);
    // Stops at UINT64_MAX instead of wrapping round to a small sum that would pass the limit: a
    // sum of UINT64_MAX - 5 with 10 more bytes becomes UINT64_MAX.
    one.bytes = one.bytes > UINT64_MAX - bytes ? UINT64_MAX : one.bytes + bytes;
  }
  store.media_usage = std::move(counted);
  return std::any_cast<MediaUsage>(&store.media_usage);
}

Result<void> check_library_limit(store::WorkspaceStore& store, std::string_view project_id, uint64_t size) {
  VELMAR_TRY(usage, media_usage(store));
  auto found = (*usage)->projects.find(project_id);
  const ProjectUsage one = found == (*usage)->projects.end() ? ProjectUsage{} : found->second;
  const uint64_t total = one.bytes > UINT64_MAX - size ? UINT64_MAX : one.bytes + size;
  // Asks whether one more copy fits: a project with kMaxProjectFiles - 1 copies may take one, and
  // a total of exactly kMaxProjectBytes still passes.
  if (one.copies >= kMaxProjectFiles || total > kMaxProjectBytes) return fail(std::string(kLibraryFull));
  return {};
}

// The copy just written counted in, when nothing else changed since the count.
void count_new_copy(store::WorkspaceStore& store, std::string_view project_id, uint64_t size, int64_t changes_before) {
  auto* usage = std::any_cast<MediaUsage>(&store.media_usage);
  // `changes_before` is the counter read just before the insert. If the count was made at 41 and
  // the insert moves the counter to 42, adding the copy and storing 42 keeps the count valid. In
  // other cases it is thrown away and media_usage counts afresh.
  if (usage == nullptr || usage->changes != changes_before ||
      usage->version != store::read_pragma_integer(store, "data_version")) {
    store.media_usage.reset();
    return;
  }
  ProjectUsage& one = usage->projects[std::string(project_id)];
  ++one.copies;
  one.bytes = one.bytes > UINT64_MAX - size ? UINT64_MAX : one.bytes + size;
  usage->changes = store.connection.total_changes();
}

Result<void> check_project_locked(const health::WorkspaceServices& services, std::string_view project_id) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return check_existing_project(guard->store(), project_id);
}

// The source's file name as text, "media" when it has none or it is no UTF-8.
std::string source_name(const fs::path& source) {
  // Goes into the record's `name` only; the file in the library is named after its id, so the
  // source's name plays no part there.
  std::string name = source.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "media";
  return name;
}

// Copies at most limit + 1 bytes from `in` to `out`; the count copied.
std::optional<uint64_t> copy_bytes(int in, int out, uint64_t limit) {
  std::array<char, 65536> buffer{};
  uint64_t copied = 0;
  // The count is tested before each read of up to 65,536 bytes, so a file that keeps growing is
  // left at the first chunk past the limit. The caller sees that from the count.
  while (copied <= limit) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    for (ssize_t written = 0; written < got;) {
      ssize_t put = ::write(out, buffer.data() + written, static_cast<size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      written += put;
    }
    copied += static_cast<uint64_t>(got);
  }
  // Flushes the data before the file gets its final name, so that no record is made for bytes
  // still waiting in memory.
  if (::fsync(out) != 0) return std::nullopt;
  return copied;
}

bool text_member_equals(const Json& record, std::string_view key, std::string_view value) {
  const std::string* text = json_string(record, key);
  return text != nullptr && *text == value;
}

bool array_holds(const Json& record, std::string_view key, const Json& value) {
  const Json* items = json_member(record, key);
  return items != nullptr && items->is_array() && std::find(items->begin(), items->end(), value) != items->end();
}

}  // namespace

fs::path assets_folder(const fs::path& root) { return root / "promotion-media" / "assets"; }
fs::path imports_folder(const fs::path& root) { return root / "promotion-media" / "imports"; }

std::optional<MediaType> media_type_of(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  // The last dot counts and the case does not: `trip.final.MP4` gives a video with the extension
  // `mp4`. `.png` is taken as a name without extension, `photo.` has an empty one, and both give
  // nothing.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (std::string_view picture : {"jpg", "jpeg", "png", "webp"})
    if (extension == picture) return MediaType{"image", extension};
  for (std::string_view video : {"mp4", "mov", "webm"})
    if (extension == video) return MediaType{"video", extension};
  return std::nullopt;
}

Result<void> in_media_savepoint(store::WorkspaceStore& store, const std::function<Result<void>()>& work) {
  // Outside a transaction this takes the write lock first, so the limit
  // counted inside is the one the insert meets in the other process too.
  auto began = store::detail::open_savepoint_scope(store, kSavepoint);
  if (!began) return fail("Media storage is busy");
  // `work` runs inside the savepoint and must report failure through its result, as that decides
  // between keeping and rolling back. If the rollback fails too, its message replaces the error of
  // `work`.
  auto done = work();
  if (done) {
    if (store::detail::close_savepoint_scope(store, kSavepoint, *began)) return {};
    if (!store::detail::abort_savepoint_scope(store, kSavepoint, *began)) return fail("Cannot roll back media storage");
    return fail("Cannot finish media storage");
  }
  if (!store::detail::abort_savepoint_scope(store, kSavepoint, *began)) return fail("Cannot roll back media storage");
  return done;
}

Result<std::vector<Json>> list_project_media_assets(store::WorkspaceStore& store, std::string_view project_id) {
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::attachments));
  std::vector<Json> kept;
  for (Json& record : *records) {
    if (!record.is_object() || !text_member_equals(record, "kind", kAssetKind) ||
        !text_member_equals(record, "projectId", project_id)) {
      continue;
    }
    kept.push_back(std::move(record));
    if (kept.size() >= kMaxProjectFiles) break;
  }
  return kept;
}

Result<void> check_existing_project(store::WorkspaceStore& store, std::string_view project_id) {
  if (project_id.empty()) return fail(std::string(kNoProject));
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::projects, project_id));
  if (!*record) return fail(std::string(kNoProject));
  return {};
}

Result<Json> copy_media_into_library(const health::WorkspaceServices& services, std::string_view project_id,
                                     const fs::path& source, const std::optional<std::string>& run_id) {
  VELMAR_TRY_VOID(check_project_locked(services, project_id));
  auto type = media_type_of(source);
  if (!type) return fail(std::string(kWrongType));
  // The last component is never followed: a file swapped for a link after
  // it was chosen is refused, and a FIFO never blocks the open.
  Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.fd < 0) return fail("Cannot read selected media");
  // fstat asks about the open descriptor, not the path, so size and kind belong to the very file
  // that is read below, even if the path is replaced meanwhile.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return fail("Cannot inspect selected media");
  if (!S_ISREG(st.st_mode) || st.st_size < 1 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
    return fail(std::string(kTooLarge));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const fs::path folder = assets_folder(services.root);
  if (!make_private_folders(folder)) return fail("Cannot create media library");
  const std::string id = "media-" + store::new_uuid();
  const fs::path final_path = folder / (id + "." + type->extension);
  {
    // An early look that spares copying a large file into a full library. The guard is released
    // before the copy, so the binding check comes later, inside the savepoint.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(check_library_limit(guard->store(), project_id, size));
  }
  fs::path temporary;
  {
    // The temporary file lies in the library folder itself, so the final rename stays within one
    // filesystem. mkostemp writes the chosen letters into `pattern`, which is why the path is
    // taken from it afterwards.
    std::string pattern = (folder / ".tmpXXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fail("Cannot create media copy");
    Fd out(fd);
    temporary = pattern;
    (void)::fchmod(out.fd, kFileMode);
    auto copied = copy_bytes(in.fd, out.fd, kMaxFileBytes);
    if (!copied) {
      remove_quietly(temporary);
      return fail("Cannot copy selected media");
    }
    // Catches a source that grew or shrank since fstat; the record's `bytes` and the limit both
    // rest on that size.
    if (*copied != size) {
      remove_quietly(temporary);
      return fail("Media changed while it was being copied");
    }
  }
  if (!move_without_overwrite(temporary, final_path)) {
    remove_quietly(temporary);
    return fail("Cannot finish media copy");
  }
  Json record = {{"id", id},
                 {"kind", kAssetKind},
                 {"projectId", std::string(project_id)},
                 {"path", final_path.string()},
                 {"name", source_name(source)},
                 {"bytes", size},
                 {"type", type->type},
                 {"createdAt", store::unix_now_secs()},
                 {"runId", run_id ? Json(*run_id) : Json(nullptr)}};
  // No VELMAR_TRY here, since a plain early return would leave the finished file behind without a
  // record.
  auto guard = store::lock_workspace(services.store);
  if (!guard) {
    remove_quietly(final_path);
    return std::unexpected(guard.error());
  }
  int64_t changes_before = 0;
  auto written = in_media_savepoint(guard->store(), [&]() -> Result<void> {
    // Another import may have filled the library during the copy. This call also refreshes the
    // usage count, so the counter read next is the one count_new_copy compares with.
    VELMAR_TRY_VOID(check_library_limit(guard->store(), project_id, size));
    changes_before = guard->store().connection.total_changes();
    return store::write_entity(guard->store(), store::EntityKind::attachments, record);
  });
  if (!written) {
    // The count may have been made inside the savepoint that was just undone, so it is dropped and
    // made again when next needed.
    guard->store().media_usage.reset();
    remove_quietly(final_path);
    return std::unexpected(written.error());
  }
  count_new_copy(guard->store(), project_id, size, changes_before);
  return record;
}

Result<Json> import_local_media_files(const health::WorkspaceServices& services, std::string_view project_id,
                                      const std::vector<std::string>& paths) {
  VELMAR_TRY_VOID(check_project_locked(services, project_id));
  if (paths.empty() || paths.size() > kMaxImportPaths) return fail("Choose between one and twenty media files");
  // All paths are checked before the first copy, so one bad entry found here imports nothing. A
  // failure in the copying loop further down is different: it returns the error while copies
  // already made stay in the library.
  for (const std::string& path : paths) {
    if (!media_type_of(path)) return fail(std::string(kWrongType));
    if (path.empty() || path.front() != '/') return fail("Drop local files, not web addresses or relative paths");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail("Dropped file is unavailable; save the attachment locally first");
    if (!S_ISREG(st.st_mode) || st.st_size < 1 || static_cast<uint64_t>(st.st_size) > kMaxFileBytes)
      return fail("Media must be non-empty files no larger than 512 MB");
  }
  Json made = Json::array();
  for (const std::string& path : paths) {
    VELMAR_TRY(record, copy_media_into_library(services, project_id, path, std::nullopt));
    made.push_back(std::move(*record));
  }
  return made;
}

Result<Json> import_dropped_media_bytes(const health::WorkspaceServices& services, std::string_view project_id,
                                        std::string_view name, std::string_view base64_text) {
  VELMAR_TRY_VOID(check_project_locked(services, project_id));
  bool clean = !name.empty() && name.size() <= kMaxDropName && is_valid_utf8(name) && name != "." && name != "..";
  // The name becomes one part of a path below, so separators, colons and control characters are
  // refused: `a/b.png` fails, `a b.png` passes.
  for (size_t at = 0; clean && at < name.size();) {
    char32_t c = next_utf8_char(name, at);
    if (c == '/' || c == ':' || c == '\\' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) clean = false;
  }
  if (!clean) return fail("Invalid dropped file name");
  if (!media_type_of(std::string(name))) return fail(std::string(kWrongType));
  if (base64_text.size() > kMaxDropBase64)
    return fail("Browser drops may be at most 16 MiB; save larger files locally and import them");
  auto bytes = base64_decode(base64_text);
  if (!bytes) return fail("Cannot read dropped attachment");
  if (bytes->empty() || bytes->size() > kMaxDropBytes)
    return fail("Dropped attachment must be non-empty and at most 16 MiB");
  const fs::path imports = imports_folder(services.root);
  if (!make_private_folders(imports)) return fail("Cannot prepare attachment import");
  auto folder = make_temporary_folder(imports, ".tmp");
  if (!folder) return fail("Cannot prepare attachment import");
  // The fresh folder lets the file keep its dropped name without a clash, and
  // copy_media_into_library takes the record's `name` from it.
  const fs::path file = *folder / std::string(name);
  // The lambda brings each ending back here, so the folder is removed after success and failure
  // alike.
  auto result = [&]() -> Result<Json> {
    Fd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (out.fd < 0) return fail("Cannot save dropped attachment");
    for (size_t written = 0; written < bytes->size();) {
      ssize_t put = ::write(out.fd, bytes->data() + written, bytes->size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return fail("Cannot save dropped attachment");
      written += static_cast<size_t>(put);
    }
    return copy_media_into_library(services, project_id, file, std::nullopt);
  }();
  remove_quietly(*folder);
  return result;
}

Result<Json> import_chat_media_to_library(const health::WorkspaceServices& services, std::string_view project_id,
                                          std::string_view run_id, const std::vector<fs::path>& paths) {
  Json made = Json::array();
  for (const fs::path& path : paths) {
    // Files of other types are passed over, not refused, so the result may be shorter than `paths`
    // or empty.
    if (!media_type_of(path)) continue;
    VELMAR_TRY(record, copy_media_into_library(services, project_id, path, std::string(run_id)));
    (*record)["chatMedia"] = true;
    {
      // The copying routine saves the record without the mark, so it is written a second time.
      // add_media_job_output looks for this mark on a job's sources.
      VELMAR_TRY(guard, store::lock_workspace(services.store));
      VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, *record));
    }
    made.push_back(std::move(*record));
  }
  return made;
}

Result<fs::path> resolve_media_asset_path(const fs::path& root, const Json& record) {
  std::error_code ec;
  const fs::path library = fs::canonical(assets_folder(root), ec);
  if (ec) return fail("Media library unavailable");
  const std::string* stored = json_string(record, "path");
  if (stored == nullptr) return fail("Missing asset path");
  const fs::path file = fs::canonical(*stored, ec);
  if (ec) return fail("Media file is unavailable");
  // Compares whole path parts: with the library at `/r/assets`, a file `/r/assets2/x.png` differs
  // at the third part and is refused, where a text prefix would match. Reaching the end of `file`
  // means that the path is the library folder itself.
  auto [end, inside] = std::mismatch(library.begin(), library.end(), file.begin(), file.end());
  if (end != library.end() || inside == file.end() || !fs::is_regular_file(file, ec))
    return fail(std::string(kOutsideLibrary));
  return file;
}

Result<void> remove_media_copy(const health::WorkspaceServices& services, std::string_view id) {
  // The guard is held to the end, so nobody else who takes the workspace lock can start using the
  // copy between the checks and the delete.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::attachments, id));
  if (!*record || !text_member_equals(**record, "kind", kAssetKind)) return fail("Media not found");
  VELMAR_TRY(resolved, resolve_media_asset_path(services.root, **record));
  const Json stored_path = json_member_or_null(**record, "path");
  const Json id_value = std::string(id);
  VELMAR_TRY(attachments, store::list_entities(store, store::EntityKind::attachments));
  for (const Json& other : *attachments) {
    // A post holds the path as attached (resolved) or as stored.
    if ((text_member_equals(other, "kind", "post") &&
         (array_holds(other, "media", stored_path) || array_holds(other, "media", Json(resolved->string())))) ||
        (text_member_equals(other, "kind", "promotion-media-job") && text_member_equals(other, "status", "working") &&
         array_holds(other, "sources", id_value))) {
      return fail(std::string(kInUse));
    }
  }
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
  for (const Json& task : *tasks) {
    if ((text_member_equals(task, "status", "waiting-approval") || text_member_equals(task, "status", "running")) &&
        array_holds(task, "mediaAssets", id_value)) {
      return fail(std::string(kInUse));
    }
  }
  const fs::path parent = resolved->parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return fail("Media library unavailable");
  // The file is moved aside, not deleted, so it can come back if the row stays. The folder sits
  // beside it, which keeps both moves within one filesystem.
  auto folder = make_temporary_folder(parent, "remove-");
  if (!folder) return fail("Cannot prepare copy removal");
  const fs::path kept = *folder / "copy";
  if (!move_without_overwrite(*resolved, kept)) {
    remove_quietly(*folder);
    return fail("Close the media preview before removing this copy");
  }
  auto deleted = in_media_savepoint(store, [&]() -> Result<void> {
    auto statement = store.prepare("DELETE FROM attachments WHERE id=?1");
    if (!statement || !statement->bind_text(1, id) || !statement->step()) return fail("Cannot remove media record");
    return {};
  });
  if (deleted) {
    remove_quietly(*folder);
    return {};
  }
  // The folder is left in place on this path, as it holds the library's only copy of the file.
  if (!move_without_overwrite(kept, *resolved))
    return fail("Media removal could not roll back. The copy is preserved at " + kept.string());
  remove_quietly(*folder);
  return std::unexpected(deleted.error());
}

Result<Json> export_media_copy(const fs::path& resolved, const fs::path& destination) {
  if (destination.empty() || !destination.is_absolute()) return fail("Choose a local export file");
  std::error_code ec;
  // equivalent compares the files themselves, so another path or a hard link to the same file is
  // caught too. For a destination that does not exist yet it gives false, and the export goes on.
  if (destination == resolved || fs::equivalent(destination, resolved, ec))
    return fail("Choose a new destination for the copy");
  fs::copy_file(resolved, destination, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail("Cannot export media copy");
  return Json(destination.string());
}

std::string clean_media_name(std::string_view name) {
  std::string text = utf8_lossy(name);
  std::string kept;
  size_t count = 0;
  // Counts characters kept, not bytes, up to 80, and trims only at the end, so the result can be
  // shorter or empty. `a/b: c` becomes `ab c`.
  for (size_t at = 0; at < text.size() && count < 80;) {
    const size_t start = at;
    char32_t c = next_utf8_char(text, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) continue;
    kept.append(text, start, at - start);
    ++count;
  }
  return std::string(trim_unicode(kept));
}

Result<Json> rename_media_asset(const health::WorkspaceServices& services, std::string_view id,
                                std::string_view name) {
  // Only the record's `name` changes: the file and its `path` are built from the id, so whatever
  // refers to those is not affected.
  const std::string clean = clean_media_name(name);
  if (clean.empty()) return fail("Give a short name without special characters");
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::attachments, id));
  if (!*record || !text_member_equals(**record, "kind", kAssetKind)) return fail("Asset not found");
  (**record)["name"] = clean;
  VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::attachments, **record));
  return Json{{"id", std::string(id)}, {"name", clean}};
}

}  // namespace velmar::media
