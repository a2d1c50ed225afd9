#include "tools/attachment_reader.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "files/attachment_text.h"
#include "files/read_limits.h"

namespace velmar::tools {

namespace fs = std::filesystem;

namespace {

// The whole file, or nullopt when it cannot be read or is larger than `max`
// (`too_large` tells which).
std::optional<std::string> read_all(int fd, std::uintmax_t max, bool& too_large) {
  std::string data;
  char chunk[1 << 16];
  struct stat st{};
  too_large = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max;
  if (too_large) return std::nullopt;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    if (data.size() + static_cast<size_t>(n) > max) {
      too_large = true;
      return std::nullopt;
    }
    data.append(chunk, static_cast<size_t>(n));
  }
}

// The open file under a path, for readers that take one: /proc/self/fd/N
// names the very file this descriptor holds, whatever its name now leads to.
fs::path descriptor_path(int fd) { return fs::path(fmt::format("/proc/self/fd/{}", fd)); }

bool is_document_or_workbook(const std::string& ext) {
  static constexpr std::array<std::string_view, 9> kTypes = {"pdf", "docx", "htm", "html", "xlsx",
                                                             "xlsm", "xlsb", "xls", "ods"};
  for (auto t : kTypes) {
    if (ext == t) return true;
  }
  return false;
}

}  // namespace

bool attachment_is_picture(const fs::path& path) { return files::is_picture_file(path); }

std::optional<std::string> attachment_picture_jpeg(int fd) { return files::load_image_as_jpeg(descriptor_path(fd)); }

Result<std::string> attachment_text(const fs::path& name, int fd) {
  std::string ext = files::lower_extension(name);
  if (!is_document_or_workbook(ext)) {
    bool too_large = false;
    auto bytes = read_all(fd, files::kMaxPlainBytes, too_large);
    if (too_large) return fail(files::kFileTooLarge);
    if (!bytes) return fail("File not found");
    return files::decode_text_bytes(*bytes);
  }
  // Document readers choose by extension: hand them a private link with the
  // file's extension that leads to the open descriptor.
  std::error_code ec;
  std::string dir_template = (fs::temp_directory_path(ec) / "velmar-files-XXXXXX").string();
  if (ec || !::mkdtemp(dir_template.data())) return fail("File not found");
  fs::path link = fs::path(dir_template) / ("attachment." + ext);
  Result<std::string> text = fail("File not found");
  if (::symlink(descriptor_path(fd).c_str(), link.c_str()) == 0) {
    text = files::read_attachment_text(link);
    ::unlink(link.c_str());
  }
  ::rmdir(dir_template.c_str());
  return text;
}

}  // namespace velmar::tools
