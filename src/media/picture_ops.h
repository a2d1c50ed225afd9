#pragma once
// The media studio's picture toolbox: format sizes, colour codes, reading
// pictures within fixed limits, filling an exact size around a focus point,
// stamping a logo, collages of 2 to 9 photos and plain or gradient
// backdrops. The geometry is decided here; libvips in the readers module
// decodes, turns, resamples (Lanczos-3), blends and encodes. Every
// operation takes paths and plain values and answers with a short message
// for the user; none touches the workspace.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::media {

namespace fs = std::filesystem;

inline constexpr std::string_view kChooseFormat = "Choose portrait (9:16), square (1:1), feed (4:5) or landscape (16:9)";
inline constexpr std::string_view kBadColour = "Use a colour like #ffffff";
inline constexpr int kFillQuality = 90;
inline constexpr int kSaveQuality = 75;

struct PictureSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PictureSize&) const = default;
};

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "portrait" 1080 x 1920, "square" 1080 x 1080, "feed" 1080 x 1350,
// "landscape" 1920 x 1080; the name is compared exactly.
Result<PictureSize> media_format_size(std::string_view name);
// "#rrggbb" in either case, exactly seven bytes.
Result<Rgb> parse_hex_colour(std::string_view text);

// What a picture's header says, within the decode limits.
struct PictureHeader {
  PictureSize stored;
  PictureSize upright;  // after its EXIF orientation
  int orientation = 1;
  bool alpha = false;
};
// Recognised from the content (JPEG, PNG, GIF or WebP), within 16,000 px a
// side and 256 MiB decoded: "Cannot open picture", "Cannot inspect
// picture" or "Picture cannot be decoded".
Result<PictureHeader> open_picture_checked(const fs::path& path);

// 8-bit RGB pixels, row by row.
struct RgbPixels {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
  uint8_t* at(uint32_t x, uint32_t y) { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }
  const uint8_t* at(uint32_t x, uint32_t y) const { return pixels.data() + (static_cast<size_t>(y) * width + x) * 3; }
};
enum class Resampling { lanczos3, triangle };
// The picture as stored (no EXIF turn), scaled to `size` unless it has
// that size. Messages as open_picture_checked.
Result<RgbPixels> decode_picture_rgb(const fs::path& path, PictureSize size, Resampling filter);
// round(factor x side) for factor = min(box / width, box / height), at least 1.
PictureSize fit_within(PictureSize picture, PictureSize box);

// The pixels as a baseline JPEG.
Result<std::string> encode_jpeg_picture(const RgbPixels& picture, int quality = kSaveQuality);
// Written at quality 75 (a private file, 0600).
Result<void> save_jpeg_picture(const fs::path& path, const RgbPixels& picture);
// Bytes into a private file (0600) in place of what was there.
Result<void> write_picture_file(const fs::path& path, std::string_view bytes, std::string_view cannot_create,
                                std::string_view cannot_write);

// The crop of a W x H picture that fills width x height around the focus.
struct CropBox {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CropBox&) const = default;
};
CropBox fill_crop_box(PictureSize picture, PictureSize target, double focus_x, double focus_y);
// The source turned upright, cropped around the focus and resampled to
// exactly `target`, as a JPEG at quality 90 (or `quality`).
Result<void> fill_crop_picture(const fs::path& source, const fs::path& output, PictureSize target, double focus_x,
                               double focus_y, int quality = kFillQuality);

// The logo's size and top-left corner on a picture of `picture` size.
struct LogoPlacement {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t x = 0;
  int64_t y = 0;
  bool operator==(const LogoPlacement&) const = default;
};
LogoPlacement logo_placement(PictureSize picture, PictureSize logo, std::string_view position, int64_t percent);
// The logo drawn over the picture file, written back over it.
Result<void> stamp_logo(const fs::path& picture, const fs::path& logo, std::string_view position, int64_t percent);

// One cell of a collage.
struct CellBox {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const CellBox&) const = default;
};
struct CollageOptions {
  std::string layout = "grid";
  uint32_t gap = 12;
  Rgb background{255, 255, 255};
};
// The collage option as given (layout, gap, background), checked for n photos.
Result<CollageOptions> read_collage_options(const nlohmann::json& options, size_t count);
std::vector<CellBox> collage_cells(const CollageOptions& options, PictureSize canvas, size_t count);
// The photos in their cells ("collage-cell-<i>.jpg" in `folder`), on a
// canvas of the background colour, written at quality 75.
Result<void> build_collage(const fs::path& folder, const std::vector<fs::path>& sources, const fs::path& output,
                           PictureSize canvas, double focus_x, double focus_y, const nlohmann::json& options);

// The diagonal shade from `first` (top-left) to `second`; one colour when equal.
RgbPixels backdrop_pixels(PictureSize size, Rgb first, Rgb second);
Result<void> make_backdrop_picture(const fs::path& path, PictureSize size, Rgb first, Rgb second);

// Slide `index` of `slides` of a carousel: the source filled to (target
// width x slides) by target height around the focus, and the strip of
// target width starting at index x target width, as a JPEG at quality 90.
Result<void> carousel_slide_picture(const fs::path& source, const fs::path& output, PictureSize target,
                                    uint32_t slides, uint32_t index, double focus_x, double focus_y);

}  // namespace velmar::media
