/*
 * Finds a run's image folder from the account's profile and the thread id, then walks it and
 * stores each accepted file under a numbered name in the task's attachment folder. An entry passes
 * an extension check on its name, a bounded read through the open directory descriptor and a
 * staged write before it gets a record in the returned array. A missing image folder gives an
 * empty array, while a storage failure ends the walk and replaces the result with an error; copies
 * made before that stay on disk.
 */
#include "runs/codex_images.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_open.h"
#include "prompts/text_util.h"

namespace velmar::engine {
namespace {

namespace fs = std::filesystem;
namespace text = prompts::text;

// The id becomes one component of a path, so "/" and "." are refused to keep it from naming
// another folder.
bool is_thread_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Gives the extension in lower case when it is a known image type, else an empty string: "a.PNG"
// gives "png", while ".png", "a." and "a.txt" give nothing.
std::string image_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"png", "jpg", "jpeg", "gif", "webp"}) {
    if (ext == known) return ext;
  }
  return {};
}

// The file's bytes, read from one descriptor opened without following a
// link; none for anything but a single-linked regular file within the cap.
std::optional<std::string> read_plain_file(int dir_fd, const char* name) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file test below then turns
  // away.
  int fd = ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
      static_cast<std::uintmax_t>(st.st_size) <= kMaxGeneratedImageBytes) {
    std::string data;
    char chunk[65536];
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      data.append(chunk, static_cast<size_t>(n));
      // The file can grow after fstat, so the cap is applied again to the bytes really read.
      if (data.size() > kMaxGeneratedImageBytes) ok = false;
      if (!ok) break;
    }
    if (ok) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// Writes beside the target and renames at the end, so a reader of the final name never meets a
// half-written image.
bool write_file(const fs::path& path, const std::string& data) {
  const fs::path staged = path.string() + ".part";
  ::unlink(staged.c_str());
  int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  bool ok = written == data.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (ok) ok = ::rename(staged.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(staged.c_str());
  return ok;
}

}  // namespace

Result<nlohmann::json> collect_codex_generated_images(const fs::path& data_dir, const nlohmann::json& account,
                                                      std::string_view thread_id, std::string_view task_id) {
  nlohmann::json images = nlohmann::json::array();
  if (!is_thread_id(thread_id)) return images;
  fs::path profile;
  if (text::member_text(account, "profile") == "default") {
    if (const char* home = std::getenv("CODEX_HOME"); home != nullptr && home[0] != '\0') {
      profile = home;
    } else if (auto user = platform::home_dir()) {
      profile = *user / ".codex";
    } else {
      return fail("Cannot locate the Codex profile");
    }
  } else {
    profile = data_dir / "profiles" / text::member_text(account, "id");
  }
  const fs::path source = profile / "generated_images" / std::string(thread_id);
  int dir_fd = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return images;
  // On success the stream owns dir_fd: closedir closes it, and until then read_plain_file opens
  // entries relative to it.
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return images;
  }
  const fs::path target = data_dir / "attachments" / std::string(task_id);
  Result<nlohmann::json> out = images;
  size_t number = 0;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (number >= kMaxGeneratedImages) break;
    const size_t index = number++;
    const std::string ext = image_extension(name);
    if (ext.empty()) continue;
    auto data = read_plain_file(dir_fd, name.c_str());
    if (!data) continue;
    std::error_code ec;
    // Made only once an image has been read, so a run without images leaves no empty folder.
    fs::create_directories(target, ec);
    if (ec) {
      out = fail("Cannot store generated images");
      break;
    }
    const std::string copy = "generated-" + std::to_string(index) + "." + ext;
    if (!write_file(target / copy, *data)) {
      out = fail("Cannot copy a generated image");
      break;
    }
    out->push_back({{"name", copy}, {"path", (target / copy).string()}});
  }
  ::closedir(dir);
  return out;
}

}  // namespace velmar::engine
