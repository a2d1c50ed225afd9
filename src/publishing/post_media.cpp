/*
 * Opens a post's media files, hashes them and hands out byte ranges for upload. Paths from the
 * post go through open_post_media, which returns OpenedMedia objects that each own a descriptor.
 * The hash and the ranges then work on those descriptors and never go back to the path, so a file
 * later put under the same name is not picked up. Hashing moves a descriptor's position and
 * rewinds it, while ranges read at explicit offsets and leave it where it was.
 */
#include "publishing/post_media.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/digest.h"
#include "base/utf8.h"

namespace velmar::publishing {
namespace {

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The decoder's U+FFFD can mean a malformed sequence or a real U+FFFD in the text. Only the real
// one is spelled with the bytes EF BF BD, so comparing the source bytes tells them apart.
bool valid_utf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t before = pos;
    char32_t c = next_utf8_char(text, pos);
    if (c == 0xFFFD && !(text.substr(before, pos - before) == "\xEF\xBF\xBD")) return false;
  }
  return true;
}

// The path's text with invalid sequences replaced by U+FFFD.
std::string cleaned_utf8(std::string_view text) {
  if (valid_utf8(text)) return std::string(text);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t before = pos;
    char32_t c = next_utf8_char(text, pos);
    if (c == 0xFFFD && text.substr(before, pos - before) != "\xEF\xBF\xBD") out += "\xEF\xBF\xBD";
    else out.append(text.substr(before, pos - before));
  }
  return out;
}

}  // namespace

