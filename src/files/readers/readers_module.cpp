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
#include "files/readers/vips_setup.h"

// The media studio's picture work (picture_ops_module.cpp).
const VelmarPictureOps* velmar_picture_ops_table();

namespace velmar::readers {

// Turns PDF files into plain text, and pictures into JPEGs, raw RGB pixels or a few measures, all
// reached through one table of function pointers. A result comes back as a status, with any bytes
// in a VelmarReaderBytes that goes back to release when done with. The picture readers first need
// libvips started, which happens once here; a failed start is remembered, and they then return
// VELMAR_READER_UNREADABLE. Pictures stay lazy pipelines until they are written out, so sizes can
// be checked from the header before pixels are decoded.
bool vips_started() {
  static const bool started = [] {
    if (VIPS_INIT("velmar") != 0) return false;
    // A file written over (a stamped logo) must be read again, never
    // answered from the operation cache by its name.
    vips_cache_set_max(0);
    return true;
  }();
  return started;
}

}  // namespace velmar::readers

namespace {

using velmar::files::kMaxTextBytes;
using velmar::files::ReadClock;

// The limit is a double, and width times height is computed as one too, so two large ints cannot
// overflow in the comparison.
constexpr double kMaxPicturePixels = 16384.0 * 16384.0;

// Copies the bytes into malloc'd memory, so release can free a result without knowing whether
// poppler or libvips produced it.
int give(std::string_view bytes, VelmarReaderBytes* out) {
  // malloc(0) may return null, which would look like a failed allocation, so an empty result still
  // gets one byte while its size stays 0.
  out->data = static_cast<char*>(std::malloc(std::max<std::size_t>(bytes.size(), 1)));
  if (out->data == nullptr) return VELMAR_READER_UNREADABLE;
  std::memcpy(out->data, bytes.data(), bytes.size());
  out->size = bytes.size();
  return VELMAR_READER_OK;
}

// Clearing the pointer makes a second call on the same struct harmless, since free accepts null.
void release(VelmarReaderBytes* bytes) {
  std::free(bytes->data);
  bytes->data = nullptr;
  bytes->size = 0;
}

void quiet_poppler(const std::string&, void*) {}

// Joins the text of the pages with newlines. Passing a limit fails the whole call, so a cut-off
// text is not taken for a complete one.
int pdf_text(const char* path, VelmarReaderBytes* out) {
  try {
    // The error function is global to poppler; the static initializer sets it once, even when two
    // threads arrive together.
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
      // The time is looked at between pages, so a page already being read is finished first.
      if (clock.expired()) return VELMAR_READER_TOO_SLOW;
      std::unique_ptr<poppler::page> page(doc->create_page(i));
      if (!page) continue;
      auto bytes = page->text().to_utf8();
      // The newline waits until there is some text, so leading pages without text leave no blank
      // lines at the top.
      if (!text.empty()) text += "\n";
      if (text.size() + bytes.size() > kMaxTextBytes) return VELMAR_READER_TOO_LONG;
      text.append(bytes.begin(), bytes.end());
    }
    return give(text, out);
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

// An 8-bit sRGB picture as a JPEG without metadata.
int give_jpeg(const vips::VImage& image, int quality, VelmarReaderBytes* out) {
  void* buffer = nullptr;
  size_t length = 0;
  // This write runs the lazy pipeline, so damage in the pixel data shows up here as a VError for
  // the caller to catch.
  image.write_to_buffer(".jpg", &buffer, &length, vips::VImage::option()->set("Q", quality)->set("strip", true));
  // The status is kept so that libvips's own buffer is freed whether or not the copy succeeded.
  const int status = give(std::string_view(static_cast<const char*>(buffer), length), out);
  g_free(buffer);
  return status;
}

bool vips_ready() { return velmar::readers::vips_started(); }

// Board pictures and their previews: the four web formats only, and limits
// read from the header before anything is decoded.
constexpr int kMaxFitSide = 16'000;
// In bytes, not pixels: 10,000 x 10,000 in three 8-bit bands is 300,000,000 and refused, 9,000 x
// 9,000 is 243,000,000 and passes.
constexpr double kMaxFitDecodedBytes = 268'435'456.0;

// Matches by prefix because libvips ends a loader's name with its kind of source, as in
// VipsForeignLoadJpegBuffer.
bool web_picture_loader(const char* loader) {
  static constexpr std::string_view kLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadGif",
                                                  "VipsForeignLoadNsgif", "VipsForeignLoadWebp"};
  std::string_view name(loader);
  return std::any_of(std::begin(kLoaders), std::end(kLoaders), [&](std::string_view p) { return name.starts_with(p); });
}

// The picture fitted into the box as 8-bit sRGB, or a status.
int fit_picture(const char* data, size_t size, int box, bool enlarge, vips::VImage& out) {
  if (!vips_ready() || data == nullptr || size == 0 || box < 1) return VELMAR_READER_UNREADABLE;
  const char* loader = vips_foreign_find_load_buffer(data, size);
  if (!loader) {
    vips_error_clear();
    return VELMAR_READER_UNREADABLE;
  }
  if (!web_picture_loader(loader)) return VELMAR_READER_UNREADABLE;
  vips::VImage header = vips::VImage::new_from_buffer(data, size, "",
                                                      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  const double decoded = static_cast<double>(header.width()) * header.height() * header.bands() *
                         static_cast<double>(vips_format_sizeof(header.format()));
  if (header.width() > kMaxFitSide || header.height() > kMaxFitSide || decoded > kMaxFitDecodedBytes)
    return VELMAR_READER_TOO_LARGE;
  // With a null free function the blob only borrows data, so the buffer must outlive the pipeline
  // built on it. Both callers write the picture out before they return.
  VipsBlob* blob = vips_blob_new(nullptr, data, size);
  vips::VImage image;
  try {
    // The box bounds both sides: 100 x 50 in a box of 200 becomes 200 x 100 with enlarge and stays
    // 100 x 50 without.
    image = vips::VImage::thumbnail_buffer(blob, box,
                                           vips::VImage::option()
                                               ->set("height", box)
                                               ->set("size", enlarge ? VIPS_SIZE_BOTH : VIPS_SIZE_DOWN));
  } catch (...) {
    // The reference from vips_blob_new is ours to drop on both paths; no destructor does it.
    vips_area_unref(VIPS_AREA(blob));
    throw;
  }
  vips_area_unref(VIPS_AREA(blob));
  // Converted before flattening, so that the background of 255 below means white.
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
  if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  // A grey picture repeats its band, as picture_fit_rgb's result is read as three bytes per pixel.
  if (image.bands() == 1) image = image.bandjoin({image, image});
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  out = image;
  return VELMAR_READER_OK;
}

int picture_fit_jpeg(const char* data, size_t size, int box, int enlarge, int quality, VelmarReaderBytes* out) {
  try {
    vips::VImage image;
    if (int status = fit_picture(data, size, box, enlarge != 0, image); status != VELMAR_READER_OK) return status;
    // The JPEG encoder takes a quality from 1 to 100 only.
    return give_jpeg(image, std::clamp(quality, 1, 100), out);
  } catch (const vips::VError&) {
    // libvips gathers messages in an error buffer; clearing it keeps this failure out of a later
    // one's text.
    vips_error_clear();
    return VELMAR_READER_UNREADABLE;
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

// Enlarges small pictures too. The result is bare pixels with no padding between rows, so 200 x
// 100 gives 60,000 bytes, and width and height are needed to read them.
int picture_fit_rgb(const char* data, size_t size, int box, VelmarReaderBytes* out, int* width, int* height) {
  try {
    vips::VImage image;
    if (int status = fit_picture(data, size, box, true, image); status != VELMAR_READER_OK) return status;
    size_t length = 0;
    void* pixels = image.write_to_memory(&length);
    *width = image.width();
    *height = image.height();
    const int status = give(std::string_view(static_cast<const char*>(pixels), length), out);
    g_free(pixels);
    return status;
  } catch (const vips::VError&) {
    vips_error_clear();
    return VELMAR_READER_UNREADABLE;
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

// The picture at `path`, opened lazily, when a picture loader takes it
// (chosen from the content, not the name) and its size is decodable.
std::optional<vips::VImage> open_picture(const char* path) {
  const char* loader = vips_foreign_find_load(path);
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
  // Random access, because picture_measures reads the same picture three times and turning one
  // upright needs rows out of order.
  vips::VImage image = vips::VImage::new_from_file(path, vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM));
  // The header is read lazily: refuse a picture that would take gigabytes
  // to decode before decoding it.
  if (static_cast<double>(image.width()) * image.height() > kMaxPicturePixels) return std::nullopt;
  return image;
}

// The picture upright, fitted to box x box when larger, as an sRGB JPEG.
int picture_jpeg_fitted(const char* path, int box, int quality, VelmarReaderBytes* out) {
  if (!vips_ready()) return VELMAR_READER_UNREADABLE;
  try {
    auto opened = open_picture(path);
    if (!opened) return VELMAR_READER_UNREADABLE;
    vips::VImage image = *opened;
    // Turned before the sides are measured, so the box applies to the picture as it is seen.
    image = image.autorot();
    int width = image.width();
    int height = image.height();
    int larger = std::max(width, height);
    if (larger > box) {
      double scale = static_cast<double>(box) / larger;
      // The longer side gets exactly box; the other is rounded but kept at 1 or more. 4000 x 3000
      // in 2000 gives 2000 x 1500, and 10000 x 1 gives 2000 x 1 instead of a height of 0.
      int target_w = width >= height ? box : std::max(1, static_cast<int>(std::lround(width * scale)));
      int target_h = height > width ? box : std::max(1, static_cast<int>(std::lround(height * scale)));
      // Separate factors for each direction make both sides land on the rounded targets.
      image = image.resize(static_cast<double>(target_w) / width,
                           vips::VImage::option()
                               ->set("vscale", static_cast<double>(target_h) / height)
                               ->set("kernel", VIPS_KERNEL_LINEAR));
    }
    if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
    if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    return give_jpeg(image, quality, out);
  } catch (const vips::VError&) {
    vips_error_clear();
    return VELMAR_READER_UNREADABLE;
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

int picture_jpeg(const char* path, VelmarReaderBytes* out) { return picture_jpeg_fitted(path, 2000, 85, out); }

int picture_thumbnail(const char* path, VelmarReaderBytes* out) { return picture_jpeg_fitted(path, 320, 75, out); }

// 8-bit grey of the picture scaled by (sx, sy) with the triangle filter.
std::vector<unsigned char> grey_pixels(vips::VImage image, double sx, double sy, int& width, int& height) {
  image = image.resize(sx, vips::VImage::option()->set("vscale", sy)->set("kernel", VIPS_KERNEL_LINEAR));
  if (image.has_alpha()) image = image.flatten();
  if (image.interpretation() != VIPS_INTERPRETATION_B_W) image = image.colourspace(VIPS_INTERPRETATION_B_W);
  if (image.bands() > 1) image = image.extract_band(0);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  width = image.width();
  height = image.height();
  size_t size = 0;
  void* memory = image.write_to_memory(&size);
  std::vector<unsigned char> pixels(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size);
  g_free(memory);
  // Makes the length match width times height, which callers rely on when they index by y * w + x.
  pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  return pixels;
}

// Scale factors that fit the picture within box x box, its ratio kept.
double fit_scale(const vips::VImage& image, double box) {
  // The smaller ratio wins: 1024 x 512 in 256 gives 0.25, so 256 x 128. It may exceed 1, which
  // enlarges a small picture.
  return std::min(box / image.width(), box / image.height());
}

int picture_measures(const char* path, VelmarPictureMeasures* out) {
  if (!vips_ready()) return VELMAR_READER_UNREADABLE;
  try {
    auto opened = open_picture(path);
    if (!opened) return VELMAR_READER_UNREADABLE;
    vips::VImage image = *opened;
    out->width = image.width();
    out->height = image.height();
    int w = 0;
    int h = 0;
    // Nine columns give eight neighbouring pairs in each of the 8 rows, hence 64 bits.
    auto hash = grey_pixels(image, 9.0 / image.width(), 8.0 / image.height(), w, h);
    unsigned long long bits = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // Rounding in the resize may leave a row or column short; a pixel outside reads as 0
        // instead of past the end.
        auto at = [&](int px) { return px < w && y < h ? hash[static_cast<size_t>(y * w + px)] : 0; };
        // A bit is 1 where brightness falls from left to right. The first pair of the top row ends
        // up in the highest bit.
        bits = (bits << 1) | (at(x) > at(x + 1) ? 1ULL : 0ULL);
      }
    out->dhash = bits;
    double sharp_scale = fit_scale(image, 256.0);
    auto sharp = grey_pixels(image, sharp_scale, sharp_scale, w, h);
    out->sharpness = 0;
    // Sharpness is the variance of each inner pixel's difference from its four neighbours, so a
    // flat picture scores 0. Without an inner pixel it stays 0.
    if (w >= 3 && h >= 3) {
      std::vector<double> values;
      values.reserve(static_cast<size_t>((w - 2) * (h - 2)));
      auto px = [&](int x, int y) { return static_cast<double>(sharp[static_cast<size_t>(y * w + x)]); };
      for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
          values.push_back(4 * px(x, y) - px(x - 1, y) - px(x + 1, y) - px(x, y - 1) - px(x, y + 1));
      double mean = 0;
      for (double v : values) mean += v;
      mean /= static_cast<double>(values.size());
      double variance = 0;
      for (double v : values) variance += (v - mean) * (v - mean);
      out->sharpness = variance / static_cast<double>(values.size());
    }
    // A mean needs little detail, so 64 pixels a side are enough; the result lies between 0 and
    // 255.
    double light_scale = fit_scale(image, 64.0);
    auto light = grey_pixels(image, light_scale, light_scale, w, h);
    double sum = 0;
    for (unsigned char v : light) sum += v;
    out->brightness = light.empty() ? 0 : sum / static_cast<double>(light.size());
    return VELMAR_READER_OK;
  } catch (const vips::VError&) {
    vips_error_clear();
    return VELMAR_READER_UNREADABLE;
  } catch (...) {
    return VELMAR_READER_UNREADABLE;
  }
}

// The entries are matched by position, so their order must follow the fields of VelmarReaders.
const VelmarReaders kReaders{&pdf_text,         &picture_jpeg,     &release,          &picture_fit_jpeg,
                              &picture_fit_rgb,  &picture_measures, &picture_thumbnail, velmar_picture_ops_table()};

}  // namespace

// C linkage keeps the name unmangled, so it can be looked up in the loaded module. The table is
// static and stays valid while the module is loaded.
extern "C" __attribute__((visibility("default"))) const VelmarReaders* velmar_readers() { return &kReaders; }
