/*
 * Decides which image files the phone may see, reads them, and turns the data URLs kept in agent
 * and project records into picture answers. For a file, permission and reading are separate steps:
 * phone_image_allowed searches tasks and draft posts in the store, while serve_phone_image needs
 * no store and checks no permission, so a caller must ask the first before calling the second.
 * Both normalise the path in the same way, so the path that was checked is the path that is read.
 */
#include "phone/pictures.h"

#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "base/utf8.h"
#include "files/attachment_text.h"
#include "phone/state_view.h"
#include "phone/static_content.h"
#include "base/json_members.h"
#include "phone/text_helpers.h"
#include "store/entities.h"
#include "workfolders/folder_guard.h"

namespace velmar::phone {
namespace {

namespace fs = std::filesystem;

// Compares whole strings, so the caller passes a path that is already normalised; a value that is
// not an array lists nothing.
bool lists_path(const Json& entries, const std::string& path) {
  if (!entries.is_array()) return false;
  for (const auto& entry : entries) {
    const Json& p = json_member_or_null(entry, "path");
    if (p.is_string() && p.get_ref<const std::string&>() == path) return true;
  }
  return false;
}

// Files and data URLs both end here when found, so the cache rule and the sandbox policy hold for
// either.
PhoneAnswer picture(std::string bytes, std::string type) {
  PhoneAnswer answer{200, std::move(type), std::move(bytes), std::string(kPictureCache)};
  // Whatever a stored picture holds (an SVG with script, say), it runs
  // nothing on the page's origin.
  answer.policy = std::string(kPicturePolicy);
  return answer;
}

// Goes by the name's ending in any letter case and not by the content: "A.PNG" gives image/png,
// and an ending not listed here counts as JPEG.
std::string raw_type(std::string_view path) {
  std::string lower = ascii_lower(path);
  auto ends = [&](std::string_view end) { return lower.size() >= end.size() && lower.ends_with(end); };
  if (ends(".avif")) return "image/avif";
  if (ends(".webp")) return "image/webp";
  if (ends(".gif")) return "image/gif";
  if (ends(".png")) return "image/png";
  if (ends(".heic") || ends(".heif")) return "image/heic";
  return "image/jpeg";
}

PhoneAnswer data_url_picture(store::WorkspaceStore& store, store::EntityKind kind, std::string_view id,
                             const char* field, std::string_view missing) {
  auto record = store::read_entity(store, kind, id);
  // The read can fail or find no record; both give the same 404.
  if (!record || !*record) return picture_missing(missing);
  auto decoded = decode_data_url(json_member_or_null(**record, field));
  if (!decoded) return picture_missing(missing);
  return picture(std::move(decoded->bytes), std::move(decoded->media_type));
}

}  // namespace

PhoneAnswer picture_missing(std::string_view message) { return error_answer(404, message); }

std::optional<DataUrl> decode_data_url(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() <= 4 || !text.starts_with("data:")) return std::nullopt;
  constexpr std::string_view marker = ";base64,";
  // The search starts after "data:". In "data:image/png;base64,AAAA" the marker is at 14, so the
  // media type is the 9 characters from 5 and the Base64 text starts at 22.
  auto at = text.find(marker, 5);
  if (at == std::string::npos) return std::nullopt;
  auto bytes = base64_decode(std::string_view(text).substr(at + marker.size()));
  if (!bytes) return std::nullopt;
  return DataUrl{text.substr(5, at - 5), std::move(*bytes)};
}

std::string normalise_picture_path(std::string_view path) {
  std::string out(path);
  // "file:///C:/x" loses its "file:///" and "file:///home/x" keeps the
  // slash of its absolute path.
  if (out.starts_with("file:///")) out.erase(0, 7);
  // The step above leaves "/C:/x" of a drive path; the colon at index 2 tells it from "/home/x",
  // and only then does the leading slash go.
  if (out.size() >= 3 && out[2] == ':' && out[0] == '/') out.erase(0, 1);
  return out;
}

Result<bool> phone_image_allowed(store::WorkspaceStore& store, const std::string& path) {
  if (!is_image_file_name(path)) return false;
  std::string normal = normalise_picture_path(path);
  // A failed read of the store returns its error here, not false, so a caller has to treat both as
  // a refusal.
  VELMAR_TRY(tasks, store::list_entities(store, store::EntityKind::tasks));
  for (const auto& task : *tasks) {
    if (!task.is_object()) continue;
    const Json& output = json_member_or_null(task, "output");
    if (output.is_string() && output.get_ref<const std::string&>().find(path) != std::string::npos &&
        workfolders::run_uses_folder(task, normal))
      return true;
    if (lists_path(json_member_or_null(task, "attachments"), normal) || lists_path(json_member_or_null(task, "generatedImages"), normal))
      return true;
  }
  VELMAR_TRY(posts, draft_posts_for_phone(store));
  for (const auto& post : *posts) {
    const Json& media = json_member_or_null(post, "media");
    if (!media.is_array()) continue;
    for (const auto& entry : media)
      if (entry.is_string() && entry.get_ref<const std::string&>() == normal) return true;
  }
  return false;
}

PhoneAnswer serve_phone_image(const std::string& path) {
  constexpr std::string_view missing = "Obrázek není k dispozici.";
  std::string normal = normalise_picture_path(path);
  // The JPEG conversion is tried first; the raw bytes below are the fallback when it gives
  // nothing.
  if (auto jpeg = files::load_image_as_jpeg(normal)) return picture(std::move(*jpeg), "image/jpeg");
  std::error_code ec;
  auto size = fs::file_size(normal, ec);
  // The size is checked before the buffer is made, so a huge file costs no memory.
  if (ec || size > kRawPictureLimit) return picture_missing(missing);
  std::ifstream in(normal, std::ios::binary);
  if (!in) return picture_missing(missing);
  std::string bytes;
  bytes.resize(size);
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken gives fewer bytes, and is answered as missing
  // instead of being padded with zeros.
  if (static_cast<std::uint64_t>(in.gcount()) != size) return picture_missing(missing);
  return picture(std::move(bytes), raw_type(path));
}

PhoneAnswer phone_agent_avatar(store::WorkspaceStore& store, std::string_view agent_id) {
  return data_url_picture(store, store::EntityKind::agents, agent_id, "avatar", "Avatar není k dispozici.");
}

PhoneAnswer phone_project_icon(store::WorkspaceStore& store, std::string_view project_id) {
  return data_url_picture(store, store::EntityKind::projects, project_id, "icon", "Ikona není k dispozici.");
}

}  // namespace velmar::phone
