/*
 * Feeds import code with bytes from a plain file or from the current entry of a ZIP, counting each
 * read down against a cap. ZipReader owns the one libarchive cursor: next() moves it to an entry,
 * and entry_data() hands out a source reading from that same cursor. Such a source must therefore
 * be drained before the following next() and must not outlive the reader.
 */
#include "import/byte_source.h"

#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "files/cp437.h"
#include "import/import_limits.h"

namespace velmar::imports {

namespace {

constexpr std::string_view kPastReadCap = "The import is longer than its read limit";

class ZipEntrySource final : public ByteSource {
 public:
  ZipEntrySource(archive* a, std::uint64_t cap) : archive_(a), left_(cap) {}
  Result<std::size_t> read(char* into, std::size_t size) override {
    const la_ssize_t got = archive_read_data(archive_, into, size);
    if (got < 0) return fail(std::string(kUnreadableEntry));
    // Exactly `cap` bytes still pass: with a cap of 100, reads of 64 and 36 leave 0, the end then
    // reads as 0, and one further byte would fail.
    if (static_cast<std::uint64_t>(got) > left_) return fail(std::string(kPastReadCap));
    left_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

 private:
  // Borrowed from the ZipReader, which frees it.
  archive* archive_;
  std::uint64_t left_;
};

}  // namespace

Result<FileSource> FileSource::open(const std::filesystem::path& path, std::uint64_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::string(kCannotOpenExport));
  return FileSource(fd, cap);
}

// The source gives up its descriptor, so its destructor does not close the one now held here.
FileSource::FileSource(FileSource&& other) noexcept : fd_(other.fd_), left_(other.left_) { other.fd_ = -1; }

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> FileSource::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd_, into, size);
    // A signal arrived before any byte was read, so the same read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::string(kCannotReadImport));
    if (static_cast<std::uint64_t>(got) > left_) return fail(std::string(kPastReadCap));
    left_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  archive* a = archive_read_new();
  archive_read_support_format_zip_seekable(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) {
    // No ZipReader owns the handle yet, so it is freed here.
    archive_read_free(a);
    return fail(std::string(kInvalidZip));
  }
  return ZipReader(a);
}

ZipReader::ZipReader(ZipReader&& other) noexcept : archive_(other.archive_), seen_(other.seen_) {
  other.archive_ = nullptr;
}

ZipReader::~ZipReader() {
  if (archive_) archive_read_free(archive_);
}

Result<std::optional<ZipEntryInfo>> ZipReader::next() {
  archive_entry* entry = nullptr;
  const int r = archive_read_next_header(archive_, &entry);
  if (r == ARCHIVE_EOF) return std::optional<ZipEntryInfo>();
  // ARCHIVE_WARN itself still comes with a usable header and passes; only the worse results, which
  // are lower numbers, fail.
  if (r < ARCHIVE_WARN) {
    // An encrypted first entry reads as a damaged archive too.
    return fail(std::string(seen_ == 0 ? kInvalidZip : kUnreadableEntry));
  }
  // Folders count towards the limit too.
  if (++seen_ > kMaxZipEntries) return fail(std::string(kTooManyEntries));
  if (archive_entry_is_encrypted(entry)) return fail(std::string(kInvalidZip));
  ZipEntryInfo info;
  const char* raw = archive_entry_pathname(entry);
  const std::string bytes = raw ? raw : "";
  info.name = is_valid_utf8(bytes) ? bytes : files::decode_cp437(bytes);
  // Unset, zero and negative sizes all become 0, which keeps the cast to unsigned from producing a
  // huge value.
  info.size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                  ? static_cast<std::uint64_t>(archive_entry_size(entry))
                  : 0;
  info.folder = !info.name.empty() && (info.name.back() == '/' || info.name.back() == '\\');
  return std::optional<ZipEntryInfo>(std::move(info));
}

std::unique_ptr<ByteSource> ZipReader::entry_data(std::uint64_t cap) {
  return std::make_unique<ZipEntrySource>(archive_, cap);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Only A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string last_name_part(std::string_view name) {
  // "a/b\c.txt" gives "c.txt", and a name ending in a separator gives an empty string.
  const auto cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

Result<std::string> read_all(ByteSource& source) {
  std::string out;
  char buffer[8192];
  for (;;) {
    VELMAR_TRY(got, source.read(buffer, sizeof buffer));
    if (*got == 0) return out;
    out.append(buffer, *got);
  }
}

}  // namespace velmar::imports