// Goes by the name alone, without looking at the content. "clip.MP4" gives "video/mp4"; ".mp4" has
// its dot at the start, counts as a name without an extension and gives nothing.
std::optional<std::string> media_type_of_path(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (ext == "jpeg" || ext == "jpg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "gif") return "image/gif";
  if (ext == "mp4") return "video/mp4";
  if (ext == "mov") return "video/quicktime";
  if (ext == "webm") return "video/webm";
  return std::nullopt;
}

std::string media_part_name(std::string_view path) {
  const std::string_view name = file_name_of(path);
  return !name.empty() && valid_utf8(name) ? std::string(name) : "file";
}

// Takes over `fd`: from here on the object closes it.
OpenedMedia::OpenedMedia(std::string path, std::string type, uint64_t size, int fd)
    : path_(std::move(path)), type_(std::move(type)), size_(size), fd_(fd) {}
// Leaves -1 behind, so the moved-from object's destructor does not close a descriptor that now
// belongs to this one.
OpenedMedia::OpenedMedia(OpenedMedia&& other) noexcept
    : path_(std::move(other.path_)), type_(std::move(other.type_)), size_(other.size_), fd_(std::exchange(other.fd_, -1)) {}
OpenedMedia& OpenedMedia::operator=(OpenedMedia&& other) noexcept {
  // Moving an object onto itself would otherwise close the very descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    type_ = std::move(other.type_);
    size_ = other.size_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}
OpenedMedia::~OpenedMedia() {
  if (fd_ >= 0) ::close(fd_);
}

// Items that are not text are skipped, so the result can be shorter than the array and its indexes
// need not match the post's.
std::vector<std::string> post_media_paths(const nlohmann::json& post) {
  std::vector<std::string> out;
  if (!post.is_object()) return out;
  auto it = post.find("media");
  if (it == post.end() || !it->is_array()) return out;
  for (const auto& item : *it)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Checks twice. The first pass looks at paths and gives precise messages before anything is
// opened; the second repeats the limits on the open descriptors, since a path may name a different
// file by then. It is all or nothing: an early return destroys `opened` and closes the files
// opened so far.
Result<std::vector<OpenedMedia>> open_post_media(const std::vector<std::string>& paths) {
  if (paths.size() > kMaxPostMedia) return fail("A post can include at most four media files");
  std::vector<std::string> types;
  uint64_t total = 0;
  for (const std::string& path : paths) {
    auto type = media_type_of_path(path);
    if (!type) {
      std::string_view name = file_name_of(path);
      return fail("Unsupported media type: " + (valid_utf8(name) ? std::string(name) : std::string()));
    }
    struct stat info{};
    // lstat describes a symbolic link itself, not its target. A link can pass this step, but
    // O_NOFOLLOW makes the open below fail.
    if (::lstat(path.c_str(), &info) != 0) return fail("Media file not found: " + path);
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > kMaxMediaFileBytes) return fail("Media file is too large: " + path);
    total += size;
    // Two files of 400 MiB each pass the 512 MiB limit for one file but fail here at 800 MiB
    // together.
    if (total > kMaxPostMediaBytes) return fail("The post's pictures and videos are too large together (640 MB at most)");
    types.push_back(std::move(*type));
  }
  std::vector<OpenedMedia> opened;
  uint64_t second_total = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    // No link is followed and nothing blocks on a pipe or device: what is
    // sent is the regular file the path names itself.
    const int fd = ::open(paths[i].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("Cannot read " + paths[i] + "; finish editing it and retry");
    OpenedMedia entry(paths[i], types[i], 0, fd);  // closes the file on every refusal below
    struct stat info{};
    if (::fstat(fd, &info) != 0) return fail("Cannot read media size");
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // This sum is formed before the single file's size is checked, so a huge reported size could
    // wrap it round to a small total.
    if (second_total + size < second_total) return fail("Media size overflow");
    second_total += size;
    // Empty files and anything but regular files, such as directories, are refused only at this
    // point, not in the first pass.
    if (second_total > kMaxPostMediaBytes || !S_ISREG(info.st_mode) || size == 0 || size > kMaxMediaFileBytes)
      return fail("Media must be non-empty files within the post's size limit");
    entry.set_size(size);
    opened.push_back(std::move(entry));
  }
  return opened;
}

// Each file adds its full path and then its bytes, so renaming, moving or reordering files changes
// the digest even when their contents are the same.
Result<std::string> hash_post_media(std::vector<OpenedMedia>& media) {
  Sha256 digest;
  std::vector<char> buffer(kMediaChunkBytes);
  for (OpenedMedia& file : media) {
    digest.add(cleaned_utf8(file.path()));
    // read() continues from the descriptor's current position, so starting anywhere but 0 would
    // give a different digest for the same file.
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail("Cannot rewind approved media");
    for (;;) {
      const ssize_t n = ::read(file.fd(), buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("Cannot read approved media");
      }
      if (n == 0) break;
      digest.add(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail("Cannot rewind approved media");
  }
  return digest.hex();
}

// The files are closed again on return. A later hash_post_media call gives the same digest only
// for the same paths, order and contents.
Result<std::string> compute_post_media_digest(const std::vector<std::string>& paths) {
  VELMAR_TRY(opened, open_post_media(paths));
  return hash_post_media(*opened);
}

MediaRange::MediaRange(MediaRange&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), next_(other.next_), length_(other.length_), left_(other.left_) {}
MediaRange::~MediaRange() {
  if (fd_ >= 0) ::close(fd_);
}

Result<size_t> MediaRange::read(char* buffer, size_t capacity) {
  // With a large enough buffer, a range of 100,000 bytes comes as 65,536, then 34,464, then 0.
  const size_t want = static_cast<size_t>(std::min<uint64_t>({kMediaChunkBytes, capacity, left_}));
  if (want == 0) return size_t{0};
  for (;;) {
    // A duplicated descriptor shares its file position with the first one, so a plain read() would
    // move both; pread leaves the position alone and lets several ranges of one file be read
    // independently.
    const ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(next_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Cannot read approved media");
    // Moves on by what was really read, so a short read just leaves more for the next call.
    next_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    if (n == 0) left_ = 0;  // the file shrank: the body ends short
    return static_cast<size_t>(n);
  }
}

Result<MediaRange> read_approved_media_range(const OpenedMedia& media, uint64_t offset, uint64_t length) {
  // The first test catches a sum that wraps past 64 bits. For a file of 100 bytes, offset 60 with
  // length 40 is accepted and length 41 is refused.
  if (offset + length < offset || offset + length > media.size()) return fail("Invalid media upload range");
  // With a descriptor of its own the range stays readable after the OpenedMedia is closed, and
  // CLOEXEC keeps it out of programs started meanwhile.
  const int fd = ::fcntl(media.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail("Cannot open approved media for upload");
  return MediaRange(fd, offset, length);
}

}  // namespace velmar::publishing
