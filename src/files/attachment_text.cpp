#include "files/attachment_text.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <vips/vips8>

#include "base/text.h"
#include "files/document_text.h"
#include "files/file_bytes.h"
#include "files/spreadsheet.h"
#include "workfolders/unicode_lower.h"

namespace velmar::files {
namespace {

// Unicode code points of the Windows-1250 bytes 0x80 to 0xFF.
constexpr std::uint16_t kCp1250High[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  auto unit = [&](size_t at) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[at]);
    auto b = static_cast<unsigned char>(bytes[at + 1]);
    return little_endian ? (a | (b << 8)) : ((a << 8) | b);
  };
  while (i + 1 < bytes.size()) {
    std::uint32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        std::uint32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      append_utf8(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, 0xFFFD);  // a lone last byte
  return out;
}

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
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  if (bytes.substr(0, 4096).find('\0') != std::string_view::npos) {
    return fail("This is a binary file; only its name and size are available");
  }
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) append_utf8(out, b < 0x80 ? b : kCp1250High[b - 0x80]);
  return out;
}

Result<std::string> read_attachment_text(const std::filesystem::path& path) {
  std::string extension = lower_extension(path);
  if (extension == "pdf" || extension == "docx" || extension == "htm" || extension == "html") {
    return extract_document_text(path);
  }
  if (extension == "xlsx" || extension == "xlsm" || extension == "xlsb" || extension == "xls" || extension == "ods") {
    return read_spreadsheet_text(path);
  }
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("File not found");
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
