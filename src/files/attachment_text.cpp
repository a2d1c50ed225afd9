/*
 * Turns stored files into text and pictures into JPEG bytes. read_attachment_text chooses by
 * extension between the document reader, the spreadsheet reader and plain bytes; plain bytes go
 * through decode_text_bytes, which judges the encoding by content alone. The extension tests rely
 * on lower_extension, so they compare with lower-case names.
 */
#include "files/attachment_text.h"

#include "base/text.h"
#include "files/charsets.h"
#include "files/document_text.h"
#include "files/file_bytes.h"
#include "files/read_limits.h"
#include "files/reader_module.h"
#include "files/spreadsheet.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {

// "scan.tar.GZ" gives "gz"; ".profile" and "notes." both give "".
std::string lower_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return workfolders::unicode_lower(name.substr(dot + 1));
}

Result<std::string> decode_text_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_charset(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF")) return decode_charset(bytes.substr(2), "UTF-16BE");
  // Must come after the BOM checks, because UTF-16 text is full of NUL bytes; UTF-16 without a BOM
  // usually ends here as binary.
  if (bytes.substr(0, 4096).find('\0') != std::string_view::npos) {
    return fail("This is a binary file; only its name and size are available");
  }
  // UTF-8 is tried first because it can be verified, while the Windows-1250 decoder never reports
  // failure.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_windows_1250(bytes);
}

Result<std::string> read_attachment_text(const std::filesystem::path& path) {
  std::string extension = lower_extension(path);
  if (extension == "pdf" || extension == "docx" || extension == "htm" || extension == "html") {
    return extract_document_text(path);
  }
  if (extension == "xlsx" || extension == "xlsm" || extension == "xlsb" || extension == "xls" || extension == "ods") {
    return read_spreadsheet_text(path);
  }
  std::error_code ec;
  // Refuses a large file before loading it; the check after reading covers a file that grew or
  // whose size was unavailable.
  if (auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxPlainBytes) return fail(kFileTooLarge);
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("File not found");
  if (bytes->size() > kMaxPlainBytes) return fail(kFileTooLarge);
  return decode_text_bytes(*bytes);
}

bool is_picture_file(const std::filesystem::path& path) {
  std::string e = lower_extension(path);
  return e == "png" || e == "jpg" || e == "gif" || e == "jpeg" || e == "webp";
}

std::optional<std::string> load_image_as_jpeg(const std::filesystem::path& path) {
  // A module that cannot be opened converts nothing, like a file that is no
  // picture; the caller's message names the file.
  auto answer = read_picture_as_jpeg(path);
  if (!answer || answer->status != VELMAR_READER_OK) return std::nullopt;
  return std::move(answer->bytes);
}

}  // namespace velmar::files
