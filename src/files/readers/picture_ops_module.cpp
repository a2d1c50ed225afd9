// The media studio's picture work in the readers module, behind the C
// table of files/picture_module.h. Nothing throws past the table.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "files/picture_module.h"
#include "files/reader_module.h"
#include "files/readers/vips_setup.h"

namespace {

// Applies to the sides of opened pictures and to the sizes asked for in decode_rgb,
// stamp_logo_jpeg and compose_jpeg.
constexpr int kMaxSide = 16'000;
// A double, like the product compared with it, so large sides cannot overflow. At 8-bit RGB, 9,000
// x 9,000 is 243,000,000 bytes and passes; 10,000 x 10,000 is 300,000,000 and does not.
constexpr double kMaxDecodedBytes = 268'435'456.0;

// Asked before an operation's first libvips call: in open_checked for those that open files,
// directly in encode_jpeg and compose_jpeg.
bool ready() { return velmar::readers::vips_started(); }

// Copies the bytes into malloc memory, because release gives them back with free while libvips's
// own buffers belong to g_free. At least one byte is requested, since malloc(0) may return null
// and would look like a lack of memory.
int give(const void* data, size_t size, VelmarReaderBytes* out) {
  out->data = static_cast<char*>(std::malloc(std::max<size_t>(size, 1)));
  if (out->data == nullptr) return VELMAR_PICTURE_FAILED;
  std::memcpy(out->data, data, size);
  out->size = size;
  return VELMAR_PICTURE_OK;
}

// Web picture formats only: libvips also reads matrix, CSV and document files.
bool picture_loader(std::string_view name) {
  static constexpr std::string_view kLoaders[] = {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadGif",
                                                  "VipsForeignLoadNsgif", "VipsForeignLoadWebp"};
  // Loader names carry an ending for their source, as in VipsForeignLoadJpegFile, so only the
  // beginning is compared.
  return std::any_of(std::begin(kLoaders), std::end(kLoaders), [&](std::string_view p) { return name.starts_with(p); });
}

// The picture at `path`, header only, within the limits, or a status.
int open_checked(const char* path, vips::VImage& image) {
  if (!ready() || path == nullptr) return VELMAR_PICTURE_FAILED;
  // Without O_NONBLOCK, opening a named pipe that has no writer would wait forever.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return VELMAR_PICTURE_CANNOT_OPEN;
  unsigned char head[16];
  const ssize_t got = ::read(fd, head, sizeof head);
  ::close(fd);
  // Only whether bytes can be read matters here, not what they are. An empty file and a folder
  // both end at this line.
  if (got <= 0) return VELMAR_PICTURE_CANNOT_INSPECT;
  const char* loader = vips_foreign_find_load(path);
  if (loader == nullptr) {
    vips_error_clear();
    return VELMAR_PICTURE_UNDECODABLE;
  }
  // Checked before the file is opened as an image, so a loader outside the list is never given it
  // by this function.
  if (!picture_loader(loader)) return VELMAR_PICTURE_UNDECODABLE;
  try {
    // Sequential access streams the rows from top to bottom instead of holding the whole picture.
    // Pixels are decoded only when a result is written, so damage further down the file appears
    // there, as an exception.
    image = vips::VImage::new_from_file(path, vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
  } catch (const vips::VError&) {
    vips_error_clear();
    return VELMAR_PICTURE_UNDECODABLE;
  }
  const double decoded = static_cast<double>(image.width()) * image.height() * image.bands() *
                         static_cast<double>(vips_format_sizeof(image.format()));
  // The image stays assigned when this is answered; probe depends on that to report the sizes of a
  // picture over the limits.
  if (image.width() > kMaxSide || image.height() > kMaxSide || decoded > kMaxDecodedBytes)
    return VELMAR_PICTURE_TOO_LARGE;
  if (image.width() < 1 || image.height() < 1) return VELMAR_PICTURE_UNDECODABLE;
  return VELMAR_PICTURE_OK;
}

// 8-bit sRGB with `bands` bands (3, or 4 with alpha added when missing).
vips::VImage as_srgb(vips::VImage image, int bands) {
  // Noted before the conversions, because the band count alone does not tell whether a fourth band
  // is alpha.
  const bool alpha = image.has_alpha();
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  if (image.bands() == 1) image = image.bandjoin({image, image});
  // Grey with alpha becomes grey three times plus alpha. A single band was tripled just above, so
  // it does not reach this step.
  if (image.bands() == 2) image = image.extract_band(0).bandjoin({image.extract_band(0), image.extract_band(0), image.extract_band(1)});
  // Alpha is cut off, not blended: a transparent pixel shows whatever colour is stored beneath it.
  if (bands == 3) return image.bands() > 3 ? image.extract_band(0, vips::VImage::option()->set("n", 3)) : image;
  // Without alpha, any extra band is removed and a constant 255 is added, which makes the picture
  // fully opaque.
  if (image.bands() == 3 || !alpha) {
    image = image.extract_band(0, vips::VImage::option()->set("n", 3));
    image = image.bandjoin_const({255.0});
  }
  return image.extract_band(0, vips::VImage::option()->set("n", 4))
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Scaled to exactly width x height; the vertical pass is done first.
vips::VImage scaled(vips::VImage image, int width, int height, VipsKernel kernel) {
  if (image.width() == width && image.height() == height) return image;
  // The two directions have their own factors, so proportions are not kept: 200 x 100 to 100 x 100
  // uses 0.5 across and 1 down. A gap of 0 leaves the whole reduction to the kernel, with no
  // coarser shrink before it.
  image = image.resize(static_cast<double>(width) / image.width(),
                       vips::VImage::option()
                           ->set("vscale", static_cast<double>(height) / image.height())
                           ->set("kernel", kernel)
                           ->set("gap", 0.0));
  // Rounding inside the resize may leave a pixel more or less.
  if (image.width() != width || image.height() != height) {
    // Embedding at the top-left corner settles both cases: a surplus column or row is cut off, a
    // missing one repeats the edge pixels.
    image = image.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return image;
}

// Writing pulls the pixels through the whole chain of operations, so decoding errors are thrown
// here and callers must run inside guarded. Quality is clamped, 0 to 1 and 150 to 100. Stripping
// removes the metadata, so no orientation tag can turn the result again.
int jpeg(const vips::VImage& image, int quality, VelmarReaderBytes* out) {
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length,
                        vips::VImage::option()->set("Q", std::clamp(quality, 1, 100))->set("strip", true));
  const int status = give(buffer, length, out);
  g_free(buffer);
  return status;
}

// Turns exceptions into a status, since none may cross the C table. The lambdas passed in cast
// enum values to int because all returns of one lambda must have the same type.
template <typename Work>
int guarded(Work&& work) {
  try {
    return work();
  } catch (const vips::VError&) {
    vips_error_clear();
    return VELMAR_PICTURE_FAILED;
  } catch (...) {
    return VELMAR_PICTURE_FAILED;
  }
}

// Clearing the fields makes a second release of the same struct harmless, as freeing null does
// nothing.
void release(VelmarReaderBytes* bytes) {
  std::free(bytes->data);
  bytes->data = nullptr;
  bytes->size = 0;
}

int probe(const char* path, VelmarPictureInfo* out) {
  return guarded([&] {
    vips::VImage image;
    const int status = open_checked(path, image);
    // A picture over the limits still gets its fields filled; any other failure leaves them
    // untouched.
    if (status != VELMAR_PICTURE_OK && status != VELMAR_PICTURE_TOO_LARGE) return status;
    out->width = image.width();
    out->height = image.height();
    int orientation = vips_image_get_orientation(image.get_image());
    if (orientation < 1 || orientation > 8) orientation = 1;
    out->orientation = orientation;
    // Orientations 5 to 8 include a quarter turn, which exchanges the sides: 4000 x 3000 stored
    // with orientation 6 is 3000 x 4000 upright.
    const bool swapped = orientation >= 5;
    out->upright_width = swapped ? image.height() : image.width();
    out->upright_height = swapped ? image.width() : image.height();
    out->has_alpha = image.has_alpha() ? 1 : 0;
    return status;
  });
}

int fill_crop_jpeg(const char* path, int upright, int left, int top, int crop_width, int crop_height, int width,
                   int height, int strip_left, int strip_width, int quality, VelmarReaderBytes* out) {
  return guarded([&] {
    vips::VImage image;
    if (int status = open_checked(path, image); status != VELMAR_PICTURE_OK) return status;
    if (upright != 0 && vips_image_get_orientation(image.get_image()) != 1) {
      // Turning needs the whole picture; it is bounded by the limits above.
      image = vips::VImage::new_from_file(path, vips::VImage::option()->set("access", VIPS_ACCESS_RANDOM)).autorot();
    }
    // Tested after the turn, since the crop is in upright pixels: a crop 4000 high fits a picture
    // stored as 4000 x 3000 only once it stands upright.
    if (left < 0 || top < 0 || crop_width < 1 || crop_height < 1 || width < 1 || height < 1 ||
        left + crop_width > image.width() || top + crop_height > image.height())
      return static_cast<int>(VELMAR_PICTURE_FAILED);
    // The strip is measured in the scaled result: with a width of 3240, a strip of 1080 may start
    // at 2160 but not at 2161.
    if (strip_width < 0 || strip_left < 0 || (strip_width > 0 && strip_left + strip_width > width))
      return static_cast<int>(VELMAR_PICTURE_FAILED);
    // Cropped before scaling, so pixels outside the crop do not bleed into its edges.
    image = as_srgb(image.extract_area(left, top, crop_width, crop_height), 3);
    image = scaled(image, width, height, VIPS_KERNEL_LANCZOS3);
    // Cut after scaling, so the kernel still sees the columns on both sides of a strip's edge and
    // neighbouring slides meet without a seam.
    if (strip_width > 0) image = image.extract_area(strip_left, 0, strip_width, height);
    return jpeg(image, quality, out);
  });
}

int decode_rgb(const char* path, int width, int height, int kernel, VelmarReaderBytes* out) {
  return guarded([&] {
    vips::VImage image;
    if (int status = open_checked(path, image); status != VELMAR_PICTURE_OK) return status;
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return static_cast<int>(VELMAR_PICTURE_FAILED);
    image = as_srgb(image, 3);
    // Any kernel value other than VELMAR_KERNEL_LINEAR means Lanczos-3.
    image = scaled(image, width, height, kernel == VELMAR_KERNEL_LINEAR ? VIPS_KERNEL_LINEAR : VIPS_KERNEL_LANCZOS3);
    size_t length = 0;
    void* pixels = image.write_to_memory(&length);
    // The caller reads rows by width * 3 with no padding, so 100 x 50 must give exactly 15,000
    // bytes. The libvips buffer is freed in either case.
    const int status = length == static_cast<size_t>(width) * static_cast<size_t>(height) * 3
                           ? give(pixels, length, out)
                           : static_cast<int>(VELMAR_PICTURE_FAILED);
    g_free(pixels);
    return status;
  });
}

int encode_jpeg(const unsigned char* pixels, int width, int height, int quality, VelmarReaderBytes* out) {
  return guarded([&] {
    if (!ready() || pixels == nullptr || width < 1 || height < 1) return static_cast<int>(VELMAR_PICTURE_FAILED);
    // The caller's pixels are used in place, not copied, and must stay valid until this returns;
    // encoding is finished by then.
    vips::VImage image = vips::VImage::new_from_memory(const_cast<unsigned char*>(pixels),
                                                       static_cast<size_t>(width) * static_cast<size_t>(height) * 3,
                                                       width, height, 3, VIPS_FORMAT_UCHAR);
    // Raw memory says nothing about colour, so the three bands are marked as sRGB.
    image = image.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    return jpeg(image, quality, out);
  });
}

int stamp_logo_jpeg(const char* picture_path, const char* logo_path, int logo_width, int logo_height, int x, int y,
                    int quality, VelmarReaderBytes* out) {
  return guarded([&] {
    vips::VImage picture;
    if (int status = open_checked(picture_path, picture); status != VELMAR_PICTURE_OK) return status;
    vips::VImage logo;
    // The offset tells the logo's failure from the picture's: a logo that cannot be opened answers
    // 101, one over the limits 104.
    if (int status = open_checked(logo_path, logo); status != VELMAR_PICTURE_OK) return status + 100;
    if (logo_width < 1 || logo_height < 1 || logo_width > kMaxSide || logo_height > kMaxSide)
      return static_cast<int>(VELMAR_PICTURE_FAILED);
    // Both sides get four bands, so blending has an alpha for each.
    picture = as_srgb(picture, 4);
    logo = scaled(as_srgb(logo, 4), logo_width, logo_height, VIPS_KERNEL_LANCZOS3);
    // Only the part of the logo over the picture is blended.
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + logo_width, picture.width());
    const int bottom = std::min(y + logo_height, picture.height());
    // A logo wholly outside the picture is no error; the picture is encoded without it.
    if (right > left && bottom > top) {
      // A 200 x 100 logo at (-50, 20) on a 1000 x 800 picture covers x 0 to 150 and y 20 to 120,
      // so its part from (50, 0), 150 x 100 in size, is blended at (0, 20).
      logo = logo.extract_area(left - x, top - y, right - left, bottom - top);
      picture = picture.composite2(logo, VIPS_BLEND_MODE_OVER,
                                   vips::VImage::option()->set("x", left)->set("y", top));
      if (picture.format() != VIPS_FORMAT_UCHAR) picture = picture.cast(VIPS_FORMAT_UCHAR);
    }
    return jpeg(picture.extract_band(0, vips::VImage::option()->set("n", 3)), quality, out);
  });
}

int compose_jpeg(int width, int height, const unsigned char* rgb, int count, const char* const* paths, const int* xs,
                 const int* ys, int quality, VelmarReaderBytes* out) {
  return guarded([&] {
    if (!ready() || width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || count < 0)
      return static_cast<int>(VELMAR_PICTURE_FAILED);
    // Adding the colour to a black canvas yields floating-point bands, hence the cast back to 8
    // bits.
    vips::VImage canvas = (vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3)) +
                           std::vector<double>{static_cast<double>(rgb[0]), static_cast<double>(rgb[1]),
                                               static_cast<double>(rgb[2])})
                              .cast(VIPS_FORMAT_UCHAR)
                              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    for (int i = 0; i < count; ++i) {
      vips::VImage cell;
      // The index replaces the reason: whatever is wrong with the third picture, the answer is
      // 202. Damage that shows only during encoding answers VELMAR_PICTURE_FAILED instead.
      if (int status = open_checked(paths[i], cell); status != VELMAR_PICTURE_OK) return 200 + i;
      // The canvas keeps its size, so parts beyond its edge are cut off, and a later picture
      // covers an earlier one where they overlap.
      canvas = canvas.insert(as_srgb(cell, 3), xs[i], ys[i]);
    }
    return jpeg(canvas, quality, out);
  });
}

// Filled by position, so the order must follow the fields of VelmarPictureOps.
constexpr VelmarPictureOps kPictureOps{&release, &probe, &fill_crop_jpeg, &decode_rgb, &encode_jpeg, &stamp_logo_jpeg,
                                       &compose_jpeg};

}  // namespace

// The table is static data of the module, so the caller does not free it.
const VelmarPictureOps* velmar_picture_ops_table() { return &kPictureOps; }
