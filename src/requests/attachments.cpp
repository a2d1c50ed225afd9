/*
 * Turns the files attached to a request into stored copies and moves the request on.
 * prepare_request_attachments first copies files and imports media without the workspace lock,
 * keeping a failure as text instead of returning at once. It then takes the lock, checks that the
 * stored task is still being prepared, and writes task, approval and event within one savepoint.
 * The request ends up waiting for approval or failed, and the approval pending or rejected to
 * match.
 */
#include "requests/attachments.h"

#include <fstream>
#include <system_error>

#include "base/text.h"
#include "files/attachments.h"
#include "files/working_folders/common_folder.h"
#include "requests/json_fields.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::requests {
namespace fs = std::filesystem;

namespace {

// [{name, path, kind}] copied into attachments/conversations/<id>.
Result<Json> store_attachment_copies(const fs::path& root, std::string_view conversation_id,
                                     const std::vector<fs::path>& paths) {
  Json entries = Json::array();
  // Without files the attachment store is not called at all, and the caller still gets a list.
  if (paths.empty()) return entries;
  VELMAR_TRY(stored, files::store_message_attachments(root, conversation_id, paths));
  for (const files::AttachmentEntry& entry : *stored) entries.push_back(files::to_json(entry));
  return entries;
}

// The text after the last dot of the last component; none for ".name" or "..".
std::string extension_of(const fs::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return "";
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  // "scan.v2.PNG" gives "PNG" and "photo." gives an empty text; the letter case is kept, so
  // callers compare through lower().
  return name.substr(dot + 1);
}

std::string lower(std::string text) {
  for (char& c : text) {
    // Changes ASCII letters alone, so the result does not depend on the locale and the bytes of
    // UTF-8 characters stay whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The paths of the attachment store's entries.
std::vector<fs::path> copy_paths(const Json& entries) {
  std::vector<fs::path> paths;
  if (entries.is_array())
    for (const Json& entry : entries)
      if (const Json* path = entry.is_object() ? field(entry, "path") : nullptr; path && path->is_string())
        paths.emplace_back(path->get<std::string>());
  return paths;
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the stream is tested, so that a write failing at the final flush is reported
  // too.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

bool has_picture_extension(const fs::path& path) {
  // Judges by the name alone; the file is not opened.
  std::string ext = lower(extension_of(path));
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "webp" || ext == "gif";
}

Result<Json> copy_image_attachments(const RequestNeighbours& neighbours, const fs::path& root, std::string_view task_id,
                                    std::string_view conversation_id, const std::vector<fs::path>& paths,
                                    std::vector<fs::path>* chat_copies) {
  std::vector<fs::path> pictures, others;
  // Both groups keep the order in which the files were attached.
  for (const fs::path& path : paths) (has_picture_extension(path) ? pictures : others).push_back(path);
  // Checked before a folder is made or a file copied.
  if (pictures.size() > kMaxPictures) return fail("Attach at most 20 images");

  fs::path folder = root / "attachments" / std::string(task_id);
  std::error_code ec;
  // A folder that already exists is no error, so copies from an earlier attempt can be overwritten
  // under the same numbers.
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot store attachments");

  Json list = Json::array();
  uintmax_t total = 0;
  for (size_t n = 0; n < pictures.size(); ++n) {
    // Follows links to the real file and fails when it is missing. The extension is checked again
    // on the result, because a link "a.png" may lead to "notes.txt".
    fs::path resolved = fs::canonical(pictures[n], ec);
    if (ec) return fail("An attached image no longer exists");
    if (!has_picture_extension(resolved)) return fail("Attach PNG, JPEG, WebP or GIF images");
    uintmax_t size = fs::file_size(resolved, ec);
    if (ec) return fail("Cannot read an attached image");
    // The limit of 104,857,600 bytes is 100 times 1024 times 1024 and applies to the original,
    // before it is decoded.
    if (size > kMaxPictureBytes) return fail("Each image must be 100 MB or smaller");

    fs::path copy;
    // Copies are named by position, so two pictures with the same file name do not collide: the
    // second becomes "1.jpg" when it decodes, or keeps its own type, such as "1.webp", when it
    // does not.
    if (auto jpeg = neighbours.load_image_as_jpeg(resolved)) {
      copy = folder / (std::to_string(n) + ".jpg");
      if (!write_bytes(copy, *jpeg)) return fail("Cannot copy an attached image");
    } else {
      copy = folder / (std::to_string(n) + "." + lower(extension_of(resolved)));
      fs::copy_file(resolved, copy, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail("Cannot copy an attached image");
    }
    uintmax_t copied = fs::file_size(copy, ec);
    if (ec) return fail("Cannot read an attached image");
    // Counts the copies, not the originals: a 60 MB picture that becomes a 3 MB JPEG adds 3 MB. A
    // total of exactly 20,971,520 bytes still passes.
    total += copied;
    if (total > kMaxPictureCopiesBytes) return fail("Images in one message can have at most 20 MB together; send them in parts");
    std::string name = resolved.filename().string();
    // JSON text must be UTF-8, and dumping a name with other bytes would throw by default, so such
    // a name is replaced.
    if (name.empty() || !is_valid_utf8(name)) name = "image";
    list.push_back({{"name", name}, {"path", copy.string()}});
  }

  // Runs after the pictures have passed their checks, so a refused picture leaves nothing stored
  // with the chat.
  VELMAR_TRY(stored, store_attachment_copies(root, conversation_id, others));
  std::vector<fs::path> stored_here = copy_paths(*stored);
  if (stored->is_array()) {
    for (const Json& entry : *stored) list.push_back(entry);
  }
  // Stores the original pictures with the chat. Their entries stay out of the list, which already
  // names the run's copies.
  auto again = store_attachment_copies(root, conversation_id, pictures);
  if (!again) {
    // Nobody else knows the files already stored with the chat.
    remove_attachment_copies(root, stored_here);
    return std::unexpected(again.error());
  }
  // Filled on success alone and by appending, so paths the caller already had there are kept.
  if (chat_copies) {
    const std::vector<fs::path> pictures_here = copy_paths(*again);
    chat_copies->insert(chat_copies->end(), stored_here.begin(), stored_here.end());
    chat_copies->insert(chat_copies->end(), pictures_here.begin(), pictures_here.end());
  }
  return list;
}

void remove_attachment_copies(const fs::path& root, const std::vector<fs::path>& copies) {
  // Both sides are normalised, so ".." steps within a path are worked out before the comparison.
  const fs::path attachments = (root / "attachments").lexically_normal();
  for (const fs::path& path : copies) {
    const fs::path copy = path.lexically_normal();
    // Only ever inside the attachments folder, never the folder itself.
    if (copy == attachments || !files::path_within(copy, attachments)) continue;
    // The error is dropped: a copy that is already gone or cannot be removed does not stop the
    // rest.
    std::error_code ec;
    fs::remove_all(copy, ec);
  }
}

Result<void> save_request_with_event(store::WorkspaceStore& store, const Json& task, const Json& approval,
                                     std::string_view task_id) {
  // Stops at the first failed write and undoes nothing itself; the caller's savepoint makes the
  // three writes one.
  if (auto written = store::write_entity(store, "tasks", task); !written) return written;
  if (auto written = store::write_entity(store, "approvals", approval); !written) return written;
  // The event keeps the status as stored (null when the task has none).
  return store::write_entity(store, "task_events", make_task_event(task_id, json_member_or_null(task, "status")));
}

Result<Json> prepare_request_attachments(const RequestServices& services, Json task, const std::vector<fs::path>& paths) {
  if (paths.empty()) return task;
  TaskRecord record = TaskRecord::from_json(task);
  if (record.status != task_status::kPreparingAttachments) {
    return fail("The attachment request is not being prepared");
  }
  const std::optional<std::string> id = record.id.empty() ? std::nullopt : std::optional<std::string>(record.id);

  // Slow file work first, without the lock.
  std::optional<std::string> failure;
  // A failure is kept, not returned, because it still has to be written to the task and its
  // approval below.
  auto prepared = copy_image_attachments(services.neighbours, services.root, record.id,
                                         record.conversation_id.value_or(""), paths);
  if (!prepared) failure = prepared.error().message;
  if (!failure && record.media_agent) {
    const std::optional<std::string>& project = record.project_id;
    if (!project) {
      failure = "Choose a project for the marketing agent";
    } else if (!id) {
      failure = "Missing media run";
    } else {
      Json assets = or_null(record.media_assets);
      Json chat_assets = or_null(record.media_chat_assets);
      // Assets already on the task are kept and new ids go to the end of both lists: with assets
      // ["a"] and no chat assets, an imported "b" gives ["a","b"] and ["b"].
      if (!assets.is_array()) assets = Json::array();
      if (!chat_assets.is_array()) chat_assets = Json::array();
      auto imported = services.neighbours.import_chat_media_to_library(services.root, services.store, *project, *id, paths);
      if (!imported) {
        failure = imported.error().message;
      } else {
        for (const Json& asset : *imported) {
          assets.push_back(json_member_or_null(asset, "id"));
          chat_assets.push_back(json_member_or_null(asset, "id"));
        }
        if (!assets.empty()) {
          record.media_assets = assets;
          record.media_chat_assets = chat_assets;
          record.media_preparation = true;
        }
      }
    }
  }

  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& store = guard->store();
  if (!id) return fail("Invalid attachment request");
  VELMAR_TRY(stored, store::read_entity(store, "tasks", *id));
  if (!*stored) return fail("The attachment request was removed");
  // The status may have changed while the files were copied without the lock, for example through
  // a cancellation; the outcome is then not written over it.
  if (TaskRecord::from_json(**stored).status != task_status::kPreparingAttachments) {
    return fail("The attachment request is no longer active");
  }
  VELMAR_TRY(approval, store::read_entity(store, "approvals", *id));
  if (!*approval) return fail("Attachment approval is unavailable");

  // Edited in place, so the approval's other members are saved as they were read.
  Json& approval_record = **approval;
  if (failure) {
    record.status = task_status::kFailed;
    record.error = *failure;
    record.finished_at = now_secs();
    approval_record["status"] = std::string(approval_status::kRejected);
  } else {
    record.attachments = *prepared;
    record.status = task_status::kWaitingApproval;
    approval_record["status"] = std::string(approval_status::kPending);
  }
  record.write_to(task);
  if (!store::begin_savepoint(store, "attachment_ready")) return fail("Cannot save attachment preparation");
  if (auto saved = save_request_with_event(store, task, approval_record, *id); !saved) {
    (void)store::rollback_savepoint(store, "attachment_ready");
    return std::unexpected(saved.error());
  }
  // A failed release leaves the savepoint open, so it is rolled back before returning.
  if (!store::release_savepoint(store, "attachment_ready")) {
    (void)store::rollback_savepoint(store, "attachment_ready");
    return fail("Cannot finish attachment preparation");
  }
  // The failed outcome is already saved here, so an error from this function does not mean that
  // the records are unchanged.
  if (failure) return fail(*failure);
  return task;
}

}  // namespace velmar::requests
