/*
 * Resolves the download folder from the stored setting or the environment, and turns a proposed
 * name into a path that is still free there. Reading the folder through the store also leaves a
 * copy behind a mutex, and the choice of a destination uses only that copy, so it needs no store.
 * Until the first such read the copy is empty and the default folder applies. A changed setting
 * reaches the copy when the command builds its answer, because that answer reads the folder again.
 */
#include "browser/downloads.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <system_error>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/entities.h"

namespace velmar::browser {
namespace {

constexpr std::string_view kRecordId = "browser-downloads";

std::mutex remembered_mutex;
std::optional<fs::path> remembered;

void remember(const fs::path& folder) {
  std::lock_guard lock(remembered_mutex);
  remembered = folder;
}

// Looks at the entry itself, not at what a link points to. A dangling symlink therefore counts as
// taken; followed, it would look free and a download could be written through it.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Json answer(store::WorkspaceStore& store) {
  // This read also updates the remembered folder, so after "set" the next pane download already
  // uses the new one.
  const fs::path path = browser_downloads_folder(store);
  const fs::path fallback = default_downloads_folder();
  // A path may hold bytes that are not UTF-8, and the JSON library throws on those when it writes
  // text out.
  return {{"path", utf8_lossy(path.string())},
          {"default", utf8_lossy(fallback.string())},
          {"custom", path.lexically_normal() != fallback.lexically_normal()}};
}

std::string_view trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

fs::path default_downloads_folder() {
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg) / "Velmar";
  }
  const char* home = std::getenv("HOME");
  fs::path base = home != nullptr ? fs::path(home) : fs::path();
  return base / "Downloads" / "Velmar";
}

fs::path browser_downloads_folder(store::WorkspaceStore& store) {
  fs::path folder = default_downloads_folder();
  // A failed read, a missing record and a record that is no object all end in the default folder.
  if (auto record = store::read_entity(store, "settings", kRecordId); record && *record && (*record)->is_object()) {
    const Json& doc = **record;
    if (auto it = doc.find("path"); it != doc.end() && it->is_string()) {
      const std::string& path = it->get_ref<const std::string&>();
      if (!path.empty() && path.front() == '/') folder = path;
    }
  }
  remember(folder);
  return folder;
}

fs::path remembered_downloads_folder() {
  std::lock_guard lock(remembered_mutex);
  return remembered.value_or(default_downloads_folder());
}

Result<Json> run_browser_downloads(store::WorkspaceStore& store, std::string_view action, const Json& payload) {
  if (action == "get") return answer(store);
  if (action != "set") return fail("Unknown action");
  std::string raw;
  if (auto it = payload.find("path"); payload.is_object() && it != payload.end() && it->is_string()) raw = *it;
  // White space goes first, so quotes behind it are reached: a pasted ` "/data/in" ` becomes
  // /data/in.
  const std::string text(trim_quotes(trim_unicode(raw)));
  // An empty, missing or non-text path resets the setting: the record is deleted and the answer
  // shows the default.
  if (text.empty()) {
    VELMAR_TRY_VOID(store::delete_setting(store, kRecordId));
    return answer(store);
  }
  if (text.front() != '/') return fail("Write the whole path of the folder, for example /home/you/Downloads/Velmar");
  std::error_code ec;
  // The folder is made before the record is written, so a path that cannot be used leaves the
  // earlier setting in place.
  fs::create_directories(text, ec);
  if (ec || !fs::is_directory(text, ec)) return fail("Velmar cannot create or open this folder");
  Json record = {{"id", kRecordId}, {"kind", kRecordId}, {"path", text}};
  VELMAR_TRY_VOID(store::write_entity(store, "settings", record));
  return answer(store);
}

std::string safe_download_name(std::string_view proposed) {
  const size_t cut = proposed.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? proposed : proposed.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return "download";
  // Control characters never reach a file name.
  for (unsigned char c : name) {
    // The bytes are read as unsigned, so the bytes of non-ASCII letters (128 and up) are not taken
    // for values below 32.
    if (c < 32 || c == 127) return "download";
  }
  return std::string(name);
}

fs::path free_download_path(const fs::path& folder, std::string_view name) {
  const fs::path first = folder / std::string(name);
  if (!exists_no_follow(first)) return first;
  const std::string text(name);
  const size_t dot = text.rfind('.');
  // A dot at the very start is part of the stem: ".profile" becomes ".profile (2)", while
  // "a.tar.gz" is split at its last dot into "a.tar (2).gz".
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? text.substr(0, dot) : text;
  const std::string ext = split ? text.substr(dot) : std::string();
  for (int n = 2; n <= 999; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!exists_no_follow(candidate)) return candidate;
  }
  // Never hand the engine an existing file to overwrite.
  for (;;) {
    fs::path candidate = folder / (stem + " (" + random_letters(8) + ")" + ext);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

std::optional<fs::path> decide_download_destination(std::string_view proposed) {
  const fs::path folder = remembered_downloads_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Only whether the folder is there now decides; the error of the creation itself is not looked
  // at.
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return free_download_path(folder, safe_download_name(proposed));
}

}  // namespace velmar::browser
