// The module velmar-readers.so: poppler and libvips behind the C table of
// files/reader_module.h. Nothing here throws past the table: every failure
// is a status.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <vips/vips8>

#include "files/read_limits.h"
#include "files/reader_module.h"

namespace {

using velmar::files::kMaxTextBytes;
using velmar::files::ReadClock;

constexpr double kMaxPicturePixels = 16384.0 * 16384.0;

int give(std::string_view bytes, VelmarReaderBytes* out) {
  out->data = static_cast<char*>(std::malloc(std::max<std::size_t>(bytes.size(), 1)));
  if (out->data == nullptr) return VELMAR_READER_UNREADABLE;
  std::memcpy(out->data, bytes.data(), bytes.size());
  out->size = bytes.size();
  return VELMAR_READER_OK;
}

void release(VelmarReaderBytes* bytes) {
  std::free(bytes->data);
  bytes->data = nullptr;
  bytes->size = 0;
}

void quiet_poppler(const std::string&, void*) {}

int pdf_text(const char* path, VelmarReaderBytes* out) {
  try {
    static bool silenced = [] {
      poppler::set_debug_error_function(quiet_poppler, nullptr);
      return true;
    }();
    (void)silenced;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
    if (!doc || doc->is_locked()) return VELMAR_READER_UNREADABLE;
    std::string text;
    ReadClock clock;
    for (int i = 0; i < doc->pages(); ++i) {
      if (clock.expired()) return VELMAR_READER_TOO_SLOW;
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) continue;
      auto bytes = page->text().to_utf8();
      if (!text.empty()) text += "\n";
      if (text.size() + bytes.size() > kMaxTextBytes) return VELMAR_READER_TOO_LONG;
      text.append(bytes.begin(), bytes.end());
    }
    return give(text, out);
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

bool vips_ready() {
  static bool ready = [] { return VIPS_INIT("velmar") == 0; }();
  return ready;
}

int picture_jpeg(const char* path, VelmarReaderBytes* out) {
  if (!vips_ready()) return VELMAR_READER_UNREADABLE;
  try {
    // The loader is chosen from the file's content, not its name.
    const char* loader = vips_foreign_find_load(path);
    if (!loader) {
      vips_error_clear();
      return VELMAR_READER_UNREADABLE;
    }
    // Picture loaders only: libvips also reads CSV, matrix and document
    // files, which are no pictures here.
    static constexpr std::string_view kPictureLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng",
                                                           "VipsForeignLoadGif",  "VipsForeignLoadWebp",
                                                           "VipsForeignLoadTiff", "VipsForeignLoadHeif"};
    std::string_view name(loader);
    bool picture = std::any_of(std::begin(kPictureLoaders), std::end(kPictureLoaders),
                               [&](std::string_view p) { return name.rfind(p, 0) == 0; });
    if (!picture) return VELMAR_READER_UNREADABLE;
    vips::VImage image = vips::VImage::new_from_file(path, vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
    // The header is read lazily: refuse a picture that would take gigabytes
    // to decode before decoding it.
    if (static_cast<double>(image.width()) * image.height() > kMaxPicturePixels) return VELMAR_READER_UNREADABLE;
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
    image.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", 85)->set("strip", true));
    const int status = give(std::string_view(static_cast<const char*>(buffer), length), out);
    g_free(buffer);
    return status;
  } catch (const vips::VError&) {
    vips_error_clear();
    return VELMAR_READER_UNREADABLE;
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

constexpr VelmarReaders kReaders{&pdf_text, &picture_jpeg, &release};

}  // namespace

extern "C" __attribute__((visibility("default"))) const VelmarReaders* velmar_readers() { return &kReaders; }
