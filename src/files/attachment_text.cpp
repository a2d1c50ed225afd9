#include "files/attachment_text.h"

#include <algorithm>
#include <mutex>

#include <vips/vips8>

#include "base/text.h"
#include "files/charsets.h"
#include "files/document_text.h"
#include "files/file_bytes.h"
#include "files/read_limits.h"
#include "files/spreadsheet.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {
namespace {

constexpr double kMaxPicturePixels = 16384.0 * 16384.0;

bool vips_ready() {
  static bool ready = [] { return VIPS_INIT("velmar") == 0; }();
  return ready;
}

}  // namespace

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
  if (bytes.substr(0, 4096).find('\0') != std::string_view::npos) {
    return fail("This is a binary file; only its name and size are available");
  }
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
  if (!vips_ready()) return std::nullopt;
  try {
    // The loader is chosen from the file's content, not its name.
    const char* loader = vips_foreign_find_load(path.c_str());
    if (!loader) {
      vips_error_clear();
      return std::nullopt;
    }
    // Picture loaders only: libvips also reads CSV, matrix and document
    // files, which are no pictures here.
    static constexpr std::string_view kPictureLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                                           "VipsForeignLoadGif",  "VipsForeignLoadWebp",
                                                           "VipsForeignLoadTiff", "VipsForeignLoadHeif"};
    std::string_view name(loader);
    bool picture = std::any_of(std::begin(kPictureLoaders), std::end(kPictureLoaders),
                               [&](std::string_view p) { return name.rfind(p, 0) == 0; });
    if (!picture) return std::nullopt;
    vips::VImage image = vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
    // The header is read lazily: refuse a picture that would take gigabytes
    // to decode before decoding it.
    if (static_cast<double>(image.width()) * image.height() > kMaxPicturePixels) return std::nullopt;
    image = image.autorot();
    int width = image.width();
    int height = image.height();
    int larger = std::max(width, height);
    if (larger > 2000) {
      double scale = 2000.0 / larger;
      int target_w = width >= height ? 2000 : std::max(1, static_cast<int>(std::lround(width * scale)));
      int target_h = height > width ? 2000 : std::max(1, static_cast<int>(std::lround(height * scale)));
      image = image.resize(static_cast<double>(target_w) / width,
                           vips::VImage::option()
                               ->set("vscale", static_cast<double>(target_h) / height)
                               ->set("kernel", VIPS_KERNEL_LINEAR));
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    void* buffer = nullptr;
    size_t length = 0;
    image.write_to_buffer(".jpg", &buffer, &length,
                          vips::VImage::option()->set("Q", 85)->set("strip", true));
    std::string jpeg(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return jpeg;
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace velmar::files
